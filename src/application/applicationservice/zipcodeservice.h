// Participating zip codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

// Every operation hands the domain error back as it came, with an empty result.
class zipcodeService {
public:
    zipcodeService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    errors::Res<std::vector<viewmodel::Zipcode>> GetAll() const;
    // The record of a participating zip code; one not on file, or not participating, is the
    // no-rows error.
    errors::Res<viewmodel::Zipcode> GetByParticipatingZipcode(const std::string& zipcode) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
