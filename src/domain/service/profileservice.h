/*
 * Declares read-only access to profiles through the aggregate's database. The object holds nothing
 * but a constant pointer to that aggregate, which must outlive it; the constant member also means
 * instances cannot be assigned.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Profiles.
class profileService {
public:
    explicit profileService(const Service* svc) : svc(svc) {}

    errors::Res<std::vector<entity::Profile>> GetAll() const;
    errors::Res<entity::Profile> GetByKey(const std::string& key) const;
    errors::Res<std::vector<entity::Profile>> GetVisibles(bool visible) const;
    errors::Res<std::vector<entity::Profile>> GetByOrganizationType(int64_t organizationTypeID) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
