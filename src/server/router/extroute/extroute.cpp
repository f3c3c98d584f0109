/*
 * Each handler starts by resolving the path's two UUIDs to one ride and then works on that record:
 * it reads live details, cancels, writes messages or dispatches the return ride. All but the
 * message handler also load the ride's creator, on whom the choice of ride-hailing account
 * depends. Errors are answered at the step where they occur, so later steps run only after
 * success. A ride that goes into an answer passes through StripForMember last, once the full
 * record has served the service calls.
 */
#include "server/router/extroute/extroute.h"

#include <map>
#include <vector>

#include "infra/diag/diag.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/tasks/tasks.h"
#include "server/routeutils/rideready.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"

namespace extroute {

namespace {

using routeutils::HandleAPIError;

// The ride of the path pair: the ride with that UUID whose member has that UUID.
errors::Res<viewmodel::Ride> linkedRide(const controller& ctl, web::Context& c) {
    return ctl.svc->Rides->GetByUUIDAndUserUUID(c.Param("ride_uuid"), c.Param("user_uuid"));
}

// Fills only RideID. The id comes from InternalID, which StripForMember clears, so the request has
// to be built before the ride is stripped.
viewmodel::RideRequest detailsRequest(const viewmodel::Ride& ride) {
    viewmodel::RideRequest req;
    req.RideID = ride.InternalID;
    return req;
}

// The member's ID stays, because StripForMember still compares it after this call to sort the
// visit's rides.
void stripMember(viewmodel::User& member) {
    member.Gender.reset();
    member.Email.reset();
    member.PhoneNumber.reset();
}

}  // namespace

// Works in place and cannot be undone: callers must be finished with InternalID, CreatedUser and
// the phone numbers, or pass a copy.
void StripForMember(viewmodel::Ride& ride) {
    ride.InternalID.clear();
    stripMember(ride.User);
    ride.Passenger.UserID.reset();
    ride.Passenger.Rating.reset();
    ride.Passenger.ImageURL.reset();
    ride.Passenger.FirstName.clear();
    ride.Passenger.LastName.clear();
    ride.Passenger.PhoneNumber.clear();
    ride.CreatedUser = viewmodel::User{};
    // The visit carries the same member and creator; a visit that another member's ride joined
    // shows neither that member nor that ride, whose pair of UUIDs would be a link to it.
    if (ride.Visit.User.ID != ride.User.ID) ride.Visit.User = viewmodel::User{};
    stripMember(ride.Visit.User);
    ride.Visit.CreatedUser = viewmodel::User{};
    // For a visit with rides of members A, A and B, seen from a ride of A, the two rides of A
    // remain.
    std::erase_if(ride.Visit.Rides, [&](const viewmodel::Ride& r) { return r.User.ID != ride.User.ID; });
    // The nested rides are full records with a visit of their own, so they need the same
    // treatment. The recursion ends where a visit lists no rides.
    for (auto& r : ride.Visit.Rides) StripForMember(r);
}

void ApplyLiveDetails(viewmodel::Ride& ride, const viewmodel::RideRequest& details, bool debug) {
    viewmodel::RideRoute& route = ride.Route;
    // The origin is the fallback position. Its name and address are cleared because they would no
    // longer fit once the record's coordinates replace it below.
    route.Location = route.Origin;
    route.Location.Name.clear();
    route.Location.Address.clear();
    // The placeholder arrival time of debug mode.
    const int64_t absent = debug ? 350 : 0;
    const std::string& status = ride.Status.Key;
    if (status == "arrived") {
        // The fallback applies only when the record has no ETA: a missing one becomes 350 in debug
        // mode, while a reported 0 stays 0.
        route.ETA = details.Destination.ETASeconds.value_or(absent);
    } else if (status == "accepted") {
        route.ETA = details.Origin.ETASeconds.value_or(absent);
    }
    // One zero coordinate is enough to keep the origin: latitude 41.8 with longitude 0 changes
    // nothing, and the bearing is then left alone too.
    if (details.Location.Latitude != 0 && details.Location.Longitude != 0) {
        route.Location.Latitude = details.Location.Latitude;
        route.Location.Longitude = details.Location.Longitude;
        route.Location.Bearing = details.Location.Bearing;
    }
}

errors::Err controller::handle(web::Context& c) const {
    auto ride = linkedRide(*this, c);
    if (ride.err) {
        diag::Println("Error: ", ride.err);
        return HandleAPIError(c, ride.err);
    }
    // Loaded for every status, so a failed creator lookup fails the request even when no live
    // details would be needed.
    auto creator = svc->Users->GetByUUID(ride.value.CreatedUser.ID, "");
    if (creator.err) {
        diag::Println("Error: ", creator.err);
        return HandleAPIError(c, creator.err);
    }
    viewmodel::Ride& r = ride.value;
    const std::string& status = r.Status.Key;
    // For other statuses the answer comes from the stored ride alone, and the ride-hailing service
    // is not asked.
    if (status == "accepted" || status == "pickedUp" || status == "arrived") {
        // The creator's account, chosen without the "In Production" line of the other routes.
        const auto& account = creator.value.Test ? tnc->Lyft : tnc->LyftProd;
        auto details = account->GetRideDetails(detailsRequest(r));
        if (details.err) {
            diag::Println("Error: ", details.err);
            return HandleAPIError(c, details.err);
        }
        ApplyLiveDetails(r, details.value, cfg->App.Debug);
    }
    // Comes last because the creator lookup needed CreatedUser.ID and the details request needed
    // InternalID, both of which are gone afterwards.
    StripForMember(r);
    return routeutils::ResponseAPIOKValue(c, r);
}

errors::Err controller::handleCancel(web::Context& c) const {
    auto ride = linkedRide(*this, c);
    if (ride.err) return HandleAPIError(c, ride.err);
    auto creator = svc->Users->GetByUUID(ride.value.CreatedUser.ID, "");
    if (creator.err) return HandleAPIError(c, creator.err);

    // The dispatch is cancelled before the stored status changes. An error returns here, so the
    // ride is not marked "canceled" when the service call failed.
    if (auto err = routeutils::CancelDispatch(*tnc, creator.value, ride.value.Status.Key, detailsRequest(ride.value))) {
        diag::Println("Error to cancel with Lyft: ", err);
        return HandleAPIError(c, err);
    }
    if (auto updateErr = svc->Rides->UpdateStatus(ride.value.UUID, "canceled")) {
        diag::Println("Error: ", updateErr);
        return HandleAPIError(c, updateErr);
    }
    return c.Blob(204, "application/json", "");
}

errors::Err controller::handleMessage(web::Context& c) const {
    auto ride = linkedRide(*this, c);
    if (ride.err) return HandleAPIError(c, ride.err);

    std::map<std::string, std::string> body;
    // The decoding result is only noted here and checked together with the lookup, so an
    // unreadable body and a missing "message" get the same answer.
    const bool bound = jsoncodec::Unmarshal(c.Req().body, body) == nullptr;
    auto message = body.find("message");
    if (!bound || message == body.end()) {
        return routeutils::ResponseAPIValidationError(c, "message body param is mandatory");
    }
    // Only the presence of the key is checked, as for "message"; an empty string passes.
    auto to = body.find("to");
    if (to == body.end()) return routeutils::ResponseAPIValidationError(c, "to param is mandatory");

    const viewmodel::Ride& r = ride.value;
    // Captures by reference, so it must not outlive this handler. Each notification gets its own
    // copy of the full ride.
    auto notification = [&](const char* type, const char* subject, std::string recipient, std::string sender) {
        viewmodel::Notification n;
        n.Type = type;
        n.Subject = subject;
        n.To = std::move(recipient);
        n.From = std::move(sender);
        n.Message = message->second;
        n.Ride = r;
        n.User = r.User;
        n.CreatedUser = r.CreatedUser;
        return n;
    };
    std::vector<viewmodel::Notification> list;
    // Only the exact text "driver" selects the driver; another value, even "Driver", goes to the
    // staff user who booked the ride.
    if (to->second == "driver") {
        list.push_back(notification("sms", "A message to driver", r.Driver.PhoneNumber, r.User.PhoneNumber.value_or("")));
    } else {
        // The staff user gets two entries, one by sms and one by e-mail. A missing phone or
        // address becomes an empty string and the entry stays in the list.
        list.push_back(notification("sms", "A message to dispatcher", r.CreatedUser.PhoneNumber.value_or(""),
                                    r.User.PhoneNumber.value_or("")));
        list.push_back(notification("email", "A message to dispatcher", r.CreatedUser.Email.value_or(""),
                                    r.User.Email.value_or("")));
    }
    auto sent = svc->Notification->SendNotifications(list);
    if (sent.err) return HandleAPIError(c, sent.err);
    // The stored notifications as the link may show them: no addresses, the member's view.
    for (auto& n : sent.value) {
        // Clearing has to wait until after the send, which needs both addresses. It touches the
        // returned entries, not the list that was passed in.
        n.To.clear();
        n.From.clear();
        StripForMember(n.Ride);
        stripMember(n.User);
        n.CreatedUser = viewmodel::User{};
    }
    return routeutils::ResponseAPIOKValue(c, sent.value);
}

errors::Err controller::handleReady(web::Context& c) const {
    auto named = linkedRide(*this, c);
    if (named.err) {
        diag::Println("Error: ", named.err);
        return HandleAPIError(c, named.err);
    }
    auto creator = svc->Users->GetByUUID(named.value.CreatedUser.ID, "");
    if (creator.err) {
        diag::Println("Error: ", creator.err);
        return HandleAPIError(c, creator.err);
    }

    // The path names the ride the member already has, while the ride to request is the one found
    // here from it and its creator.
    auto next = routeutils::FindNextRide(*svc->Rides, named.value, creator.value);
    if (next.err) {
        diag::Println("Error to get next ride: ", next.err);
        return HandleAPIError(c, next.err);
    }
    // A lookup can succeed without giving a ride that may be requested; that case is answered as
    // not found, before the service is contacted.
    if (!next.value.Requestable()) {
        diag::Println("Error on get next ride ");
        return routeutils::ResponseAPINotFoundError(c);
    }

    // These are the details of the named ride, not of the next one. The new request is built from
    // them together with both rides.
    auto details = routeutils::RideAccount(*tnc, creator.value)->GetRideDetails(detailsRequest(named.value));
    if (details.err) {
        diag::Println("Error: ", details.err);
        return HandleAPIError(c, details.err);
    }
    auto request = routeutils::ReadyDispatchRequest(details.value, named.value, next.value.ride);
    auto account = routeutils::RideAccount(*tnc, creator.value);
    auto ready = routeutils::RequestReady(*svc->Rides, *account, request, next.value.ride, creator.value,
                                          instant::Time::Now());
    // A filled result means the answer has already been written, so the handler stops and no
    // notification is started.
    if (auto refused = routeutils::AnswerUnrequested(c, ready)) return *refused;
    // The notification runs as its own task and its failure is only logged, so it cannot turn a
    // successful request into an error answer. The lambda captures nothing and receives what it
    // uses as arguments.
    tasks::Go(
        [](std::shared_ptr<applicationservice::notificationService> n, const std::string& state,
           const viewmodel::Ride& ride, const viewmodel::RideRequest& lyftRide) {
            if (auto err = n->SendNotification(state, ride, lyftRide)) diag::Println("Error to notify user: ", err);
        },
        svc->Notification, ready.reply.Status, ready.ride, ready.reply);
    // Stripping a separate copy leaves ready.ride, which was handed to the notification, with its
    // phone numbers and ids.
    viewmodel::Ride answer = ready.ride;
    StripForMember(answer);
    return routeutils::ResponseAPIOKValue(c, answer);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<tncservice::Service> tnc,
                                                     std::shared_ptr<notificationservice::Service> notification) {
    // The static is initialised once, even with concurrent first calls; the arguments of later
    // calls are ignored.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification));
    return instance;
}

// Each lambda holds its own shared pointer, which keeps the controller alive as long as the
// handlers are.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["extroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
    handlers["extroute.handleCancel"] = [ctl](web::Context& c) { return ctl->handleCancel(c); };
    handlers["extroute.handleMessage"] = [ctl](web::Context& c) { return ctl->handleMessage(c); };
    handlers["extroute.handleReady"] = [ctl](web::Context& c) { return ctl->handleReady(c); };
}

// A second call with other services still binds the controller made by the first one; bindHandlers
// takes a different controller directly.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification)));
}

}  // namespace extroute
