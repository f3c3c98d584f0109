/*
 * Lets tests script PasswordResetRepo through gMock, with no link between calls: after
 * SetTokenUsed, GetByToken still returns whatever its own expectation says.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/passwordresetrepo.h"

namespace contract {

class MockPasswordResetRepo : public PasswordResetRepo {
public:
    MOCK_METHOD(errors::Res<entity::PasswordReset>, CreatePasswordResetEntry,
                (const entity::PasswordReset& passwordResetEntry), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::PasswordReset>>, GetAll, (), (override));
    MOCK_METHOD(errors::Res<entity::PasswordReset>, GetByID, (int64_t ID), (override));
    MOCK_METHOD(errors::Res<entity::PasswordReset>, GetByToken, (const std::string& token),
                (override));
    MOCK_METHOD(errors::Err, SetTokenOpened, (const std::string& token), (override));
    MOCK_METHOD(errors::Err, SetTokenUsed, (const std::string& token), (override));
    // Has the same signature as SetTokenOpened and SetTokenUsed, so only the name tells them
    // apart; their order is checked only when a test asks for it, for example with InSequence.
    MOCK_METHOD(errors::Err, ClaimToken, (const std::string& token), (override));
};

}  // namespace contract
