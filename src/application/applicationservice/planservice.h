// Health plans by alpha prefix, prefix UUID, plan UUID or plan id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

// Every operation hands the domain error back as it came, with an empty result.
class planService {
public:
    planService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    // One plan; none is the no-rows error.
    errors::Res<viewmodel::Plan> GetByAlphaPrefix(const std::string& alphaPrefix) const;
    errors::Res<viewmodel::Plan> GetByPrefixUUID(const std::string& prefixUUID) const;
    // One record per alpha prefix of the plan.
    errors::Res<std::vector<viewmodel::Plan>> GetByUUID(const std::string& planUUID) const;
    errors::Res<std::vector<viewmodel::Plan>> GetByID(int64_t planID) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
