// The stored password-reset entries: one per issued reset token (its digest), with its user,
// expiry and the flags that record whether the link was opened and the token used.
//
// Every operation hands the domain error back as it came, with an empty result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class passwordResetService {
public:
    passwordResetService(std::shared_ptr<service::Service> svc,
                         std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    // Stores a new entry (new UUID, neither opened nor used) for the user of the entry's user
    // e-mail, "User not found" when no user has it, and reads it back.
    errors::Res<viewmodel::PasswordReset> CreatePasswordResetEntry(const viewmodel::PasswordReset& entry) const;
    // The entry of that token digest that is not used yet; its expiry is not tested here. None is
    // the no-rows error.
    errors::Res<viewmodel::PasswordReset> GetByToken(const std::string& token) const;
    // Marks opened the entry that is neither used nor expired; "Invalid token" when there is none.
    errors::Err SetTokenOpened(const std::string& token) const;
    // Marks opened and used the entry that is not used yet; no error when none is.
    errors::Err SetTokenUsed(const std::string& token) const;
    // Claims the token digest and makes pass the login password of the user in one transaction;
    // "Invalid token" when the entry is unknown, used or expired (also when another call claimed
    // it first), and then nothing is changed.
    errors::Err UpdatePassword(const std::string& token, const std::string& userUUID,
                               const std::string& pass) const;
    errors::Res<std::vector<viewmodel::PasswordReset>> GetAll() const;
    errors::Res<viewmodel::PasswordReset> GetByID(int64_t id) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
