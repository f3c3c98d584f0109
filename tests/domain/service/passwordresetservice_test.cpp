/*
 * Runs the password change by reset token against mock repositories and a mock transaction, so
 * that each step can be made to fail on its own. The expected path is begin, claim the token,
 * write the new password's hash, commit. A failed claim or write ends in a rollback, while a
 * failed begin or commit is reported without one. In each case the caller must get the very error
 * object that the failing step returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/fixture.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::Return;

class PasswordResetServiceTest : public ServiceTest {
protected:
    contract::MockPasswordResetRepo& resets() { return *dm->password_reset; }
};

TEST_F(PasswordResetServiceTest, UpdatePasswordClaimsTheTokenAndCommitsTheNewPassword) {
    auto* tx = ExpectBegin();
    ::testing::InSequence order;
    // From here the expectations belong to one sequence: the claim must come before the password
    // write, and the commit after both. A change that wrote the password first would fail this
    // test even if all calls were made.
    EXPECT_CALL(resets(), ClaimToken("digest")).WillOnce(Return(nullptr));
    // The new password is matched through HashOf, so handing the plain text n3w to the repository
    // does not pass.
    EXPECT_CALL(users(), UpdatePassword("user-uuid", HashOf("n3w"))).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Rollback()).Times(0);

    EXPECT_EQ(svc.PasswordReset->UpdatePassword("digest", "user-uuid", "n3w"), nullptr);
}

// A claim that is refused (another request won it, or the entry is used or expired) or fails, and
// a password write that fails: the transaction is rolled back and the error returned as it came.
TEST_F(PasswordResetServiceTest, UpdatePasswordChangesNothingWhenAStepFails) {
    // A null error means that the step succeeds. When claim is set, update plays no part, because
    // the write is never reached.
    struct Case {
        const char* name;
        errors::Err claim;
        errors::Err update;
    };
    const auto refused = errors::New("Invalid token");
    const auto lost = errors::New("connection lost");
    const auto denied = errors::New("update denied");
    for (const Case& tc : {Case{"claim refused", refused, nullptr}, Case{"claim failed", lost, nullptr},
                           Case{"password write failed", nullptr, denied}}) {
        SCOPED_TRACE(tc.name);
        // Each row gets a transaction of its own, since the one before was already rolled back.
        auto* tx = ExpectBegin();
        EXPECT_CALL(resets(), ClaimToken("digest")).WillOnce(Return(tc.claim));
        if (tc.claim) {
            EXPECT_CALL(users(), UpdatePassword(_, _)).Times(0);
        } else {
            EXPECT_CALL(users(), UpdatePassword("user-uuid", HashOf("n3w"))).WillOnce(Return(tc.update));
        }
        EXPECT_CALL(*tx, Commit()).Times(0);
        EXPECT_CALL(*tx, Rollback()).WillOnce(Return(nullptr));

        // The first step that failed decides the result: the third row has a null claim, so denied
        // is expected from the write.
        EXPECT_EQ(svc.PasswordReset->UpdatePassword("digest", "user-uuid", "n3w"), tc.claim ? tc.claim : tc.update);
        ::testing::Mock::VerifyAndClearExpectations(&resets());
        ::testing::Mock::VerifyAndClearExpectations(&users());
    }
}

TEST_F(PasswordResetServiceTest, UpdatePasswordReportsAFailedBeginOrCommit) {
    const auto noConn = errors::New("no connection");
    // The result holds a unique_ptr, which cannot be copied, so Return needs ByMove; such an
    // action can run just once.
    EXPECT_CALL(*dm, Begin())
        .WillOnce(Return(::testing::ByMove(errors::Res<std::unique_ptr<contract::TransactionManager>>{nullptr, noConn})));
    EXPECT_CALL(resets(), ClaimToken(_)).Times(0);
    EXPECT_EQ(svc.PasswordReset->UpdatePassword("digest", "user-uuid", "n3w"), noConn);
    ::testing::Mock::VerifyAndClearExpectations(dm.get());

    // The failed Begin was verified and cleared above, so this second run starts with no old
    // expectation on dm.
    auto* tx = ExpectBegin();
    const auto commitErr = errors::New("commit failed");
    EXPECT_CALL(resets(), ClaimToken("digest")).WillOnce(Return(nullptr));
    EXPECT_CALL(users(), UpdatePassword(_, _)).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(commitErr));
    // Once Commit has been tried, its error is returned and no rollback follows.
    EXPECT_CALL(*tx, Rollback()).Times(0);
    EXPECT_EQ(svc.PasswordReset->UpdatePassword("digest", "user-uuid", "n3w"), commitErr);
}

}  // namespace
}  // namespace service
