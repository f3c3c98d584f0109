/*
 * Declares read-only access to health plans through the aggregate's database. Lookups by plan UUID
 * or ID give a list, so callers must not assume exactly one element, while the prefix lookups give
 * a single plan.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Health plans.
class planService {
public:
    explicit planService(const Service* svc) : svc(svc) {}

    errors::Res<entity::Plan> GetByAlphaPrefix(const std::string& alphaPrefix) const;
    errors::Res<std::vector<entity::Plan>> GetByUUID(const std::string& planUUID) const;
    errors::Res<std::vector<entity::Plan>> GetByID(int64_t planID) const;
    errors::Res<entity::Plan> GetByPrefixUUID(const std::string& prefixUUID) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
