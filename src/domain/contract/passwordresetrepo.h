#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Password resets.
class PasswordResetRepo {
public:
    virtual ~PasswordResetRepo() = default;

    // Stores a reset for the user with the entry's e-mail.
    virtual errors::Res<entity::PasswordReset> CreatePasswordResetEntry(
        const entity::PasswordReset& passwordResetEntry) = 0;
    virtual errors::Res<std::vector<entity::PasswordReset>> GetAll() = 0;
    virtual errors::Res<entity::PasswordReset> GetByID(int64_t ID) = 0;
    // The reset with that token that has not been used.
    virtual errors::Res<entity::PasswordReset> GetByToken(const std::string& token) = 0;
    // Marks the token opened when it is neither used nor expired; an error when no such
    // token exists.
    virtual errors::Err SetTokenOpened(const std::string& token) = 0;
    // Marks the token opened and used.
    virtual errors::Err SetTokenUsed(const std::string& token) = 0;
    // Marks the token opened and used when it is neither used nor expired, in one conditional
    // write, so that of several claims of one token exactly one succeeds; the others, and a token
    // that is unknown, used or expired, get "Invalid token". Run inside the transaction of the
    // change that the token allows, the claim and the change stand or fall together.
    virtual errors::Err ClaimToken(const std::string& token) = 0;
};

}  // namespace contract
