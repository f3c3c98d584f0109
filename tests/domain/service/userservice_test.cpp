/*
 * Exercises the user service against mocked repositories and a mocked transaction: bulk creation,
 * saving and removing contacts, sign-in with its password upgrade, and the hashing of new
 * passwords. Each test first sets what the mocks expect and hand back, then calls the service
 * through svc.Users and checks what comes back. Several failing mocks hand back a filled record
 * beside the error, so that a service which passes that record on is noticed. Tests that check
 * printed lines read them from a diag::Capture set up before the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/service.h"
#include "domain/service/fixture.h"
#include "infra/diag/diag.h"
#include "support/passwords.h"

#include <cctype>
#include <string>
#include <vector>

namespace service {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::InSequence;
using ::testing::Return;

entity::User NamedUser(const std::string& email, int64_t id = 0) {
    entity::User u;
    u.Email = email;
    u.ID = id;
    return u;
}

using UserServiceTest = ServiceTest;

TEST_F(UserServiceTest, CreateBulkStoresAllInOneTransactionAndReturnsTheStoredRecords) {
    auto* tx = ExpectBegin();
    {
        // Create for a@x, Create for b@x and Commit must come in this order; a commit before the
        // second insert fails the test. The sequence ends with the block, so the ban on Rollback
        // below stands outside it.
        InSequence seq;
        EXPECT_CALL(users(), Create(Field(&entity::User::Email, "a@x")))
            .WillOnce(Return(errors::Res<entity::User>{NamedUser("a@x", 1), nullptr}));
        EXPECT_CALL(users(), Create(Field(&entity::User::Email, "b@x")))
            .WillOnce(Return(errors::Res<entity::User>{NamedUser("b@x", 2), nullptr}));
        EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    }
    EXPECT_CALL(*tx, Rollback()).Times(0);

    diag::Capture out;
    // The arguments carry ID 0 and the mocks hand back 1 and 2, so the IDs checked below show that
    // the result holds the records from Create.
    auto res = svc.Users->CreateBulk({NamedUser("a@x"), NamedUser("b@x")});
    ASSERT_EQ(res.err, nullptr);
    ASSERT_EQ(res.value.size(), 2u);
    EXPECT_EQ(res.value[0].ID, 1);
    EXPECT_EQ(res.value[1].ID, 2);
    EXPECT_THAT(out.Lines(), ElementsAre("Email a@x created", "Email b@x created"));
}

TEST_F(UserServiceTest, CreateBulkStopsAtTheFirstFailureAndRollsBack) {
    auto* tx = ExpectBegin();
    auto boom = errors::New("duplicate member");
    // The failing record is the one Create hands back, so its text is what gets printed.
    EXPECT_CALL(users(), Create(Field(&entity::User::Email, "a@x")))
        .WillOnce(Return(errors::Res<entity::User>{NamedUser("a@x", 1), nullptr}));
    EXPECT_CALL(users(), Create(Field(&entity::User::Email, "b@x")))
        .WillOnce(Return(errors::Res<entity::User>{NamedUser("b@stored"), boom}));
    EXPECT_CALL(users(), Create(Field(&entity::User::Email, "c@x"))).Times(0);
    EXPECT_CALL(*tx, Rollback()).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Commit()).Times(0);

    diag::Capture out;
    auto res = svc.Users->CreateBulk({NamedUser("a@x"), NamedUser("b@x"), NamedUser("c@x")});
    EXPECT_EQ(res.err, boom);
    // a@x was created before the failure, yet it is not handed back, since its transaction is
    // rolled back.
    EXPECT_TRUE(res.value.empty());
    EXPECT_THAT(out.Lines(),
                ElementsAre("Email a@x created", "Email b@stored got error: duplicate member"));
}

// Two errors arise here; the caller must get the one from Create, which is the cause, and not the
// later one from Rollback.
TEST_F(UserServiceTest, CreateBulkIgnoresTheRollbacksOwnFailure) {
    auto* tx = ExpectBegin();
    auto boom = errors::New("create failed");
    EXPECT_CALL(users(), Create(_)).WillOnce(Return(errors::Res<entity::User>{{}, boom}));
    EXPECT_CALL(*tx, Rollback()).WillOnce(Return(errors::New("rollback failed")));

    diag::Capture out;
    auto res = svc.Users->CreateBulk({NamedUser("a@x")});
    EXPECT_EQ(res.err, boom);
    EXPECT_TRUE(res.value.empty());
}

// An empty list still opens and commits a transaction, but creates no user, prints nothing and
// gives an empty result without error.
TEST_F(UserServiceTest, CreateBulkOfAnEmptyListBeginsAndCommits) {
    auto* tx = ExpectBegin();
    EXPECT_CALL(users(), Create(_)).Times(0);
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Rollback()).Times(0);

    diag::Capture out;
    auto res = svc.Users->CreateBulk({});
    EXPECT_EQ(res.err, nullptr);
    EXPECT_TRUE(res.value.empty());
    EXPECT_TRUE(out.Lines().empty());
}

// The insert succeeds and only the commit fails. The user with ID 1 must then be left out of the
// result, because its transaction did not commit.
TEST_F(UserServiceTest, CreateBulkReportsAFailedCommit) {
    auto* tx = ExpectBegin();
    auto commitErr = errors::New("commit failed");
    EXPECT_CALL(users(), Create(_)).WillOnce(Return(errors::Res<entity::User>{NamedUser("a@x", 1), nullptr}));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(commitErr));

    diag::Capture out;
    auto res = svc.Users->CreateBulk({NamedUser("a@x")});
    EXPECT_EQ(res.err, commitErr);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(UserServiceTest, CreateBulkReportsAFailedBegin) {
    auto beginErr = errors::New("no connection");
    // Begin has to fail here, so the expectation is set directly and not through ExpectBegin. The
    // result holds a unique_ptr, which cannot be copied, so Return needs ByMove, and such an
    // action can run only once.
    EXPECT_CALL(*dm, Begin())
        .WillOnce(Return(::testing::ByMove(errors::Res<std::unique_ptr<contract::TransactionManager>>{nullptr, beginErr})));
    EXPECT_CALL(users(), Create(_)).Times(0);

    auto res = svc.Users->CreateBulk({NamedUser("a@x")});
    EXPECT_EQ(res.err, beginErr);
    EXPECT_TRUE(res.value.empty());
}

entity::ContactInfo ContactOf(const std::string& userUUID) {
    entity::ContactInfo c;
    c.UUID = "contact-1";
    c.User.UUID = userUUID;
    return c;
}

TEST_F(UserServiceTest, SaveContactCarriesTheFoundUser) {
    entity::User found = NamedUser("a@x", 7);
    found.UUID = "u-1";
    EXPECT_CALL(users(), GetByUUID("u-1", "")).WillOnce(Return(errors::Res<entity::User>{found, nullptr}));
    entity::ContactInfo stored = ContactOf("u-1");
    stored.ID = 99;
    // The nested matcher looks at the ID of the user inside the contact. The request names the
    // user only by u-1, the lookup turns that into the user with ID 7, and the contact written
    // must carry that user.
    EXPECT_CALL(users(), SaveContact(Field(&entity::ContactInfo::User, Field(&entity::User::ID, 7))))
        .WillOnce(Return(errors::Res<entity::ContactInfo>{stored, nullptr}));

    auto res = svc.Users->SaveContact(ContactOf("u-1"));
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, 99);
}

TEST_F(UserServiceTest, SaveContactWritesNothingWhenTheUserLookupFails) {
    auto lookupErr = errors::New("db down");
    // The lookup hands back a filled user together with the error. The error has to win, or the
    // user with ID 3 would end up in a saved contact.
    EXPECT_CALL(users(), GetByUUID("u-1", "")).WillOnce(Return(errors::Res<entity::User>{NamedUser("x", 3), lookupErr}));
    EXPECT_CALL(users(), SaveContact(_)).Times(0);

    auto res = svc.Users->SaveContact(ContactOf("u-1"));
    EXPECT_EQ(res.err, lookupErr);
    EXPECT_EQ(res.value.UUID, "");
}

TEST_F(UserServiceTest, SaveContactForAnUnknownUserIsNotFoundAndWritesNothing) {
    // A lookup that finds nobody gives an empty user and no error. Checking the error alone would
    // let the save go on without a user, so the service has to turn this case into a 404 itself.
    EXPECT_CALL(users(), GetByUUID("nobody", "")).WillOnce(Return(errors::Res<entity::User>{}));
    EXPECT_CALL(users(), SaveContact(_)).Times(0);

    auto res = svc.Users->SaveContact(ContactOf("nobody"));
    auto* http = errors::As<errors::HTTPError>(res.err);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->Status, 404);
    EXPECT_EQ(res.value.UUID, "");
}

// Unlike SaveContact, removal does not need the user to exist: the same empty lookup result leads
// on to the repository call. A lookup that fails with an error still stops it, as the next test
// shows.
TEST_F(UserServiceTest, RemoveContactGoesOnForAnUnknownUser) {
    EXPECT_CALL(users(), GetByUUID("", "")).WillOnce(Return(errors::Res<entity::User>{}));
    EXPECT_CALL(users(), RemoveContact(Field(&entity::ContactInfo::UUID, "contact-1")))
        .WillOnce(Return(errors::Res<entity::ContactInfo>{ContactOf(""), nullptr}));

    auto res = svc.Users->RemoveContact(ContactOf(""));
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.UUID, "contact-1");
}

TEST_F(UserServiceTest, RemoveContactWritesNothingWhenTheUserLookupFails) {
    auto lookupErr = errors::New("db down");
    EXPECT_CALL(users(), GetByUUID("u-1", "")).WillOnce(Return(errors::Res<entity::User>{{}, lookupErr}));
    EXPECT_CALL(users(), RemoveContact(_)).Times(0);

    auto res = svc.Users->RemoveContact(ContactOf("u-1"));
    EXPECT_EQ(res.err, lookupErr);
}

// ---- sign-in ----

entity::User LoginRow(const std::string& uuid, int64_t loginID, const std::string& stored) {
    entity::User u;
    u.ID = loginID;
    u.UUID = uuid;
    u.LoginID = loginID;
    u.LoginUUID = "login-" + uuid;
    u.PasswordHash = stored;
    return u;
}

// The password is checked in the service against each row the lookup finds; only a matching old
// SHA-512 value is written anew, with a hash that the same password matches.
TEST_F(UserServiceTest, SignInChecksThePasswordAgainstTheStoredHashAndUpgradesOldValues) {
    const std::string argon = support::StoredPassword("right");
    const std::string old = support::OldPasswordDigest("right");
    std::string oldInCapitals = old;
    // char may be signed and toupper is undefined for negative values other than EOF, hence the
    // step through unsigned char.
    for (auto& ch : oldInCapitals) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::vector<entity::User> rows;
        const char* pass;
        const char* want;        // UUID of the signed-in user, "" for none
        int64_t upgradedLogin;   // 0: nothing written
    };
    // An empty stored value must not match even an empty password, and a stored clear text must
    // not match itself. In the last case the lookup finds two rows: the first holds the hash of
    // another password and is passed over, the second matches, so user d signs in and only login 4
    // is upgraded.
    const std::vector<Case> cases = {
        {"Argon2id, right password", {LoginRow("a", 1, argon)}, "right", "a", 0},
        {"Argon2id, wrong password", {LoginRow("a", 1, argon)}, "wrong", "", 0},
        {"Argon2id, password in other case", {LoginRow("a", 1, argon)}, "RIGHT", "", 0},
        {"old SHA-512, right password", {LoginRow("b", 2, old)}, "right", "b", 2},
        {"old SHA-512 in capitals, right password", {LoginRow("b", 2, oldInCapitals)}, "right", "b", 2},
        {"old SHA-512, wrong password", {LoginRow("b", 2, old)}, "wrong", "", 0},
        {"no password stored", {LoginRow("c", 3, "")}, "", "", 0},
        {"something else stored", {LoginRow("c", 3, "right")}, "right", "", 0},
        {"unknown login", {}, "right", "", 0},
        {"two rows, the second matches", {LoginRow("a", 1, support::StoredPassword("other")), LoginRow("d", 4, old)},
         "right", "d", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<entity::User> rows = c.rows;
        // Expectations are set anew in each round and cleared at its end, so that a used-up
        // WillOnce or a Times(0) from one case does not carry over to the next.
        EXPECT_CALL(users(), FindLogins("email", "key@x", "SP"))
            .WillOnce(Return(errors::Res<std::vector<entity::User>>{rows, nullptr}));
        if (c.upgradedLogin != 0) {
            // UpgradePassword takes the old value beside the new hash, so it is looked up here by
            // login; in the case with two rows that is the value of login 4.
            std::string was;
            for (const auto& r : rows) {
                if (r.LoginID == c.upgradedLogin) was = r.PasswordHash;
            }
            EXPECT_CALL(users(), UpgradePassword(c.upgradedLogin, was, HashOf(std::string(c.pass))))
                .WillOnce(Return(nullptr));
        } else {
            EXPECT_CALL(users(), UpgradePassword(_, _, _)).Times(0);
        }
        auto res = svc.Users->FullLogin("email", "key@x", c.pass, "SP");
        // A wrong password or an unknown login is not an error: the service reports it as an empty
        // user, so the error must be null in every case.
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
        EXPECT_EQ(res.value.UUID, c.want);
        EXPECT_EQ(res.value.PasswordHash, "");  // the stored value goes no further
        ::testing::Mock::VerifyAndClearExpectations(&users());
    }
}

TEST_F(UserServiceTest, SignInGoesOnWhenTheUpgradeCannotBeWritten) {
    const std::string old = support::OldPasswordDigest("right");
    EXPECT_CALL(users(), FindLogins("phone_number", "+13125550100", "US"))
        .WillOnce(Return(errors::Res<std::vector<entity::User>>{{LoginRow("m", 9, old)}, nullptr}));
    // The password has already matched when the upgrade is tried, so a failed write must not cost
    // the user the sign-in. It is only printed, with the UUID of the login.
    EXPECT_CALL(users(), UpgradePassword(9, old, _)).WillOnce(Return(errors::New("connection lost")));
    diag::Capture out;
    auto res = svc.Users->FullLogin("phone_number", "+13125550100", "right", "US");
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.UUID, "m");
    ASSERT_EQ(out.Lines().size(), 1u);
    EXPECT_EQ(out.Lines()[0], "The password of login login-m was not stored anew: connection lost");
}

TEST_F(UserServiceTest, SignInHandsBackAFailedLookup) {
    auto lost = errors::New("connection lost");
    EXPECT_CALL(users(), FindLogins("email", "a@x", "SP"))
        .WillOnce(Return(errors::Res<std::vector<entity::User>>{{LoginRow("a", 1, "")}, lost}));
    EXPECT_CALL(users(), UpgradePassword(_, _, _)).Times(0);
    auto res = svc.Users->FullLogin("email", "a@x", "pw", "SP");
    EXPECT_EQ(res.err, lost);
    EXPECT_EQ(res.value.UUID, "");
}

// ---- new passwords ----

TEST_F(UserServiceTest, CreationStoresASaltedHashAndNeverTheClearPassword) {
    std::vector<entity::User> stored;
    // Keeps a copy of each user as it reaches the repository, where the clear password must
    // already be gone and the hash in place. Handing the same user back lets creation go on.
    EXPECT_CALL(users(), Create(_)).Times(3).WillRepeatedly([&](const entity::User& u) {
        stored.push_back(u);
        return errors::Res<entity::User>{u, nullptr};
    });
    entity::User a = NamedUser("a@x");
    a.Pass = "same pass";
    entity::User b = NamedUser("b@x");
    b.Pass = "same pass";
    // A user without a password gets no hash: the stored value stays empty instead of becoming the
    // hash of an empty string. This fits sign-in, where an empty stored value matches nothing.
    entity::User none = NamedUser("c@x");
    ASSERT_EQ(svc.Users->Create(a).err, nullptr);
    ASSERT_EQ(svc.Users->Create(b).err, nullptr);
    ASSERT_EQ(svc.Users->Create(none).err, nullptr);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_THAT(stored[0].PasswordHash, HashOf(std::string("same pass")));
    EXPECT_THAT(stored[1].PasswordHash, HashOf(std::string("same pass")));
    EXPECT_NE(stored[0].PasswordHash, stored[1].PasswordHash);  // each with a salt of its own
    EXPECT_EQ(stored[2].PasswordHash, "");
    for (const auto& u : stored) EXPECT_EQ(u.Pass, "");
}

TEST_F(UserServiceTest, BulkCreationStoresAHashOfEveryPassword) {
    auto* tx = ExpectBegin();
    std::vector<entity::User> stored;
    EXPECT_CALL(users(), Create(_)).Times(2).WillRepeatedly([&](const entity::User& u) {
        stored.push_back(u);
        return errors::Res<entity::User>{u, nullptr};
    });
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    entity::User a = NamedUser("a@x");
    a.Pass = "pw-a";
    entity::User b = NamedUser("b@x");
    b.Pass = "pw-b";
    diag::Capture out;
    ASSERT_EQ(svc.Users->CreateBulk({a, b}).err, nullptr);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_THAT(stored[0].PasswordHash, HashOf(std::string("pw-a")));
    EXPECT_THAT(stored[1].PasswordHash, HashOf(std::string("pw-b")));
    EXPECT_EQ(stored[0].Pass, "");
    EXPECT_EQ(stored[1].Pass, "");
}

}  // namespace
}  // namespace service
