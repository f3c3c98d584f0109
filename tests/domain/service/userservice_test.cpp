#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/service.h"
#include "domain/service/fixture.h"
#include "infra/diag/diag.h"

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
        InSequence seq;
        EXPECT_CALL(users(), Create(Field(&entity::User::Email, "a@x")))
            .WillOnce(Return(errors::Res<entity::User>{NamedUser("a@x", 1), nullptr}));
        EXPECT_CALL(users(), Create(Field(&entity::User::Email, "b@x")))
            .WillOnce(Return(errors::Res<entity::User>{NamedUser("b@x", 2), nullptr}));
        EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    }
    EXPECT_CALL(*tx, Rollback()).Times(0);

    diag::Capture out;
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
    EXPECT_TRUE(res.value.empty());
    EXPECT_THAT(out.Lines(),
                ElementsAre("Email a@x created", "Email b@stored got error: duplicate member"));
}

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
    EXPECT_CALL(users(), SaveContact(Field(&entity::ContactInfo::User, Field(&entity::User::ID, 7))))
        .WillOnce(Return(errors::Res<entity::ContactInfo>{stored, nullptr}));

    auto res = svc.Users->SaveContact(ContactOf("u-1"));
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, 99);
}

TEST_F(UserServiceTest, SaveContactWritesNothingWhenTheUserLookupFails) {
    auto lookupErr = errors::New("db down");
    EXPECT_CALL(users(), GetByUUID("u-1", "")).WillOnce(Return(errors::Res<entity::User>{NamedUser("x", 3), lookupErr}));
    EXPECT_CALL(users(), SaveContact(_)).Times(0);

    auto res = svc.Users->SaveContact(ContactOf("u-1"));
    EXPECT_EQ(res.err, lookupErr);
    EXPECT_EQ(res.value.UUID, "");
}

TEST_F(UserServiceTest, SaveContactForAnUnknownUserIsNotFoundAndWritesNothing) {
    EXPECT_CALL(users(), GetByUUID("nobody", "")).WillOnce(Return(errors::Res<entity::User>{}));
    EXPECT_CALL(users(), SaveContact(_)).Times(0);

    auto res = svc.Users->SaveContact(ContactOf("nobody"));
    auto* http = errors::As<errors::HTTPError>(res.err);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->Status, 404);
    EXPECT_EQ(res.value.UUID, "");
}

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

}  // namespace
}  // namespace service
