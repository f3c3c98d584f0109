/*
 * Runs the password reset repository against a database and checks how an entry moves from created
 * to opened to used. The fixture empties the tables, adds two users and joins the repository to a
 * mock user lookup that queries the same database, so the tests can count rows absolutely.
 * Creating an entry goes through that lookup first and then writes the row; the token calls
 * afterwards find the row by its token text alone. One test takes the repository from the data
 * manager instead, and the last one binds two repositories to separate open transactions to make
 * them compete for a token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "data/datamysql/passwordreset.h"
#include "data/datamysql/sqlerrors.h"
#include "mocks/domain/contract/userrepo_mock.h"
#include "support/database.h"

namespace datamysql {
namespace {

using ::testing::_;
using ::testing::Return;

// Each test starts from the same two users and no reset entries. Tests that need a different
// lookup result override the mock's default through users_.
class PasswordResetRepoTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // The base set-up may skip or fail, and that only returns from its own function. Without
        // this check the statements below would still run against a database that may not be
        // ready.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_password_reset", "tab_user", "tab_login"}), nullptr);
        // Bob's address is stored in mixed case on purpose: the tests ask for it in lower case to
        // tell an exact match from one that ignores case.
        ASSERT_EQ(DB().RunScript("INSERT INTO tab_user (user_id, user_uuid, `name`) VALUES"
                                 " (1, 'u-ann', 'Ann'), (2, 'u-bob', 'Bob');"
                                 "INSERT INTO tab_login (login_uuid, user_id, email) VALUES"
                                 " ('l-1', 1, 'ann@example.org'), ('l-2', 2, 'Bob@Example.org');"),
                  nullptr);
        // The user lookup by e-mail as the database compares it (letter case aside); no match is
        // the zero user.
        users_ = std::make_shared<::testing::NiceMock<contract::MockUserRepo>>();
        // A default action rather than an expectation, so a test may trigger any number of
        // lookups, including none. NiceMock keeps these calls from being reported as
        // uninteresting.
        ON_CALL(*users_, GetByEmail(_)).WillByDefault([](const std::string& email) -> errors::Res<entity::User> {
            entity::User u;
            Row row = Pool()->QueryRow(
                "SELECT u.user_id, u.user_uuid, l.email FROM tab_user u INNER JOIN tab_login l"
                " ON l.user_id = u.user_id WHERE l.email = ?",
                {email});
            auto err = row.Scan({&u.ID, &u.UUID, &u.Email});
            // A missing user is not an error here, so the repository has to recognise the zero
            // user by itself. Other scan errors are passed on.
            if (err == ErrNoRows()) return {entity::User{}, nullptr};
            return {u, err};
        });
        repo_ = std::make_shared<passwordResetRepo>(Pool(), users_);
    }

    // Builds the input for a new entry, with only address, token and expiry set. A negative
    // fromNow gives an entry that has already expired.
    static entity::PasswordReset entry(const std::string& email, const std::string& token,
                                       std::chrono::minutes fromNow = std::chrono::minutes(60)) {
        entity::PasswordReset e;
        e.User.Email = email;
        e.Token = token;
        // The fraction of the current second is dropped, so the expiry has whole seconds before
        // the offset is added.
        e.Expires = instant::Time::Unix(instant::Time::NowUTC().UnixSeconds()).Add(fromNow);
        return e;
    }

    int64_t count() {
        // Starts at -1 so that a failed query can't be mistaken for an empty table.
        int64_t n = -1;
        EXPECT_EQ(Pool()->QueryRow("SELECT COUNT(*) FROM tab_password_reset").Scan({&n}), nullptr);
        return n;
    }

    // Expects a "no rows" error that has been wrapped: the error itself differs from the sentinel,
    // but unwrapping leads back to it. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    static void expectNoRows(const errors::Err& err) {
        ASSERT_NE(err, nullptr);
        EXPECT_NE(err, ErrNoRows());
        EXPECT_EQ(errors::GetOriginalError(err), ErrNoRows());
    }

    // Shared with the repository, so expectations set here affect the lookups it makes.
    std::shared_ptr<::testing::NiceMock<contract::MockUserRepo>> users_;
    std::shared_ptr<passwordResetRepo> repo_;
};

TEST_F(PasswordResetRepoTest, CreateStoresAnEntryForTheUser) {
    const auto want = entry("ann@example.org", "digest-1");
    auto got = repo_->CreatePasswordResetEntry(want);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const auto& e = got.value;
    EXPECT_GT(e.ID, 0);
    EXPECT_EQ(e.UUID.size(), 36u);
    EXPECT_EQ(e.User.ID, 1);
    EXPECT_EQ(e.User.UUID, "u-ann");
    EXPECT_EQ(e.Token, "digest-1");
    EXPECT_EQ(e.Expires.UnixSeconds(), want.Expires.UnixSeconds());  // written and read in UTC
    EXPECT_FALSE(e.Created.IsZero());
    EXPECT_FALSE(e.Used);
    EXPECT_FALSE(e.Opened);

    auto byID = repo_->GetByID(e.ID);
    ASSERT_EQ(byID.err, nullptr) << errors::Text(byID.err);
    EXPECT_EQ(byID.value.UUID, e.UUID);
    auto all = repo_->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    ASSERT_EQ(all.value.size(), 1u);
    EXPECT_EQ(all.value[0].ID, e.ID);

    // The table holds a single row, so the next id can't exist.
    expectNoRows(repo_->GetByID(e.ID + 1).err);
}

TEST_F(PasswordResetRepoTest, AnExpiryStraightFromTheClockIsStored) {
    // Nine fraction digits, as the clock gives them; the column keeps whole seconds.
    for (int64_t nanos : {int64_t{123456789}, int64_t{999999999}, int64_t{1000}, int64_t{999}}) {
        SCOPED_TRACE(nanos);
        auto want = entry("ann@example.org", "digest-frac-" + std::to_string(nanos));
        // The fraction has to be cut off, not rounded: with 999999999 nanoseconds, rounding would
        // store the following second and the comparison below would fail.
        want.Expires = instant::Time::Unix(want.Expires.UnixSeconds(), nanos);
        auto got = repo_->CreatePasswordResetEntry(want);
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        EXPECT_GT(got.value.ID, 0);
        EXPECT_EQ(got.value.Expires.UnixSeconds(), want.Expires.UnixSeconds());
    }
    EXPECT_EQ(count(), 4);
}

TEST_F(PasswordResetRepoTest, OnlyTheExactAddressFindsTheUser) {
    // Unknown, known to the database only when letter case is ignored, and empty (which the zero
    // user of a failed lookup would match).
    for (const char* email : {"nobody@example.org", "ANN@example.org", "bob@example.org", ""}) {
        SCOPED_TRACE(email);
        const auto want = entry(email, "digest-2");
        auto got = repo_->CreatePasswordResetEntry(want);
        ASSERT_NE(got.err, nullptr);
        EXPECT_EQ(got.err->Text(), "User not found");
        EXPECT_EQ(errors::GetOriginalError(got.err), got.err);  // a plain error, not wrapped
        // A refused creation still hands back the entry it was given, with no id assigned.
        EXPECT_EQ(got.value.Token, want.Token);
        EXPECT_EQ(got.value.ID, 0);
    }
    EXPECT_EQ(count(), 0);
    // The same token is accepted once the address matches letter for letter, so the refusals above
    // were due to the address.
    EXPECT_EQ(repo_->CreatePasswordResetEntry(entry("Bob@Example.org", "digest-2")).err, nullptr);
}

TEST_F(PasswordResetRepoTest, LookupFailureIsReturnedAsItComes) {
    const auto failure = errors::New("lookup failed");
    // Takes precedence over the fixture's default action and also requires exactly one lookup.
    EXPECT_CALL(*users_, GetByEmail("ann@example.org")).WillOnce(Return(errors::Res<entity::User>{{}, failure}));
    auto got = repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-3"));
    EXPECT_EQ(got.err, failure);
    EXPECT_EQ(count(), 0);
}

TEST_F(PasswordResetRepoTest, TokenOpensOnceAndIsUsedOnce) {
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-4")).err, nullptr);

    auto before = repo_->GetByToken("digest-4");
    ASSERT_EQ(before.err, nullptr) << errors::Text(before.err);
    EXPECT_FALSE(before.value.Opened);

    EXPECT_EQ(repo_->SetTokenOpened("digest-4"), nullptr);
    auto opened = repo_->GetByToken("digest-4");
    ASSERT_EQ(opened.err, nullptr) << errors::Text(opened.err);
    EXPECT_TRUE(opened.value.Opened);
    EXPECT_FALSE(opened.value.Used);

    // Matched but not changed: the second opening is refused.
    auto again = repo_->SetTokenOpened("digest-4");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Text(), "Invalid token");

    EXPECT_EQ(repo_->SetTokenUsed("digest-4"), nullptr);
    // Lookup by token passes over used entries, so a used token looks the same as an unknown one.
    expectNoRows(repo_->GetByToken("digest-4").err);
    auto afterUse = repo_->SetTokenOpened("digest-4");
    ASSERT_NE(afterUse, nullptr);
    EXPECT_EQ(afterUse->Text(), "Invalid token");
    EXPECT_EQ(repo_->SetTokenUsed("digest-4"), nullptr);  // nothing left to mark: no error

    // Using a token marks its row and doesn't delete it, so the full list still shows it.
    auto all = repo_->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    ASSERT_EQ(all.value.size(), 1u);
    EXPECT_TRUE(all.value[0].Used);
    EXPECT_TRUE(all.value[0].Opened);

    auto unknown = repo_->SetTokenOpened("no-such-digest");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Text(), "Invalid token");
    expectNoRows(repo_->GetByToken("no-such-digest").err);
}

TEST_F(PasswordResetRepoTest, ExpiryIsJudgedOnTheUTCClock) {
    // Half an hour either side of now: a comparison with a clock in another zone would get at
    // least one of them wrong.
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-late", std::chrono::minutes(-30))).err,
              nullptr);
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-soon", std::chrono::minutes(30))).err,
              nullptr);

    // With a clock one hour ahead, this entry, due in 30 minutes, would count as expired; with one
    // an hour behind, the entry that ran out 30 minutes ago would still open.
    EXPECT_EQ(repo_->SetTokenOpened("digest-soon"), nullptr);

    auto late = repo_->SetTokenOpened("digest-late");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Text(), "Invalid token");
    // An expired entry is still found and can still be marked used.
    auto found = repo_->GetByToken("digest-late");
    ASSERT_EQ(found.err, nullptr) << errors::Text(found.err);
    EXPECT_FALSE(found.value.Opened);
    EXPECT_EQ(repo_->SetTokenUsed("digest-late"), nullptr);
    expectNoRows(repo_->GetByToken("digest-late").err);
}

// Tokens need not be unique: two users can hold the same one, and each creation gets its own row
// and UUID.
TEST_F(PasswordResetRepoTest, SameTokenTwice) {
    auto first = repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-dup"));
    auto second = repo_->CreatePasswordResetEntry(entry("Bob@Example.org", "digest-dup"));
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    ASSERT_EQ(second.err, nullptr) << errors::Text(second.err);
    EXPECT_NE(first.value.UUID, second.value.UUID);

    auto one = repo_->GetByToken("digest-dup");
    ASSERT_EQ(one.err, nullptr) << errors::Text(one.err);
    // Which of the two rows comes back is left open.
    EXPECT_TRUE(one.value.ID == first.value.ID || one.value.ID == second.value.ID);

    EXPECT_EQ(repo_->SetTokenUsed("digest-dup"), nullptr);
    auto all = repo_->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    ASSERT_EQ(all.value.size(), 2u);
    for (const auto& e : all.value) {
        EXPECT_TRUE(e.Used);
        // Nothing opened these entries, so marking a token used sets the opened flag as well, on
        // every row with that token.
        EXPECT_TRUE(e.Opened);
    }
}

TEST_F(PasswordResetRepoTest, DataManagerLooksTheUserUpWithTheUserRepository) {
    // The mock plays no part here, so the user gets a fuller login and a link to a profile. The
    // last statement takes the profile id from the row with key 'US' and would insert nothing,
    // without an error, if there were none.
    ASSERT_EQ(DB().RunScript("INSERT INTO tab_user (user_id, user_uuid, `name`) VALUES (3, 'u-carl', 'Carl');"
                             "INSERT INTO tab_login (login_id, login_uuid, user_id, email, `key`, `password`)"
                             " VALUES (3, 'l-3', 3, 'carl@example.org', 'k-3', sha2('secret', 512));"
                             "INSERT INTO tab_profile_login (profile_id, login_id)"
                             " SELECT profile_id, 3 FROM tab_profile WHERE `key` = 'US';"),
              nullptr);
    auto repo = Data()->PasswordReset();
    ASSERT_TRUE(repo);

    auto got = repo->CreatePasswordResetEntry(entry("carl@example.org", "digest-5"));
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.User.ID, 3);
    EXPECT_EQ(got.value.User.UUID, "u-carl");

    auto otherCase = repo->CreatePasswordResetEntry(entry("Carl@Example.org", "digest-6"));
    ASSERT_NE(otherCase.err, nullptr);
    EXPECT_EQ(otherCase.err->Text(), "User not found");
    EXPECT_EQ(count(), 1);
}

// A claim checks and uses up a token in one call, with no separate opening before it.
TEST_F(PasswordResetRepoTest, ATokenIsClaimedOnceWhileFreshAndUnused) {
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-fresh")).err, nullptr);
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-late", -std::chrono::minutes(5))).err,
              nullptr);
    EXPECT_EQ(repo_->ClaimToken("digest-fresh"), nullptr);
    for (const char* token : {"digest-fresh", "digest-late", "no-such-digest"}) {
        // Already claimed, expired and unknown tokens all get the same message, so a caller can't
        // tell the cases apart.
        EXPECT_EQ(errors::Text(repo_->ClaimToken(token)), "Invalid token") << token;
    }
    expectNoRows(repo_->GetByToken("digest-fresh").err);
    EXPECT_EQ(repo_->GetByToken("digest-late").err, nullptr);  // an expired claim changes nothing
}

TEST_F(PasswordResetRepoTest, OfTwoClaimsInOpenTransactionsOnlyOneWins) {
    ASSERT_EQ(repo_->CreatePasswordResetEntry(entry("ann@example.org", "digest-race")).err, nullptr);
    auto first = Pool()->Begin();
    auto second = Pool()->Begin();
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    ASSERT_EQ(second.err, nullptr) << errors::Text(second.err);
    // Each repository works on its own transaction instead of the pool, so a claim stays
    // uncommitted until the test ends that transaction.
    passwordResetRepo a(first.value, users_);
    passwordResetRepo b(second.value, users_);
    ASSERT_EQ(a.ClaimToken("digest-race"), nullptr);
    // The second claim waits for the first transaction's row lock.
    auto late = std::async(std::launch::async, [&] { return b.ClaimToken("digest-race"); });
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The commit has to come before late.get(): it releases the row, and the waiting claim then
    // finds the token already used.
    ASSERT_EQ(first.value->Commit(), nullptr);
    EXPECT_EQ(errors::Text(late.get()), "Invalid token");
    EXPECT_EQ(second.value->Rollback(), nullptr);
}

}  // namespace
}  // namespace datamysql
