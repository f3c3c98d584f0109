/*
 * Builds the SQL fragments that narrow a read to one organisation's rows. ProfileQuery reduces the
 * user's profiles to a scope through the domain rule, then picks the fragment for the kind of row
 * being read. Each fragment names the table aliases of the statement it is spliced into, so the
 * two have to agree.
 */
#include "data/datamysql/visibility.h"

#include "domain/entity/entity.h"

namespace datamysql {
namespace {

// Organization never gets here, since ProfileQuery handles it first; the default therefore serves
// visits.
ProfileFilter variantFilter(Visibility v, const std::string& uuid) {
    switch (v) {
        case Visibility::Provider: return ProviderFilter(uuid);
        case Visibility::Ride: return RideFilter(uuid);
        default: return VisitFilter(uuid);
    }
}

}  // namespace

ProfileFilter ProviderFilter(const std::string& uuid) {
    // The UUID is bound twice, once for the organisation itself and once for its parent, so a
    // parent organisation also sees its children's rows.
    return {"INNER JOIN viw_organization_provider c ON a.provider_id = c.provider_id",
            "AND (c.organization_uuid = ? OR c.parent_organization_uuid = ?)", {uuid, uuid}};
}

ProfileFilter RideFilter(const std::string& uuid) {
    return {"INNER JOIN viw_visit_provider z ON a.ride_id = z.ride_id",
            "AND (z.organization_uuid = ? OR z.parent_organization_uuid = ?)", {uuid, uuid}};
}

ProfileFilter VisitFilter(const std::string& uuid) {
    return {"INNER JOIN viw_visit_provider o ON o.visit_id = a.visit_id",
            "AND (o.organization_uuid = ? OR o.parent_organization_uuid = ?)", {uuid, uuid}};
}

ProfileFilter OrganizationFilter(const std::string& kind, const std::string& uuid) {
    // kind is one of two fixed literals chosen by the caller, never outside input.
    const char* literal = kind == "plan" ? "'plan'" : "'provider'";
    // The caller's statement must supply aliases a and b. The LEFT JOIN keeps organisations
    // without a parent, which can still match on their own UUID.
    return {std::string("INNER JOIN tab_provider e ON e.provider_id = a.organization_reference_id AND "
                        "b.organization_type_key = ") +
                literal + " LEFT JOIN tab_organization f ON f.organization_id = a.organization_parent_id",
            "AND (a.organization_uuid = ? OR f.organization_uuid = ?)", {uuid, uuid}};
}

errors::Res<ProfileFilter> ProfileQuery(Visibility v, const std::vector<ProfileRef>& profiles) {
    auto scope = domain::DecideVisibility(v, profiles);
    if (scope.err) return {{}, scope.err};
    // An unrestricted scope gives the empty filter, which adds no text and no values to the
    // statement.
    if (scope.value.all) return {ProfileFilter{}, nullptr};
    if (v == Visibility::Organization) {
        return {OrganizationFilter(scope.value.kind, scope.value.organizationUUID), nullptr};
    }
    return {variantFilter(v, scope.value.organizationUUID), nullptr};
}

errors::Res<ProfileFilter> ProfileQuery(Visibility v, const entity::User& user) {
    std::vector<ProfileRef> refs;
    refs.reserve(user.Profiles.size());
    for (const auto& p : user.Profiles) {
        refs.push_back({p.Key, p.Organization.Type.Key, p.Organization.UUID});
    }
    return ProfileQuery(v, refs);
}

}  // namespace datamysql
