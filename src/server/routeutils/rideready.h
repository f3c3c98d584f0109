// The ready rules of a will-call return ride, shared by every route that requests one (the staff
// ready route, the member's ride link, the SMS command).
//
// A will-call return ride is requested only while its status is "willCall": once requested it
// carries a dispatch and a status of the ride-hailing service, and a second ready finds nothing to
// request. Will-call rides and the outbound rides of a "roundtrip_call" booking hold their places
// as the booking gave them (the member's pickup place first, the provider second), so the ready
// dispatch goes the other way: from the provider back to the pickup place.
//
// Of ready calls that race, exactly one requests the ride: each claims it first with one
// conditional write ("willCall" to "pending", only while it is "willCall"), and only the call that
// moved it dispatches. A dispatch that fails gives the claim back; a dispatch whose ride cannot be
// stored is cancelled again, so that no car runs that no stored ride names.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/applicationservice/rideservice.h"
#include "application/tncservice/tncservice.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "server/web/http.h"

namespace routeutils {

// The return ride of a ride that a ready call names.
struct NextRide {
    // The named ride has a return ride: it is one itself ("from_visit_call"), or it is the
    // outbound "to_visit" ride of a "roundtrip_call" visit that has a "from_visit_call" ride.
    bool found = false;
    // That return ride, as stored (empty when not found).
    viewmodel::Ride ride;
    // It may be requested now: found and still in status "willCall".
    bool Requestable() const { return found && ride.Status.Key == "willCall"; }
};

// Takes the ride named by the call (as loaded for actingUser) and returns its return ride; the
// visit's "from_visit_call" ride is looked up as actingUser sees it, and counts only when it is
// the same member's (a visit may hold another member's ride). No such ride is no error (found is
// false); any other error of the lookup is returned as it came, with found false.
errors::Res<NextRide> FindNextRide(const applicationservice::rideService& rides, const viewmodel::Ride& named,
                                   const viewmodel::User& actingUser);

// The dispatch request of a ready call. Takes the named ride's current dispatch record (details;
// an empty record when there is none), the named ride and its return ride (next). Returns details
// with "ride_id", "error" and "error_description" emptied (the record of a ride not dispatched yet
// is the service's error answer), "origin" = the named ride's route destination and "destination" = its
// route origin (whole places, so the car goes from the visit back to the pickup place), passenger
// first name = the first word of next's member name, last name " ", phone = next's member phone
// (empty when it has none), and "ride_type" "lyft". Every other field stays as details gave it.
viewmodel::RideRequest ReadyDispatchRequest(const viewmodel::RideRequest& details, const viewmodel::Ride& named,
                                            const viewmodel::Ride& next);

// After the ready dispatch: the one instant now becomes the reply's "pickup_time" and
// "return_time" and the return ride's "pickup_time".
void StampReadyTime(viewmodel::RideRequest& reply, viewmodel::Ride& next, const instant::Time& now);

// The states of a will-call ride around its claim.
inline constexpr const char* kWaitingStatus = "willCall";
inline constexpr const char* kClaimedStatus = "pending";

// What became of a ready call's request.
struct ReadyResult {
    enum class Outcome {
        Requested,       // dispatched and stored: reply and ride are set
        Taken,           // another call holds the claim, or the ride waits no longer: nothing dispatched
        ClaimFailed,     // the claim could not be written: nothing dispatched
        DispatchFailed,  // the service refused or could not be reached: the claim is given back
        StoreFailed,     // the dispatch could not be stored: it is cancelled and the claim given back
    };
    Outcome outcome = Outcome::Taken;
    viewmodel::RideRequest reply;  // the dispatch record (Requested, StoreFailed)
    viewmodel::Ride ride;          // the updated return ride (Requested)
    errors::Err err;               // the failed step's error
};

// Requests next, the will-call return ride found by FindNextRide: claims it, dispatches request
// on account, stamps readyAt when given (StampReadyTime) and stores the dispatch with
// UpdateNewRide as actingUser. Failures are not printed, but for the cancellation of a dispatch
// that could not be stored (see CancelUnstoredDispatch).
ReadyResult RequestReady(const applicationservice::rideService& rides, tncservice::lyftService& account,
                         const viewmodel::RideRequest& request, const viewmodel::Ride& next,
                         const viewmodel::User& actingUser, const std::optional<instant::Time>& readyAt);

// The answer of a route's ready that did not request the ride (404 when another call took it or
// it waits no longer, the error's own otherwise); nullopt when it was requested.
std::optional<errors::Err> AnswerUnrequested(web::Context& c, const ReadyResult& ready);

// Cancels a dispatch, under the id its record names, on the account that made it, because its
// ride could not be stored; prints which dispatch was cancelled, or why the cancellation failed.
void CancelUnstoredDispatch(tncservice::lyftService& account, const viewmodel::RideRequest& dispatch);

}  // namespace routeutils
