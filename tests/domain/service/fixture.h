// A Service over repository mocks, for the tests of the sub-services.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "domain/service/service.h"
#include "infra/crypto/password.h"
#include "mocks/domain/contract/datamanager_mock.h"
#include "support/passwords.h"

namespace service {

class ServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<::testing::NiceMock<contract::MockDataManager>> dm =
        std::make_shared<::testing::NiceMock<contract::MockDataManager>>();
    Service svc{dm, nullptr, support::kTestPasswordCost};

    contract::MockUserRepo& users() { return *dm->users; }
    contract::MockRideRepo& rides() { return *dm->rides; }
    contract::MockVisitRepo& visits() { return *dm->visits; }
    contract::MockProviderRepo& providers() { return *dm->provider; }
    contract::MockOrganizationRepo& orgs() { return *dm->organization; }

    // Hands out the next transaction and returns it for expectations on Commit and Rollback; it
    // lives as long as the code under test keeps it.
    ::testing::NiceMock<contract::MockTransactionManager>* ExpectBegin() {
        auto tx = dm->NewTransaction();
        auto* raw = tx.get();
        EXPECT_CALL(*dm, Begin())
            .WillOnce(::testing::Return(::testing::ByMove(contract::MockDataManager::Began(std::move(tx)))));
        return raw;
    }
};

// An Argon2id string that the password matches.
MATCHER_P(HashOf, pass, "an Argon2id hash of the password") {
    static const crypto::PasswordHasher hasher(support::kTestPasswordCost);
    const std::string& stored = arg;
    return stored.starts_with("$argon2id$") && hasher.Verify(stored, pass).Match;
}

inline entity::User Signed(int64_t id = 42) {
    entity::User u;
    u.ID = id;
    u.UUID = "signed-in";
    return u;
}

}  // namespace service
