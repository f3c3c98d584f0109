// Password-reset requests: the token sent to the user, its expiry, and whether the reset link was
// opened and the reset completed. The token is a secret: it is stored and compared as the caller
// gives it and never written to any output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/passwordresetrepo.h"
#include "domain/contract/userrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

class passwordResetRepo : public contract::PasswordResetRepo {
public:
    // users finds the entry's user by e-mail; it runs over the same executor as conn.
    passwordResetRepo(std::shared_ptr<Executor> conn, std::shared_ptr<contract::UserRepo> users)
        : conn(std::move(conn)), users(std::move(users)) {}

    // Stores an entry for the user whose login has exactly the entry's User.Email (letter case
    // included), with the entry's Token and Expires; "User not found" otherwise.
    errors::Res<entity::PasswordReset> CreatePasswordResetEntry(
        const entity::PasswordReset& passwordResetEntry) override;
    errors::Res<std::vector<entity::PasswordReset>> GetAll() override;
    errors::Res<entity::PasswordReset> GetByID(int64_t ID) override;
    // Does not look at the expiry; an opened entry is still found.
    errors::Res<entity::PasswordReset> GetByToken(const std::string& token) override;
    // "Invalid token" unless a row was changed: a token that is used, expired, unknown or already
    // opened.
    errors::Err SetTokenOpened(const std::string& token) override;
    // Whatever the expiry; a token that matches nothing is not an error.
    errors::Err SetTokenUsed(const std::string& token) override;
    errors::Err ClaimToken(const std::string& token) override;

    static errors::Res<entity::PasswordReset> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::PasswordReset>> parseSet(errors::Res<Rows> rows);

private:
    std::shared_ptr<Executor> conn;
    std::shared_ptr<contract::UserRepo> users;
};

}  // namespace datamysql
