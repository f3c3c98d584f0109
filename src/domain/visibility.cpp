/*
 * Walks a user's profiles in list order and turns the first one that settles the matter into a row
 * scope. A profile's key is first mapped to an action, which settles it at once, skips the profile
 * or leaves it to the organisation's type. For Organization a "plan" profile does not end the
 * walk: its scope is kept while later profiles are tried.
 */
#include "domain/visibility.h"

#include <optional>

namespace domain {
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

errors::Res<RowScope> every() {
    RowScope s;
    s.all = true;
    return {std::move(s), nullptr};
}

RowScope organization(const std::string& uuid, const char* kind = "") {
    RowScope s;
    s.organizationUUID = uuid;
    s.kind = kind;
    return s;
}

}  // namespace

errors::Res<RowScope> DecideVisibility(Visibility v, const std::vector<ProfileRef>& profiles) {
    if (profiles.empty()) return {{}, errors::New("User has no profile to search")};
    std::optional<RowScope> remembered;  // organisation variant: the last "plan" profile's filter
    // For Organization, "plan" followed by "techsupport" gives the plan's rows, while
    // "techsupport" followed by "plan" gives every row.
    auto rememberedOrEvery = [&]() -> errors::Res<RowScope> {
        if (remembered) return {*remembered, nullptr};
        return every();
    };
    for (const ProfileRef& p : profiles) {
        const std::string& type = p.OrganizationTypeKey;
        switch (keyAction(v, p.Key)) {
            // keyAction never answers this for Organization, so no remembered plan scope is passed
            // over.
            case Action::NoFilter: return every();
            case Action::Next: continue;
            case Action::VirptOrg:
                if (type == "provider") return rememberedOrEvery();
                continue;
            // Leaves the switch only; the organisation's type decides below.
            case Action::ByType: break;
        }
        if (v != Visibility::Organization) {
            if (type == "plan" || type == "qarna" || type == "qarni" || type == "techsupport") return every();
            if (type == "provider") return {organization(p.OrganizationUUID), nullptr};
            continue;
        }
        if (type == "provider") return {organization(p.OrganizationUUID, "provider"), nullptr};
        if (type == "plan") {
            // A later plan replaces this one, and a later "provider" decided by type wins over it.
            remembered = organization(p.OrganizationUUID, "plan");
            continue;
        }
        if (type == "qarna" || type == "qarni" || type == "techsupport") return rememberedOrEvery();
    }
    if (v == Visibility::Organization && remembered) return {*remembered, nullptr};
    return {{}, errors::New("Invalid Query")};
}

}  // namespace domain
