// Validation of the ride, visit, member, self-registration and portal-user bodies.
//
// Each validator runs every check and returns one entry per failing check, in a fixed order, so
// that a client can show all problems at once; an empty list means valid. The validators read no
// stored data. The time limits are judged against `now`, whose own offset is taken as the local
// zone of "today" (the default is the current time in the process's local zone).
#pragma once

#include <string_view>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace validation {

using Errors = std::vector<errors::ValidationError>;

Errors ValidateRide(const viewmodel::RideRequest& requestRide, const viewmodel::User& user,
                    const instant::Time& now = instant::Time::Now());
Errors ValidateVisitRide(const viewmodel::RideRequest& requestRide, const viewmodel::User& user,
                         const instant::Time& now = instant::Time::Now());
// user is not used.
Errors ValidateVisit(const viewmodel::Visit& visit, const viewmodel::User& user,
                     const instant::Time& now = instant::Time::Now());
Errors ValidateEligibility(const viewmodel::User& user, const instant::Time& now = instant::Time::Now());
Errors ValidateSelfregistration(const viewmodel::User& user);
Errors ValidatePassword(const viewmodel::User& user);

// Character tests; only ASCII letters and digits count, so bytes outside ASCII (and invalid
// UTF-8) are neither.
bool isAlphabetic(std::string_view s);     // the empty text passes
bool isNumeric(std::string_view s);        // the empty text passes
bool isEmailValid(std::string_view s);
bool isMemberNumberValid(std::string_view s);
bool isMixedIDValid(std::string_view s);
bool isUUIDv4(std::string_view s);
bool characterIsUpperCase(char c);
bool characterIsLowerCase(char c);
bool characterIsNumber(char c);

}  // namespace validation
