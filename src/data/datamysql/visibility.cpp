#include "data/datamysql/visibility.h"

#include <optional>

#include "domain/entity/entity.h"

namespace datamysql {
namespace {

enum class Action { NoFilter, ByType, Next, VirptOrg };

Action keyAction(Visibility v, const std::string& key) {
    if (key == "AD" || key == "TOVAD" || key == "PLANAD" || key == "QARNIAD") {
        return v == Visibility::Organization ? Action::ByType : Action::NoFilter;
    }
    if (key == "SP" || key == "SPT") return Action::ByType;
    if (key == "VIRPT") {
        switch (v) {
            case Visibility::Provider: return Action::NoFilter;
            case Visibility::Organization: return Action::VirptOrg;
            default: return Action::ByType;
        }
    }
    return Action::Next;
}

ProfileFilter variantFilter(Visibility v, const std::string& uuid) {
    switch (v) {
        case Visibility::Provider: return ProviderFilter(uuid);
        case Visibility::Ride: return RideFilter(uuid);
        default: return VisitFilter(uuid);
    }
}

errors::Res<ProfileFilter> invalid() { return {{}, errors::New("Invalid Query")}; }

}  // namespace

ProfileFilter ProviderFilter(const std::string& uuid) {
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
    return {std::string("INNER JOIN tab_provider e ON e.provider_id = a.organization_reference_id AND "
                        "b.organization_type_key = ") +
                literal + " LEFT JOIN tab_organization f ON f.organization_id = a.organization_parent_id",
            "AND (a.organization_uuid = ? OR f.organization_uuid = ?)", {uuid, uuid}};
}

errors::Res<ProfileFilter> ProfileQuery(Visibility v, const std::vector<ProfileRef>& profiles) {
    if (profiles.empty()) return {{}, errors::New("User has no profile to search")};
    std::optional<ProfileFilter> remembered;  // organisation variant: the last "plan" profile's filter
    auto rememberedOrNone = [&]() -> errors::Res<ProfileFilter> {
        return {remembered ? *remembered : ProfileFilter{}, nullptr};
    };
    for (const ProfileRef& p : profiles) {
        const std::string& type = p.OrganizationTypeKey;
        switch (keyAction(v, p.Key)) {
            case Action::NoFilter: return {ProfileFilter{}, nullptr};
            case Action::Next: continue;
            case Action::VirptOrg:
                if (type == "provider") return rememberedOrNone();
                continue;
            case Action::ByType: break;
        }
        if (v != Visibility::Organization) {
            if (type == "plan" || type == "qarna" || type == "qarni" || type == "techsupport") {
                return {ProfileFilter{}, nullptr};
            }
            if (type == "provider") return {variantFilter(v, p.OrganizationUUID), nullptr};
            continue;
        }
        if (type == "provider") return {OrganizationFilter("provider", p.OrganizationUUID), nullptr};
        if (type == "plan") {
            remembered = OrganizationFilter("plan", p.OrganizationUUID);
            continue;
        }
        if (type == "qarna" || type == "qarni" || type == "techsupport") return rememberedOrNone();
    }
    if (v == Visibility::Organization && remembered) return {*remembered, nullptr};
    return invalid();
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
