// The doubles stand in for the contracts: every one can be built (no operation left abstract),
// and a data manager's transactions hand out the data manager's own repository mocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mocks/domain/contract/datamanager_mock.h"
#include "mocks/domain/contract/tncmanager_mock.h"

namespace contract {
namespace {

using ::testing::ByMove;
using ::testing::NiceMock;
using ::testing::Return;

TEST(ContractMocks, TransactionsShareTheRepositoryMocks) {
    NiceMock<MockDataManager> dm;
    DataManager& db = dm;

    entity::User stored;
    stored.UUID = "u-1";
    // Two calls are expected on one mock: one through the data manager, one through the
    // transaction.
    EXPECT_CALL(*dm.users, GetByUUID("u-1", "US"))
        .Times(2)
        .WillRepeatedly(Return(errors::Res<entity::User>{stored, nullptr}));

    EXPECT_EQ(db.Users()->GetByUUID("u-1", "US").value.UUID, "u-1");

    // No expectation is set on Begin, so the default action supplies the transaction.
    auto began = db.Begin();
    ASSERT_EQ(began.err, nullptr);
    ASSERT_NE(began.value, nullptr);
    EXPECT_EQ(began.value->Users()->GetByUUID("u-1", "US").value.UUID, "u-1");
    EXPECT_EQ(began.value->Commit(), nullptr);
}

TEST(ContractMocks, ExpectedTransactionIsHandedOut) {
    MockDataManager dm;
    auto tx = dm.NewTransaction();
    // Ownership of the transaction moves into the Begin action below, so its address is kept to
    // set expectations on it first.
    auto* txp = tx.get();
    EXPECT_CALL(*txp, Rollback()).WillOnce(Return(errors::New("rollback failed")));
    EXPECT_CALL(*txp, Commit()).Times(0);
    // A unique_ptr cannot be copied, so ByMove hands it out, and it can do so only once.
    EXPECT_CALL(dm, Begin()).WillOnce(Return(ByMove(MockDataManager::Began(std::move(tx)))));

    auto began = static_cast<DataManager&>(dm).Begin();
    ASSERT_NE(began.value, nullptr);
    // Compares pointers: the transaction must return the very same repository object, not an equal
    // one.
    EXPECT_EQ(began.value->Rides(), dm.rides);
    EXPECT_EQ(errors::Text(began.value->Rollback()), "rollback failed");
}

TEST(ContractMocks, EveryDoubleBuilds) {
    NiceMock<MockTNCManager> tnc;
    EXPECT_CALL(tnc, GetDrivers(1.5, 2.5))
        .WillOnce(Return(errors::Res<nlohmann::json>{{{"drivers", 3}}, nullptr}));
    EXPECT_EQ(static_cast<TNCManager&>(tnc).GetDrivers(1.5, 2.5).value["drivers"], 3);

    NiceMock<MockTransactionManager> tx;  // fresh repositories of its own
    // Calls go through the interface, as they would in the code under test.
    TransactionManager& t = tx;
    EXPECT_NE(t.Notification(), nullptr);
    EXPECT_NE(t.Organization(), nullptr);
    EXPECT_NE(t.PasswordReset(), nullptr);
    EXPECT_NE(t.Plans(), nullptr);
    EXPECT_NE(t.Profile(), nullptr);
    EXPECT_NE(t.Provider(), nullptr);
    EXPECT_NE(t.Rides(), nullptr);
    EXPECT_NE(t.Users(), nullptr);
    EXPECT_NE(t.Visits(), nullptr);
    EXPECT_NE(t.Zipcodes(), nullptr);
}

}  // namespace
}  // namespace contract
