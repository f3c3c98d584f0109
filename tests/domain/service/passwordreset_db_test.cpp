// A password change by reset token over the real storage layer: the claim of the token and the new
// password commit together, and a claim that another transaction won changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "domain/domain.h"
#include "domain/service/service.h"
#include "support/database.h"
#include "support/passwords.h"

namespace service {
namespace {

// Shared by the seed row in SetUp and the UpdatePassword calls; if the two differed, the change
// would address a user that is not there.
constexpr const char* kUserUUID = "11111111-2222-4333-8444-555555555555";

// Each test starts with one user and one login whose password is old-pass. Because tab_login then
// holds a single row, the queries below read it without a WHERE clause.
class PasswordResetDBTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before DB() is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_password_reset", "tab_profile_login", "tab_login", "tab_user"}), nullptr);
        // The login takes its user_id from a SELECT over tab_user, so no generated id has to be
        // known. The SP profile is not inserted here: without that row in tab_profile the last
        // statement would link nothing and still succeed.
        ASSERT_EQ(DB().RunScript(std::string("INSERT INTO tab_user (user_uuid, `name`) VALUES ('") + kUserUUID +
                                 "', 'Reset User');\n"
                                 "INSERT INTO tab_login (login_uuid, user_id, email, `key`, `password`) "
                                 "SELECT '21111111-2222-4333-8444-555555555555', user_id, 'reset@example.org', "
                                 "'k-reset', '" + support::OldPasswordDigest("old-pass") + "' FROM tab_user;\n"
                                 "INSERT INTO tab_profile_login (profile_id, login_id) SELECT p.profile_id, "
                                 "l.login_id FROM tab_profile p, tab_login l WHERE p.`key` = 'SP';"),
                  nullptr);
    }

    // The token is stored as passed, and the tests hand the same string to UpdatePassword. A
    // failed ASSERT leaves this helper, not the calling test.
    static void AddEntry(const std::string& token, instant::Time expires) {
        entity::PasswordReset e;
        e.User.Email = "reset@example.org";
        e.Token = token;
        e.Expires = expires;
        auto res = Data()->PasswordReset()->CreatePasswordResetEntry(e);
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    }
    static instant::Time InAnHour() { return instant::Time::Now().Add(std::chrono::hours(1)); }

    // The login's stored value matches the password.
    static bool PasswordIs(const std::string& pass) {
        static const crypto::PasswordHasher hasher(support::kTestPasswordCost);
        std::string stored;
        auto err = Pool()->QueryRow("SELECT `password` FROM tab_login", {}).Scan({&stored});
        // A failed query also gives false, so a negative check carries weight only beside a
        // positive one, as in the first test.
        return err == nullptr && hasher.Verify(stored, pass).Match;
    }
};

TEST_F(PasswordResetDBTest, TheClaimAndTheNewPasswordCommitTogether) {
    Service svc(Data(), nullptr, support::kTestPasswordCost);
    AddEntry("digest-ok", InAnHour());
    ASSERT_EQ(svc.PasswordReset->UpdatePassword("digest-ok", kUserUUID, "new-pass"), nullptr);
    EXPECT_TRUE(PasswordIs("new-pass"));
    EXPECT_FALSE(PasswordIs("old-pass"));
    std::string stored;
    ASSERT_EQ(Pool()->QueryRow("SELECT `password` FROM tab_login", {}).Scan({&stored}), nullptr);
    EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
    EXPECT_TRUE(domain::IsNoRows(svc.PasswordReset->GetByToken("digest-ok").err));  // used

    // The first change used the token up, so the same call is now refused and "again" is never
    // stored.
    EXPECT_EQ(errors::Text(svc.PasswordReset->UpdatePassword("digest-ok", kUserUUID, "again")), "Invalid token");
    EXPECT_TRUE(PasswordIs("new-pass"));
}

TEST_F(PasswordResetDBTest, AnExpiredOrUnknownTokenChangesNothing) {
    Service svc(Data(), nullptr, support::kTestPasswordCost);
    // The entry exists but ended a minute ago; it must be refused with the same text as a token
    // that has no entry.
    AddEntry("digest-late", instant::Time::Now().Add(-std::chrono::minutes(1)));
    for (const char* token : {"digest-late", "digest-none"}) {
        EXPECT_EQ(errors::Text(svc.PasswordReset->UpdatePassword(token, kUserUUID, "new-pass")), "Invalid token")
            << token;
    }
    EXPECT_TRUE(PasswordIs("old-pass"));
}

TEST_F(PasswordResetDBTest, AChangeThatLosesTheClaimToAnOpenTransactionChangesNothing) {
    Service svc(Data(), nullptr, support::kTestPasswordCost);
    AddEntry("digest-race", InAnHour());
    auto winner = Data()->Begin();
    ASSERT_EQ(winner.err, nullptr) << errors::Text(winner.err);
    // Claim and password are written but not committed, so the winner keeps its row locks while
    // the second change runs.
    ASSERT_EQ(winner.value->PasswordReset()->ClaimToken("digest-race"), nullptr);
    ASSERT_EQ(winner.value->Users()->UpdatePassword(kUserUUID, support::StoredPassword("winner-pass")), nullptr);

    // The second change waits for the winner's row lock, then finds the token used.
    auto late = std::async(std::launch::async,
                           [&] { return svc.PasswordReset->UpdatePassword("digest-race", kUserUUID, "late-pass"); });
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The commit has to come before late.get(), which would otherwise wait on a lock that this
    // same thread holds.
    ASSERT_EQ(winner.value->Commit(), nullptr);
    EXPECT_EQ(errors::Text(late.get()), "Invalid token");
    EXPECT_TRUE(PasswordIs("winner-pass"));
}

}  // namespace
}  // namespace service
