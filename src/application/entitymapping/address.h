// User addresses.
#pragma once

#include <string>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

class addressMapping {
public:
    explicit addressMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Address ToAddressModel(const entity::Address& a) const;
    std::vector<viewmodel::Address> ToAddressModelSlice(const std::vector<entity::Address>& list) const;
    entity::Address ToAddressEntity(const viewmodel::Address& a) const;
    std::vector<entity::Address> ToAddressEntitySlice(const std::vector<viewmodel::Address>& list) const;
    // A parameter with id 0, the text as key and an empty name.
    entity::Params ToParamEntity(const std::string& key) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
