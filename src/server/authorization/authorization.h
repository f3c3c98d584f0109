// Access rules: may the signed-in user create or change an organisation, its addresses and
// contacts, or create a portal user? Whose user records does it reach?
//
// The rules are pure functions over the records they are given and never fail; a missing profile
// or organisation list answers no. They trust those records: the signed-in user comes from the
// verified access token, and the organisations and users they judge must be stored data loaded by
// the caller, not the request body (see docs/ARCHITECTURE.md).
#pragma once

#include <array>
#include <string_view>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"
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

// The rule for reaching a person. A signed-in user reaches a user's record (read, list entry,
// details, addresses, contacts, member data, and writes of them) only when it is that user; or
// when it holds a profile that sees every row under the visit variant of the row visibility
// (domain/visibility.h); or when the user holds a grant in the organisation that decides its
// visibility or in a direct child of it, or has a visit or ride there. The user repository reads
// within the reach this gives; a record out of it is answered as not found.
//
// A user whose every profile is "US" (a member) reaches itself alone, and may use no route that is
// not about itself. A user without any profile reaches itself alone as well (no profile decides
// its visibility).
bool MembersOnly(const viewmodel::User& user);
entity::UserReach ReachOf(const viewmodel::User& currentUser);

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
