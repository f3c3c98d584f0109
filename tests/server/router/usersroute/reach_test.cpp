// Who reaches whom over the user routes, through the real chain (MariaDB, Redis, the token check):
// clinic A with its child clinic A1, clinic B, a health plan with its administrator, a system
// administrator, staff of each clinic, a visit reporter of A, and two members with a visit each,
// Mia at A (with a ride) and Max at B. Refused requests must leave every row as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "infra/crypto/crypto.h"
#include "server/router/router.h"
#include "server/router/staffchain.h"

namespace {

using staffchain::Answer;
using staffchain::json;
using staffchain::Row;

constexpr const char* kUsers = "/v1/portal/users";

class Reach : public staffchain::StaffChainTest {
protected:
    void SetUp() override {
        StaffChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const Row hq = seedOrg("Head Office", "qarna");
        const Row plan = seedOrg("Lakeshore Health", "plan");
        A = seedClinic("Clinic A");
        A1 = seedClinic("Clinic A East", A.org);
        B = seedClinic("Clinic B");
        users["admin"] = seedUser("Ada Admin", "admin@example.org", {{"AD", hq}});
        users["planad"] = seedUser("Pat Plan", "planad@example.org", {{"PLANAD", plan}});
        users["sa"] = seedUser("Sue A", "sa@example.org", {{"SP", A.org}});
        users["sa1"] = seedUser("Sid East", "sa1@example.org", {{"SP", A1.org}});
        users["sb"] = seedUser("Sam B", "sb@example.org", {{"SP", B.org}});
        users["reporter"] = seedUser("Vic Reporter", "reporter@example.org", {{"VIRPT", A.org}});
        // A scheduler's profile decides no visibility: it reaches itself alone.
        users["sched"] = seedUser("Ned Sched", "sched@example.org", {{"SCHDAD", A.org}});
        users["mia"] = seedUser("Mia Member", "mia@example.org", {{"US", Row{}}}, "ABC100001");
        users["max"] = seedUser("Max Member", "max@example.org", {{"US", Row{}}}, "ABC100002");
        seedVisit(users["mia"], A.provider, users["sa"], /*withRide=*/true);
        seedVisit(users["max"], B.provider, users["sb"]);
    }

    std::string token(const std::string& who) { return TokenFor(who + "@example.org"); }
    const std::string& uuid(const std::string& who) { return users.at(who).uuid; }
    // The names of the users of a list answer.
    std::vector<std::string> names(const json& list) {
        std::vector<std::string> out;
        for (const auto& u : list) {
            for (const auto& [name, row] : users) {
                if (u.value("useruuid", "") == row.uuid) out.push_back(name);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // A staff user of clinic A to create.
    json NewUser(const std::string& email) const {
        return {{"first", "Nora"},
                {"last", "New"},
                {"email", email},
                {"phonenumber", "+15559990000"},
                {"pass", crypto::EncodeBase64("Sunny4Days")},
                {"profiles", json::array({{{"key", "SP"}}})},
                {"organizations", json::array({{{"id", A.org.uuid}}})}};
    }

    Clinic A, A1, B;
    std::map<std::string, Row> users;
};


// ---- one user's record ----

TEST_F(Reach, ARecordAnswersOnlyWithinTheCallersReach) {
    // The three detail routes: "/:user_uuid/", "/member/:user_uuid", "/portal/:user_uuid".
    struct Case {
        std::string caller, target;
        int byID, member, portal;
    };
    const std::string unknown = "unknown";
    const std::vector<Case> cases = {
        // Clinic staff: its clinic's members and, in the portal route, the staff of its clinic and
        // of the child clinic; nobody of clinic B; an unknown user looks the same.
        {"sa", "mia", 200, 200, 200},
        {"sa", "max", 404, 404, 404},
        {"sa", "sa1", 404, 404, 200},
        {"sa", "reporter", 404, 404, 200},
        {"sa", "sb", 404, 404, 404},
        {"sa", "admin", 404, 404, 404},
        {"sa", unknown, 404, 404, 404},
        // The child clinic's staff reaches neither the parent's staff nor its members.
        {"sa1", "sa", 404, 404, 404},
        {"sa1", "mia", 404, 404, 404},
        {"sa1", "sa1", 404, 404, 200},
        {"sb", "max", 200, 200, 200},
        {"sb", "mia", 404, 404, 404},
        // A visit reporter of clinic A reaches what A's staff reaches.
        {"reporter", "mia", 200, 200, 200},
        {"reporter", "max", 404, 404, 404},
        // Administrators reach everyone; their answers for unknown users stay as they were.
        {"planad", "max", 200, 200, 200},
        {"planad", "sb", 200, 422, 200},
        {"planad", unknown, 200, 422, 422},
        {"admin", "mia", 200, 200, 200},
        // A member reads itself only; any other user is refused, known or not.
        {"mia", "mia", 200, 200, 200},
        {"mia", "max", 403, 403, 403},
        {"mia", "sa", 403, 403, 403},
        {"mia", unknown, 403, 403, 403},
    };
    const std::string before = peopleRows();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.caller + " -> " + tc.target);
        const std::string t = token(tc.caller);
        const std::string target = tc.target == unknown ? uuid::New() : uuid(tc.target);
        auto byID = chain->Do("GET", std::string(kUsers) + "/" + target + "/", t);
        auto member = chain->Do("GET", std::string(kUsers) + "/member/" + target, t);
        auto portal = chain->Do("GET", std::string(kUsers) + "/portal/" + target, t);
        EXPECT_EQ(byID.status, tc.byID) << byID.raw;
        EXPECT_EQ(member.status, tc.member) << member.raw;
        EXPECT_EQ(portal.status, tc.portal) << portal.raw;
        for (const Answer* a : {&byID, &member, &portal}) {
            if (a->status == 404) {
                EXPECT_EQ(a->body["message"], "Not Found");
            }
            if (a->status == 403) {
                EXPECT_EQ(a->body["message"], "Forbidden");
            }
            if (a->status == 200 && tc.target != unknown && a != &byID) {
                EXPECT_EQ(a->body["useruuid"], uuid(tc.target)) << a->raw;
            }
        }
    }
    EXPECT_EQ(peopleRows(), before);

    // Staff see the member's rides that their clinic sees; the member itself gets its record
    // without them.
    auto staff = chain->Do("GET", std::string(kUsers) + "/member/" + uuid("mia"), token("sa"));
    ASSERT_EQ(staff.status, 200) << staff.raw;
    EXPECT_EQ(staff.body["rides"].size(), 1u) << staff.raw;
    auto own = chain->Do("GET", std::string(kUsers) + "/member/" + uuid("mia"), token("mia"));
    ASSERT_EQ(own.status, 200) << own.raw;
    EXPECT_EQ(own.body["member"], "ABC100001");
    EXPECT_FALSE(own.body.contains("rides")) << own.raw;
}

// ---- lists ----

TEST_F(Reach, ListsHoldOnlyWhatTheCallerReaches) {
    struct Case {
        std::string caller;
        std::vector<std::string> all, portal, members;
    };
    const std::vector<std::string> everyone = {"admin", "max", "mia", "planad", "reporter", "sa", "sa1", "sb", "sched"};
    const std::vector<std::string> staff = {"admin", "planad", "reporter", "sa", "sa1", "sb", "sched"};
    const std::vector<Case> cases = {
        {"sa", {"mia", "reporter", "sa", "sa1", "sched"}, {"reporter", "sa", "sa1", "sched"}, {"mia"}},
        {"reporter", {"mia", "reporter", "sa", "sa1", "sched"}, {"reporter", "sa", "sa1", "sched"}, {"mia"}},
        {"sa1", {"sa1"}, {"sa1"}, {}},
        {"sched", {"sched"}, {"sched"}, {}},
        {"sb", {"max", "sb"}, {"sb"}, {"max"}},
        {"planad", everyone, staff, {"max", "mia"}},
        {"admin", everyone, staff, {"max", "mia"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.caller);
        const std::string t = token(tc.caller);
        auto all = chain->Do("GET", std::string(kUsers) + "/", t);
        auto portal = chain->Do("GET", std::string(kUsers) + "/portal", t);
        auto members = chain->Do("GET", std::string(kUsers) + "/member", t);
        ASSERT_EQ(all.status, 200) << all.raw;
        ASSERT_EQ(portal.status, 200) << portal.raw;
        ASSERT_EQ(members.status, 200) << members.raw;
        EXPECT_EQ(names(all.body), tc.all);
        EXPECT_EQ(names(portal.body), tc.portal);
        EXPECT_EQ(names(members.body), tc.members);
    }

    // A member lists nobody; nobody without a token either.
    for (const char* list : {"/", "/portal", "/member"}) {
        SCOPED_TRACE(list);
        auto member = chain->Do("GET", std::string(kUsers) + list, token("mia"));
        EXPECT_EQ(member.status, 403) << member.raw;
        EXPECT_EQ(member.body["message"], "Forbidden");
        auto nobody = chain->Do("GET", std::string(kUsers) + list, "");
        EXPECT_EQ(nobody.status, 400) << nobody.raw;
        EXPECT_EQ(nobody.body["message"], "Missing or malformed jwt");
    }
}

// ---- writes ----

TEST_F(Reach, ContactsAndAddressesChangeOnlyWithinReach) {
    const std::string address = R"({"name":"home","address":"5 Elm St","address_type":"home","type":"provider"})";
    const std::string contact = R"({"type":{"key":"sms"},"contact":"+15550001111"})";
    std::map<std::string, Row> contacts, addresses;
    for (const char* who : {"sa", "sb", "mia", "max", "sa1"}) {
        contacts[who] = seedContact(users[who], std::string(who) + "2@example.org");
        addresses[who] = seedAddress(users[who], std::string(who) + " home");
    }
    struct Case {
        std::string caller, target;
        int status;  // of every write; 200 or 204 when allowed
    };
    const std::vector<Case> refused = {
        {"sa", "sb", 404},  {"sa", "max", 404}, {"sb", "mia", 404}, {"sa1", "sa", 404},
        {"reporter", "max", 404}, {"mia", "sa", 403}, {"mia", "mia", 403}, {"mia", "max", 403},
    };
    auto writes = [&](const std::string& target) {
        const std::string& u = uuid(target);
        return std::vector<std::pair<std::string, std::string>>{
            {"POST", "/portal/" + u + "/contact"},
            {"PUT", "/portal/" + u + "/contact/" + contacts[target].uuid},
            {"POST", "/member/" + u + "/address"},
            {"POST", "/portal/" + u + "/address"},
            {"PUT", "/member/" + u + "/address/" + addresses[target].uuid},
            {"PUT", "/portal/" + u + "/address/" + addresses[target].uuid},
        };
    };
    const std::string before = peopleRows();
    for (const auto& tc : refused) {
        const std::string t = token(tc.caller);
        for (const auto& [method, path] : writes(tc.target)) {
            SCOPED_TRACE(tc.caller + " " + method + " " + path);
            const bool isContact = path.find("/contact") != std::string::npos;
            auto a = chain->Do(method, std::string(kUsers) + path, t, method == "PUT" ? "{}" : isContact ? contact : address);
            EXPECT_EQ(a.status, tc.status) << a.raw;
        }
    }
    EXPECT_EQ(peopleRows(), before);

    // Within reach the same writes go through (the address is removed by the member route only).
    struct Allowed {
        std::string caller, target;
    };
    for (const auto& tc : std::vector<Allowed>{{"sa", "mia"}, {"sa", "sa1"}, {"sb", "max"}, {"admin", "sb"}}) {
        const std::string t = token(tc.caller);
        for (const auto& [method, path] : writes(tc.target)) {
            const bool isContact = path.find("/contact") != std::string::npos;
            if (method == "PUT" && !isContact && path.rfind("/portal/", 0) == 0) continue;
            SCOPED_TRACE(tc.caller + " " + method + " " + path);
            auto a = chain->Do(method, std::string(kUsers) + path, t, method == "PUT" ? "{}" : isContact ? contact : address);
            EXPECT_EQ(a.status, method == "POST" ? 200 : 204) << a.raw;
        }
        EXPECT_EQ(count("SELECT active FROM tab_address WHERE address_id = ?", {addresses[tc.target].id}), 0);
    }
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_contact WHERE contact = '+15550001111'"), 4);
}

// ---- a member on the routes that are not about itself ----

TEST_F(Reach, AMemberIsRefusedEveryRouteThatIsNotAboutItself) {
    // The routes a member may call, each about the member itself.
    const std::set<std::string> ownRoutes = {
        "usersroute.handleGetByID",   "usersroute.handleMemberDetail", "usersroute.handlePortalDetail",
        "usersroute.handleTokenInfo", "notificationroute.handle",      "notificationroute.handleNotification",
    };
    const std::string t = token("mia");
    const std::string before = peopleRows();
    int refused = 0;
    for (const auto& row : router::RouteTable()) {
        if (row.open || row.debugOnly || ownRoutes.count(row.handler)) continue;
        std::string path = router::FullPath(row, *cfg);
        for (size_t at = path.find(':'); at != std::string::npos; at = path.find(':', at)) {
            size_t end = path.find('/', at);
            path.replace(at, end == std::string::npos ? std::string::npos : end - at, uuid("max"));
        }
        SCOPED_TRACE(row.method + " " + path + " " + row.handler);
        auto a = chain->Do(row.method, path, t, row.method == "GET" ? "" : "{}");
        EXPECT_EQ(a.status, 403) << a.raw;
        EXPECT_EQ(a.body["message"], "Forbidden");
        ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(peopleRows(), before);

    // Staff get past the gate: a route of this chain answers, another is not served here.
    auto staff = chain->Do("GET", "/v1/portal/users/contacttype", token("sa"));
    EXPECT_EQ(staff.status, 200) << staff.raw;
    auto unserved = chain->Do("GET", "/v1/portal/rides", token("sa"));
    EXPECT_EQ(unserved.status, 501) << unserved.raw;
}

// ---- one login per e-mail address ----

TEST_F(Reach, PortalCreationRefusesAnAddressThatALoginHolds) {
    const std::string t = token("admin");
    const json inUse = json::array({{{"field_name", "email"}, {"message", "Email is already in use"}}});
    struct Case {
        std::string name;
        json body;
        std::string route;
    };
    const std::vector<Case> cases = {
        {"another letter case", NewUser("SA@Example.ORG"), "/portal"},
        {"a trailing blank", NewUser("sb@example.org "), "/portal"},
        {"a member's address", NewUser("mia@example.org"), "/portal"},
        {"in a batch", json::array({NewUser("fresh@example.org"), NewUser("Sb@example.org")}), "/portal/bulk"},
        {"twice in one batch", json::array({NewUser("twin@example.org"), NewUser("TWIN@example.org")}), "/portal/bulk"},
    };
    const std::string before = peopleRows();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto a = chain->Do("POST", std::string(kUsers) + tc.route, t, tc.body.dump());
        EXPECT_EQ(a.status, 422) << a.raw;
        EXPECT_EQ(a.body["message"], "User validation failed");
        EXPECT_EQ(a.body["data"], inUse) << a.raw;
    }
    EXPECT_EQ(peopleRows(), before);

    auto fresh = chain->Do("POST", std::string(kUsers) + "/portal", t, NewUser("fresh@example.org").dump());
    EXPECT_EQ(fresh.status, 200) << fresh.raw;
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_login WHERE email = 'fresh@example.org'"), 1);
}

TEST_F(Reach, TwoCreationsOfOneAddressAtOnceMakeOneLogin) {
    const std::string t = token("admin");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string email = "race" + std::to_string(round) + "@example.org";
        auto create = [&](const std::string& address, const std::string& route) {
            json body = route == "/portal" ? NewUser(address) : json::array({NewUser(address)});
            return chain->Do("POST", std::string(kUsers) + route, t, body.dump()).status;
        };
        // One single and one bulk creation, the second spelling the address in capitals.
        auto first = std::async(std::launch::async, create, email, "/portal");
        auto second = std::async(std::launch::async, create, "RACE" + std::to_string(round) + "@example.org",
                                 "/portal/bulk");
        std::multiset<int> statuses = {first.get(), second.get()};
        EXPECT_EQ(statuses, (std::multiset<int>{200, 422}));
        EXPECT_EQ(count("SELECT COUNT(1) FROM tab_login WHERE email = ?", {email}), 1);
    }
    // Neighbouring addresses do not hold each other up.
    auto a = std::async(std::launch::async, [&] {
        return chain->Do("POST", std::string(kUsers) + "/portal", t, NewUser("near1@example.org").dump()).status;
    });
    auto b = std::async(std::launch::async, [&] {
        return chain->Do("POST", std::string(kUsers) + "/portal", t, NewUser("near2@example.org").dump()).status;
    });
    EXPECT_EQ(a.get(), 200);
    EXPECT_EQ(b.get(), 200);
}

}  // namespace
