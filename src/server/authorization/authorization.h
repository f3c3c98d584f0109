// Access rules: may the signed-in user create or change an organisation, its addresses and
// contacts, or create a portal user?
//
// The rules are pure functions over the records they are given and never fail; a missing profile
// or organisation list answers no. They trust those records: the signed-in user comes from the
// verified access token, and the organisations and users they judge must be stored data loaded by
// the caller, not the request body (see docs/ARCHITECTURE.md).
#pragma once

#include <array>
#include <string_view>

#include "application/viewmodel/viewmodel.h"
#include "infra/errors/errors.h"

namespace authorization {

// Profile keys from the most to the least privileged. Any other key ("VIRPT") is outside it.
inline constexpr std::array<std::string_view, 8> privilegeOrder = {
    "AD", "TOVAD", "QARNIAD", "PLANAD", "SCHDAD", "SPT", "SP", "US"};

// The organisation rule.
bool CanCreateOrganization(const viewmodel::User& currentUser, const viewmodel::Organization& organization);
bool CanUpdateOrganization(const viewmodel::User& currentUser, const viewmodel::Organization& organization);
bool CanCreateAddress(const viewmodel::User& currentUser, const viewmodel::Organization& organization);
bool CanCreateContact(const viewmodel::User& currentUser, const viewmodel::Organization& organization);

// The user rule.
bool CanCreateUser(const viewmodel::User& currentUser, const viewmodel::User& updatingUser);

// Walks privilegeOrder from the top: who's key first gives true, towardsWhom's key first false.
bool morePrivileged(const viewmodel::Profile& who, const viewmodel::Profile& towardsWhom);
bool equallyOrMorePrivileged(const viewmodel::Profile& who, const viewmodel::Profile& towardsWhom);
// "SP", "US" or "SPT".
bool lessPrivilegedThanAdmin(const viewmodel::Profile& profile);
// Same UUID, compared as exact text.
bool isSameOrganization(const viewmodel::Organization& a, const viewmodel::Organization& b);
// child is one of parent's direct children ("childs").
bool isAChildOrganization(const viewmodel::Organization& parent, const viewmodel::Organization& child);

// The user's first profile.
errors::Res<const viewmodel::Profile*> grabProfileFromUser(const viewmodel::User& user);
// The organisation of the user's first profile.
errors::Res<const viewmodel::Organization*> grabOrgFromUser(const viewmodel::User& user);
// The first entry of the user's own organisation list.
errors::Res<const viewmodel::Organization*> grabOrgFromUserDirectly(const viewmodel::User& user);

}  // namespace authorization
