#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Password-reset entries.
class passwordResetService {
public:
    explicit passwordResetService(const Service* svc) : svc(svc) {}

    errors::Res<std::vector<entity::PasswordReset>> GetAll() const;
    errors::Res<entity::PasswordReset> GetByID(int64_t ID) const;
    errors::Res<entity::PasswordReset> GetByToken(const std::string& token) const;
    errors::Res<entity::PasswordReset> CreatePasswordResetEntry(
        const entity::PasswordReset& passwordResetEntry) const;
    errors::Err SetTokenOpened(const std::string& token) const;
    errors::Err SetTokenUsed(const std::string& token) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
