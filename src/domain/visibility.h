// Row visibility by the signed-in user's profiles: which rows of providers, rides, visits and
// organisations a user sees. This is the rule's decision only; the persistence layer turns it
// into the filters it splices into its statements (data/datamysql/visibility.h), and the access
// rules take the reach of people from it (server/authorization).
//
// The first profile that decides gives the answer: every row, or the rows tied to one
// organisation and to that organisation's direct children. Keys and type keys are compared as
// exact, case-sensitive text; no flag of a profile counts.
#pragma once

#include <string>
#include <vector>

#include "infra/errors/errors.h"

namespace domain {

enum class Visibility { Provider, Ride, Visit, Organization };

// What the rule reads of one profile.
struct ProfileRef {
    std::string Key;                  // the profile key
    std::string OrganizationTypeKey;  // the type key of the organisation it is held in
    std::string OrganizationUUID;
};

struct RowScope {
    bool all = false;  // every row: no filter
    // Otherwise the rows of this organisation and of its direct children.
    std::string organizationUUID;
    // The organisation variant's kind of filter, "provider" or "plan"; empty in the others.
    std::string kind;
};

// The decision for the profiles in list order. Errors: "User has no profile to search" and
// "Invalid Query" (no profile decides), plain errors made fresh on each call.
errors::Res<RowScope> DecideVisibility(Visibility variant, const std::vector<ProfileRef>& profiles);

}  // namespace domain
