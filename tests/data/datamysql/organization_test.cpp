/*
 * Checks the organisation repository against a real MySQL schema: who may see which organisation,
 * how rows turn into records, and what the writing calls store, refuse or leave behind. The
 * fixture empties and reseeds the tables before each test, so the fixed ids and row counts in the
 * assertions hold whatever ran before. Most tests call the repository on the connection pool,
 * where the steps of one call are not joined in a transaction; the last test opens two
 * transactions on separate threads. Results are mostly checked by reading them back through the
 * repository, and by plain counts where its lookups would hide a row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/datamysql/organization.h"
#include "data/datamysql/sqlerrors.h"
#include "infra/diag/diag.h"
#include "support/database.h"

namespace datamysql {
namespace {

// A signed-in user holding the given profiles; only the key and the organisation's type key and
// UUID matter to the row visibility.
struct Grant {
    // Grants are written as brace lists, so the order of these fields decides which value goes
    // where.
    std::string key, typeKey, orgUUID;
};
// Keeps the grants in the order given. That order is part of the input, since the same two
// profiles in reverse give a different visibility.
entity::User userWith(const std::vector<Grant>& grants) {
    entity::User u;
    for (const auto& g : grants) {
        entity::Profile p;
        p.Key = g.key;
        p.Organization.Type.Key = g.typeKey;
        p.Organization.UUID = g.orgUUID;
        u.Profiles.push_back(p);
    }
    return u;
}

// The usual caller of the tests, for whom the seeded organisations except number 7 can be found.
const entity::User kAdmin = userWith({{"AD", "qarna", "o-1"}});

// Takes the IDs out of any records that have one, organisations and addresses alike. Sorting frees
// the comparison from the order of the rows; duplicates are kept, so a join that returns a row
// twice shows up as {4, 4}.
template <class T>
std::vector<int64_t> ids(const std::vector<T>& list) {
    std::vector<int64_t> out;
    for (const auto& x : list) out.push_back(x.ID);
    std::sort(out.begin(), out.end());
    return out;
}

// Organisation types as seeded (qarna 1, qarni 2, techsupport 3, plan 4, provider 5), with
// descriptions. Organisations:
//   1 qarna top; 2 plan (names provider 501); 3 plan under 2 (names 502);
//   4 provider (501), inactive and suspended; 5 provider under 4 (502); 6 provider under 4 naming no
//   provider row; 7 qarna whose last editor has no user row; 8 qarna under 1 with wildcards in its name.
class OrganizationRepoTest : public support::DatabaseTest {
protected:
    // Seeds fixed ids, so the tests can name rows directly. The rows chosen for column checks have
    // fixed dates, while the others take NOW().
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // The base may have skipped or failed, and that ends just the base method. Returning here
        // leaves repo empty and the database untouched.
        if (IsSkipped() || HasFatalFailure()) return;
        // The organisation types are not emptied: the script below updates them in place, and the
        // organisations refer to them by the ids 1, 4 and 5.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_organization", "tab_organization_address",
                                 "tab_organization_contact", "tab_provider"}),
                  nullptr);
        ASSERT_EQ(DB().RunScript(
                      "UPDATE tab_organization_type SET description = CONCAT(organization_type, ' desc'),"
                      " create_at = '2024-01-01 00:00:00', update_at = '2024-01-02 00:00:00';"
                      "INSERT INTO tab_user (user_id, user_uuid, `name`) VALUES (1, 'u-1', 'Ann'), (2, 'u-2', 'Bob');"
                      "INSERT INTO tab_provider (provider_id, provider_uuid) VALUES (501, 'p-501'), (502, 'p-502');"
                      "INSERT INTO tab_organization (organization_id, organization_uuid, organization_type_id,"
                      " organization_name, organization_description, organization_reference_id,"
                      " organization_parent_id, main_organization, active, suspended, blocked, created_user,"
                      " updated_user, create_at, update_at) VALUES"
                      " (1, 'o-1', 1, 'Qarna Main', 'main', 0, 0, b'1', b'1', b'0', b'0', 1, 2,"
                      "  '2024-03-01 10:00:00', '2024-03-02 11:00:00'),"
                      " (2, 'o-2', 4, 'Plan Alpha', 'plan a', 501, 0, b'0', b'1', b'0', b'0', 1, 1, NOW(), NOW()),"
                      " (3, 'o-3', 4, 'Plan Beta', 'plan b', 502, 2, b'0', b'1', b'0', b'0', 1, 1, NOW(), NOW()),"
                      " (4, 'o-4', 5, 'Provider Care', 'care', 501, 0, b'0', b'0', b'1', b'0', 2, 1,"
                      "  '2024-03-01 10:00:00', '2024-03-02 11:00:00'),"
                      " (5, 'o-5', 5, 'Provider Child', 'child', 502, 4, b'0', b'1', b'0', b'1', 1, 1, NOW(), NOW()),"
                      " (6, 'o-6', 5, 'Provider Stray', 'stray', 999, 4, b'0', b'1', b'0', b'0', 1, 1, NOW(), NOW()),"
                      " (7, 'o-7', 1, 'Qarna Ghost', 'ghost', 0, 0, b'0', b'1', b'0', b'0', 1, 99, NOW(), NOW()),"
                      " (8, 'o-8', 1, 'Under_score 100%', 'wild', 0, 1, b'0', b'1', b'0', b'0', 1, 1, NOW(), NOW());"
                      "INSERT INTO tab_organization_contact (organization_contact_id, organization_contact_uuid,"
                      " organization_id, contact_type_id, contact, contact_name, contact_desc, created_user_id,"
                      " updated_user_id, created, updated, active) VALUES"
                      " (1, 'c-1', 1, 2, 'a@example.org', 'Desk', 'front desk', 1, 2,"
                      "  '2024-04-01 00:00:00', '2024-04-02 00:00:00', b'1'),"
                      " (2, 'c-2', 1, 4, '555', 'Old', 'gone', 1, 1, NOW(), NOW(), b'0'),"
                      " (3, 'c-3', 1, 77, 'x', 'Unknown type', '', 1, 1, NOW(), NOW(), b'1'),"
                      " (4, 'c-4', 4, 1, '556', 'Care line', '', 1, 1, NOW(), NOW(), b'1');"
                      "INSERT INTO tab_organization_address (organization_address_id, organization_address_uuid,"
                      " organization_id, internal_id, `name`, address, `desc`, lat, `long`, created_user_id,"
                      " updated_user_id, created, updated, active) VALUES"
                      " (1, 'a-1', 1, 'IN1', 'Head office', '1 Main St', 'hq', 41.5, -87.25, 2, 1,"
                      "  '2024-05-01 00:00:00', '2024-05-02 00:00:00', b'1'),"
                      " (2, 'a-2', 1, 'IN2', 'Old office', '2 Main St', 'closed', 0, 0, 1, 1, NOW(), NOW(), b'0'),"
                      " (3, 'a-3', 4, 'IN3', 'Clinic', '3 Side St', '', 1, 2, 1, 1, NOW(), NOW(), b'1');"),
                  nullptr);
        // Built on the pool and not on a transaction, so each statement of a call is stored at
        // once. The tests about half-finished creations depend on this.
        repo = std::make_shared<organizationRepo>(Pool());
    }

    // Counts rows with plain SQL, past the visibility rules and joins of the repository. It gives
    // -1 when the query returns no row, which cannot be mistaken for a real count of 0.
    int64_t count(const std::string& sql) {
        auto rows = Pool()->Query(sql);
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        int64_t n = -1;
        if (rows.value.Next()) {
            EXPECT_EQ(rows.value.Scan({&n}), nullptr);
        }
        return n;
    }

    // Empty until SetUp has seeded the tables, and made anew for each test.
    std::shared_ptr<organizationRepo> repo;
};

// The empty type adds no filter, so GetByType lists whatever the user's profiles let through.
// Organisation 7 is absent even for the administrator, because its last editor, user 99, has no
// row in tab_user.
TEST_F(OrganizationRepoTest, VisibilityByProfiles) {
    struct Case {
        const char* name;
        entity::User user;
        std::vector<int64_t> want;
    };
    // For the provider user, 5 is a child of 4 and names provider 502, while 6 names 999, which
    // does not exist, and drops out. The plan user of o-2 gets 2 and its child 3. With two plan
    // grants the later one counts: o-3 has no children, which leaves {3}.
    const std::vector<Case> cases = {
        {"administrator sees all with existing users", kAdmin, {1, 2, 3, 4, 5, 6, 8}},
        {"provider profile: own organisation and children that name a provider",
         userWith({{"SP", "provider", "o-4"}}), {4, 5}},
        {"plan then administrator in qarna: the plan filter", userWith({{"SP", "plan", "o-2"}, {"AD", "qarna", "o-1"}}),
         {2, 3}},
        {"administrator in qarna then plan: everything", userWith({{"AD", "qarna", "o-1"}, {"SP", "plan", "o-2"}}),
         {1, 2, 3, 4, 5, 6, 8}},
        {"last plan remembered", userWith({{"SP", "plan", "o-2"}, {"SP", "plan", "o-3"}}), {3}},
    };
    for (const auto& c : cases) {
        auto got = repo->GetByType("", c.user);
        // Ends the test at the first case with an error, since comparing its list would tell
        // nothing.
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errors::Text(got.err);
        EXPECT_EQ(ids(got.value), c.want) << c.name;
    }
}

// Covers two users for whom no visibility can be worked out: one whose single profile is US, and
// one without profiles. Single and list lookups must both give the refusal itself.
TEST_F(OrganizationRepoTest, UndecidedProfilesFailUnwrappedAndRunNothing) {
    auto member = userWith({{"US", "plan", "o-2"}});
    auto none = entity::User{};
    // Both pairs must have the same type to form one list, which they do as a user with a text
    // literal. The text is the exact message expected for that user.
    for (const auto& [user, text] : {std::pair{member, "Invalid Query"}, std::pair{none, "User has no profile to search"}}) {
        auto one = repo->GetByUUID("o-1", user);
        ASSERT_NE(one.err, nullptr);
        EXPECT_EQ(one.err->Text(), text);
        // An error that wraps nothing is its own original, so the two pointers are equal. A
        // wrapped one would give the inner error instead.
        EXPECT_EQ(errors::GetOriginalError(one.err), one.err) << "not wrapped";
        // The record that comes with the error is the zero one, so no data of o-1 reaches the
        // caller.
        EXPECT_EQ(one.value.ID, 0);
        auto list = repo->GetByName("", "", user);
        ASSERT_NE(list.err, nullptr);
        EXPECT_EQ(list.err->Text(), text);
    }
    // The contact, address and type lookups take no user and still answer.
    auto contacts = repo->GetContactsByOrganizationID(1);
    EXPECT_EQ(contacts.err, nullptr);
    // Organisation 1 has three contacts in the seed: one is inactive and one has an unknown type,
    // which leaves one.
    EXPECT_EQ(contacts.value.size(), 1u);
}

// Organisation 4 suits this test because its neighbouring values differ: author 2 and editor 1,
// two dates, and active and suspended set to opposite values. Two columns read in the wrong order
// would show.
TEST_F(OrganizationRepoTest, ReadsEveryColumnOfAnOrganisation) {
    auto got = repo->GetByUUID("o-4", kAdmin);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const auto& o = got.value;
    EXPECT_EQ(o.ID, 4);
    EXPECT_EQ(o.UUID, "o-4");
    // The row stores just the type id 5; the name and the key come from the joined type row.
    EXPECT_EQ(o.Type.ID, 5);
    EXPECT_EQ(o.Type.Name, "Provider");
    EXPECT_EQ(o.Type.Key, "provider");
    EXPECT_EQ(o.Name, "Provider Care");
    EXPECT_EQ(o.Description, "care");
    EXPECT_EQ(o.ReferenceID, 501);
    EXPECT_EQ(o.ParentID, 0);
    EXPECT_FALSE(o.Main);
    EXPECT_FALSE(o.Active);  // inactive and suspended organisations are still found
    EXPECT_TRUE(o.Suspended);
    EXPECT_FALSE(o.Blocked);
    // Compared as seconds, so the stored 10:00:00 must come back as that very time, with no shift
    // between time zones.
    EXPECT_EQ(o.Created.UnixSeconds(), instant::Time::FromCivil(2024, 3, 1, 10, 0, 0).UnixSeconds());
    EXPECT_EQ(o.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 3, 2, 11, 0, 0).UnixSeconds());
    EXPECT_EQ(o.Author.ID, 2);
    EXPECT_EQ(o.Author.UUID, "u-2");
    EXPECT_EQ(o.Author.Name, "Bob");
    EXPECT_EQ(o.LastEditor.ID, 1);
    EXPECT_EQ(o.LastEditor.UUID, "u-1");
    EXPECT_EQ(o.LastEditor.Name, "Ann");
    // Organisation 4 does have an active contact and an active address in the seed. Reading an
    // organisation does not load them; they have lookups of their own.
    EXPECT_TRUE(o.Contacts.empty());
    EXPECT_TRUE(o.Addresses.empty());
    EXPECT_FALSE(o.Parent);

    // The counterpart of the row above: main_organization is set here, so a flag that read as
    // false for all rows would fail.
    auto main = repo->GetByID(1, kAdmin);
    ASSERT_EQ(main.err, nullptr);
    EXPECT_TRUE(main.value.Main);
    EXPECT_EQ(main.value.UUID, "o-1");
}

// For these single lookups "not found" and "not allowed" look the same: no error and a zero
// record. Callers have to test the ID, unlike with the contact and address lookups by UUID, which
// report missing rows as an error.
TEST_F(OrganizationRepoTest, MissingOrInvisibleIsTheZeroOrganisation) {
    auto provider = userWith({{"SP", "provider", "o-4"}});
    struct Case {
        const char* name;
        // Holds the finished answer, so all five lookups run while the array is being built,
        // before the first check.
        errors::Res<entity::Organization> got;
    };
    Case cases[] = {
        {"unknown UUID", repo->GetByUUID("o-404", kAdmin)},
        {"outside a provider user's organisation", repo->GetByUUID("o-1", provider)},
        {"child naming no provider", repo->GetByID(6, provider)},
        {"last editor without a user row", repo->GetByID(7, kAdmin)},
        {"unknown reference", repo->GetByTypeAndReferenceID("provider", 12345, kAdmin)},
    };
    // The error is checked next to the zero ID and UUID, since a zero record alone could also come
    // from a failed query.
    for (auto& c : cases) {
        EXPECT_EQ(c.got.err, nullptr) << c.name << ": " << errors::Text(c.got.err);
        EXPECT_EQ(c.got.value.ID, 0) << c.name;
        EXPECT_EQ(c.got.value.UUID, "") << c.name;
    }
}

// Covers the lookups by reference, parent and type for an administrator, to whom 6 is visible
// although the provider it names does not exist.
TEST_F(OrganizationRepoTest, OtherLookups) {
    // Reference 502 occurs twice: in plan organisation 3 and in provider organisation 5. The type
    // key decides between them, as the two calls show.
    auto byRef = repo->GetByTypeAndReferenceID("provider", 502, kAdmin);
    ASSERT_EQ(byRef.err, nullptr);
    EXPECT_EQ(byRef.value.ID, 5);
    auto byRefPlan = repo->GetByTypeAndReferenceID("plan", 502, kAdmin);
    EXPECT_EQ(byRefPlan.value.ID, 3);

    // Organisations 5 and 6 have 4 as their parent. The parent itself is not part of the answer.
    auto children = repo->GetChildsByID(4, kAdmin);
    ASSERT_EQ(children.err, nullptr);
    EXPECT_EQ(ids(children.value), (std::vector<int64_t>{5, 6}));

    auto providers = repo->GetByType("provider", kAdmin);
    ASSERT_EQ(providers.err, nullptr);
    EXPECT_EQ(ids(providers.value), (std::vector<int64_t>{4, 5, 6}));

    // An unknown type key is no error in a list lookup; it matches nothing.
    auto unknown = repo->GetByType("nosuchtype", kAdmin);
    EXPECT_EQ(unknown.err, nullptr);
    EXPECT_TRUE(unknown.value.empty());
}

// The name is matched as a part of the stored name, with LIKE and without regard to case:
// "provider" finds "Provider Care". The search type is compared exactly, so "Parent" is not
// "parent".
TEST_F(OrganizationRepoTest, SearchByName) {
    struct Case {
        std::string name, searchType;
        std::vector<int64_t> want;
    };
    // With "a_n", "arn" in "Qarna Main" matches. "Qarna Ghost" has the same letters, but it is
    // organisation 7, which is hidden for want of an editor row. "Plan" has its a and n side by
    // side and does not match.
    const std::vector<Case> cases = {
        {"Provider", "", {4, 5, 6}},
        {"provider", "child", {4}},          // without a parent
        {"Provider", "parent", {5, 6}},      // with a parent
        {"Provider", "Parent", {4, 5, 6}},   // other words add no condition
        {"", "", {1, 2, 3, 4, 5, 6, 8}},
        {"%", "", {1, 2, 3, 4, 5, 6, 8}},    // LIKE wildcards keep their meaning
        {"a_n", "", {1}},                    // "Qarna Main": "_" matches one character
        {"100%", "", {8}},
        {"' OR 1=1 -- ", "", {}},           // bound, never part of the statement
    };
    for (const auto& c : cases) {
        auto got = repo->GetByName(c.name, c.searchType, kAdmin);
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errors::Text(got.err);
        // The message gives both inputs, because several cases share the name "Provider" and
        // differ just in the search type.
        EXPECT_EQ(ids(got.value), c.want) << "name " << c.name << " type " << c.searchType;
    }
}

// Changes one row only, so the test shows that a NULL neither fails the whole list nor drops its
// row. The next SetUp restores the description.
TEST_F(OrganizationRepoTest, NullInASelectedColumnReadsAsEmpty) {
    ASSERT_EQ(DB().RunScript("UPDATE tab_organization SET organization_description = NULL WHERE organization_id = 8"),
              nullptr);
    auto list = repo->GetByType("", kAdmin);
    ASSERT_EQ(list.err, nullptr) << errors::Text(list.err);
    // Eight rows are seeded and 7 is hidden, which leaves seven; organisation 8 with its NULL is
    // among them.
    EXPECT_EQ(list.value.size(), 7u);
    auto one = repo->GetByID(8, kAdmin);
    ASSERT_EQ(one.err, nullptr) << errors::Text(one.err);
    EXPECT_EQ(one.value.ID, 8);
    EXPECT_EQ(one.value.Description, "");
}

// Looking up by organisation hides inactive contacts, while looking up by the contact's own UUID
// returns them. A missing contact is an error, whereas an organisation without contacts is an
// empty list.
TEST_F(OrganizationRepoTest, ContactsOfAnOrganisation) {
    // The numeric id and the UUID name the same organisation, so both lookups must pass the same
    // checks.
    for (auto got : {repo->GetContactsByOrganizationID(1), repo->GetContactsByOrganizationUUID("o-1")}) {
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        // The inactive contact and the one whose type does not exist are left out.
        ASSERT_EQ(got.value.size(), 1u);
        const auto& c = got.value[0];
        EXPECT_EQ(c.ID, 1);
        EXPECT_EQ(c.UUID, "c-1");
        EXPECT_EQ(c.Type.ID, 2);
        EXPECT_EQ(c.Type.Key, "email");
        EXPECT_EQ(c.Type.Value, "E-mail");
        EXPECT_EQ(c.Contact, "a@example.org");
        EXPECT_EQ(c.Name, "Desk");
        EXPECT_EQ(c.Description, "front desk");
        EXPECT_EQ(c.Created.UnixSeconds(), instant::Time::FromCivil(2024, 4, 1, 0, 0, 0).UnixSeconds());
        EXPECT_EQ(c.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 4, 2, 0, 0, 0).UnixSeconds());
        // Creator and last editor are two different users here, so exchanged joins to the user
        // table would fail.
        EXPECT_EQ(c.CreatedUser.ID, 1);
        EXPECT_EQ(c.CreatedUser.UUID, "u-1");
        EXPECT_EQ(c.CreatedUser.Name, "Ann");
        EXPECT_EQ(c.UpdatedUser.ID, 2);
        EXPECT_EQ(c.UpdatedUser.UUID, "u-2");
        EXPECT_EQ(c.UpdatedUser.Name, "Bob");
        EXPECT_TRUE(c.Active);
        // The contact does not point back to its organisation when it is read, although the caller
        // named that organisation.
        EXPECT_FALSE(c.Organization);
    }
    auto inactive = repo->GetContactsByUUID("c-2");
    ASSERT_EQ(inactive.err, nullptr);
    EXPECT_EQ(inactive.value.ID, 2);
    EXPECT_FALSE(inactive.value.Active);

    auto missing = repo->GetContactsByUUID("c-404");
    ASSERT_NE(missing.err, nullptr);
    // The error is not the ErrNoRows object itself but carries it, so code that compares pointers
    // would miss it. IsNoRows looks through the wrapping.
    EXPECT_NE(missing.err, ErrNoRows()) << "wrapped";
    EXPECT_TRUE(IsNoRows(missing.err));
    EXPECT_EQ(missing.value.ID, 0);

    auto none = repo->GetContactsByOrganizationID(2);
    EXPECT_EQ(none.err, nullptr);
    EXPECT_TRUE(none.value.empty());
}

// Follows the same rules as the contacts: the list leaves out the inactive a-2, a lookup by its
// UUID finds it, and an unknown UUID gives a wrapped no-rows error.
TEST_F(OrganizationRepoTest, AddressesOfAnOrganisation) {
    for (auto got : {repo->GetAddressByOrganizationID(1), repo->GetAddressByOrganizationUUID("o-1")}) {
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        ASSERT_EQ(got.value.size(), 1u);
        const auto& a = got.value[0];
        EXPECT_EQ(a.ID, 1);
        EXPECT_EQ(a.UUID, "a-1");
        EXPECT_EQ(a.InternalID, "IN1");
        EXPECT_EQ(a.Name, "Head office");
        EXPECT_EQ(a.Address, "1 Main St");
        EXPECT_EQ(a.Description, "hq");
        // 41.5 and -87.25 have exact binary forms, so the comparison does not depend on how a
        // decimal fraction is rounded.
        EXPECT_DOUBLE_EQ(a.Latitude, 41.5);
        EXPECT_DOUBLE_EQ(a.Longitude, -87.25);
        EXPECT_EQ(a.Created.UnixSeconds(), instant::Time::FromCivil(2024, 5, 1, 0, 0, 0).UnixSeconds());
        EXPECT_EQ(a.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 5, 2, 0, 0, 0).UnixSeconds());
        EXPECT_EQ(a.CreatedUser.ID, 2);
        EXPECT_EQ(a.CreatedUser.UUID, "u-2");
        EXPECT_EQ(a.CreatedUser.Name, "Bob");
        EXPECT_EQ(a.UpdatedUser.ID, 1);
        EXPECT_EQ(a.UpdatedUser.Name, "Ann");
        EXPECT_TRUE(a.Active);
    }
    auto inactive = repo->GetAddressByUUID("a-2");
    ASSERT_EQ(inactive.err, nullptr);
    EXPECT_EQ(inactive.value.Name, "Old office");
    EXPECT_FALSE(inactive.value.Active);

    auto missing = repo->GetAddressByUUID("a-404");
    EXPECT_TRUE(IsNoRows(missing.err));
    EXPECT_NE(missing.err, ErrNoRows()) << "wrapped";
}

// Types are read without a user. An unknown key is a wrapped no-rows error here, while
// AddOrganization gives the plain error for the same mistake.
TEST_F(OrganizationRepoTest, Types) {
    auto all = repo->GetAllTypes();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    EXPECT_EQ(all.value.size(), 5u);

    auto plan = repo->GetTypeByKey("plan");
    ASSERT_EQ(plan.err, nullptr);
    EXPECT_EQ(plan.value.ID, 4);
    EXPECT_EQ(plan.value.Name, "Plan");
    EXPECT_EQ(plan.value.Key, "plan");
    // SetUp builds this text from the type's name and " desc", and it sets the two dates checked
    // below.
    EXPECT_EQ(plan.value.Description, "Plan desc");
    EXPECT_EQ(plan.value.Created.UnixSeconds(), instant::Time::FromCivil(2024, 1, 1, 0, 0, 0).UnixSeconds());
    EXPECT_EQ(plan.value.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 1, 2, 0, 0, 0).UnixSeconds());

    auto missing = repo->GetTypeByKey("nosuchtype");
    EXPECT_TRUE(IsNoRows(missing.err));
    EXPECT_NE(missing.err, ErrNoRows()) << "wrapped";
}


// ---- writes ----

std::shared_ptr<entity::Organization> refByUUID(const std::string& uuid) {
    // A reference with ID 0, which the writing calls have to resolve through a lookup. Each call
    // makes a new object, so tests do not share one by accident.
    auto o = std::make_shared<entity::Organization>();
    o->UUID = uuid;
    return o;
}
// A reference that already has its id. SetOrganizationAddress stores it as given, without checking
// whether the user may see the organisation.
std::shared_ptr<entity::Organization> refByID(int64_t id) {
    auto o = std::make_shared<entity::Organization>();
    o->ID = id;
    return o;
}

// A complete plan organisation with two addresses and one contact, without ids, UUIDs or a parent.
// Users 1 and 2 and provider 501 exist in the seed, so the stored rows pass the joins of later
// lookups.
entity::Organization newOrganization() {
    entity::Organization o;
    o.Type.Key = "plan";
    o.Name = "New Plan";
    o.Description = "new";
    o.ReferenceID = 501;
    // Set on purpose, so that a test can show that the flag is not stored.
    o.Main = true;
    o.Author.ID = 1;
    o.LastEditor.ID = 2;
    entity::OrganizationAddress a;
    a.Name = "First";
    a.Address = "10 First St";
    a.Description = "";
    a.Latitude = 1.5;
    a.Longitude = 2.5;
    a.CreatedUser.ID = 1;
    a.UpdatedUser.ID = 1;
    // Two copies of one address, told apart by name below. With equal contents otherwise, the ids
    // and UUIDs made on storing are what must differ.
    o.Addresses = {a, a};
    o.Addresses[1].Name = "Second";
    entity::OrganizationContact c;
    // Only the key is given; the id and the display value of the type are filled in when the
    // contact is stored.
    c.Type.Key = "phone";
    c.Contact = "555-1000";
    c.Name = "Main line";
    c.Description = "";
    c.CreatedUser.ID = 2;
    c.UpdatedUser.ID = 2;
    o.Contacts = {c};
    return o;
}

// Follows a creation from both sides: the returned record with its ids filled in, then the stored
// rows read back. The two differ in Main, which is kept in the first and false in the second.
TEST_F(OrganizationRepoTest, AddOrganizationStoresItWithAddressesAndContacts) {
    auto in = newOrganization();
    // The parent is named by UUID alone, so its id 1 has to be looked up before the row can be
    // written.
    in.Parent = refByUUID("o-1");
    auto got = repo->AddOrganization(in, kAdmin);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const auto& o = got.value;
    // The seed ends at id 8, so a new row gets a higher one. The UUID is made on storing and has
    // 36 characters in its text form.
    EXPECT_GT(o.ID, 8);
    EXPECT_EQ(o.UUID.size(), 36u);
    EXPECT_EQ(o.Type.ID, 4);
    EXPECT_EQ(o.ParentID, 1);
    ASSERT_TRUE(o.Parent);
    EXPECT_EQ(o.Parent->ID, 1);
    // Parent is a shared pointer, and a plain copy of the organisation would share it. Writing the
    // id found through that pointer would change the caller's object, so the result must hold a
    // parent of its own.
    EXPECT_EQ(in.Parent->ID, 0) << "the caller's record is left as it was";
    EXPECT_TRUE(o.Main) << "the returned record keeps what it was given";
    ASSERT_EQ(o.Addresses.size(), 2u);
    ASSERT_EQ(o.Contacts.size(), 1u);
    EXPECT_NE(o.Addresses[0].ID, o.Addresses[1].ID);
    EXPECT_NE(o.Addresses[0].UUID, o.Addresses[1].UUID);
    // Each address needs the new organisation's id, so the organisation must be stored before its
    // addresses.
    EXPECT_EQ(o.Addresses[0].Organization->ID, o.ID);
    EXPECT_GT(o.Contacts[0].ID, 0);
    // The contact was given the key "phone" alone; its id 4 and "Phone" come from the type table.
    EXPECT_EQ(o.Contacts[0].Type.ID, 4);
    EXPECT_EQ(o.Contacts[0].Type.Value, "Phone");

    auto stored = repo->GetByUUID(o.UUID, kAdmin);
    ASSERT_EQ(stored.err, nullptr);
    EXPECT_EQ(stored.value.ID, o.ID);
    EXPECT_FALSE(stored.value.Main) << "never stored as the main organisation";
    EXPECT_EQ(stored.value.ParentID, 1);
    EXPECT_EQ(stored.value.Author.ID, 1);
    EXPECT_EQ(stored.value.LastEditor.ID, 2);
    EXPECT_TRUE(stored.value.Active);
    auto addresses = repo->GetAddressByOrganizationID(o.ID);
    // The same two ids must come back from the table as the call returned, in whatever order.
    EXPECT_EQ(ids(addresses.value), ids(o.Addresses));
    auto contacts = repo->GetContactsByOrganizationUUID(o.UUID);
    ASSERT_EQ(contacts.value.size(), 1u);
    EXPECT_EQ(contacts.value[0].UUID, o.Contacts[0].UUID);
    EXPECT_EQ(contacts.value[0].Contact, "555-1000");
}

// A ParentID is used as given when there is no Parent, or when the Parent has an empty UUID. No
// lookup confirms it: 7 is stored although the lookups do not find that organisation.
TEST_F(OrganizationRepoTest, AddOrganizationParentID) {
    auto noParent = newOrganization();
    noParent.ParentID = 7;
    auto a = repo->AddOrganization(noParent, kAdmin);
    ASSERT_EQ(a.err, nullptr) << errors::Text(a.err);
    auto emptyUUID = newOrganization();
    emptyUUID.ParentID = 3;
    emptyUUID.Parent = refByUUID("");
    auto b = repo->AddOrganization(emptyUUID, kAdmin);
    ASSERT_EQ(b.err, nullptr) << errors::Text(b.err);
    EXPECT_EQ(repo->GetByID(a.value.ID, kAdmin).value.ParentID, 7);
    EXPECT_EQ(repo->GetByID(b.value.ID, kAdmin).value.ParentID, 3);
}

// Both references are resolved before anything is written, so a mistake in either leaves the
// tables as seeded.
TEST_F(OrganizationRepoTest, AddOrganizationWithUnknownTypeOrParentWritesNothing) {
    auto badType = newOrganization();
    badType.Type.Key = "nosuchtype";
    auto badParent = newOrganization();
    badParent.Parent = refByUUID("o-404");
    for (const auto& in : {badType, badParent}) {
        auto got = repo->AddOrganization(in, kAdmin);
        // Pointer equality shows that the plain ErrNoRows comes back, without the wrapping that
        // GetTypeByKey puts around it.
        EXPECT_EQ(got.err, ErrNoRows()) << "unwrapped: " << errors::Text(got.err);
        EXPECT_EQ(got.value.ID, 0);
        EXPECT_EQ(got.value.UUID, "");
    }
    // Eight organisations and three addresses are the seeded counts.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization"), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address"), 3);
}

// The order of writing is organisation, addresses, contacts, and a failure ends the call where it
// happens. The first address is valid and the second is not, so the failure falls in the middle of
// the work.
TEST_F(OrganizationRepoTest, AddOrganizationStopsAtAFailedAddress) {
    auto in = newOrganization();
    in.Name = "Half Stored";
    in.Addresses[1].Name = std::string(300, 'x');  // longer than the column
    // Has to exist before the call, because it collects the lines written while it is alive.
    diag::Capture out;
    auto got = repo->AddOrganization(in, kAdmin);
    ASSERT_NE(got.err, nullptr);
    EXPECT_EQ(out.Lines(), std::vector<std::string>{"Error to save addresses"});
    // The caller gets a zero record and so no id of the organisation that was stored all the same.
    EXPECT_EQ(got.value.ID, 0);
    // Nothing joins the steps: the organisation and the first address stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization WHERE organization_name = 'Half Stored'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address a JOIN tab_organization o"
                    " ON o.organization_id = a.organization_id WHERE o.organization_name = 'Half Stored'"),
              1);
    // Still the four seeded contacts: the call ended before it came to the new one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_contact"), 4);
}

// Fails one step later than the address test. The contact type is looked up when the contact is
// stored, not at the start as the organisation's own type is.
TEST_F(OrganizationRepoTest, AddOrganizationStopsAtAContactOfUnknownType) {
    auto in = newOrganization();
    in.Contacts[0].Type.Key = "fax";
    diag::Capture out;
    auto got = repo->AddOrganization(in, kAdmin);
    EXPECT_EQ(got.err, ErrNoRows());
    EXPECT_EQ(out.Lines(), std::vector<std::string>{"Error to save contacts"});
    EXPECT_EQ(got.value.ID, 0);
    // Three seeded addresses and two new ones: both were written before the contact failed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address"), 5);
}

// An organisation whose created_user has no user row can be stored, but the lookups join the
// author and so do not return it. That is why the row is counted with plain SQL here.
TEST_F(OrganizationRepoTest, AddOrganizationWithoutAuthorRowIsFoundByNoLookup) {
    auto in = newOrganization();
    in.Author.ID = 0;
    // A plan user who does not see the new organisation: its children are stored all the same.
    auto got = repo->AddOrganization(in, userWith({{"SP", "plan", "o-3"}}));
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization WHERE created_user = 0"), 1);
    EXPECT_EQ(repo->GetByID(got.value.ID, kAdmin).value.ID, 0);
    // The addresses are joined to their own creator and editor, user 1, so they can be read
    // although their organisation cannot.
    EXPECT_EQ(repo->GetAddressByOrganizationID(got.value.ID).value.size(), 2u);
}

// The organisation may be missing, named by UUID or named by id, and each case takes its own path:
// a 404 error, a lookup as the given user, or storing without a lookup.
TEST_F(OrganizationRepoTest, SetOrganizationAddressResolvesTheOrganisation) {
    entity::OrganizationAddress a;
    a.Name = "Annex";
    a.Address = "4 Side St";
    a.CreatedUser.ID = 1;
    a.UpdatedUser.ID = 2;

    auto none = repo->SetOrganizationAddress(a, kAdmin);
    // Finds the HTTP error even if another error wraps it, and gives null if there is none, which
    // the next line rules out before the fields are used.
    auto http = errors::As<errors::HTTPError>(none.err);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->Status, 404);
    EXPECT_EQ(http->Message, "Not Found");

    a.Organization = refByUUID("o-1");
    auto invisible = repo->SetOrganizationAddress(a, userWith({{"SP", "provider", "o-4"}}));
    http = errors::As<errors::HTTPError>(invisible.err);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->Status, 404);
    EXPECT_EQ(invisible.value.ID, 0);
    // Neither refused call has left a row: these are the three seeded addresses.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address"), 3);

    // The same record and UUID as in the refused call. Only the user differs, which shows that
    // visibility was the reason.
    auto byUUID = repo->SetOrganizationAddress(a, kAdmin);
    ASSERT_EQ(byUUID.err, nullptr) << errors::Text(byUUID.err);
    EXPECT_EQ(byUUID.value.Organization->ID, 1);
    EXPECT_EQ(byUUID.value.UUID.size(), 36u);

    // A reference with an id is stored as it is, without a lookup (which would refuse this user).
    a.Organization = refByID(6);
    auto byID = repo->SetOrganizationAddress(a, userWith({{"US", "plan", "o-2"}}));
    ASSERT_EQ(byID.err, nullptr) << errors::Text(byID.err);
    auto stored = repo->GetAddressByUUID(byID.value.UUID);
    ASSERT_EQ(stored.err, nullptr);
    EXPECT_EQ(stored.value.ID, byID.value.ID);
    EXPECT_EQ(stored.value.Name, "Annex");
    EXPECT_EQ(stored.value.CreatedUser.ID, 1);
    EXPECT_EQ(stored.value.UpdatedUser.ID, 2);
    // Organisation 6 had no address in the seed, so this one is the new row.
    EXPECT_EQ(repo->GetAddressByOrganizationID(6).value.size(), 1u);

    // The lookup's own error comes back unchanged.
    a.Organization = refByUUID("o-1");
    auto refused = repo->SetOrganizationAddress(a, userWith({{"US", "plan", "o-2"}}));
    ASSERT_NE(refused.err, nullptr);
    // A user without a usable profile gets the visibility error and not the 404, so the two
    // reasons stay apart.
    EXPECT_EQ(refused.err->Text(), "Invalid Query");
}

// The contact type is resolved from its key before the insert, and an unknown key gives the plain
// ErrNoRows with nothing stored.
TEST_F(OrganizationRepoTest, SetOrganizationContactTakesTheTypeByKey) {
    entity::OrganizationContact c;
    c.Organization = refByID(2);
    c.Contact = "plan@example.org";
    c.CreatedUser.ID = 1;
    c.UpdatedUser.ID = 1;
    c.Type.Key = "fax";
    auto unknown = repo->SetOrganizationContact(c, kAdmin);
    EXPECT_EQ(unknown.err, ErrNoRows());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_contact"), 4);

    // Same record with a valid key: the failed call has not changed it, so it can be used again.
    c.Type.Key = "email";
    auto got = repo->SetOrganizationContact(c, kAdmin);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.Type.ID, 2);
    EXPECT_EQ(got.value.Type.Value, "E-mail");
    EXPECT_EQ(got.value.Organization->ID, 2);
    auto stored = repo->GetContactsByOrganizationID(2);
    ASSERT_EQ(stored.value.size(), 1u);
    // Organisation 2 had no contacts in the seed, and the stored UUID is the one that the call
    // returned.
    EXPECT_EQ(stored.value[0].UUID, got.value.UUID);

    c.Organization = nullptr;
    // Without an organisation the contact is refused with an HTTP error, as an address is,
    // although its type key is valid.
    EXPECT_NE(errors::As<errors::HTTPError>(repo->SetOrganizationContact(c, kAdmin).err), nullptr);
}

// Inactivating a row that is already inactive is no error and still records the new editor and
// time.
TEST_F(OrganizationRepoTest, InactivateAddressTwice) {
    entity::OrganizationAddress a;
    a.UUID = "a-1";
    a.Organization = refByID(1);  // the id is ignored: the UUID names the organisation
    a.Organization->UUID = "o-1";
    a.UpdatedUser.ID = 2;
    ASSERT_EQ(repo->InactivateOrganizationAddress(a, kAdmin), nullptr);
    auto first = repo->GetAddressByUUID("a-1");
    ASSERT_EQ(first.err, nullptr);
    EXPECT_FALSE(first.value.Active);
    EXPECT_EQ(first.value.UpdatedUser.ID, 2);
    // The seeded time is in 2024, so a value after the start of 2025 can only come from this call.
    EXPECT_GT(first.value.Updated.UnixSeconds(), instant::Time::FromCivil(2025, 1, 1, 0, 0, 0).UnixSeconds());
    EXPECT_TRUE(repo->GetAddressByOrganizationID(1).value.empty());

    // Moves the time back, because two calls within the same second would leave equal values and
    // the second change could not be seen.
    ASSERT_EQ(DB().RunScript("UPDATE tab_organization_address SET updated = '2000-01-01' WHERE organization_address_id = 1"),
              nullptr);
    a.UpdatedUser.ID = 1;
    ASSERT_EQ(repo->InactivateOrganizationAddress(a, kAdmin), nullptr);
    auto second = repo->GetAddressByUUID("a-1");
    EXPECT_EQ(second.value.UpdatedUser.ID, 1);
    // The time is recent again and the editor is 1 now, so the second call did write to the
    // inactive row.
    EXPECT_GT(second.value.Updated.UnixSeconds(), instant::Time::FromCivil(2025, 1, 1, 0, 0, 0).UnixSeconds());

    a.Organization = nullptr;
    // A missing organisation is an HTTP error here, not a silent success.
    EXPECT_NE(errors::As<errors::HTTPError>(repo->InactivateOrganizationAddress(a, kAdmin)), nullptr);
}

// The contact's UUID and its organisation must belong together, and the user must see the
// organisation. If either fails, the call still returns no error, so a caller cannot tell from the
// result whether anything changed.
TEST_F(OrganizationRepoTest, InactivateContactOfAnotherOrganisationChangesNothing) {
    entity::OrganizationContact c;
    c.UUID = "c-4";  // a contact of organisation 4
    c.Organization = refByUUID("o-1");
    c.UpdatedUser.ID = 2;
    // Both the contact and organisation 1 exist and the administrator sees them, but c-4 belongs
    // to 4, so no row matches.
    EXPECT_EQ(repo->InactivateOrganizationContact(c, kAdmin), nullptr);
    EXPECT_TRUE(repo->GetContactsByUUID("c-4").value.Active);

    // An organisation the user cannot see: no error, nothing changed.
    c.Organization = refByUUID("o-4");
    EXPECT_EQ(repo->InactivateOrganizationContact(c, userWith({{"SP", "plan", "o-2"}})), nullptr);
    EXPECT_TRUE(repo->GetContactsByUUID("c-4").value.Active);

    // Same contact and organisation as in the call before, now with a user who sees organisation
    // 4. This shows that the earlier calls failed to match and were not simply without effect.
    EXPECT_EQ(repo->InactivateOrganizationContact(c, kAdmin), nullptr);
    EXPECT_FALSE(repo->GetContactsByUUID("c-4").value.Active);
    EXPECT_EQ(repo->GetContactsByUUID("c-4").value.UpdatedUser.ID, 2);
}

// Takes bare ids and no user, so no visibility applies. A parent of 0 detaches the organisation,
// and an id that does not exist changes no row and gives no error.
TEST_F(OrganizationRepoTest, SetParentOrganization) {
    ASSERT_EQ(repo->SetParentOrganization(5, 0), nullptr);
    EXPECT_EQ(repo->GetByID(5, kAdmin).value.ParentID, 0);
    ASSERT_EQ(repo->SetParentOrganization(1, 2), nullptr);
    EXPECT_EQ(repo->GetByID(1, kAdmin).value.ParentID, 2);
    EXPECT_EQ(repo->SetParentOrganization(12345, 1), nullptr);
}

// ---- one organisation per provider ----

entity::Organization providerOrganization(int64_t providerID, const std::string& name) {
    // Takes over the two addresses and the contact of newOrganization(). With the type "provider"
    // the reference id names the provider whose organisation this is, which is what the rule of
    // one per provider looks at.
    entity::Organization o = newOrganization();
    o.Type.Key = "provider";
    o.Name = name;
    o.ReferenceID = providerID;
    return o;
}

// Creating a second organisation for a provider answers with the first one, provided that the user
// may see it. The rule covers the type "provider" only.
TEST_F(OrganizationRepoTest, AProviderWithAnOrganisationKeepsIt) {
    // Provider 501 has organisation 4: a second one is not stored, the first is the answer.
    auto got = repo->AddOrganization(providerOrganization(501, "Second Care"), kAdmin);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    // The stored name "Provider Care" comes back and not the "Second Care" that was asked for, so
    // a caller must use the returned record and not its own input.
    EXPECT_EQ(got.value.ID, 4);
    EXPECT_EQ(got.value.UUID, "o-4");
    EXPECT_EQ(got.value.Name, "Provider Care");
    // A user who may not see it learns nothing of it.
    auto hidden = repo->AddOrganization(providerOrganization(501, "Third Care"), userWith({{"SP", "provider", "o-5"}}));
    // The user of o-5 cannot see organisation 4. The answer is the plain no-rows error with an
    // empty record, and still no second organisation is stored.
    EXPECT_EQ(hidden.err, ErrNoRows());
    EXPECT_EQ(hidden.value.UUID, "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization"), 8);
    // The addresses that came with the two refused organisations were dropped too, and were not
    // added to organisation 4.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address"), 3);

    // Plan organisations naming the provider are not its organisation: a plan may name it again.
    auto plan = repo->AddOrganization(newOrganization(), kAdmin);
    ASSERT_EQ(plan.err, nullptr) << errors::Text(plan.err);
    // This plan organisation names provider 501 as well, like organisation 2 and like the provider
    // organisation 4, and still gets a new row.
    EXPECT_GT(plan.value.ID, 8);
}

// Two transactions create the organisation of one provider at the same time. The second must not
// miss the first one's uncommitted row and add another; it has to end up with the organisation
// that the first one stored.
TEST_F(OrganizationRepoTest, TwoCreationsForOneProviderAtOnceMakeOneOrganisation) {
    // The seeded providers already have organisations of the provider type, so this needs a new
    // provider without one.
    ASSERT_EQ(DB().RunScript("INSERT INTO tab_provider (provider_id, provider_uuid) VALUES (503, 'p-503')"), nullptr);
    auto first = Data()->Begin();
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    // Stored but not committed yet, so the other transaction starts while this row is still
    // pending.
    auto mine = first.value->Organization()->AddOrganization(providerOrganization(503, "New Office"), kAdmin);
    ASSERT_EQ(mine.err, nullptr) << errors::Text(mine.err);

    // Written by the other thread and read here only after join(), so the two threads do not touch
    // it at the same time.
    errors::Res<entity::Organization> theirs;
    // Has its own transaction and so its own connection. A fatal assertion in here ends just this
    // function and not the test, which is why theirs is checked again after the join.
    std::thread other([&] {
        auto tx = Data()->Begin();
        ASSERT_EQ(tx.err, nullptr) << errors::Text(tx.err);
        theirs = tx.value->Organization()->AddOrganization(providerOrganization(503, "New Office"), kAdmin);
        EXPECT_EQ(tx.value->Commit(), nullptr);
    });
    // Gives the other thread time to reach its creation while the first transaction is still open.
    // It is a delay and not a signal, so it makes the overlap likely without proving it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must come before join(): the other thread may be waiting for this transaction to end, and
    // joining first would leave each side waiting for the other.
    ASSERT_EQ(first.value->Commit(), nullptr);
    other.join();

    ASSERT_EQ(theirs.err, nullptr) << errors::Text(theirs.err);
    // Equal UUIDs show that the second caller was given the first one's organisation.
    EXPECT_EQ(theirs.value.UUID, mine.value.UUID);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization WHERE organization_reference_id = 503"), 1);
    // Each input had two addresses. Two rows and not four mean that the second call stored none of
    // its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address a JOIN tab_organization o"
                    " ON o.organization_id = a.organization_id WHERE o.organization_reference_id = 503"),
              2);
}

}  // namespace
}  // namespace datamysql
