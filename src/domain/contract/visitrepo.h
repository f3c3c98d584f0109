#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Visits.
// Operations that take the signed-in user limit what they find or change to what that user's
// profiles may see.
class VisitRepo {
public:
    virtual ~VisitRepo() = default;

    // Stores a new visit; returns it with id and UUID.
    virtual errors::Res<entity::Visit> Create(const entity::Visit& visit) = 0;
    // Every visit the user may see.
    virtual errors::Res<std::vector<entity::Visit>> GetAll(const entity::User& user) = 0;
    virtual errors::Res<entity::Visit> GetByID(int64_t visitID, const entity::User& user) = 0;
    virtual errors::Res<entity::Visit> GetByUUID(const std::string& visitUUID,
                                                 const entity::User& user) = 0;
};

}  // namespace contract
