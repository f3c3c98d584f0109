// Row visibility by the signed-in user's profiles, as SQL.
//
// Reads of providers, rides, visits and organisations splice a filter into their statement: a
// join after their own FROM and JOIN clauses, a condition (beginning with "AND") after their
// WHERE clause, and the condition's two values bound after their own. Which profile decides, and
// on which organisation, is the domain's rule (domain/visibility.h); the user's organisation UUID
// is always a bound value.
#pragma once

#include <string>
#include <vector>

#include "data/datamysql/value.h"
#include "domain/visibility.h"
#include "infra/errors/errors.h"

namespace entity {
struct User;
}

namespace datamysql {

// An empty join and condition with no values means: no filter.
struct ProfileFilter {
    std::string Join;
    std::string Condition;
    Params Values;

    bool Empty() const { return Join.empty() && Condition.empty() && Values.empty(); }
    bool operator==(const ProfileFilter&) const = default;
};

using domain::ProfileRef;
using domain::Visibility;

// The filter for the user's profiles, in list order. Errors: "User has no profile to search" and
// "Invalid Query", plain errors made fresh on each call.
errors::Res<ProfileFilter> ProfileQuery(Visibility variant, const std::vector<ProfileRef>& profiles);
errors::Res<ProfileFilter> ProfileQuery(Visibility variant, const entity::User& user);

// The fragments, for the tests and for statements that need them directly.
ProfileFilter ProviderFilter(const std::string& organizationUUID);
ProfileFilter RideFilter(const std::string& organizationUUID);
ProfileFilter VisitFilter(const std::string& organizationUUID);
// kind is "provider" or "plan".
ProfileFilter OrganizationFilter(const std::string& kind, const std::string& organizationUUID);

}  // namespace datamysql
