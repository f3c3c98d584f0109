#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Profiles.
class ProfileRepo {
public:
    virtual ~ProfileRepo() = default;

    virtual errors::Res<std::vector<entity::Profile>> GetAll() = 0;
    // The active profile with that key.
    virtual errors::Res<entity::Profile> GetByKey(const std::string& key) = 0;
    // The profiles an organisation type may grant.
    virtual errors::Res<std::vector<entity::Profile>> GetByOrganizationType(
        int64_t organizationTypeID) = 0;
    // The active profiles with that visibility.
    virtual errors::Res<std::vector<entity::Profile>> GetVisibles(bool visible) = 0;
};

}  // namespace contract
