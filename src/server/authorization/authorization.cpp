/*
 * Answers access questions from the profiles and organisations in the records given, without
 * loading anything. The yes-or-no rules for creating and changing take the user's first profile as
 * the one that counts, and a failed lookup becomes a no. ReachOf instead passes on all profiles
 * and lets the domain's visibility decision pick the scope. Organisations are compared by UUID and
 * by one level of children.
 */
#include "server/authorization/authorization.h"

#include <vector>

#include "domain/visibility.h"

namespace authorization {
namespace {

// The organisation, address and contact checks all end here, so a change alters each of them.
// Three roles pass for any organisation; SCHDAD and PLANAD pass only for their first profile's
// organisation and its direct children. Any other key, or no profile, is refused.
bool organizationRule(const viewmodel::User& currentUser, const viewmodel::Organization& organization) {
    auto profile = grabProfileFromUser(currentUser);
    if (profile.err) return false;
    const std::string& role = profile.value->Key;
    if (role == "QARNIAD" || role == "TOVAD" || role == "AD") return true;
    if (role == "SCHDAD" || role == "PLANAD") {
        const viewmodel::Organization& home = profile.value->Organization;
        return isSameOrganization(home, organization) || isAChildOrganization(home, organization);
    }
    return false;
}

}  // namespace

bool CanCreateOrganization(const viewmodel::User& currentUser, const viewmodel::Organization& organization) {
    return organizationRule(currentUser, organization);
}

bool CanUpdateOrganization(const viewmodel::User& currentUser, const viewmodel::Organization& organization) {
    return organizationRule(currentUser, organization);
}

bool CanCreateAddress(const viewmodel::User& currentUser, const viewmodel::Organization& organization) {
    return organizationRule(currentUser, organization);
}

bool CanCreateContact(const viewmodel::User& currentUser, const viewmodel::Organization& organization) {
    return organizationRule(currentUser, organization);
}

bool CanCreateUser(const viewmodel::User& currentUser, const viewmodel::User& updatingUser) {
    auto currentProfile = grabProfileFromUser(currentUser);
    auto currentHome = grabOrgFromUser(currentUser);
    auto targetProfile = grabProfileFromUser(updatingUser);
    // The target's organisation comes from its own list, not from its profile as for the current
    // user; the two sources can differ.
    auto targetHome = grabOrgFromUserDirectly(updatingUser);
    if (currentProfile.err || currentHome.err || targetProfile.err || targetHome.err) return false;

    const viewmodel::Profile& current = *currentProfile.value;
    const viewmodel::Profile& target = *targetProfile.value;
    const viewmodel::Organization& home = *currentHome.value;
    const viewmodel::Organization& targetOrg = *targetHome.value;

    // True when the target organisation is the user's own or directly below it. lower is the
    // reverse, the target directly above, and needs targetOrg's ChildOrgs to be filled.
    bool higherOrEqual = isSameOrganization(home, targetOrg) || isAChildOrganization(home, targetOrg);
    bool lower = isAChildOrganization(targetOrg, home);

    const std::string& role = current.Key;
    // Here SCHDAD may give its own key, a key after it in privilegeOrder, or one outside the list;
    // towards the parent organisation only SP, US or SPT.
    if (role == "SCHDAD" && higherOrEqual && equallyOrMorePrivileged(current, target)) return true;
    if (role == "SCHDAD" && lower && lessPrivilegedThanAdmin(target)) return true;
    if (role == "QARNIAD" && lessPrivilegedThanAdmin(target)) return true;
    if (role == "TOVAD" && lessPrivilegedThanAdmin(target)) return true;
    if (role == "PLANAD" && lessPrivilegedThanAdmin(target) && isSameOrganization(home, targetOrg)) return true;
    if (role == "AD") return true;
    return false;
}

bool MembersOnly(const viewmodel::User& user) {
    // Without this the loop would find no other key and call a user with no profile a member.
    if (user.Profiles.empty()) return false;
    for (const auto& p : user.Profiles) {
        if (p.Key != entity::kProfileUS) return false;
    }
    return true;
}

entity::UserReach ReachOf(const viewmodel::User& currentUser) {
    entity::UserReach reach;
    reach.UserUUID = currentUser.ID;
    if (MembersOnly(currentUser)) return reach;
    std::vector<domain::ProfileRef> refs;
    refs.reserve(currentUser.Profiles.size());
    for (const auto& p : currentUser.Profiles) refs.push_back({p.Key, p.Organization.Type.Key, p.Organization.UUID});
    auto scope = domain::DecideVisibility(domain::Visibility::Visit, refs);
    if (scope.err) return reach;  // no profile decides: the user itself
    if (scope.value.all) {
        reach.scope = entity::UserReach::Scope::Everyone;
    } else if (!scope.value.organizationUUID.empty()) {
        reach.scope = entity::UserReach::Scope::Organization;
        reach.OrganizationUUID = scope.value.organizationUUID;
    }
    return reach;
}

bool morePrivileged(const viewmodel::Profile& who, const viewmodel::Profile& towardsWhom) {
    for (std::string_view key : privilegeOrder) {
        // who is tested first, so two equal keys on the list give true. TOVAD towards SP stops at
        // TOVAD with true; SP towards TOVAD stops there with false.
        if (key == who.Key) return true;
        if (key == towardsWhom.Key) return false;
    }
    return false;
}

bool equallyOrMorePrivileged(const viewmodel::Profile& who, const viewmodel::Profile& towardsWhom) {
    return who.Key == towardsWhom.Key || morePrivileged(who, towardsWhom);
}

bool lessPrivilegedThanAdmin(const viewmodel::Profile& profile) {
    return profile.Key == "SP" || profile.Key == "US" || profile.Key == "SPT";
}

// An organisation without a UUID is none that can be named: it matches no other, itself included.
bool isSameOrganization(const viewmodel::Organization& a, const viewmodel::Organization& b) {
    return !a.UUID.empty() && a.UUID == b.UUID;
}

bool isAChildOrganization(const viewmodel::Organization& parent, const viewmodel::Organization& child) {
    // An entry without a UUID would otherwise match a child without one.
    if (child.UUID.empty()) return false;
    for (const auto& c : parent.ChildOrgs) {
        if (c.UUID == child.UUID) return true;
    }
    return false;
}

errors::Res<const viewmodel::Profile*> grabProfileFromUser(const viewmodel::User& user) {
    if (user.Profiles.empty()) return {nullptr, errors::New("user has no profile")};
    // Points into user, which must outlive the result; the two functions below do the same.
    return {&user.Profiles.front(), nullptr};
}

errors::Res<const viewmodel::Organization*> grabOrgFromUser(const viewmodel::User& user) {
    auto profile = grabProfileFromUser(user);
    if (profile.err) return {nullptr, profile.err};
    return {&profile.value->Organization, nullptr};
}

errors::Res<const viewmodel::Organization*> grabOrgFromUserDirectly(const viewmodel::User& user) {
    if (user.Organizations.empty()) return {nullptr, errors::New("user has no organization")};
    return {&user.Organizations.front(), nullptr};
}

}  // namespace authorization
