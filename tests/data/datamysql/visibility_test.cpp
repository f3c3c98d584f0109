/*
 * Checks how a user's profiles are turned into the SQL fragment that limits what the user may see.
 * ProfileQuery walks the profiles for one variant, outcome() shortens its result to a few words
 * and compares the filter with the builders on the way, and a table of cases holds the expected
 * words. A second test pins the text and bound values of what the builders give, on which the
 * comparisons of the first test rest. The last test pins the kind of error a walk without profiles
 * returns. The tests work on values in memory and open no database connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/datamysql/visibility.h"
#include "domain/entity/entity.h"

namespace datamysql {
namespace {

// What a walk decided, in short: "all", "org P1" (the variant's filter on P1), "provider P1" and
// "plan P1" (organisation variant), or the error's text.
std::string outcome(Visibility v, const errors::Res<ProfileFilter>& r) {
    // The error comes first, so the filter of a failed walk is not looked at.
    if (r.err) return r.err->Text();
    // An empty filter is a success that limits nothing. It has to be told apart before Values is
    // indexed, since at(0) on an empty list throws.
    if (r.value.Empty()) return "all";
    const std::string uuid = r.value.Values.at(0).Text();
    // A condition has two placeholders for the same organisation, so the uuid is expected twice.
    // This is EXPECT and not ASSERT because a fatal assertion cannot stand in a function that
    // returns a value.
    EXPECT_EQ(r.value.Values, (Params{uuid, uuid}));
    // Outside the organisation variant there is one builder per variant. Comparing whole filters
    // proves that join and condition belong to the variant asked for, so the returned words need
    // to name just the uuid.
    if (v != Visibility::Organization) {
        EXPECT_EQ(r.value, v == Visibility::Provider ? ProviderFilter(uuid)
                           : v == Visibility::Ride   ? RideFilter(uuid)
                                                     : VisitFilter(uuid));
        return "org " + uuid;
    }
    // Plan and provider filters carry the same values and differ in the type key inside the join,
    // so whole filters are compared. What is not the plan filter must equal the provider filter;
    // if it does not, the expectation fails but "provider ..." is still returned.
    if (r.value == OrganizationFilter("plan", uuid)) return "plan " + uuid;
    EXPECT_EQ(r.value, OrganizationFilter("provider", uuid));
    return "provider " + uuid;
}

// Copies the three fields a ProfileRef carries into entity profiles and keeps their order, on
// which the result of the walk depends.
entity::User user(const std::vector<ProfileRef>& profiles) {
    entity::User u;
    for (const auto& p : profiles) {
        entity::Profile e;
        e.Key = p.Key;
        e.Organization.Type.Key = p.OrganizationTypeKey;
        e.Organization.UUID = p.OrganizationUUID;
        e.Active = false;  // flags never decide
        u.Profiles.push_back(e);
    }
    return u;
}

// The same profiles can decide differently per variant, so each case runs through all four. A
// VIRPT profile in provider V1, for example, expects no limit for Provider and Organization but
// the filter on V1 for Ride and Visit.
TEST(Visibility, FirstDecidingProfileGivesTheFilter) {
    struct Case {
        const char* name;
        std::vector<ProfileRef> profiles;
        const char* provider;
        const char* ride;
        const char* visit;
        const char* organization;
    };
    // The first error is for a user without profiles, the second for a user whose profiles give
    // the variant no decision.
    const char* none = "User has no profile to search";
    const char* invalid = "Invalid Query";
    // In the organisation variant a plan does not end the walk: SP in plan P1 followed by SP in
    // plan P2 expects P2, and followed by SPT in provider P3 expects the provider. A provider does
    // end it: SP in provider V1 followed by AD in plan P stays with V1.
    const std::vector<Case> cases = {
        {"no profiles", {}, none, none, none, none},
        {"member only", {{"US", "plan", "P1"}}, invalid, invalid, invalid, invalid},
        {"scheduler only", {{"SCHDAD", "provider", "P1"}}, invalid, invalid, invalid, invalid},
        {"admin in a plan", {{"AD", "plan", "P1"}}, "all", "all", "all", "plan P1"},
        {"admin in a qarni", {{"AD", "qarni", "Q1"}}, "all", "all", "all", "all"},
        {"admin in an unknown type", {{"AD", "other", "X"}}, "all", "all", "all", invalid},
        {"tovad planad qarniad in provider",
         {{"TOVAD", "provider", "V1"}, {"PLANAD", "plan", "P1"}, {"QARNIAD", "qarna", "Q"}},
         "all", "all", "all", "provider V1"},
        {"US then SP in provider", {{"US", "plan", "P1"}, {"SP", "provider", "V1"}}, "org V1", "org V1", "org V1",
         "provider V1"},
        {"SPT in provider", {{"SPT", "provider", "V2"}}, "org V2", "org V2", "org V2", "provider V2"},
        {"SP in unnamed type then AD in provider", {{"SP", "hospital", "H"}, {"AD", "provider", "V1"}}, "all", "all",
         "all", "provider V1"},
        {"SP in techsupport", {{"SP", "techsupport", "T"}}, "all", "all", "all", "all"},
        {"SP in qarna", {{"SP", "qarna", "Q"}}, "all", "all", "all", "all"},
        {"VIRPT in provider", {{"VIRPT", "provider", "V1"}}, "all", "org V1", "org V1", "all"},
        {"VIRPT in plan", {{"VIRPT", "plan", "P1"}}, "all", "all", "all", invalid},
        {"two plans", {{"SP", "plan", "P1"}, {"SP", "plan", "P2"}}, "all", "all", "all", "plan P2"},
        {"plan then AD in qarni", {{"SP", "plan", "P1"}, {"AD", "qarni", "Q"}}, "all", "all", "all", "plan P1"},
        {"plan then SPT in provider", {{"SP", "plan", "P1"}, {"SPT", "provider", "P3"}}, "all", "all", "all",
         "provider P3"},
        {"plan then VIRPT in provider", {{"SP", "plan", "P1"}, {"VIRPT", "provider", "V"}}, "all", "all", "all",
         "plan P1"},
        {"plan then VIRPT in plan then nothing", {{"SP", "plan", "P1"}, {"VIRPT", "plan", "P2"}, {"US", "plan", "P3"}},
         "all", "all", "all", "plan P1"},
        {"only SP in unnamed types", {{"SP", "hospital", "H"}, {"SPT", "", "E"}}, invalid, invalid, invalid, invalid},
        {"keys and types are case-sensitive", {{"sp", "provider", "V"}, {"SP", "Provider", "V"}}, invalid, invalid,
         invalid, invalid},
        {"later profiles are not looked at", {{"SP", "provider", "V1"}, {"AD", "plan", "P"}}, "org V1", "org V1",
         "org V1", "provider V1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const entity::User u = user(c.profiles);
        // The variant is passed twice, to ProfileQuery to choose the fragment and to outcome() to
        // choose the builder it is compared with. The two must agree.
        EXPECT_EQ(outcome(Visibility::Provider, ProfileQuery(Visibility::Provider, u)), c.provider);
        EXPECT_EQ(outcome(Visibility::Ride, ProfileQuery(Visibility::Ride, u)), c.ride);
        EXPECT_EQ(outcome(Visibility::Visit, ProfileQuery(Visibility::Visit, u)), c.visit);
        EXPECT_EQ(outcome(Visibility::Organization, ProfileQuery(Visibility::Organization, u)), c.organization);
    }
}

// The fragments use aliases they do not define, such as a and b, so the statement around them has
// to supply these. Renaming an alias there means changing the fragment and this test too.
TEST(Visibility, FragmentsBindTheOrganisationTwice) {
    struct Case {
        ProfileFilter filter;
        const char* join;
        const char* condition;
    };
    const std::string v = "0d9b2f3e-1111-4222-8333-444455556666";
    const Case cases[] = {
        {ProviderFilter(v), "INNER JOIN viw_organization_provider c ON a.provider_id = c.provider_id",
         "AND (c.organization_uuid = ? OR c.parent_organization_uuid = ?)"},
        {RideFilter(v), "INNER JOIN viw_visit_provider z ON a.ride_id = z.ride_id",
         "AND (z.organization_uuid = ? OR z.parent_organization_uuid = ?)"},
        {VisitFilter(v), "INNER JOIN viw_visit_provider o ON o.visit_id = a.visit_id",
         "AND (o.organization_uuid = ? OR o.parent_organization_uuid = ?)"},
        {OrganizationFilter("provider", v),
         "INNER JOIN tab_provider e ON e.provider_id = a.organization_reference_id AND b.organization_type_key = "
         "'provider' LEFT JOIN tab_organization f ON f.organization_id = a.organization_parent_id",
         "AND (a.organization_uuid = ? OR f.organization_uuid = ?)"},
        {OrganizationFilter("plan", v),
         "INNER JOIN tab_provider e ON e.provider_id = a.organization_reference_id AND b.organization_type_key = "
         "'plan' LEFT JOIN tab_organization f ON f.organization_id = a.organization_parent_id",
         "AND (a.organization_uuid = ? OR f.organization_uuid = ?)"},
    };
    for (const Case& c : cases) {
        // Join and condition are separate fields because they go to different places of a
        // statement. The condition starts with AND, so it has to follow another condition.
        EXPECT_EQ(c.filter.Join, c.join);
        EXPECT_EQ(c.filter.Condition, c.condition);
        EXPECT_EQ(c.filter.Values, (Params{v, v}));
    }
    // A value never reaches the statement text.
    const std::string hostile = "x' OR '1'='1";
    // Calls ProfileQuery with profile refs directly, without an entity::User in between.
    auto r = ProfileQuery(Visibility::Ride, std::vector<ProfileRef>{{"SP", "provider", hostile}});
    ASSERT_EQ(r.err, nullptr);
    EXPECT_EQ(r.value.Join.find(hostile), std::string::npos);
    EXPECT_EQ(r.value.Condition.find(hostile), std::string::npos);
    // The text is bound as it came, quotes included, once per placeholder.
    EXPECT_EQ(r.value.Values, (Params{hostile, hostile}));
}

TEST(Visibility, ErrorsAreFreshPlainErrors) {
    auto a = ProfileQuery(Visibility::Visit, std::vector<ProfileRef>{});
    auto b = ProfileQuery(Visibility::Visit, std::vector<ProfileRef>{});
    ASSERT_NE(a.err, nullptr);
    // Both errors come from the same empty list, so the inequality is about the error objects and
    // not about what they say. A caller cannot recognise this error by comparing it with a shared
    // value.
    EXPECT_NE(a.err, b.err);
    EXPECT_EQ(errors::As<errors::WrappedError>(a.err), nullptr);
    EXPECT_EQ(a.err->TypeName(), "errors.errorString");
}

}  // namespace
}  // namespace datamysql
