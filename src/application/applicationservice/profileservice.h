// Profiles: every profile, one by key, the visible ones, and those an organisation type grants.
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
class profileService {
public:
    profileService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    errors::Res<std::vector<viewmodel::Profile>> GetAll() const;
    // The active profile of that key; none is the no-rows error.
    errors::Res<viewmodel::Profile> GetByKey(const std::string& key) const;
    // The active profiles whose visible flag equals visible.
    errors::Res<std::vector<viewmodel::Profile>> GetVisibles(bool visible) const;
    // The active, visible profiles that the organisation type of that key may grant. A key not on
    // file gives the type lookup's error, and profiles are not asked for.
    errors::Res<std::vector<viewmodel::Profile>> GetByOrganizationType(const std::string& organizationTypeKey) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
