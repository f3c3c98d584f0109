// Doubles of the storage entry point. Both hand out one set of repository mocks:
// MockDataManager's accessors return its own repository members, and every transaction it begins
// (by default, or through NewTransaction) returns the very same members. A test therefore sets
// its expectations on dm.users, dm.rides, ... whether the code under test works inside a
// transaction or not, and on the transaction only for Commit and Rollback.
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <utility>

#include "domain/contract/datamanager.h"
#include "mocks/domain/contract/notificationrepo_mock.h"
#include "mocks/domain/contract/organizationrepo_mock.h"
#include "mocks/domain/contract/passwordresetrepo_mock.h"
#include "mocks/domain/contract/planrepo_mock.h"
#include "mocks/domain/contract/profilerepo_mock.h"
#include "mocks/domain/contract/providerrepo_mock.h"
#include "mocks/domain/contract/riderepo_mock.h"
#include "mocks/domain/contract/userrepo_mock.h"
#include "mocks/domain/contract/visitrepo_mock.h"
#include "mocks/domain/contract/zipcoderepo_mock.h"

namespace contract {

// The repository mocks one data manager and its transactions share.
struct MockRepos {
    std::shared_ptr<MockNotificationRepo> notification = std::make_shared<MockNotificationRepo>();
    std::shared_ptr<MockOrganizationRepo> organization = std::make_shared<MockOrganizationRepo>();
    std::shared_ptr<MockPasswordResetRepo> password_reset =
        std::make_shared<MockPasswordResetRepo>();
    std::shared_ptr<MockPlanRepo> plans = std::make_shared<MockPlanRepo>();
    std::shared_ptr<MockProfileRepo> profile = std::make_shared<MockProfileRepo>();
    std::shared_ptr<MockProviderRepo> provider = std::make_shared<MockProviderRepo>();
    std::shared_ptr<MockRideRepo> rides = std::make_shared<MockRideRepo>();
    std::shared_ptr<MockUserRepo> users = std::make_shared<MockUserRepo>();
    std::shared_ptr<MockVisitRepo> visits = std::make_shared<MockVisitRepo>();
    std::shared_ptr<MockZipcodeRepo> zipcodes = std::make_shared<MockZipcodeRepo>();
};

class MockTransactionManager : public TransactionManager {
public:
    // A transaction whose accessors return the given repositories (fresh ones by default).
    explicit MockTransactionManager(MockRepos repos = {}) : repos_(std::move(repos)) {
        using ::testing::Return;
        ON_CALL(*this, Notification()).WillByDefault(Return(repos_.notification));
        ON_CALL(*this, Organization()).WillByDefault(Return(repos_.organization));
        ON_CALL(*this, PasswordReset()).WillByDefault(Return(repos_.password_reset));
        ON_CALL(*this, Plans()).WillByDefault(Return(repos_.plans));
        ON_CALL(*this, Profile()).WillByDefault(Return(repos_.profile));
        ON_CALL(*this, Provider()).WillByDefault(Return(repos_.provider));
        ON_CALL(*this, Rides()).WillByDefault(Return(repos_.rides));
        ON_CALL(*this, Users()).WillByDefault(Return(repos_.users));
        ON_CALL(*this, Visits()).WillByDefault(Return(repos_.visits));
        ON_CALL(*this, Zipcodes()).WillByDefault(Return(repos_.zipcodes));
    }

    MOCK_METHOD(errors::Err, Commit, (), (override));
    MOCK_METHOD(errors::Err, Rollback, (), (override));
    MOCK_METHOD(std::shared_ptr<NotificationRepo>, Notification, (), (override));
    MOCK_METHOD(std::shared_ptr<OrganizationRepo>, Organization, (), (override));
    MOCK_METHOD(std::shared_ptr<PasswordResetRepo>, PasswordReset, (), (override));
    MOCK_METHOD(std::shared_ptr<PlanRepo>, Plans, (), (override));
    MOCK_METHOD(std::shared_ptr<ProfileRepo>, Profile, (), (override));
    MOCK_METHOD(std::shared_ptr<ProviderRepo>, Provider, (), (override));
    MOCK_METHOD(std::shared_ptr<RideRepo>, Rides, (), (override));
    MOCK_METHOD(std::shared_ptr<UserRepo>, Users, (), (override));
    MOCK_METHOD(std::shared_ptr<VisitRepo>, Visits, (), (override));
    MOCK_METHOD(std::shared_ptr<ZipcodeRepo>, Zipcodes, (), (override));

    const MockRepos& repos() const { return repos_; }

private:
    MockRepos repos_;
};

class MockDataManager : public DataManager {
public:
    MockDataManager() {
        using ::testing::Return;
        ON_CALL(*this, Notification()).WillByDefault(Return(notification));
        ON_CALL(*this, Organization()).WillByDefault(Return(organization));
        ON_CALL(*this, PasswordReset()).WillByDefault(Return(password_reset));
        ON_CALL(*this, Plans()).WillByDefault(Return(plans));
        ON_CALL(*this, Profile()).WillByDefault(Return(profile));
        ON_CALL(*this, Provider()).WillByDefault(Return(provider));
        ON_CALL(*this, Rides()).WillByDefault(Return(rides));
        ON_CALL(*this, Users()).WillByDefault(Return(users));
        ON_CALL(*this, Visits()).WillByDefault(Return(visits));
        ON_CALL(*this, Zipcodes()).WillByDefault(Return(zipcodes));
        // By default a transaction begins, and commits and rolls back without error.
        ON_CALL(*this, Begin()).WillByDefault([this] { return Began(NewTransaction()); });
    }

    MOCK_METHOD(errors::Res<std::unique_ptr<TransactionManager>>, Begin, (), (override));
    MOCK_METHOD(errors::Err, Close, (), (override));
    MOCK_METHOD(std::shared_ptr<NotificationRepo>, Notification, (), (override));
    MOCK_METHOD(std::shared_ptr<OrganizationRepo>, Organization, (), (override));
    MOCK_METHOD(std::shared_ptr<PasswordResetRepo>, PasswordReset, (), (override));
    MOCK_METHOD(std::shared_ptr<PlanRepo>, Plans, (), (override));
    MOCK_METHOD(std::shared_ptr<ProfileRepo>, Profile, (), (override));
    MOCK_METHOD(std::shared_ptr<ProviderRepo>, Provider, (), (override));
    MOCK_METHOD(std::shared_ptr<RideRepo>, Rides, (), (override));
    MOCK_METHOD(std::shared_ptr<UserRepo>, Users, (), (override));
    MOCK_METHOD(std::shared_ptr<VisitRepo>, Visits, (), (override));
    MOCK_METHOD(std::shared_ptr<ZipcodeRepo>, Zipcodes, (), (override));

    // A transaction over this data manager's repository mocks, for a test that expects Commit or
    // Rollback: keep its address, then hand it out with
    //   EXPECT_CALL(dm, Begin()).WillOnce(Return(ByMove(MockDataManager::Began(std::move(tx)))));
    std::unique_ptr<::testing::NiceMock<MockTransactionManager>> NewTransaction() const {
        return std::make_unique<::testing::NiceMock<MockTransactionManager>>(Repos());
    }
    static errors::Res<std::unique_ptr<TransactionManager>> Began(
        std::unique_ptr<TransactionManager> tx) {
        return {std::move(tx), nullptr};
    }
    MockRepos Repos() const {
        return {notification, organization, password_reset, plans,  profile,
                provider,     rides,        users,          visits, zipcodes};
    }

    // The repository mocks, shared with every transaction of this data manager.
    const std::shared_ptr<MockNotificationRepo> notification =
        std::make_shared<MockNotificationRepo>();
    const std::shared_ptr<MockOrganizationRepo> organization =
        std::make_shared<MockOrganizationRepo>();
    const std::shared_ptr<MockPasswordResetRepo> password_reset =
        std::make_shared<MockPasswordResetRepo>();
    const std::shared_ptr<MockPlanRepo> plans = std::make_shared<MockPlanRepo>();
    const std::shared_ptr<MockProfileRepo> profile = std::make_shared<MockProfileRepo>();
    const std::shared_ptr<MockProviderRepo> provider = std::make_shared<MockProviderRepo>();
    const std::shared_ptr<MockRideRepo> rides = std::make_shared<MockRideRepo>();
    const std::shared_ptr<MockUserRepo> users = std::make_shared<MockUserRepo>();
    const std::shared_ptr<MockVisitRepo> visits = std::make_shared<MockVisitRepo>();
    const std::shared_ptr<MockZipcodeRepo> zipcodes = std::make_shared<MockZipcodeRepo>();
};

}  // namespace contract
