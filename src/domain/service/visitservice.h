#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Visits with their rides.
class visitService {
public:
    explicit visitService(const Service* svc) : svc(svc) {}

    errors::Res<entity::Visit> Create(const entity::Visit& visit) const;
    // Every visit the user may see, each with its rides, read with two queries whatever the number
    // of visits. A failure of either gives an empty list with that error.
    errors::Res<std::vector<entity::Visit>> GetAll(const entity::User& user) const;
    // One visit with its rides. A failure of either lookup gives an empty visit and the error,
    // wrapped.
    errors::Res<entity::Visit> GetByUUID(const std::string& visitUUID, const entity::User& user) const;
    errors::Res<entity::Visit> GetByID(int64_t visitID, const entity::User& user) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
