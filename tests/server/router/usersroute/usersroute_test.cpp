// The user routes over the real chain (MariaDB, Redis, the token check), with an organisation
// tree Q > C1 > G and a second root R, and staff of each role.
#include "server/router/usersroute/usersroute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/crypto/crypto.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "server/router/staffchain.h"

namespace {

using staffchain::Answer;
using staffchain::json;
using staffchain::Row;

// Kept in plain text because the route takes the password Base64-encoded: NewUser encodes it, and
// the order test swaps in a weak or undecodable one to make the password check fail.
constexpr const char* kStrongPass = "Sunny4Days";

// Seeds one organisation tree, one outsider root and one user per role for each test. Requests go
// through the base's chain, with a token made from the actor's e-mail, so the addresses seeded
// here are the keys by which the tests pick an actor. Results are then checked twice, in the
// answer and directly in the tables.
class UserRoutes : public staffchain::StaffChainTest {
protected:
    void SetUp() override {
        StaffChainTest::SetUp();
        // A fatal failure or a skip in the base's SetUp only returns from that function, so
        // without this check the seeding below would run on a chain that was never set up.
        if (IsSkipped() || HasFatalFailure()) return;
        // Parents come before children because seedOrg takes the parent's row. R is given none,
        // which puts it outside the tree of Q and makes it the "elsewhere" of the access cases.
        Q = seedOrg("Qarna HQ");
        C1 = seedOrg("Branch", Q);
        G = seedOrg("Clinic", C1);
        R = seedOrg("Other root");
        // ListsAndDetails counts these rows: seven users in all, six of them without the member. A
        // user added or removed here changes both numbers.
        seedUser("Ada Admin", "ad@example.org", {{"AD", Q}});
        seedUser("Tom Tovad", "tovad@example.org", {{"TOVAD", Q}});
        seedUser("Quinn Qarni", "qarniad@example.org", {{"QARNIAD", Q}});
        seedUser("Pat Plan", "planad@example.org", {{"PLANAD", C1}});
        // The second profile lets the scheduler read organisations; the rules read only the first.
        seedUser("Sam Sched", "schdad@example.org", {{"SCHDAD", C1}, {"SP", Q}});
        spUser = seedUser("Sue Staff", "sp@example.org", {{"SP", Q}});
        // The subscriber id SUB-1 is what the takeover test puts into a creation body, and the US
        // grant in Q is what it later expects to find unchanged.
        member = seedUser("Mia Member", "mia@example.org", {{"US", Q}}, "SUB-1");
    }

    // Builds a creation body that passes the field checks, so a test can break one thing by
    // erasing or overwriting a key. It sends first and last but no full name; whether the creation
    // is allowed then depends on the two lists and the token.
    static json NewUser(const std::string& email, const std::vector<std::string>& profiles,
                        const std::vector<std::string>& orgs) {
        json u = {{"first", "Nora"}, {"last", "New"}, {"email", email}, {"phonenumber", "+15559990000"},
                  {"pass", crypto::EncodeBase64(kStrongPass)}};
        // Starting from an explicit empty array means that an empty vector is sent as [] and not
        // as null, which is what the "no profile" and "no organisation" cases rely on.
        u["profiles"] = json::array();
        for (const auto& p : profiles) u["profiles"].push_back({{"key", p}});
        u["organizations"] = json::array();
        for (const auto& o : orgs) u["organizations"].push_back({{"id", o}});
        return u;
    }
    // A ride of the member to a visit booked by the creator, with its route and passenger.
    Row seedRide(const Row& rider, const Row& creator) {
        // The rows are built in the order of their references: the visit needs the provider's id,
        // the ride needs the visit's, and the route and passenger need the ride's.
        const int64_t provider = exec("INSERT INTO tab_provider (provider_uuid, provider_name, created_user) "
                                      "VALUES (?, 'Clinic A', ?)",
                                      {uuid::New(), creator.id});
        // The status and trip type ids are looked up by key inside the INSERT. If a key were
        // absent from its table, the SELECT would yield no row and nothing would be inserted, so
        // these keys must exist in the schema's base data.
        const int64_t visit = exec(
            "INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
            "visit_external_id, trip_type_id, pickup_id, pickup_address_id, address_id, provider_id, created_user_id) "
            "SELECT ?, s.visit_status_id, ?, '2026-03-01 10:00:00', '2026-03-01 09:15:00', 'EXT-1', t.trip_type_id, "
            "'pick-1', 11, 12, ?, ? FROM tab_visit_status s, tab_trip_type t "
            "WHERE s.visit_status_key = 'accepted' AND t.trip_type_key = 'to_visit'",
            {uuid::New(), rider.id, provider, creator.id});
        Row r;
        // The UUID is generated here and not read back, so the caller can compare it with the
        // ride_uuid in an answer.
        r.uuid = uuid::New();
        r.id = exec("INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, visit_id, "
                    "ride_internal_id, notes, created_user_id, create_date, update_date, pickup_time) SELECT ?, ?, "
                    "s.ride_status_id, y.ride_type_id, t.trip_type_id, ?, 'lyft-1', '', ?, '2026-03-01 08:00:00', "
                    "'2026-03-01 08:00:00', "
                    "'2026-03-01 09:15:00' FROM tab_ride_status s, tab_ride_type y, tab_trip_type t "
                    "WHERE s.`key` = 'accepted' AND y.`key` = 'lyft' AND t.trip_type_key = 'to_visit'",
                    {r.uuid, rider.id, visit, creator.id});
        exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
             "destination_name, destination_address, destination_lat, destination_lng, distance, duration, eta) "
             "VALUES (?, 'Home', '1 Main St', 40.5, -74.25, 'Clinic', '9 Elm St', 40.75, -74.5, 3.5, 600, 120)",
             {r.id});
        exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number) "
             "VALUES (?, 'Mia', 'Member', '+15551112222')",
             {r.id});
        return r;
    }
    // Logins are the trace looked for after a creation: 0 after a refusal shows that no login was
    // left behind, and 1 after a success shows that it was stored once.
    int64_t usersWithEmail(const std::string& email) {
        return count("SELECT COUNT(1) FROM tab_login WHERE email = ?", {email});
    }
    // The keys and organisation UUIDs granted to the login of the e-mail, as "KEY@uuid".
    std::vector<std::string> grants(const std::string& email) {
        std::vector<std::string> out;
        // The LEFT JOIN keeps a grant that has no organisation, which IFNULL turns into "KEY@"
        // with nothing after it. Sorting by key and then UUID gives a fixed order, so a test can
        // compare the whole vector.
        auto rows = Pool()->Query(
            "SELECT p.`key`, IFNULL(o.organization_uuid, '') FROM tab_login l JOIN tab_profile_login pl ON pl.login_id = "
            "l.login_id JOIN tab_profile p ON p.profile_id = pl.profile_id LEFT JOIN tab_organization o ON "
            "o.organization_id = pl.organization_id WHERE l.email = ? ORDER BY p.`key`, o.organization_uuid",
            {email});
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a vector.
        EXPECT_EQ(rows.err, nullptr);
        while (rows.value.Next()) {
            std::string key, org;
            EXPECT_EQ(rows.value.Scan({&key, &org}), nullptr);
            out.push_back(key + "@" + org);
        }
        return out;
    }

    Row Q, C1, G, R, spUser, member;
};

// ---- portal creation: the access rule over profiles and organisation trees ----

TEST_F(UserRoutes, PortalCreationIsJudgedOnEveryGrantOfTheStoredTree) {
    // The actor is the part of a seeded address before the @, and tokenWithChildren is passed on
    // to TokenFor. The flag is set in the two cases that aim at G, the child of C1, where the
    // planner is refused and the scheduler is allowed.
    struct Case {
        std::string name, actor;
        bool tokenWithChildren;
        std::vector<std::string> profiles;
        std::vector<std::string> orgs;
        int status;
    };
    // Many cases pair up and differ in one thing. The planner may create SP in C1 (200), but
    // adding Q to the same request gives 403, so one forbidden grant refuses the whole user. The
    // scheduler may create SP in the parent Q but not SCHDAD there. An empty list of profiles or
    // organisations is refused even for the admin, so having nothing to judge does not count as
    // permission.
    const std::vector<Case> cases = {
        {"admin anyone anywhere", "ad", false, {"AD"}, {R.uuid}, 200},
        {"tovad staff anywhere", "tovad", false, {"SP"}, {R.uuid}, 200},
        {"tovad no scheduler", "tovad", false, {"SCHDAD"}, {Q.uuid}, 403},
        {"qarniad staff in a grandchild", "qarniad", false, {"SPT"}, {G.uuid}, 200},
        {"qarniad admin among other profiles", "qarniad", false, {"SP", "AD"}, {Q.uuid}, 403},
        {"planad staff at home", "planad", false, {"SP"}, {C1.uuid}, 200},
        {"planad not in a child", "planad", true, {"SP"}, {G.uuid}, 403},
        {"planad extra organisation", "planad", false, {"SP"}, {C1.uuid, Q.uuid}, 403},
        {"schdad scheduler at home", "schdad", false, {"SCHDAD"}, {C1.uuid}, 200},
        {"schdad scheduler in a direct child", "schdad", true, {"SCHDAD"}, {G.uuid}, 200},
        {"schdad no planner at home", "schdad", false, {"PLANAD"}, {C1.uuid}, 403},
        {"schdad admin among other profiles", "schdad", false, {"SP", "AD"}, {C1.uuid}, 403},
        {"schdad staff in the parent", "schdad", false, {"SP"}, {Q.uuid}, 200},
        {"schdad no scheduler in the parent", "schdad", false, {"SCHDAD"}, {Q.uuid}, 403},
        {"schdad elsewhere", "schdad", false, {"SP"}, {R.uuid}, 403},
        {"staff creates nobody", "sp", false, {"SP"}, {Q.uuid}, 403},
        {"no profile", "ad", false, {}, {Q.uuid}, 403},
        {"no organisation", "ad", false, {"SP"}, {}, 403},
    };
    int n = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string email = "new" + std::to_string(++n) + "@example.org";
        auto a = chain->Do("POST", "/v1/portal/users/portal", TokenFor(tc.actor + "@example.org", tc.tokenWithChildren),
                           NewUser(email, tc.profiles, tc.orgs).dump());
        EXPECT_EQ(a.status, tc.status) << a.raw;
        // A refusal must leave the tables untouched as well as answer 403, so the login is counted
        // in both branches.
        if (tc.status == 403) {
            EXPECT_EQ(a.body["message"], "Forbidden by controller");
            EXPECT_EQ(usersWithEmail(email), 0);
        } else {
            // The body holds only first and last, so the full name in the answer was joined from
            // them. It holds no test field either, so that value comes from the server side.
            EXPECT_EQ(a.body["name"], "Nora New") << a.raw;
            EXPECT_EQ(a.body["test"], true);
            EXPECT_EQ(usersWithEmail(email), 1);
        }
    }
}

// Compare the "schdad staff in the parent" case: the same actor and profile get 200 for Q, which
// really has C1 as a child. Here R only claims it, and the answer is 403.
TEST_F(UserRoutes, ForgedChildrenInTheBodyCountForNothing) {
    // C1 is no child of R: a body that says so must not make the scheduler "lower" than R.
    json body = NewUser("forged@example.org", {"SP"}, {R.uuid});
    body["organizations"][0]["childs"] = json::array({{{"id", C1.uuid}}});
    auto a = chain->Do("POST", "/v1/portal/users/portal", TokenFor("schdad@example.org"), body.dump());
    EXPECT_EQ(a.status, 403) << a.raw;
    EXPECT_EQ(usersWithEmail("forged@example.org"), 0);
}

// The body names an existing subscriber and asks for an AD grant. If the route matched users by
// that id, the member would become an administrator; instead a separate user is created.
TEST_F(UserRoutes, PortalCreationNeverTakesOverAMember) {
    json body = NewUser("takeover@example.org", {"AD"}, {Q.uuid});
    body["member"] = "SUB-1";
    auto a = chain->Do("POST", "/v1/portal/users/portal", TokenFor("ad@example.org"), body.dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    // Three sides of the same rule are checked: the new user has another UUID, the member keeps
    // her single US grant, and SUB-1 still belongs to one row, so it was not copied to the new
    // user.
    EXPECT_NE(a.body["useruuid"], member.uuid);
    EXPECT_EQ(grants("mia@example.org"), std::vector<std::string>{"US@" + Q.uuid});
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_user WHERE subscriber_id = 'SUB-1'"), 1);
}

// Each body is the complete one with a single defect, so the message shows which check refused it.
// The caller is the admin with an ordinary staff grant, which keeps the access rule from being the
// cause.
TEST_F(UserRoutes, PortalCreationChecksInTheirOrder) {
    const std::string token = TokenFor("ad@example.org");
    // The body is taken by value, so erasing a key changes a copy and base stays complete for the
    // next case.
    auto without = [](json u, const char* key) {
        u.erase(key);
        return u;
    };
    json base = NewUser("order@example.org", {"SP"}, {Q.uuid});
    json weak = base;
    // This is valid Base64, so it gets past decoding and fails on strength with 422, while the
    // text below cannot be decoded and fails earlier with 401.
    weak["pass"] = crypto::EncodeBase64("weak");
    json notB64 = base;
    notB64["pass"] = "not base64!";
    // Both parts are dropped so that nothing remains from which a name could be formed. The later
    // body that carries only a full name is accepted.
    json nameless = without(without(base, "first"), "last");
    struct Case {
        std::string name;
        json body;
        int status;
        std::string message;
    } cases[] = {
        {"no phone", without(base, "phonenumber"), 401, "phonenumber is required"},
        {"no e-mail", without(base, "email"), 401, "email is required"},
        {"no password", without(base, "pass"), 401, "password is required"},
        {"password not Base64", notB64, 401, "Invalid password"},
        {"weak password", weak, 422, "Password not strong enough"},
        {"no name", nameless, 401, "name is required"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto a = chain->Do("POST", "/v1/portal/users/portal", token, tc.body.dump());
        EXPECT_EQ(a.status, tc.status) << a.raw;
        EXPECT_EQ(a.body["message"], tc.message);
        // Only the strength refusal is expected to carry details in data; for the others the
        // message is all that is checked.
        if (tc.status == 422) {
            EXPECT_FALSE(a.body["data"].empty()) << a.raw;
        }
    }
    // All six refusals used this address. It has to be free here, because the creation below uses
    // it again and must succeed.
    EXPECT_EQ(usersWithEmail("order@example.org"), 0);

    // Removing first and last and giving name instead shows that either form is enough. The answer
    // returns the given name unchanged.
    json named = without(without(base, "first"), "last");
    named["name"] = "Only Name";
    auto a = chain->Do("POST", "/v1/portal/users/portal", token, named.dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["name"], "Only Name");
    EXPECT_EQ(grants("order@example.org"), std::vector<std::string>{"SP@" + Q.uuid});
}

// ---- bulk creation ----

TEST_F(UserRoutes, BulkUsersAreJudgedOnTheOrganisationsTheyReceive) {
    // The first user (staff in the parent Q) passes; the second, a scheduler named under the
    // scheduler's own C1, would land in Q with the first user's organisations. (The body's
    // children of Q are the true ones, as a front end sends them.)
    json first = NewUser("b1@example.org", {"SP"}, {Q.uuid});
    first["organizations"][0]["childs"] = json::array({{{"id", C1.uuid}}});
    json batch = json::array({first, NewUser("b2@example.org", {"SCHDAD"}, {C1.uuid})});
    auto a = chain->Do("POST", "/v1/portal/users/portal/bulk", TokenFor("schdad@example.org"), batch.dump());
    EXPECT_EQ(a.status, 403) << a.raw;
    // Counts cannot be negative, so a sum of 0 means that neither user was stored, although the
    // first would have passed alone.
    EXPECT_EQ(usersWithEmail("b1@example.org") + usersWithEmail("b2@example.org"), 0);

    // The two users name different organisations on purpose: g2 asks for Q but ends up with SPT in
    // R, since the first user's organisations apply to the whole batch. That is why the rule has
    // to judge those and not the ones each user names.
    json good = json::array({NewUser("g1@example.org", {"SP"}, {R.uuid}), NewUser("g2@example.org", {"SPT"}, {Q.uuid})});
    auto ok = chain->Do("POST", "/v1/portal/users/portal/bulk", TokenFor("ad@example.org"), good.dump());
    ASSERT_EQ(ok.status, 200) << ok.raw;
    ASSERT_EQ(ok.body.size(), 2u);
    EXPECT_EQ(grants("g1@example.org"), std::vector<std::string>{"SP@" + R.uuid});
    EXPECT_EQ(grants("g2@example.org"), std::vector<std::string>{"SPT@" + R.uuid});
}

// The complete user comes first and the one without an e-mail second. Finding no login for i1
// therefore shows that storing does not simply proceed user by user until the first error.
TEST_F(UserRoutes, ABulkBatchWithOneIncompleteUserStoresNobody) {
    json second = NewUser("i2@example.org", {"SP"}, {Q.uuid});
    second.erase("email");
    json batch = json::array({NewUser("i1@example.org", {"SP"}, {Q.uuid}), second});
    auto a = chain->Do("POST", "/v1/portal/users/portal/bulk", TokenFor("ad@example.org"), batch.dump());
    EXPECT_EQ(a.status, 401) << a.raw;
    EXPECT_EQ(a.body["message"], "email is required");
    EXPECT_EQ(usersWithEmail("i1@example.org"), 0);
}

// ---- removals limited to the path's user ----

TEST_F(UserRoutes, RemovalsActOnlyOnTheRowsOfThePathUser) {
    // The caller is Sue, who owns the address and contact named "their". Her requests for them
    // under Mia's path still get 404, so ownership is decided by the user in the path and not by
    // the token.
    const std::string token = TokenFor("sp@example.org");
    Row mine = seedAddress(member, "home");
    Row theirs = seedAddress(spUser, "office");
    Row myContact = seedContact(member, "mia2@example.org");
    Row theirContact = seedContact(spUser, "sue2@example.org");
    // The two probes differ because the removals do: an address keeps its row and has active set
    // to 0, while a contact's row is deleted.
    auto active = [&](const Row& a) { return count("SELECT active FROM tab_address WHERE address_id = ?", {a.id}); };
    auto contacts = [&](const Row& c) { return count("SELECT COUNT(1) FROM tab_contact WHERE contact_id = ?", {c.id}); };

    // The identifiers are real wherever possible and only the pairing is wrong, so a lookup by
    // address or contact alone would succeed and the case would fail. The blank user is %20, a
    // single encoded space, and is refused as invalid input (422) and not as not found.
    struct Case {
        std::string name, path;
        int status;
    } cases[] = {
        {"another user's address, member path", "/member/" + member.uuid + "/address/" + theirs.uuid, 404},
        {"another user's address, portal path", "/portal/" + member.uuid + "/address/" + theirs.uuid, 404},
        {"unknown address", "/member/" + member.uuid + "/address/" + uuid::New(), 404},
        {"unknown user", "/member/" + uuid::New() + "/address/" + mine.uuid, 404},
        {"another user's contact", "/portal/" + member.uuid + "/contact/" + theirContact.uuid, 404},
        {"blank user", "/portal/%20/contact/" + myContact.uuid, 422},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto a = chain->Do("PUT", "/v1/portal/users" + tc.path, token, "{}");
        EXPECT_EQ(a.status, tc.status) << a.raw;
    }
    // The statuses alone would not reveal a removal that happened before the refusal, so all four
    // rows are read again.
    EXPECT_EQ(active(theirs), 1);
    EXPECT_EQ(active(mine), 1);
    EXPECT_EQ(contacts(theirContact), 1);
    EXPECT_EQ(contacts(myContact), 1);

    // The same address that got 404 under an unknown user is removed once the path names its
    // owner.
    auto a = chain->Do("PUT", "/v1/portal/users/member/" + member.uuid + "/address/" + mine.uuid, token, "{}");
    EXPECT_EQ(a.status, 204) << a.raw;
    EXPECT_EQ(active(mine), 0);
    auto c = chain->Do("PUT", "/v1/portal/users/portal/" + member.uuid + "/contact/" + myContact.uuid, token, "{}");
    EXPECT_EQ(c.status, 204) << c.raw;
    EXPECT_EQ(contacts(myContact), 0);
    // The other user's rows are read once more, because the successful removals could also have
    // reached too far.
    EXPECT_EQ(active(theirs), 1);
    EXPECT_EQ(contacts(theirContact), 1);
}

// ---- lists, details, addresses, contacts ----

TEST_F(UserRoutes, ListsAndDetails) {
    const std::string token = TokenFor("sp@example.org");
    // A quantity of 1 still returns all seven seeded users, so this list is not cut by the paging
    // parameters.
    auto all = chain->Do("GET", "/v1/portal/users/?page=1&quantity=1", token);
    ASSERT_EQ(all.status, 200) << all.raw;
    EXPECT_EQ(all.body.size(), 7u) << all.raw;

    auto portal = chain->Do("GET", "/v1/portal/users/portal", token);
    ASSERT_EQ(portal.status, 200) << portal.raw;
    // Six, because the member is left out; her only profile is US.
    EXPECT_EQ(portal.body.size(), 6u);

    // Each member carries the rides whose rider it is; another member none.
    const Row ride = seedRide(member, spUser);
    // A second member without rides is needed to show that rides are matched to their rider. With
    // one member, a list that gave every ride to everybody would pass too.
    const Row other = seedUser("Max Member", "max@example.org", {{"US", Q}}, "SUB-2");
    auto members = chain->Do("GET", "/v1/portal/users/member", token);
    ASSERT_EQ(members.status, 200) << members.raw;
    ASSERT_EQ(members.body.size(), 2u);
    // Members are recognised by UUID, so the test does not depend on the order of the list. For a
    // member without rides the key is absent, not an empty array.
    for (const auto& m : members.body) {
        if (m["useruuid"] == member.uuid) {
            ASSERT_EQ(m["rides"].size(), 1u) << members.raw;
            EXPECT_EQ(m["rides"][0]["ride_uuid"], ride.uuid);
        } else {
            EXPECT_EQ(m["useruuid"], other.uuid);
            EXPECT_FALSE(m.contains("rides")) << members.raw;
        }
    }
    auto withRides = chain->Do("GET", "/v1/portal/users/" + member.uuid + "/", token);
    ASSERT_EQ(withRides.status, 200) << withRides.raw;
    ASSERT_EQ(withRides.body["rides"].size(), 1u) << withRides.raw;
    auto memberDetail = chain->Do("GET", "/v1/portal/users/member/" + member.uuid, token);
    ASSERT_EQ(memberDetail.status, 200) << memberDetail.raw;
    EXPECT_EQ(memberDetail.body["rides"].size(), 1u);

    // The portal detail also finds a member, but the reverse does not hold: the member detail
    // answers 422 for a staff user further down.
    auto asPortal = chain->Do("GET", "/v1/portal/users/portal/" + member.uuid, token);
    EXPECT_EQ(asPortal.status, 200) << asPortal.raw;
    EXPECT_EQ(asPortal.body["useruuid"], member.uuid);

    const std::string unknown = uuid::New();
    // The general route answers an unknown UUID with 200 and an empty useruuid, whereas the member
    // and portal details answer 422. A client of the general route has to look at the field and
    // not at the status.
    auto byID = chain->Do("GET", "/v1/portal/users/" + unknown + "/", token);
    EXPECT_EQ(byID.status, 200) << byID.raw;
    EXPECT_EQ(byID.body["useruuid"], "");
    auto detail = chain->Do("GET", "/v1/portal/users/member/" + unknown, token);
    EXPECT_EQ(detail.status, 422) << detail.raw;
    EXPECT_EQ(detail.body["message"], "User not found");
    auto portalUnknown = chain->Do("GET", "/v1/portal/users/portal/" + unknown, token);
    EXPECT_EQ(portalUnknown.status, 422);
    auto staffAsMember = chain->Do("GET", "/v1/portal/users/member/" + spUser.uuid, token);
    EXPECT_EQ(staffAsMember.status, 422) << staffAsMember.raw;

    // Debug is off: the token information is not routed.
    auto info = chain->Do("GET", "/v1/portal/users/tokeninfo", token);
    EXPECT_EQ(info.status, 404) << info.raw;
}

TEST_F(UserRoutes, AddressesAndContactsOfThePathUser) {
    const std::string token = TokenFor("sp@example.org");
    const std::string address = R"({"name":"home","address":"5 Elm St","address_type":"home","type":"provider","lat":41.8,"lng":-87.7})";

    auto m = chain->Do("POST", "/v1/portal/users/member/" + member.uuid + "/address", token, address);
    ASSERT_EQ(m.status, 200) << m.raw;
    EXPECT_EQ(m.body["address"], "5 Elm St");
    EXPECT_EQ(m.body["user"]["useruuid"], member.uuid);

    // The member route rereads members only: a staff user's address comes back with an empty user.
    auto s = chain->Do("POST", "/v1/portal/users/member/" + spUser.uuid + "/address", token, address);
    ASSERT_EQ(s.status, 200) << s.raw;
    EXPECT_EQ(s.body["user"]["useruuid"], "");
    auto p = chain->Do("POST", "/v1/portal/users/portal/" + spUser.uuid + "/address", token, address);
    ASSERT_EQ(p.status, 200) << p.raw;
    EXPECT_EQ(p.body["user"]["useruuid"], spUser.uuid);
    // Both posts for Sue were stored, including the one whose answer had an empty user: that
    // emptiness concerns only the answer.
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_address WHERE user_id = ?", {spUser.id}), 2);

    // An unknown user is refused, unlike a staff user on the member route, whose address is
    // stored.
    auto none = chain->Do("POST", "/v1/portal/users/portal/" + uuid::New() + "/address", token, address);
    EXPECT_EQ(none.status, 422) << none.raw;
    EXPECT_EQ(none.body["message"], "User not found");

    auto c = chain->Do("POST", "/v1/portal/users/portal/" + member.uuid + "/contact", token,
                       R"({"type":{"key":"sms"},"contact":"+15550001111"})");
    ASSERT_EQ(c.status, 200) << c.raw;
    EXPECT_FALSE(c.body["id"].get<std::string>().empty());
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_contact WHERE user_id = ? AND contact = '+15550001111'", {member.id}), 1);
}

TEST_F(UserRoutes, MemberCreationNeedsAPhoneNumberOrAnEmail) {
    const std::string token = TokenFor("sp@example.org");
    // A name alone does not satisfy the check. The 401 here and the 422 below tell the two stages
    // apart: the required contact field first, then the record check of intake.
    auto a = chain->Do("POST", "/v1/portal/users/member", token, R"({"first":"No","last":"Contact"})");
    EXPECT_EQ(a.status, 401) << a.raw;
    EXPECT_EQ(a.body["message"], "phonenumber or email is required");

    // A phone number alone goes on to intake, whose record check refuses it before any outside call.
    auto intake = chain->Do("POST", "/v1/portal/users/member", token, R"({"phonenumber":"+15550003333"})");
    EXPECT_EQ(intake.status, 422) << intake.raw;
    EXPECT_EQ(intake.body["message"], "Eligibility validation failed");
    EXPECT_TRUE(intake.body["data"].is_array() && !intake.body["data"].empty()) << intake.raw;
}

// ---- contact types through the response cache ----

TEST_F(UserRoutes, ContactTypesAreAnsweredFromTheCacheTheSecondTime) {
    const std::string token = TokenFor("sp@example.org");
    auto first = chain->Do("GET", "/v1/portal/users/contacttype", token);
    ASSERT_EQ(first.status, 200) << first.raw;
    ASSERT_EQ(first.body.size(), 4u) << first.raw;
    // Writing straight to the table goes around the route, so the cached answer goes stale: the
    // second request still shows four types, and only the one with another query string reads the
    // table and shows five.
    exec("INSERT INTO tab_contact_type (`key`, `name`, visible) VALUES ('fax', 'Fax', 1)", {});
    auto second = chain->Do("GET", "/v1/portal/users/contacttype", token);
    EXPECT_EQ(second.body, first.body);
    // Another query is another entry.
    auto other = chain->Do("GET", "/v1/portal/users/contacttype?x=1", token);
    EXPECT_EQ(other.body.size(), 5u) << other.raw;
    // The failing-cache test expects four types again, so the extra row must not stay. A failed
    // EXPECT above does not leave the test, so this line is still reached.
    exec("DELETE FROM tab_contact_type WHERE `key` = 'fax'", {});
}

TEST_F(UserRoutes, AFailingCacheAnswersFromTheStoreAndLogs) {
    auto failing = std::make_shared<::testing::NiceMock<contract::MockCacheManager>>();
    // The typed matcher picks the overload that takes a decoder, and the one below does the same
    // for the encoder. Reading and writing both fail, so the answer must survive a cache that can
    // neither deliver nor store.
    ON_CALL(*failing, GetStruct(::testing::_, ::testing::A<const contract::CacheManager::Decoder&>()))
        .WillByDefault(::testing::Return(errors::New("dial tcp: connection refused")));
    ON_CALL(*failing, SetStruct(::testing::_, ::testing::A<const contract::CacheManager::Encoder&>()))
        .WillByDefault(::testing::Return(errors::New("dial tcp: connection refused")));
    // A second chain shares the application and configuration but gets the failing cache, which
    // leaves the fixture's own chain as it was.
    staffchain::Chain broken(app, cfg, failing);
    auto a = broken.Do("GET", "/v1/portal/users/contacttype", TokenFor("sp@example.org"));
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body.size(), 4u);
    EXPECT_TRUE(broken.Logs().Has("Getting from cache is not working correctly: dial tcp: connection refused"));
}

// ---- the rule over grants on its own ----

TEST(MayCreateWithEveryGrant, EveryPairCounts) {
    // The rule is called directly with hand-built values, so this test needs no fixture or
    // database. The current user is a planner whose only organisation is "home".
    viewmodel::User current;
    current.Profiles.resize(1);
    current.Profiles[0].Key = "PLANAD";
    current.Profiles[0].Organization.UUID = "home";
    viewmodel::Organization home, other;
    home.UUID = "home";
    other.UUID = "other";
    viewmodel::User target;
    // The target's profiles carry no organisation; the places come from the third argument, and
    // each profile is judged in each of them.
    target.Profiles.resize(2);
    target.Profiles[0].Key = "SP";
    target.Profiles[1].Key = "SPT";
    // Two profiles in one place make two pairs, both allowed. Adding "other" makes four, of which
    // two lie outside the planner's home. An empty list makes none and is refused, where a bare
    // check that all pairs pass would say yes.
    EXPECT_TRUE(usersroute::mayCreateWithEveryGrant(current, target, {home}));
    EXPECT_FALSE(usersroute::mayCreateWithEveryGrant(current, target, {home, other}));
    EXPECT_FALSE(usersroute::mayCreateWithEveryGrant(current, target, {}));
    // SP in home still passes, so the refusal comes from the second profile alone: a rule that
    // looked only at the first would return true.
    target.Profiles[1].Key = "PLANAD";
    EXPECT_FALSE(usersroute::mayCreateWithEveryGrant(current, target, {home}));
}

}  // namespace
