/*
 * Passes password-reset calls on to the domain service and maps entries between view model and
 * entity. Calls that return entries test the error before mapping; the three that act on a token
 * return just the domain's error. No state is kept here between calls.
 */
#include "application/applicationservice/passwordresetservice.h"

namespace applicationservice {

errors::Res<viewmodel::PasswordReset> passwordResetService::CreatePasswordResetEntry(
    const viewmodel::PasswordReset& entry) const {
    // The answer is mapped from what the domain returns, not from the argument, so it shows the
    // entry as stored.
    auto res = svc->PasswordReset->CreatePasswordResetEntry(mapEntity->PasswordReset.ToPasswordResetEntity(entry));
    if (res.err) return {{}, res.err};
    return {mapEntity->PasswordReset.ToPasswordResetModel(res.value), nullptr};
}

errors::Res<viewmodel::PasswordReset> passwordResetService::GetByToken(const std::string& token) const {
    auto res = svc->PasswordReset->GetByToken(token);
    if (res.err) return {{}, res.err};
    return {mapEntity->PasswordReset.ToPasswordResetModel(res.value), nullptr};
}

errors::Err passwordResetService::SetTokenOpened(const std::string& token) const {
    return svc->PasswordReset->SetTokenOpened(token);
}

errors::Err passwordResetService::SetTokenUsed(const std::string& token) const {
    return svc->PasswordReset->SetTokenUsed(token);
}

errors::Err passwordResetService::UpdatePassword(const std::string& token, const std::string& userUUID,
                                                 const std::string& pass) const {
    // Token, user and password travel in one call because claiming the token and changing the
    // password must succeed or fail together; splitting this into SetTokenUsed and a separate
    // password change would lose that.
    return svc->PasswordReset->UpdatePassword(token, userUUID, pass);
}

errors::Res<std::vector<viewmodel::PasswordReset>> passwordResetService::GetAll() const {
    auto res = svc->PasswordReset->GetAll();
    if (res.err) return {{}, res.err};
    return {mapEntity->PasswordReset.ToPasswordResetModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::PasswordReset> passwordResetService::GetByID(int64_t id) const {
    auto res = svc->PasswordReset->GetByID(id);
    if (res.err) return {{}, res.err};
    return {mapEntity->PasswordReset.ToPasswordResetModel(res.value), nullptr};
}

}  // namespace applicationservice
