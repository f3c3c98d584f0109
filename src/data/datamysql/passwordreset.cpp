#include "data/datamysql/passwordreset.h"

#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"

namespace datamysql {
namespace {

constexpr const char* kSelectPasswordReset =
    "SELECT a.password_reset_id, a.password_reset_uuid, a.user_id, b.user_uuid, a.token, a.create_date, "
    "a.expire_date, (IFNULL(a.used, b'0') = b'1') used, (IFNULL(a.opened, b'0') = b'1') opened "
    "FROM tab_password_reset a INNER JOIN tab_user b ON a.user_id = b.user_id";

const std::string kPasswordResetAll = kSelectPasswordReset;
const std::string kPasswordResetByID = std::string(kSelectPasswordReset) + " WHERE a.password_reset_id = ?";
const std::string kPasswordResetByToken = std::string(kSelectPasswordReset) + " WHERE a.token = ? AND a.used = 0";

// create_date takes its column default; expire_date is sent as UTC text, the session's zone.
constexpr const char* kInsertPasswordReset =
    "INSERT INTO tab_password_reset(password_reset_uuid, user_id, token, expire_date, used, opened) "
    "VALUES(?, ?, ?, ?, 0, 0);";

// The conditions are part of the statement, so that two concurrent requests change the row once.
// The session runs in UTC, so CURRENT_TIMESTAMP is on the same clock as the stored expiry.
constexpr const char* kSetPasswordResetOpened =
    "UPDATE tab_password_reset a SET a.opened = 1 "
    "WHERE a.token = ? AND a.used = 0 AND a.expire_date > CURRENT_TIMESTAMP";
constexpr const char* kClaimPasswordReset =
    "UPDATE tab_password_reset a SET a.opened = 1, a.used = 1 "
    "WHERE a.token = ? AND a.used = 0 AND a.expire_date > CURRENT_TIMESTAMP";
constexpr const char* kSetPasswordResetUsed =
    "UPDATE tab_password_reset a SET a.opened = 1, a.used = 1 WHERE a.token = ? AND a.used = 0";

}  // namespace

std::shared_ptr<contract::PasswordResetRepo> NewPasswordResetRepo(std::shared_ptr<Executor> conn) {
    auto users = NewUserRepo(conn);
    return std::make_shared<passwordResetRepo>(std::move(conn), std::move(users));
}

errors::Res<entity::PasswordReset> passwordResetRepo::parseEntity(Scanner& row) {
    entity::PasswordReset p;
    if (auto err = row.Scan({&p.ID, &p.UUID, &p.User.ID, &p.User.UUID, &p.Token, &p.Created, &p.Expires, &p.Used,
                             &p.Opened})) {
        return {std::move(p), WRAP(err)};
    }
    return {std::move(p), nullptr};
}

errors::Res<std::vector<entity::PasswordReset>> passwordResetRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::PasswordReset>(std::move(rows), parseEntity);
}

errors::Res<entity::PasswordReset> passwordResetRepo::CreatePasswordResetEntry(
    const entity::PasswordReset& passwordResetEntry) {
    const std::string uuid = NewUUID();

    auto user = users->GetByEmail(passwordResetEntry.User.Email);
    if (user.err) return {passwordResetEntry, user.err};
    // The lookup compares by the database's collation; the entry is made only for the exact address.
    // No match gives the zero user, which an empty address would otherwise equal.
    if (user.value.ID == 0 || user.value.Email != passwordResetEntry.User.Email) {
        return {passwordResetEntry, errors::New("User not found")};
    }

    auto res = conn->Exec(kInsertPasswordReset,
                          {uuid, user.value.ID, passwordResetEntry.Token, passwordResetEntry.Expires});
    if (res.err) return {passwordResetEntry, res.err};
    return GetByID(res.value.LastInsertId);
}

errors::Res<std::vector<entity::PasswordReset>> passwordResetRepo::GetAll() {
    return parseSet(conn->Query(kPasswordResetAll));
}

errors::Res<entity::PasswordReset> passwordResetRepo::GetByID(int64_t ID) {
    auto row = conn->QueryRow(kPasswordResetByID, {ID});
    return parseEntity(row);
}

errors::Res<entity::PasswordReset> passwordResetRepo::GetByToken(const std::string& token) {
    auto row = conn->QueryRow(kPasswordResetByToken, {token});
    return parseEntity(row);
}

errors::Err passwordResetRepo::SetTokenOpened(const std::string& token) {
    auto res = conn->Exec(kSetPasswordResetOpened, {token});
    if (res.err) return res.err;
    // Rows changed, not rows matched: an entry already opened is not changed again.
    if (res.value.RowsAffected <= 0) return errors::New("Invalid token");
    return nullptr;
}

errors::Err passwordResetRepo::SetTokenUsed(const std::string& token) {
    return conn->Exec(kSetPasswordResetUsed, {token}).err;
}

errors::Err passwordResetRepo::ClaimToken(const std::string& token) {
    // A second claim waits for the first one's row lock and then no longer finds the entry unused.
    auto res = conn->Exec(kClaimPasswordReset, {token});
    if (res.err) return res.err;
    if (res.value.RowsAffected <= 0) return errors::New("Invalid token");
    return nullptr;
}

}  // namespace datamysql
