/*
 * Handles password-reset entries and the password change they permit. Lookups and token updates
 * pass directly to the repository, while the change itself hashes the new password, then claims
 * the token and writes the hash through one transaction guard.
 */
#include "domain/service/passwordresetservice.h"

#include <utility>

#include "domain/service/service.h"
#include "domain/service/txguard.h"

namespace service {

errors::Res<std::vector<entity::PasswordReset>> passwordResetService::GetAll() const {
    return svc->db->PasswordReset()->GetAll();
}

errors::Res<entity::PasswordReset> passwordResetService::GetByID(int64_t ID) const {
    return svc->db->PasswordReset()->GetByID(ID);
}

errors::Res<entity::PasswordReset> passwordResetService::GetByToken(const std::string& token) const {
    return svc->db->PasswordReset()->GetByToken(token);
}

errors::Res<entity::PasswordReset> passwordResetService::CreatePasswordResetEntry(
    const entity::PasswordReset& passwordResetEntry) const {
    return svc->db->PasswordReset()->CreatePasswordResetEntry(passwordResetEntry);
}

errors::Err passwordResetService::SetTokenOpened(const std::string& token) const {
    return svc->db->PasswordReset()->SetTokenOpened(token);
}

errors::Err passwordResetService::SetTokenUsed(const std::string& token) const {
    return svc->db->PasswordReset()->SetTokenUsed(token);
}

errors::Err passwordResetService::UpdatePassword(const std::string& token, const std::string& userUUID,
                                                 const std::string& pass) const {
    // Hashing comes first so that a failure here leaves the token unclaimed, and so that no
    // transaction stays open while the hash is computed.
    auto hash = svc->Passwords->Hash(pass);
    if (hash.err) return WRAP(hash.err);
    auto began = svc->db->Begin();
    if (began.err) return began.err;
    txGuard tx(std::move(began.value));

    // The claim takes the entry's row lock; a second claim of the token waits for this transaction
    // and then finds the entry used.
    if (auto err = tx->PasswordReset()->ClaimToken(token)) return err;  // the guard rolls back
    // This must share the transaction with the claim: if storing the hash fails, the early return
    // undoes the claim too, and the token is not used up without a password change.
    if (auto err = tx->Users()->UpdatePassword(userUUID, hash.value)) return err;
    return tx.Commit();
}

}  // namespace service
