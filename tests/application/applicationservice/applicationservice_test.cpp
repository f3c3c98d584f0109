/*
 * Tests the application services with the real domain service and mapper between them and a mocked
 * store. A call on app runs through domain to the repositories held by dm, and what those return
 * comes back as viewmodel records, so a test scripts a repository and then checks the record, the
 * error or the entity handed to the store. Errors are compared with the very object a mock
 * returned, which tells an error passed on from one that was wrapped. The exception is the test of
 * New, which needs a Redis Sentinel and is skipped without its settings.
 */
#include "application/applicationservice/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "infra/cache/servers.h"
#include "infra/diag/diag.h"
#include "mocks/domain/contract/datamanager_mock.h"
#include "support/passwords.h"

namespace applicationservice {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;

// The members are initialised in the order they are declared and the later ones take the earlier
// ones: domain needs dm, app needs domain and mapper. Moving a line up would hand over a pointer
// that is not built yet. GoogleTest makes a new fixture for each test, so expectations do not
// carry over.
class AppServiceTest : public ::testing::Test {
protected:
    // With NiceMock a call nobody set an expectation for runs its default action without a
    // warning, so a test states only the calls it is about. Once a method has an EXPECT_CALL, a
    // call that matches none still fails.
    std::shared_ptr<NiceMock<contract::MockDataManager>> dm = std::make_shared<NiceMock<contract::MockDataManager>>();
    std::shared_ptr<service::Service> domain =
        std::make_shared<service::Service>(dm, nullptr, support::kTestPasswordCost);
    std::shared_ptr<const entitymapping::Mapper> mapper = std::make_shared<entitymapping::Mapper>();
    // Built directly and not through New, because New keeps returning its first record, as the
    // test below shows; the services would then stay bound to the mocks of an earlier test.
    Service app{domain, mapper, nullptr, std::make_shared<config::Config>()};

    // Both accessors dereference at once, so the mock manager must already hold its repositories
    // when it is constructed; the fixture sets none.
    contract::MockUserRepo& users() { return *dm->users; }
    contract::MockOrganizationRepo& orgs() { return *dm->organization; }
};

// The name is derived from the UUID, so Org(1, "org-a") is called "org org-a". A stored
// organization with that name can only have come from the repository, since Portal fills in no
// name.
entity::Organization Org(int64_t id, const std::string& uuid) {
    entity::Organization o;
    o.ID = id;
    o.UUID = uuid;
    o.Name = "org " + uuid;
    return o;
}

// The organizations carry nothing but their UUID, as a reference to be looked up. An ID or a name
// seen later in the stored user therefore proves that the lookup took place.
viewmodel::User Portal(const std::string& email, std::vector<std::string> orgUUIDs) {
    viewmodel::User u;
    u.Name = "Pat Doe";
    u.Email = email;
    for (auto& id : orgUUIDs) {
        viewmodel::Organization o;
        o.UUID = id;
        u.Organizations.push_back(o);
    }
    return u;
}

// Keeps the order of the list, on which ElementsAre insists.
std::vector<std::string> OrgUUIDs(const entity::User& u) {
    std::vector<std::string> out;
    for (auto& o : u.Organizations) out.push_back(o.UUID);
    return out;
}

// The first call opens the in-app subscription, here through the test Sentinel.
TEST(AppServiceNew, LaterCallsReturnTheFirstRecord) {
    // Without the settings the test is skipped rather than failed, so the suite also runs on a
    // machine without Redis.
    auto env = cache::servers::TestEnv();
    if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
    auto cfg = std::make_shared<config::Config>();
    cfg->Cache.Server = env->host;
    // The port is the Sentinel's, not that of the Redis server itself.
    cfg->Cache.Port = env->sentinelPort;
    cfg->Cache.Pass = env->pass;
    auto first = New(nullptr, std::make_shared<entitymapping::Mapper>(), nullptr, cfg);
    // Four null arguments: the call can succeed only by ignoring them and handing out the record
    // made by the first call.
    auto second = New(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(first.err, nullptr);
    ASSERT_EQ(second.err, nullptr);
    EXPECT_EQ(first.value, second.value);
    // The mapper given to the first call is still in place, so the nulls of the second call did
    // not overwrite it.
    EXPECT_NE(second.value->Users->mapEntity, nullptr);
}

// The single-record lookups hand the domain's error back as it came, with an empty record.
TEST_F(AppServiceTest, LookupErrorsComeBackUnchanged) {
    auto noRows = errors::New("sql: no rows in result set");
    // The mock returns a filled record beside the error. The empty key expected below thus shows
    // that the service drops the record, not that there was none to return.
    entity::Profile p;
    p.Key = "SP";
    EXPECT_CALL(*dm->profile, GetByKey("XX")).WillOnce(Return(errors::Res<entity::Profile>{p, noRows}));
    auto prof = app.Profile->GetByKey("XX");
    EXPECT_EQ(prof.err, noRows);
    EXPECT_EQ(prof.value.Key, "");

    entity::Plan plan;
    plan.UUID = "plan-1";
    EXPECT_CALL(*dm->plans, GetByAlphaPrefix("ZZZ")).WillOnce(Return(errors::Res<entity::Plan>{plan, noRows}));
    auto byPrefix = app.Plan->GetByAlphaPrefix("ZZZ");
    EXPECT_EQ(byPrefix.err, noRows);
    EXPECT_EQ(byPrefix.value.ID, "");

    // The same for a list: one plan comes with the error and the caller must still get an empty
    // vector.
    EXPECT_CALL(*dm->plans, GetByUUID("p")).WillOnce(Return(errors::Res<std::vector<entity::Plan>>{{plan}, noRows}));
    auto byUUID = app.Plan->GetByUUID("p");
    EXPECT_EQ(byUUID.err, noRows);
    EXPECT_TRUE(byUUID.value.empty());

    EXPECT_CALL(*dm->zipcodes, GetByParticipatingZipcode("60601"))
        .WillOnce(Return(errors::Res<entity::Zipcode>{{}, noRows}));
    EXPECT_EQ(app.Zipcodes->GetByParticipatingZipcode("60601").err, noRows);
}

TEST_F(AppServiceTest, PlanRecordsCarryTheInternalIDAsKeyAndTheStatusAsDesc) {
    // The numeric ids 7 and 9 belong to the store and may not appear in the JSON: "id" is the
    // UUID, "key" the internal ID and "desc" the boolean status. The text is compared whole, so
    // the names and the order of the fields are fixed too.
    entity::Plan plan;
    plan.ID = 7;
    plan.UUID = "plan-uuid";
    plan.InternalID = "H1234";
    plan.Status = true;
    plan.PrefixID = 9;
    plan.PrefixUUID = "prefix-uuid";
    plan.AlphaPrefix = "ABC";
    EXPECT_CALL(*dm->plans, GetByPrefixUUID("prefix-uuid")).WillOnce(Return(errors::Res<entity::Plan>{plan, nullptr}));
    auto res = app.Plan->GetByPrefixUUID("prefix-uuid");
    ASSERT_EQ(res.err, nullptr);
    auto json = jsoncodec::Marshal(res.value);
    ASSERT_EQ(json.err, nullptr);
    EXPECT_EQ(json.value,
              R"({"id":"plan-uuid","key":"H1234","desc":true,"prefix_uuid":"prefix-uuid","alpha_prefix":"ABC"})");
}

TEST_F(AppServiceTest, ProfilesOfAnUnknownOrganizationTypeAreNotAskedFor) {
    auto noRows = errors::New("sql: no rows in result set");
    EXPECT_CALL(orgs(), GetTypeByKey("nosuch")).WillOnce(Return(errors::Res<entity::OrganizationType>{{}, noRows}));
    // The type is looked up first because the profiles are selected by its numeric ID; when that
    // lookup fails there is no ID to ask with, and the second query must not be made.
    EXPECT_CALL(*dm->profile, GetByOrganizationType(_)).Times(0);
    auto res = app.Profile->GetByOrganizationType("nosuch");
    EXPECT_EQ(res.err, noRows);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(AppServiceTest, ProfilesOfAnOrganizationTypeAreAskedForByTheTypesID) {
    entity::OrganizationType t;
    t.ID = 4;
    t.Key = "plan";
    entity::Profile p;
    p.Key = "PLANAD";
    EXPECT_CALL(orgs(), GetTypeByKey("plan")).WillOnce(Return(errors::Res<entity::OrganizationType>{t, nullptr}));
    // The key "plan" is resolved to the type with ID 4, and 4 is what the profile query must
    // receive. A call with another ID would match no expectation and fail the test.
    EXPECT_CALL(*dm->profile, GetByOrganizationType(4))
        .WillOnce(Return(errors::Res<std::vector<entity::Profile>>{{p}, nullptr}));
    auto res = app.Profile->GetByOrganizationType("plan");
    ASSERT_EQ(res.err, nullptr);
    ASSERT_EQ(res.value.size(), 1u);
    EXPECT_EQ(res.value[0].Key, "PLANAD");
}

// Which operations wrap the domain error and which hand it back as it came.
TEST_F(AppServiceTest, UserErrorsAreWrappedOrPassedAsTheOperationSays) {
    auto boom = errors::New("database down");
    // ON_CALL sets answers without counting calls, which suits a table where only the errors
    // matter; GetAll is even called twice. It returns one user beside the error, so that the check
    // at the end of the test has something to be dropped.
    ON_CALL(users(), GetAll(_)).WillByDefault(Return(errors::Res<std::vector<entity::User>>{{entity::User{}}, boom}));
    ON_CALL(users(), GetByUUID(_, _)).WillByDefault(Return(errors::Res<entity::User>{{}, boom}));
    // FullLogin reaches the store through FindLogins, so this answer is the one its case below
    // receives.
    ON_CALL(users(), FindLogins(_, _, _)).WillByDefault(Return(errors::Res<std::vector<entity::User>>{{}, boom}));
    ON_CALL(users(), GetUsersByProfile(_, _)).WillByDefault(Return(errors::Res<std::vector<entity::User>>{{}, boom}));
    ON_CALL(users(), GetContactType()).WillByDefault(Return(errors::Res<std::vector<entity::ContactType>>{{}, boom}));
    ON_CALL(users(), SaveAddress(_)).WillByDefault(Return(errors::Res<entity::Address>{{}, boom}));
    ON_CALL(users(), RemoveAddress(_)).WillByDefault(Return(boom));
    ON_CALL(users(), UpdateLogin(_)).WillByDefault(Return(boom));

    // The name serves as the trace label and also as the last part of the expected error text, so
    // it must be spelled exactly like the method.
    struct Case {
        std::string name;
        std::function<errors::Err()> call;
        bool wrapped;
    };
    std::vector<Case> cases = {
        {"GetAll", [&] { return app.Users->GetAll(10, 2, {}).err; }, true},
        {"GetByUUID", [&] { return app.Users->GetByUUID("u", "US").err; }, true},
        {"FullLogin", [&] { return app.Users->FullLogin("email", "a@x", "p", "SP").err; }, true},
        {"GetUsersByProfile", [&] { return app.Users->GetUsersByProfile("", {}).err; }, true},
        {"GetContactType", [&] { return app.Users->GetContactType().err; }, true},
        {"SaveAddress", [&] { return app.Users->SaveAddress({}).err; }, true},
        {"RemoveAddress", [&] { return app.Users->RemoveAddress("a"); }, false},
        {"UpdateLogin", [&] { return app.Users->UpdateLogin({}); }, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto err = c.call();
        ASSERT_NE(err, nullptr);
        // Unwrapping must lead back to boom in both kinds of case, so callers can still recognise
        // the cause. A wrapped GetAll failure reads "applicationservice.userService.GetAll =>
        // database down".
        EXPECT_EQ(errors::GetOriginalError(err), boom);
        if (c.wrapped) {
            EXPECT_EQ(err->Text(), "applicationservice.userService." + c.name + " => database down");
        } else {
            EXPECT_EQ(err, boom);
        }
    }
    EXPECT_TRUE(app.Users->GetAll(10, 2, {}).value.empty());
}

TEST_F(AppServiceTest, LoginThatMatchesNobodyGivesTheEmptyUserAndNoError) {
    EXPECT_CALL(users(), FindLogins("phone_number", "+13125550100", "US"))
        .WillOnce(Return(errors::Res<std::vector<entity::User>>{{}, nullptr}));
    // The password is not part of the lookup, which takes only the kind of login, its value and
    // the profile. With no candidates the result has no error and an empty ID, so a caller must
    // look at the ID to know that the login failed.
    auto res = app.Users->FullLogin("phone_number", "+13125550100", "secret", "US");
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, "");
}

TEST_F(AppServiceTest, ListsFoundEmptyAreEmptyWithoutError) {
    EXPECT_CALL(users(), GetUsersByProfile("SP", _)).WillOnce(Return(errors::Res<std::vector<entity::User>>{{}, nullptr}));
    auto res = app.Users->GetUsersByProfile("SP", {});
    EXPECT_EQ(res.err, nullptr);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(AppServiceTest, CreateStoresTheOrganizationsAsTheAuthorSeesThem) {
    // org-b is not visible to the author: it comes back empty and stays in the list as such.
    EXPECT_CALL(orgs(), GetByUUID("org-a", Field(&entity::User::UUID, "author")))
        .WillOnce(Return(errors::Res<entity::Organization>{Org(1, "org-a"), nullptr}));
    EXPECT_CALL(orgs(), GetByUUID("org-b", _)).WillOnce(Return(errors::Res<entity::Organization>{{}, nullptr}));
    entity::User stored;
    entity::User back;
    back.ID = 5;
    back.UUID = "new-user";
    // SaveArg copies the user handed to the store, and Return stands last because DoAll gives back
    // the result of its last action.
    EXPECT_CALL(users(), Create(_)).WillOnce(DoAll(SaveArg<0>(&stored), Return(errors::Res<entity::User>{back, nullptr})));

    viewmodel::User author;
    author.ID = "author";
    auto res = app.Users->Create(Portal("a@x", {"org-a", "org-b"}), author);
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, "new-user");
    // An organization the author cannot see is not left out: the list keeps both places, the
    // second with ID 0 and no UUID. The ID and name of the first were absent from the request and
    // come from the lookup.
    ASSERT_EQ(stored.Organizations.size(), 2u);
    EXPECT_EQ(stored.Organizations[0].ID, 1);
    EXPECT_EQ(stored.Organizations[0].Name, "org org-a");
    EXPECT_EQ(stored.Organizations[1].ID, 0);
    EXPECT_EQ(stored.Organizations[1].UUID, "");
}

TEST_F(AppServiceTest, CreateStoresNothingWhenAnOrganizationLookupFails) {
    auto boom = errors::New("lost connection");
    EXPECT_CALL(orgs(), GetByUUID("org-a", _))
        .WillOnce(Return(errors::Res<entity::Organization>{Org(1, "org-a"), nullptr}));
    // The lookups run in list order and stop at the first failure: org-a is found, org-b fails,
    // org-c is never asked for and no user is created. The lookup's error comes back unwrapped,
    // unlike an error of Create itself.
    EXPECT_CALL(orgs(), GetByUUID("org-b", _)).WillOnce(Return(errors::Res<entity::Organization>{{}, boom}));
    EXPECT_CALL(orgs(), GetByUUID("org-c", _)).Times(0);
    EXPECT_CALL(users(), Create(_)).Times(0);
    auto res = app.Users->Create(Portal("a@x", {"org-a", "org-b", "org-c"}), {});
    EXPECT_EQ(res.err, boom);
    EXPECT_EQ(res.value.ID, "");
}

TEST_F(AppServiceTest, CreateWrapsTheStoresError) {
    auto boom = errors::New("duplicate e-mail");
    // The user has no organizations, so no lookup can fail first and the error is surely the one
    // from storing.
    EXPECT_CALL(users(), Create(_)).WillOnce(Return(errors::Res<entity::User>{{}, boom}));
    auto res = app.Users->Create(Portal("a@x", {}), {});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "applicationservice.userService.Create => duplicate e-mail");
}

TEST_F(AppServiceTest, CreateBulkGivesEveryUserTheFirstUsersOrganizations) {
    // WillOnce also limits the count: the organizations are looked up once for the whole batch,
    // not once for each user. The lists of the second and third user are not looked up at all.
    EXPECT_CALL(orgs(), GetByUUID("org-a", _))
        .WillOnce(Return(errors::Res<entity::Organization>{Org(1, "org-a"), nullptr}));
    EXPECT_CALL(orgs(), GetByUUID("org-b", _)).Times(0);
    EXPECT_CALL(orgs(), GetByUUID("org-c", _)).Times(0);
    std::vector<entity::User> stored;
    EXPECT_CALL(users(), Create(_)).Times(3).WillRepeatedly([&](const entity::User& u) {
        stored.push_back(u);
        entity::User back = u;
        // The UUID is made from the e-mail, so the checks at the end can tell that the results
        // stand in the order of the input.
        back.UUID = "uuid-" + u.Email;
        return errors::Res<entity::User>{back, nullptr};
    });

    diag::Capture out;
    auto res = app.Users->CreateBulk({Portal("a@x", {"org-a"}), Portal("b@x", {"org-b"}), Portal("c@x", {"org-c", "org-b"})}, {});
    ASSERT_EQ(res.err, nullptr);
    ASSERT_EQ(stored.size(), 3u);
    for (auto& u : stored) EXPECT_THAT(OrgUUIDs(u), ElementsAre("org-a")) << u.Email;
    ASSERT_EQ(res.value.size(), 3u);
    EXPECT_EQ(res.value[0].ID, "uuid-a@x");
    EXPECT_EQ(res.value[1].ID, "uuid-b@x");
    EXPECT_EQ(res.value[2].ID, "uuid-c@x");
}

TEST_F(AppServiceTest, CreateBulkWithAFirstUserWithoutOrganizationsGivesEveryoneNone) {
    std::vector<entity::User> stored;
    EXPECT_CALL(users(), Create(_)).Times(2).WillRepeatedly([&](const entity::User& u) {
        stored.push_back(u);
        return errors::Res<entity::User>{u, nullptr};
    });
    diag::Capture out;
    auto res = app.Users->CreateBulk({Portal("a@x", {}), Portal("b@x", {"org-b"})}, {});
    ASSERT_EQ(res.err, nullptr);
    ASSERT_EQ(stored.size(), 2u);
    // The second user is the telling one: it asked for org-b and still gets nothing, since the
    // first user's empty list counts for the whole batch.
    EXPECT_TRUE(stored[1].Organizations.empty());
}

TEST_F(AppServiceTest, CreateBulkStopsBeforeTheTransactionWhenAnOrganizationLookupFails) {
    auto boom = errors::New("lost connection");
    EXPECT_CALL(orgs(), GetByUUID("org-a", _)).WillOnce(Return(errors::Res<entity::Organization>{{}, boom}));
    // The organizations are resolved before Begin, so a failed lookup leaves no transaction to
    // roll back.
    EXPECT_CALL(*dm, Begin()).Times(0);
    auto res = app.Users->CreateBulk({Portal("a@x", {"org-a"})}, {});
    EXPECT_EQ(res.err, boom);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(AppServiceTest, CreateBulkWrapsTheFailureOfTheBatch) {
    auto boom = errors::New("duplicate e-mail");
    // The matchers tell the two users apart by e-mail: the first is created, the second fails. The
    // result must then be empty as a whole, without the user whose creation had succeeded.
    EXPECT_CALL(users(), Create(Field(&entity::User::Email, "a@x"))).WillOnce(Return(errors::Res<entity::User>{{}, nullptr}));
    EXPECT_CALL(users(), Create(Field(&entity::User::Email, "b@x"))).WillOnce(Return(errors::Res<entity::User>{{}, boom}));
    diag::Capture out;
    auto res = app.Users->CreateBulk({Portal("a@x", {}), Portal("b@x", {})}, {});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "applicationservice.userService.CreateBulk => duplicate e-mail");
    EXPECT_TRUE(res.value.empty());
}

TEST_F(AppServiceTest, AnEmptyBatchCreatesNothing) {
    EXPECT_CALL(users(), Create(_)).Times(0);
    // There is no first user to take organizations from, so the empty batch has to be handled
    // before that user is read.
    auto res = app.Users->CreateBulk({}, {});
    EXPECT_EQ(res.err, nullptr);
    EXPECT_TRUE(res.value.empty());
}

}  // namespace
}  // namespace applicationservice
