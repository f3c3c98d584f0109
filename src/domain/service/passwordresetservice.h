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
    // Claims the token (unused and not expired) and stores a new hash of the password for the
    // user's login in one transaction: of several calls with one token only one changes the
    // password, and when the claim fails ("Invalid token") or the change does not commit, nothing
    // is changed. The hash is made before the transaction takes its connection.
    errors::Err UpdatePassword(const std::string& token, const std::string& userUUID,
                               const std::string& pass) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
