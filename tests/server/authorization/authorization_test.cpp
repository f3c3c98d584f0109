/*
 * Checks the authorization rules mostly by table: who outranks whom, who may create or change an
 * organisation, who may create a user, and how far a user reaches over other people. The helpers
 * build view models in memory, and the tests compare each rule's answer with the one in the row. A
 * signed-in user has its organisation inside the profile, while a user to create has a list in
 * Organizations. For the create and update rules the first profile and the first listed
 * organisation decide; for the reach it is the first profile that settles it.
 */
#include "server/authorization/authorization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace authorization {
namespace {

// Two trees: parent > child > grandchild, and another organisation on its own. Each organisation
// carries its direct children, as a stored organisation loaded with its children does.
struct Orgs {
    // Members are initialised from top to bottom, and child copies grandchild while parent copies
    // child. Moving one above the organisation it holds would copy that organisation before it
    // exists.
    viewmodel::Organization grandchild = org("00000000-0000-4000-8000-000000000003", {});
    viewmodel::Organization child = org("00000000-0000-4000-8000-000000000002", {grandchild});
    viewmodel::Organization parent = org("00000000-0000-4000-8000-000000000001", {child});
    viewmodel::Organization other = org("00000000-0000-4000-8000-000000000009", {});

    static viewmodel::Organization org(std::string uuid, std::vector<viewmodel::Organization> childs) {
        viewmodel::Organization o;
        o.UUID = std::move(uuid);
        // Reads o.UUID because uuid has already been moved from. The UUID must not be empty, or
        // the position would wrap round and substr would throw. A UUID ending in 3 gives the name
        // "org 3".
        o.Name = "org " + o.UUID.substr(o.UUID.size() - 1);
        o.ChildOrgs = std::move(childs);
        return o;
    }
};

const Orgs& orgs() {
    // Built on the first call and then shared by the tests; it is const, so no test can alter what
    // another one sees.
    static const Orgs o;
    return o;
}

// Without a home the profile has an organisation with an empty UUID, which is what toCreate relies
// on.
viewmodel::Profile profile(std::string key, const viewmodel::Organization& home = {}) {
    viewmodel::Profile p;
    p.Key = std::move(key);
    p.Organization = home;
    return p;
}

// A signed-in user: profiles in order, each with its organisation.
viewmodel::User signedIn(std::vector<viewmodel::Profile> profiles) {
    viewmodel::User u;
    // Each signed-in user gets the same ID; the reach test compares it with UserUUID.
    u.ID = "11111111-1111-4111-8111-111111111111";
    u.Profiles = std::move(profiles);
    return u;
}

// Shortcut for a user with a single profile, where the order of profiles cannot matter.
viewmodel::User signedIn(const std::string& key, const viewmodel::Organization& home) {
    return signedIn({profile(key, home)});
}

// A user to create: its profile and its organisation list.
viewmodel::User toCreate(const std::string& key, std::vector<viewmodel::Organization> organizations) {
    viewmodel::User u;
    // An empty key gives no profile at all, not a profile with an empty key; the row for a target
    // without a profile is made this way.
    if (!key.empty()) u.Profiles = {profile(key)};
    u.Organizations = std::move(organizations);
    return u;
}

// The two comparisons are expected to part only where VIRPT meets itself: it is equal but not more
// privileged, while SP towards SP passes both. SCHDAD outranks VIRPT, VIRPT does not reach SP, and
// an empty key does not even reach US.
TEST(PrivilegeOrder, Helpers) {
    struct Row {
        std::string who, towards;
        bool more, equalOrMore;
    } rows[] = {
        {"AD", "US", true, true},
        {"US", "AD", false, false},
        {"SP", "SP", true, true},
        {"SCHDAD", "PLANAD", false, false},
        {"PLANAD", "SCHDAD", true, true},
        {"SCHDAD", "VIRPT", true, true},
        {"VIRPT", "SP", false, false},
        {"VIRPT", "VIRPT", false, true},
        {"", "US", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.who + " towards " + r.towards);
        EXPECT_EQ(morePrivileged(profile(r.who), profile(r.towards)), r.more);
        EXPECT_EQ(equallyOrMorePrivileged(profile(r.who), profile(r.towards)), r.equalOrMore);
    }
    // Pins the number of ranked keys, so adding or dropping one fails here and points to the rows
    // that need a second look.
    EXPECT_EQ(privilegeOrder.size(), 8u);
    // SP, US and SPT count as below the administrators. VIRPT does not, although it is outranked
    // by SCHDAD above, and neither does "sp", so the case of a key matters.
    for (const char* key : {"SP", "US", "SPT"}) EXPECT_TRUE(lessPrivilegedThanAdmin(profile(key))) << key;
    for (const char* key : {"AD", "TOVAD", "QARNIAD", "PLANAD", "SCHDAD", "VIRPT", "sp"})
        EXPECT_FALSE(lessPrivilegedThanAdmin(profile(key))) << key;
}

TEST(OrganizationHelpers, IdentityAndDirectChildren) {
    const Orgs& o = orgs();
    // The second organisation has no children and still matches parent, so the child list plays no
    // part in identity.
    EXPECT_TRUE(isSameOrganization(o.parent, Orgs::org(o.parent.UUID, {})));
    EXPECT_FALSE(isSameOrganization(o.parent, Orgs::org("00000000-0000-4000-8000-00000000000A", {})));
    // Only the case of the last digit differs, and that is enough to tell them apart: UUIDs are
    // compared as text, not as hexadecimal values.
    EXPECT_FALSE(isSameOrganization(Orgs::org("00000000-0000-4000-8000-00000000000a", {}),
                                    Orgs::org("00000000-0000-4000-8000-00000000000A", {})));
    // The parent is the first argument. The relation goes one level down and one way only, and an
    // organisation is not its own child.
    EXPECT_TRUE(isAChildOrganization(o.parent, o.child));
    EXPECT_FALSE(isAChildOrganization(o.parent, o.grandchild));
    EXPECT_FALSE(isAChildOrganization(o.child, o.parent));
    EXPECT_FALSE(isAChildOrganization(o.parent, o.parent));

    // With no profiles and no organisations each helper reports an error, so a caller has to look
    // at err before it reads value.
    viewmodel::User none;
    EXPECT_NE(grabProfileFromUser(none).err, nullptr);
    EXPECT_NE(grabOrgFromUser(none).err, nullptr);
    EXPECT_NE(grabOrgFromUserDirectly(none).err, nullptr);
    // The profiles and the list start with different organisations, so each answer shows which
    // source was read and that its first entry was taken: child comes from the first profile,
    // other from the list.
    auto u = signedIn({profile("SP", o.child), profile("AD", o.parent)});
    u.Organizations = {o.other, o.parent};
    EXPECT_EQ(grabProfileFromUser(u).value->Key, "SP");
    EXPECT_EQ(grabOrgFromUser(u).value->UUID, o.child.UUID);
    EXPECT_EQ(grabOrgFromUserDirectly(u).value->UUID, o.other.UUID);
}

// Role and home, both from the first profile, settle the answer. For PLANAD at child, child is the
// home and grandchild its direct child, so both pass, while parent lies above and fails. AD, TOVAD
// and QARNIAD have their home in other, so their passes in the parent tree cannot come from the
// home.
TEST(OrganizationRule, Table) {
    const Orgs& o = orgs();
    struct Row {
        const char* name;
        viewmodel::User user;
        bool parent, child, grandchild, other;  // the answer for each target organisation
    } rows[] = {
        {"AD", signedIn("AD", o.other), true, true, true, true},
        {"TOVAD", signedIn("TOVAD", o.other), true, true, true, true},
        {"QARNIAD", signedIn("QARNIAD", o.other), true, true, true, true},
        {"PLANAD at parent", signedIn("PLANAD", o.parent), true, true, false, false},
        {"SCHDAD at parent", signedIn("SCHDAD", o.parent), true, true, false, false},
        {"PLANAD at child", signedIn("PLANAD", o.child), false, true, true, false},
        {"SCHDAD at other", signedIn("SCHDAD", o.other), false, false, false, true},
        {"SPT at parent", signedIn("SPT", o.parent), false, false, false, false},
        {"SP at parent", signedIn("SP", o.parent), false, false, false, false},
        {"US at parent", signedIn("US", o.parent), false, false, false, false},
        {"VIRPT at parent", signedIn("VIRPT", o.parent), false, false, false, false},
        {"no profile", signedIn(std::vector<viewmodel::Profile>{}), false, false, false, false},
        {"only the first profile counts", signedIn({profile("SP", o.parent), profile("AD", o.parent)}), false,
         false, false, false},
        {"first profile AD before SP", signedIn({profile("AD", o.other), profile("SP", o.other)}), true, true,
         true, true},
    };
    using Rule = bool (*)(const viewmodel::User&, const viewmodel::Organization&);
    // The four rules are expected to agree on each row, which is why one table serves them; a rule
    // that is to differ needs a table of its own.
    const std::pair<const char*, Rule> rules[] = {{"CanCreateOrganization", CanCreateOrganization},
                                                  {"CanUpdateOrganization", CanUpdateOrganization},
                                                  {"CanCreateAddress", CanCreateAddress},
                                                  {"CanCreateContact", CanCreateContact}};
    for (const auto& r : rows) {
        for (const auto& [ruleName, rule] : rules) {
            // Names the row and the rule in a failure, since the four checks below add only the
            // target organisation.
            SCOPED_TRACE(std::string(r.name) + " / " + ruleName);
            EXPECT_EQ(rule(r.user, o.parent), r.parent) << "parent";
            EXPECT_EQ(rule(r.user, o.child), r.child) << "child";
            EXPECT_EQ(rule(r.user, o.grandchild), r.grandchild) << "grandchild";
            EXPECT_EQ(rule(r.user, o.other), r.other) << "other";
        }
    }
}

TEST(OrganizationRule, AnOrganizationWithoutUUIDMatchesNone) {
    // A profile without an organisation, and a home whose child list holds one without a UUID:
    // neither makes an organisation without a UUID the user's own or its child.
    const viewmodel::Organization none;
    // Holds none as a direct child, so a bare comparison of UUIDs would find empty equal to empty
    // and report a child.
    const viewmodel::Organization withBlankChild = Orgs::org("00000000-0000-4000-8000-000000000005", {none});
    // An organisation without a UUID does not even match itself, so identity must test for the
    // empty UUID before comparing.
    EXPECT_FALSE(isSameOrganization(none, none));
    EXPECT_FALSE(isAChildOrganization(withBlankChild, none));
    // These two roles depend on the home organisation, so a wrong match would show as a
    // permission. AD passes for each target in the table above and would hide it.
    for (const char* key : {"PLANAD", "SCHDAD"}) {
        for (const auto* home : {&none, &withBlankChild}) {
            SCOPED_TRACE(std::string(key) + (home->UUID.empty() ? " without organisation" : " with a blank child"));
            const auto user = signedIn(key, *home);
            EXPECT_FALSE(CanCreateOrganization(user, none));
            EXPECT_FALSE(CanUpdateOrganization(user, none));
            EXPECT_FALSE(CanCreateAddress(user, none));
            EXPECT_FALSE(CanCreateContact(user, none));
            // Both roles may create an SP where the organisation fits, so the refusal comes from
            // the missing UUID and not from the role of the new user.
            EXPECT_FALSE(CanCreateUser(user, toCreate("SP", {none})));
        }
    }
}

// The current user needs a role that may create the target's role and, for SCHDAD and PLANAD, a
// home that fits the target's first organisation. SCHDAD fits in two directions, but upwards for
// fewer roles: VIRPT passes at home and fails from child to parent. The upward rows rely on the
// target's organisation carrying its children, as parent.ChildOrgs holds child but not grandchild.
// Rank alone does not decide: PLANAD outranks SCHDAD and still may not create one.
TEST(UserRule, Table) {
    const Orgs& o = orgs();
    // Even AD is refused when the target lacks a profile or an organisation. PLANAD at parent is
    // refused for the list other, parent, because the match in second place is not looked at.
    struct Row {
        const char* name;
        viewmodel::User current;
        // Its organisation stands in Organizations; the one inside its profile stays blank.
        viewmodel::User target;
        bool want;
    } rows[] = {
        // "SCHDAD" in its own organisation or a direct child: itself and below, and keys outside the order.
        {"SCHDAD: SCHDAD at home", signedIn("SCHDAD", o.parent), toCreate("SCHDAD", {o.parent}), true},
        {"SCHDAD: SPT at home", signedIn("SCHDAD", o.parent), toCreate("SPT", {o.parent}), true},
        {"SCHDAD: SP in child", signedIn("SCHDAD", o.parent), toCreate("SP", {o.child}), true},
        {"SCHDAD: US in child", signedIn("SCHDAD", o.parent), toCreate("US", {o.child}), true},
        {"SCHDAD: VIRPT at home", signedIn("SCHDAD", o.parent), toCreate("VIRPT", {o.parent}), true},
        {"SCHDAD: PLANAD at home", signedIn("SCHDAD", o.parent), toCreate("PLANAD", {o.parent}), false},
        {"SCHDAD: QARNIAD at home", signedIn("SCHDAD", o.parent), toCreate("QARNIAD", {o.parent}), false},
        {"SCHDAD: TOVAD at home", signedIn("SCHDAD", o.parent), toCreate("TOVAD", {o.parent}), false},
        {"SCHDAD: AD at home", signedIn("SCHDAD", o.parent), toCreate("AD", {o.parent}), false},
        {"SCHDAD: SP in grandchild", signedIn("SCHDAD", o.parent), toCreate("SP", {o.grandchild}), false},
        {"SCHDAD: SP in other tree", signedIn("SCHDAD", o.parent), toCreate("SP", {o.other}), false},
        // "SCHDAD" whose home is a direct child of the target's organisation: only SP, US, SPT.
        {"SCHDAD in child: SP in parent", signedIn("SCHDAD", o.child), toCreate("SP", {o.parent}), true},
        {"SCHDAD in child: US in parent", signedIn("SCHDAD", o.child), toCreate("US", {o.parent}), true},
        {"SCHDAD in child: SPT in parent", signedIn("SCHDAD", o.child), toCreate("SPT", {o.parent}), true},
        {"SCHDAD in child: SCHDAD in parent", signedIn("SCHDAD", o.child), toCreate("SCHDAD", {o.parent}), false},
        {"SCHDAD in child: VIRPT in parent", signedIn("SCHDAD", o.child), toCreate("VIRPT", {o.parent}), false},
        {"SCHDAD in grandchild: SP in parent", signedIn("SCHDAD", o.grandchild), toCreate("SP", {o.parent}),
         false},
        // "QARNIAD" and "TOVAD": SP, US, SPT anywhere, nothing else.
        {"QARNIAD: SP in other tree", signedIn("QARNIAD", o.parent), toCreate("SP", {o.other}), true},
        {"QARNIAD: US", signedIn("QARNIAD", o.parent), toCreate("US", {o.grandchild}), true},
        {"QARNIAD: SPT", signedIn("QARNIAD", o.parent), toCreate("SPT", {o.parent}), true},
        {"QARNIAD: SCHDAD", signedIn("QARNIAD", o.parent), toCreate("SCHDAD", {o.parent}), false},
        {"QARNIAD: QARNIAD", signedIn("QARNIAD", o.parent), toCreate("QARNIAD", {o.parent}), false},
        {"QARNIAD: VIRPT", signedIn("QARNIAD", o.parent), toCreate("VIRPT", {o.parent}), false},
        {"TOVAD: SP in other tree", signedIn("TOVAD", o.parent), toCreate("SP", {o.other}), true},
        {"TOVAD: PLANAD", signedIn("TOVAD", o.parent), toCreate("PLANAD", {o.parent}), false},
        // "PLANAD": SP, US, SPT in its own organisation only.
        {"PLANAD: SP at home", signedIn("PLANAD", o.parent), toCreate("SP", {o.parent}), true},
        {"PLANAD: SPT at home", signedIn("PLANAD", o.parent), toCreate("SPT", {o.parent}), true},
        {"PLANAD: SP in child", signedIn("PLANAD", o.parent), toCreate("SP", {o.child}), false},
        {"PLANAD: SCHDAD at home", signedIn("PLANAD", o.parent), toCreate("SCHDAD", {o.parent}), false},
        // "AD": anyone, anywhere.
        {"AD: AD in other tree", signedIn("AD", o.parent), toCreate("AD", {o.other}), true},
        {"AD: VIRPT", signedIn("AD", o.parent), toCreate("VIRPT", {o.grandchild}), true},
        // Lower roles create nobody.
        {"SPT: US at home", signedIn("SPT", o.parent), toCreate("US", {o.parent}), false},
        {"SP: SP at home", signedIn("SP", o.parent), toCreate("SP", {o.parent}), false},
        {"VIRPT: US at home", signedIn("VIRPT", o.parent), toCreate("US", {o.parent}), false},
        // Missing parts.
        {"AD: empty organisation list", signedIn("AD", o.parent), toCreate("US", {}), false},
        {"AD: target without profile", signedIn("AD", o.parent), toCreate("", {o.parent}), false},
        {"no profile", signedIn(std::vector<viewmodel::Profile>{}), toCreate("US", {o.parent}), false},
        {"only the first profile counts", signedIn({profile("SP", o.parent), profile("AD", o.parent)}),
         toCreate("US", {o.parent}), false},
        {"only the first organisation counts", signedIn("PLANAD", o.parent), toCreate("SP", {o.other, o.parent}),
         false},
    };
    for (const auto& r : rows) {
        // A failed expectation does not end the loop, so one run reports each wrong row by its
        // name.
        EXPECT_EQ(CanCreateUser(r.current, r.target), r.want) << r.name;
    }
}


// ---- the reach over people ----

viewmodel::Profile typed(std::string key, std::string type, std::string uuid) {
    // Also sets the type key of the organisation, which profile() does not do by itself. The reach
    // depends on it: SP reaches one organisation for "provider" and everyone for "plan".
    viewmodel::Profile p;
    p.Key = std::move(key);
    p.Organization.Type.Key = std::move(type);
    p.Organization.UUID = std::move(uuid);
    return p;
}

// Folds the scope and the organisation UUID into one string, so a row states its expected reach in
// a single field and a failure prints it in words, such as "org A".
std::string scopeText(const entity::UserReach& r) {
    switch (r.scope) {
        case entity::UserReach::Scope::Everyone: return "everyone";
        case entity::UserReach::Scope::Organization: return "org " + r.OrganizationUUID;
        // A scope added later would also read as "itself" here until it gets a case of its own.
        default: return "itself";
    }
}

// Profiles that settle nothing are passed over and the first that does wins: US followed by SP at
// provider A gives org A, and SP at A followed by AD stays at org A. When none settles it, as with
// SCHDAD alone, an unknown organisation type or a clinic without a UUID, the reach falls back to
// the user itself, the narrowest scope.
TEST(ReachOf, TheVisitVisibilityDecidesWhomAStaffUserReaches) {
    struct Row {
        const char* name;
        std::vector<viewmodel::Profile> profiles;
        std::string want;
        // Kept apart from want because "itself" does not tell a member from a user whose profiles
        // settle nothing. It is true for users with US profiles only, and false both without a
        // profile and when SP stands beside US.
        bool membersOnly;
    } rows[] = {
        {"member", {typed("US", "", "")}, "itself", true},
        {"member granted in a clinic", {typed("US", "provider", "A"), typed("US", "plan", "P")}, "itself", true},
        {"no profile", {}, "itself", false},
        {"clinic staff", {typed("SP", "provider", "A")}, "org A", false},
        {"clinic staff trainee", {typed("SPT", "provider", "A")}, "org A", false},
        {"visit reporter of a clinic", {typed("VIRPT", "provider", "A")}, "org A", false},
        {"plan staff", {typed("SP", "plan", "P")}, "everyone", false},
        {"plan administrator", {typed("PLANAD", "plan", "P")}, "everyone", false},
        {"system administrator", {typed("AD", "qarna", "Q")}, "everyone", false},
        {"scheduler alone: no profile decides", {typed("SCHDAD", "provider", "A")}, "itself", false},
        {"member who is also clinic staff", {typed("US", "", ""), typed("SP", "provider", "A")}, "org A", false},
        {"first deciding profile counts", {typed("SP", "provider", "A"), typed("AD", "qarna", "Q")}, "org A", false},
        {"staff in an organisation of no known type", {typed("SP", "clinic", "A")}, "itself", false},
        {"clinic without a UUID", {typed("SP", "provider", "")}, "itself", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        viewmodel::User u = signedIn(r.profiles);
        EXPECT_EQ(MembersOnly(u), r.membersOnly);
        const entity::UserReach reach = ReachOf(u);
        EXPECT_EQ(scopeText(reach), r.want);
        EXPECT_EQ(reach.UserUUID, u.ID);  // itself in every scope
    }
}

}  // namespace
}  // namespace authorization
