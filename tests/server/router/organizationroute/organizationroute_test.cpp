// The organisation routes over the real chain (MariaDB, Redis, the token check), with the tree
// Q > C1 > G > GG and a second root R, and staff of each role.
#include "server/router/organizationroute/organizationroute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/router/staffchain.h"

namespace {

using staffchain::json;
using staffchain::Row;

// Seeds five organisations and five staff users for each test, then drives the organisation routes
// over HTTP with a token per role and checks both the answer and the stored rows. Token picks the
// user by the part of the e-mail before the @, so a role name in a test must match a seeded
// address. The planner and the scheduler have C1 as home while admin, TOVAD and staff have Q, and
// most expected statuses follow from where the target lies relative to that home. parentOf and
// count read the tables directly, so a refusal is also checked for leaving no change.
class OrganizationRoutes : public staffchain::StaffChainTest {
protected:
    void SetUp() override {
        StaffChainTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it is
        // checked here before seeding without a usable chain.
        if (IsSkipped() || HasFatalFailure()) return;
        // Parents are seeded before their children because seedOrg takes the stored parent row.
        // The list test counts exactly these five.
        Q = seedOrg("Qarna HQ");
        C1 = seedOrg("Branch", Q);
        G = seedOrg("Clinic", C1);
        GG = seedOrg("Annex", G);
        R = seedOrg("Other root");
        seedUser("Ada Admin", "ad@example.org", {{"AD", Q}});
        seedUser("Tom Tovad", "tovad@example.org", {{"TOVAD", Q}});
        seedUser("Pat Plan", "planad@example.org", {{"PLANAD", C1}});
        // The second profile lets the scheduler read organisations; the rules read only the first.
        seedUser("Sam Sched", "schdad@example.org", {{"SCHDAD", C1}, {"SP", Q}});
        seedUser("Sue Staff", "sp@example.org", {{"SP", Q}});
    }

    // A token whose home carries its stored children, so that "a direct child of home" can hold.
    std::string Token(const std::string& role) { return TokenFor(role + "@example.org", true); }

    // Gives the uuid of the stored parent. The LEFT JOIN keeps a root in the result and IFNULL
    // turns its missing parent into an empty string; a failed query or an unknown organisation
    // leaves the string empty too.
    std::string parentOf(const Row& org) {
        auto rows = Pool()->Query(
            "SELECT IFNULL(p.organization_uuid, '') FROM tab_organization o LEFT JOIN tab_organization p ON "
            "p.organization_id = o.organization_parent_id WHERE o.organization_id = ?",
            {org.id});
        std::string uuid;
        if (rows.err == nullptr && rows.value.Next()) {
            EXPECT_EQ(rows.value.Scan({&uuid}), nullptr);
        }
        return uuid;
    }
    // Writes an active address straight into the table, so a test can have one under an
    // organisation its caller has no rights over. The uuid goes into request bodies, the numeric
    // id into SQL.
    Row seedOrgAddress(const Row& org, const std::string& name) {
        Row a;
        a.uuid = uuid::New();
        a.id = exec("INSERT INTO tab_organization_address (organization_address_uuid, organization_id, `name`, "
                    "address, active, created_user_id, updated_user_id) VALUES (?, ?, ?, '1 Main St', b'1', ?, ?)",
                    {a.uuid, org.id, name, keeper, keeper});
        return a;
    }

    Row Q, C1, G, GG, R;
};

// Runs one creation per row and compares the status and the stored link. The "forging" row sends
// the planner's home C1 as its own id while the parent is R, and must still be refused, so the id
// in the body earns no rights.
TEST_F(OrganizationRoutes, CreationIsJudgedOnTheStoredParent) {
    struct Case {
        std::string name, role;
        json body;
        int status;
    };
    // The planner's reach is home and its direct children: with home C1, parent G is one level
    // down and gives 200, GG is two levels down and gives 403. Q, above home, is refused to the
    // scheduler although a second profile is held there.
    const std::vector<Case> cases = {
        {"admin, top level", "ad", {{"name", "A1"}, {"type", {{"key", "qarna"}}}}, 200},
        {"tovad under another root", "tovad", {{"name", "A2"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", R.uuid}}}}, 200},
        {"planad under home", "planad", {{"name", "A3"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", C1.uuid}}}}, 200},
        {"planad under a child", "planad", {{"name", "A4"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", G.uuid}}}}, 200},
        {"planad not under a grandchild", "planad",
         {{"name", "A5"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", GG.uuid}}}}, 403},
        {"planad not at top level", "planad", {{"name", "A6"}, {"type", {{"key", "qarna"}}}}, 403},
        {"planad forging its home as the id", "planad",
         {{"id", C1.uuid}, {"name", "A7"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", R.uuid}}}}, 403},
        {"schdad under home", "schdad", {{"name", "A8"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", C1.uuid}}}}, 200},
        {"schdad not under the parent", "schdad",
         {{"name", "A9"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", Q.uuid}}}}, 403},
        {"staff creates none", "sp", {{"name", "A10"}, {"type", {{"key", "qarna"}}}, {"parent", {{"id", Q.uuid}}}}, 403},
    };
    for (const auto& tc : cases) {
        // Names the row in failure messages, since all rows share the same assertions.
        SCOPED_TRACE(tc.name);
        auto a = chain->Do("POST", "/v1/portal/organization", Token(tc.role), tc.body.dump());
        EXPECT_EQ(a.status, tc.status) << a.raw;
        // Names A1 to A10 are used once each, so counting by name finds this row's organisation
        // alone: one after a 200, none after a refusal.
        const int64_t stored = count("SELECT COUNT(1) FROM tab_organization WHERE organization_name = ?",
                                     {tc.body["name"].get<std::string>()});
        EXPECT_EQ(stored, tc.status == 200 ? 1 : 0);
        if (tc.status == 200) {
            EXPECT_FALSE(a.body["id"].get<std::string>().empty()) << a.raw;
            // A body without a parent expects a root, shown as an empty string that matches the
            // IFNULL in the query. For A1 that is '', for A3 the uuid of C1.
            const std::string parent = tc.body.contains("parent") ? tc.body["parent"]["id"].get<std::string>() : "";
            EXPECT_EQ(count("SELECT COUNT(1) FROM tab_organization o LEFT JOIN tab_organization p ON p.organization_id "
                            "= o.organization_parent_id WHERE o.organization_name = ? AND IFNULL(p.organization_uuid, '') = ?",
                            {tc.body["name"].get<std::string>(), parent}),
                      1);
        }
    }
}

// The steps build on each other: R must still be a root after the two refusals, is then adopted by
// the admin, and is detached at the end.
TEST_F(OrganizationRoutes, ParentAndChildLinksNeedRightsOverEveryOrganisationMoved) {
    // Adopting R (another root) would move it under the planner's home.
    auto adopt = chain->Do("POST", "/v1/portal/organization/" + C1.uuid + "/child", Token("planad"),
                           json{{"id", R.uuid}}.dump());
    EXPECT_EQ(adopt.status, 403) << adopt.raw;
    EXPECT_EQ(parentOf(R), "");

    // The path organisation is judged as stored: R is not the planner's.
    auto foreign = chain->Do("POST", "/v1/portal/organization/" + R.uuid + "/parent", Token("planad"),
                             json{{"id", C1.uuid}}.dump());
    EXPECT_EQ(foreign.status, 403) << foreign.raw;
    EXPECT_EQ(parentOf(R), "");

    // A child of home moves under home itself: both are the planner's.
    auto child = chain->Do("POST", "/v1/portal/organization/" + C1.uuid + "/child", Token("planad"),
                           json{{"id", G.uuid}}.dump());
    ASSERT_EQ(child.status, 200) << child.raw;
    EXPECT_EQ(child.body["id"], C1.uuid);

    // The same request that was refused to the planner, now from the admin, so the role made the
    // difference.
    auto admin = chain->Do("POST", "/v1/portal/organization/" + C1.uuid + "/child", Token("ad"),
                           json{{"id", R.uuid}}.dump());
    ASSERT_EQ(admin.status, 200) << admin.raw;
    EXPECT_EQ(parentOf(R), C1.uuid);
    bool listed = false;
    // The order of the children is not relied on, so the whole list is searched for R.
    for (const auto& c : admin.body["childs"]) listed = listed || c["id"] == R.uuid;
    EXPECT_TRUE(listed) << admin.raw;

    // An empty id as parent makes the organisation a root again. This follows the adoption, as R
    // would otherwise have no parent to lose.
    auto detach = chain->Do("POST", "/v1/portal/organization/" + R.uuid + "/parent", Token("ad"), json{{"id", ""}}.dump());
    ASSERT_EQ(detach.status, 200) << detach.raw;
    EXPECT_EQ(parentOf(R), "");
}

TEST_F(OrganizationRoutes, AddressesAreAddedAndRemovedWithinThePathOrganisation) {
    // Belongs to R, outside the planner's reach, and is used below to try a removal through the
    // wrong path.
    const Row theirs = seedOrgAddress(R, "Their office");
    const std::string token = Token("planad");

    // The author in the body is a decoy: the answer must name Pat Plan, the user of the token.
    auto add = chain->Do("POST", "/v1/portal/organization/" + C1.uuid + "/address", token,
                         json{{"name", "Front desk"}, {"address", "2 Oak St"}, {"author", {{"useruuid", "someone"}}}}.dump());
    ASSERT_EQ(add.status, 200) << add.raw;
    ASSERT_EQ(add.body["addresses"].size(), 1u) << add.raw;
    const auto& stored = add.body["addresses"][0];
    EXPECT_EQ(stored["name"], "Front desk");
    EXPECT_EQ(stored["author"]["name"], "Pat Plan") << add.raw;
    const std::string own = stored["id"];

    // GG is two levels under the planner's home, so the path organisation is refused before an
    // address counts for anything.
    auto grandchild = chain->Do("POST", "/v1/portal/organization/" + GG.uuid + "/address", token,
                                json{{"name", "Nope"}, {"address", "3 Oak St"}}.dump());
    EXPECT_EQ(grandchild.status, 403) << grandchild.raw;

    // Another organisation's address under the planner's path: nothing changes, 404.
    auto other = chain->Do("PUT", "/v1/portal/organization/" + C1.uuid + "/address", token, json{{"id", theirs.uuid}}.dump());
    EXPECT_EQ(other.status, 404) << other.raw;
    // Comparing the bit column with b'1' yields a plain 1 or 0, which count can read as a number;
    // 1 means the address is still active.
    EXPECT_EQ(count("SELECT (active = b'1') FROM tab_organization_address WHERE organization_address_id = ?", {theirs.id}), 1);

    // PUT with an id removes the address. The path and the owner now agree, and the list comes
    // back empty because this was the one address C1 had.
    auto removed = chain->Do("PUT", "/v1/portal/organization/" + C1.uuid + "/address", token, json{{"id", own}}.dump());
    ASSERT_EQ(removed.status, 200) << removed.raw;
    EXPECT_TRUE(removed.body["addresses"].empty()) << removed.raw;
    // A second removal of the same id finds nothing to remove and gives 404, so the call is not
    // silently repeatable.
    auto again = chain->Do("PUT", "/v1/portal/organization/" + C1.uuid + "/address", token, json{{"id", own}}.dump());
    EXPECT_EQ(again.status, 404) << again.raw;
}

// The contact is added to R by the admin, then two wrong removals are tried before the right one.
TEST_F(OrganizationRoutes, ContactsAreAddedAndRemovedWithinThePathOrganisation) {
    const std::string token = Token("ad");
    auto add = chain->Do("POST", "/v1/portal/organization/" + R.uuid + "/contact", token,
                         json{{"type", {{"key", "phone"}}}, {"contact", "+15550002222"}, {"name", "Desk"}}.dump());
    ASSERT_EQ(add.status, 200) << add.raw;
    ASSERT_EQ(add.body["contacts"].size(), 1u) << add.raw;
    const std::string theirs = add.body["contacts"][0]["id"];

    // The admin may act on both Q and R, so the 404 comes from the contact not belonging to Q and
    // not from missing rights.
    auto other = chain->Do("PUT", "/v1/portal/organization/" + Q.uuid + "/contact", token, json{{"id", theirs}}.dump());
    EXPECT_EQ(other.status, 404) << other.raw;
    // Here path and contact do match, but R lies outside the planner's home, which gives 403
    // instead of 404.
    auto refused = chain->Do("PUT", "/v1/portal/organization/" + R.uuid + "/contact", Token("planad"),
                             json{{"id", theirs}}.dump());
    EXPECT_EQ(refused.status, 403) << refused.raw;
    // Checked after both failed removals, so one query covers the two.
    EXPECT_EQ(count("SELECT COUNT(1) FROM tab_organization_contact WHERE organization_contact_uuid = ? AND active = 1",
                    {theirs}),
              1);

    auto removed = chain->Do("PUT", "/v1/portal/organization/" + R.uuid + "/contact", token, json{{"id", theirs}}.dump());
    ASSERT_EQ(removed.status, 200) << removed.raw;
    EXPECT_TRUE(removed.body["contacts"].empty()) << removed.raw;
}

TEST_F(OrganizationRoutes, ListsDetailsAndStaticPaths) {
    const std::string token = Token("ad");
    auto all = chain->Do("GET", "/v1/portal/organization", token);
    ASSERT_EQ(all.status, 200) << all.raw;
    // The five seeded organisations Q, C1, G, GG and R, roots and nested ones alike.
    EXPECT_EQ(all.body.size(), 5u);
    // The type decodes to two blanks. It still counts as a filter and matches nothing, where
    // leaving it out lists everything.
    auto blanks = chain->Do("GET", "/v1/portal/organization?type=%20%20", token);
    ASSERT_EQ(blanks.status, 200) << blanks.raw;
    EXPECT_TRUE(blanks.body.empty());

    auto detail = chain->Do("GET", "/v1/portal/organization/" + C1.uuid, token);
    ASSERT_EQ(detail.status, 200) << detail.raw;
    EXPECT_EQ(detail.body["name"], "Branch");
    EXPECT_EQ(detail.body["parent"]["id"], Q.uuid);
    // A well-formed but unknown uuid answers 200 with an empty id, not 404, so callers have to
    // look at the id.
    auto unknown = chain->Do("GET", "/v1/portal/organization/" + uuid::New(), token);
    ASSERT_EQ(unknown.status, 200) << unknown.raw;
    EXPECT_EQ(unknown.body["id"], "");
    // An encoded blank still reaches the detail route as a path value and is refused there as a
    // missing id.
    auto blank = chain->Do("GET", "/v1/portal/organization/%20", token);
    EXPECT_EQ(blank.status, 422) << blank.raw;
    EXPECT_EQ(blank.body["message"], "org_uuid: Org ID is mandatory");

    // "type" and "name" sit where an organisation uuid could stand, so these two requests show the
    // fixed paths win over the detail route.
    auto types = chain->Do("GET", "/v1/portal/organization/type", token);
    ASSERT_EQ(types.status, 200) << types.raw;
    EXPECT_EQ(types.body.size(), 5u);
    auto nameless = chain->Do("GET", "/v1/portal/organization/name", token);
    EXPECT_EQ(nameless.status, 422) << nameless.raw;
    EXPECT_EQ(nameless.body["message"], "name: Name is mandatory");
}

// Fills the caches, changes the data behind them, then asks again as the same user and as another.
TEST_F(OrganizationRoutes, NameSearchIsCachedPerUserAndTypesForAll) {
    // "Bra" matches Branch alone at this point, hence one result.
    auto first = chain->Do("GET", "/v1/portal/organization/name?name=Bra", Token("ad"));
    ASSERT_EQ(first.status, 200) << first.raw;
    ASSERT_EQ(first.body.size(), 1u) << first.raw;
    auto types = chain->Do("GET", "/v1/portal/organization/type", Token("ad"));
    ASSERT_EQ(types.status, 200);

    // Bramble also begins with "Bra", so a fresh search would now find two.
    seedOrg("Bramble", Q);
    // Inserted straight into the table, so no organisation route takes part in the change and the
    // cached list of types stays as it was.
    exec("INSERT INTO tab_organization_type (organization_type, organization_type_key, description) "
         "VALUES ('Depot', 'depot', '')",
         {});
    auto again = chain->Do("GET", "/v1/portal/organization/name?name=Bra", Token("ad"));
    EXPECT_EQ(again.body, first.body);
    // The other user has no cached answer for this search, so it reads the table and sees both
    // Branch and Bramble.
    auto otherUser = chain->Do("GET", "/v1/portal/organization/name?name=Bra", Token("tovad"));
    EXPECT_EQ(otherUser.body.size(), 2u) << otherUser.raw;
    // The second user gets the list the admin's request stored, without the new type, so one entry
    // serves both users.
    auto typesByAnother = chain->Do("GET", "/v1/portal/organization/type", Token("tovad"));
    EXPECT_EQ(typesByAnother.body, types.body);
    // Takes the extra type out again, keeping the table at the five types that the list test
    // counts.
    exec("DELETE FROM tab_organization_type WHERE organization_type_key = 'depot'", {});
}

}  // namespace
