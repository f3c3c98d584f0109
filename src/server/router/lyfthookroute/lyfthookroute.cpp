/*
 * Takes in signed ride events, and in the other direction asks the ride-hailing service about a
 * ride. For an event, the signature is checked over the raw body before anything is decoded; then
 * the ride id is normalised, UpdateOnce applies the event, and only after that a notification may
 * start. The state-change handler reads the stored ride and calls the service, but writes nothing
 * itself. Both handlers share one process-wide controller.
 */
#include "server/router/lyfthookroute/lyfthookroute.h"

#include <chrono>

#include "application/viewmodel/viewmodel.h"
#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/tasks/tasks.h"
#include "server/routeutils/routeutils.h"

namespace lyfthookroute {

namespace {

constexpr std::string_view kSignaturePrefix = "sha256=";

// The search resumes where the part was cut out, so adjacent repeats go too: "s_s_42" without "s_"
// becomes "42". The part must not be empty, since an empty one matches everywhere and the loop
// would not end.
void removeAll(std::string& s, std::string_view part) {
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at)) s.erase(at, part.size());
}

// The answer's "Content-Type" is exactly "application/json", as the service's peers expect it.
errors::Err answerJSON(web::Context& c, const std::string& json) {
    // The mere presence of "pretty" in the query is enough; its value is not read.
    std::string body = (c.Debug() || c.HasQueryParam("pretty")) ? web::IndentJSON(json) : json;
    body += '\n';
    return c.Blob(200, "application/json", std::move(body));
}

}  // namespace

bool ValidSignature(std::string_view token, std::string_view header, std::string_view body) {
    // A header shorter than the seven characters of the prefix simply compares unequal here. Past
    // this check the header is long enough for the second substr below.
    if (token.empty() || header.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) return false;
    auto mac = crypto::HMACSHA256(token, body);
    if (mac.err) return false;
    // The MAC is 32 bytes, which gives 44 Base64 characters, so a matching header has 51
    // characters in all.
    return crypto::ConstantTimeEqual(crypto::EncodeBase64(mac.value), header.substr(kSignaturePrefix.size()));
}

// For example, "sandboxevent-s_123" first becomes "sandboxevent-123" and then "123".
std::string CleanRideID(std::string id) {
    removeAll(id, "s_");
    removeAll(id, "sandboxevent-");
    return id;
}

errors::Err controller::handle(web::Context& c) const {
    diag::Println("RECEIVING HOOK: ");
    // The signature covers the exact bytes received, so the check uses this text and not a
    // re-encoded event.
    const std::string& body = c.Req().body;
    diag::Println(body);

    // Only the service's own events may change rides and send messages.
    if (!ValidSignature(cfg->Lyft.WebhookToken, c.Req().headers.Get(kSignatureHeader), body)) {
        diag::Println("Webhook refused: missing or wrong signature");
        return routeutils::ResponseAPIAuthError(c, "invalid signature", false);
    }

    viewmodel::WebhookResponse event;
    if (auto err = jsoncodec::Unmarshal(body, event)) {
        diag::Println(err);
        return routeutils::ResponseAPIValidationError(c, "invalid parameters");
    }
    // The event id is what tells a redelivery from a new event.
    if (event.EventID.empty()) {
        diag::Println("Webhook refused: the event has no event_id");
        return routeutils::ResponseAPIValidationError(c, "invalid parameters");
    }
    // Has to happen before UpdateOnce, because an event may name a ride by its sandbox id, while
    // the stored id has no such prefix.
    event.Event.RideID = CleanRideID(event.Event.RideID);

    auto applied = svc->Rides->UpdateOnce(event);
    if (applied.err) {
        diag::Println("Error: ", applied.err);
        return routeutils::HandleAPIError(c, applied.err);
    }
    // Returning here keeps a repeated event from starting a second notification.
    if (applied.value.replayed) {
        diag::Println("Event already applied:", event.EventID);
        return answerJSON(c, "{}");
    }
    const viewmodel::Ride& ride = applied.value.ride;

    // Events of other types have also gone through UpdateOnce by now; they are only logged instead
    // of notified.
    if (event.EventType == "ride.status.updated") {
        // A failed notification is only logged. The event is already applied, so the sender still
        // gets its 200.
        tasks::Go(
            [](std::shared_ptr<applicationservice::notificationService> n, const std::string& state,
               const viewmodel::Ride& updated, const viewmodel::RideRequest& lyftRide) {
                if (auto err = n->SendNotification(state, updated, lyftRide)) diag::Println("Error: ", err);
            },
            svc->Notification, event.Event.Status, ride, event.Event);
    } else {
        diag::Println(event.EventType, ":", event.Event.Status);
    }

    auto json = jsoncodec::Marshal(ride);
    if (json.err) return routeutils::HandleAPIError(c, json.err);
    return answerJSON(c, json.value);
}

errors::Err controller::handleStateChange(web::Context& c) const {
    const std::string rideUUID = c.Param("ride_uuid");
    const std::string status = c.Param("status");

    // The ride lookup takes a user, and this route has no signed-in one, so the configured system
    // user stands in.
    auto system = svc->Users->GetByUUID(cfg->App.SystemUserUUID, "");
    if (system.err) {
        diag::Println("Error: ", system.err);
        return routeutils::HandleAPIError(c, system.err);
    }
    auto ride = svc->Rides->GetByUUID(rideUUID, system.value);
    if (ride.err) {
        diag::Println("Error: ", ride.err);
        return routeutils::HandleAPIError(c, ride.err);
    }
    auto creator = svc->Users->GetByUUID(ride.value.CreatedUser.ID, "");
    if (creator.err) {
        diag::Println("Error: ", creator.err);
        return routeutils::HandleAPIError(c, creator.err);
    }

    viewmodel::RideRequest req;
    req.RideID = ride.value.InternalID;
    errors::Err err;
    if (creator.value.Test) {
        // Only the error of this immediate call reaches the caller.
        err = tnc->Lyft->GetRideStatus(req, status).err;
        // The sandbox knows a scheduled ride under its "s_" id; ask once more under that id.
        viewmodel::RideRequest later;
        // A stored id "123" is asked for as "s_123"; CleanRideID takes the prefix off again when
        // the event arrives.
        later.RideID = "s_" + ride.value.InternalID;
        // Runs one second later and discards its result, so it has no influence on the answer.
        tasks::RunAfter(
            std::chrono::seconds(1),
            [](std::shared_ptr<tncservice::lyftService> lyft, const viewmodel::RideRequest& r, const std::string& s) {
                (void)lyft->GetRideStatus(r, s);
            },
            tnc->Lyft, later, status);
    } else {
        // The production account is never asked to change a status.
        err = tnc->LyftProd->GetRideDetails(req).err;
    }
    if (err) return routeutils::HandleAPIError(c, err);

    // This is the ride as read before the service was asked. A new status is stored only when the
    // matching event reaches handle.
    return routeutils::ResponseAPIOKValue(c, ride.value);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<tncservice::Service> tnc,
                                                     std::shared_ptr<notificationservice::Service> notification) {
    // Later calls get this same instance, and their arguments are dropped.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification));
    return instance;
}

// The lambdas share ownership of the controller, so it lives at least as long as the handlers.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["lyfthookroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
    handlers["lyfthookroute.handleStateChange"] = [ctl](web::Context& c) { return ctl->handleStateChange(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification)));
}

}  // namespace lyfthookroute
