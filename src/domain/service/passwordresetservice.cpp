#include "domain/service/passwordresetservice.h"

#include "domain/service/service.h"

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

}  // namespace service
