/*
 * Carries a ready call from the ride it names to a dispatched and stored return ride. FindNextRide
 * picks the return ride, ReadyDispatchRequest builds the request for it, RequestReady claims,
 * dispatches and stores, and AnswerUnrequested turns a failed outcome into a response. Nothing is
 * kept in memory between calls: the status in storage is what holds racing calls apart.
 */
#include "server/routeutils/rideready.h"

#include "domain/domain.h"
#include "infra/diag/diag.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"

namespace routeutils {

errors::Res<NextRide> FindNextRide(const applicationservice::rideService& rides, const viewmodel::Ride& named,
                                   const viewmodel::User& actingUser) {
    NextRide next;
    // The named ride is its own return ride here, so no lookup is needed. Its status is not
    // tested, since Requestable does that for the caller.
    if (named.TripType.Key == "from_visit_call") {
        next.found = true;
        next.ride = named;
        return {std::move(next), nullptr};
    }
    if (named.Visit.TripType.Key != "roundtrip_call" || named.TripType.Key != "to_visit") {
        return {std::move(next), nullptr};
    }
    auto found = rides.GetByVisitUUIDAndTripType(named.Visit.UUID, "from_visit_call", actingUser);
    if (found.err) {
        if (domain::IsNoRows(found.err)) return {std::move(next), nullptr};
        return {std::move(next), found.err};
    }
    // The lookup can also report a missing ride as an empty one without an error, which counts the
    // same as "no rows".
    if (found.value.UUID.empty()) return {std::move(next), nullptr};
    if (found.value.User.ID != named.User.ID) return {std::move(next), nullptr};
    next.found = true;
    next.ride = std::move(found.value);
    return {std::move(next), nullptr};
}

viewmodel::RideRequest ReadyDispatchRequest(const viewmodel::RideRequest& details, const viewmodel::Ride& named,
                                            const viewmodel::Ride& next) {
    viewmodel::RideRequest req = details;
    req.RideID.clear();
    // A will-call ride has no dispatch yet: its record is the service's error answer, which must
    // not travel with the new request.
    req.Error.clear();
    req.ErrorDescription.clear();
    req.Origin = named.Route.Destination;
    req.Destination = named.Route.Origin;
    req.Passenger.FirstName = NameWords(next.User.Name).front();
    req.Passenger.LastName = " ";
    req.Passenger.PhoneNumber = next.User.PhoneNumber.value_or("");
    req.RideType = "lyft";
    return req;
}

// Changes only the two objects in memory, so it has to run before UpdateNewRide for the times to
// be stored.
void StampReadyTime(viewmodel::RideRequest& reply, viewmodel::Ride& next, const instant::Time& now) {
    reply.PickupTime = now;
    reply.ReturnTime = now;
    next.PickupTime = now;
}

ReadyResult RequestReady(const applicationservice::rideService& rides, tncservice::lyftService& account,
                         const viewmodel::RideRequest& request, const viewmodel::Ride& next,
                         const viewmodel::User& actingUser, const std::optional<instant::Time>& readyAt) {
    using Outcome = ReadyResult::Outcome;
    ReadyResult out;
    // The result has two parts: an error means that the write failed, while false without an error
    // means that the ride was no longer waiting.
    auto claimed = rides.UpdateStatusFrom(next.UUID, kWaitingStatus, kClaimedStatus);
    if (claimed.err) {
        out.outcome = Outcome::ClaimFailed;
        out.err = claimed.err;
        return out;
    }
    if (!claimed.value) return out;  // Taken

    // The way back is conditional too, so a status that something else has set meanwhile is not
    // overwritten. A failure here is only printed, and the caller still gets the error of the step
    // that failed first.
    auto giveBack = [&] {
        auto back = rides.UpdateStatusFrom(next.UUID, kClaimedStatus, kWaitingStatus);
        if (back.err) diag::Println("Error to give back the return ride:", next.UUID, back.err);
    };
    auto reply = account.RequestRide(request);
    if (reply.err) {
        giveBack();
        out.outcome = Outcome::DispatchFailed;
        out.err = reply.err;
        return out;
    }
    // The reply is moved into the result before storing, so a StoreFailed result still names its
    // dispatch.
    out.reply = std::move(reply.value);
    // next is const, so the pickup time is stamped on a copy, and the caller's ride stays as it
    // was.
    viewmodel::Ride willCall = next;
    if (readyAt) StampReadyTime(out.reply, willCall, *readyAt);
    auto updated = rides.UpdateNewRide(willCall, out.reply, actingUser);
    if (updated.err) {
        // The cancellation goes first, while the claim still holds. In the other order another
        // ready call could claim the ride and order a second car before this one is cancelled.
        CancelUnstoredDispatch(account, out.reply);
        giveBack();
        out.outcome = Outcome::StoreFailed;
        out.err = updated.err;
        return out;
    }
    out.outcome = Outcome::Requested;
    out.ride = std::move(updated.value);
    return out;
}

void CancelUnstoredDispatch(tncservice::lyftService& account, const viewmodel::RideRequest& dispatch) {
    // The cancel request carries nothing but the ride id, and the rest of the dispatch record is
    // left out.
    viewmodel::RideRequest cancel;
    cancel.RideID = dispatch.RideID;
    if (auto err = account.CancelRide(cancel)) {
        diag::Println("Error to cancel the dispatch of a ride that could not be stored:", dispatch.RideID, err);
        return;
    }
    diag::Println("Dispatch cancelled, its ride could not be stored:", dispatch.RideID);
}

// Taken is answered apart from the failures because it carries no error, and HandleAPIError would
// turn a null error into 503 instead of 404. Requested leaves the switch and gives nullopt, which
// tells the route to go on with its own answer.
std::optional<errors::Err> AnswerUnrequested(web::Context& c, const ReadyResult& ready) {
    using Outcome = ReadyResult::Outcome;
    switch (ready.outcome) {
        case Outcome::Taken:
            // Another call requested it meanwhile.
            diag::Println("Error on get next ride ");
            return ResponseAPINotFoundError(c);
        case Outcome::ClaimFailed:
        case Outcome::StoreFailed:
            diag::Println("Error: ", ready.err);
            return HandleAPIError(c, ready.err);
        case Outcome::DispatchFailed:
            return HandleAPIError(c, ready.err);
        case Outcome::Requested:
            break;
    }
    return std::nullopt;
}

}  // namespace routeutils
