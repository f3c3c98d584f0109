// Participating zip codes.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

// Has the same shape as the user and visit mappings, but its conversions copy plain fields and
// never read mapper.
class zipcodeMapping {
public:
    // Keeps a pointer, not a copy of m, so m must not be destroyed first.
    explicit zipcodeMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Zipcode ToZipcodeModel(const entity::Zipcode& z) const;
    std::vector<viewmodel::Zipcode> ToZipcodeModelSlice(const std::vector<entity::Zipcode>& list) const;
    entity::Zipcode ToZipcodeEntity(const viewmodel::Zipcode& z) const;
    std::vector<entity::Zipcode> ToZipcodeEntitySlice(const std::vector<viewmodel::Zipcode>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
