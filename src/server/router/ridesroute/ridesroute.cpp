/*
 * Handles the ride routes: listing, booking, live state, cancelling, the ready call, messages,
 * estimates and a greeting websocket. Most routes on one ride begin with LoadRide, which fills a
 * RideScope with the ride as the signed-in user may see it, and then go to the dispatch service or
 * to the notifications. The helpers share one convention: on failure they write the answer into an
 * out parameter and return false or nothing, and the handler must return that answer at once.
 * Booking is prepared here and carried out by Book.
 */
#include "server/router/ridesroute/ridesroute.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/router/ridesroute/booking.h"
#include "server/routeutils/rideready.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/validation/columns.h"
#include "server/validation/validation.h"
#include "server/web/binder.h"
#include "server/web/websocket.h"

namespace ridesroute {

namespace {

using routeutils::HandleAPIError;

// The path parameter, or the 422 answer with message when it is blank.
std::optional<std::string> RequiredParam(web::Context& c, const char* name, const char* message,
                                         errors::Err& answer) {
    // The helper's own error serves only as a flag; the client gets a 422 with this route's
    // message. When nullopt comes back, answer is set and the caller has to return it.
    auto v = routeutils::GetAndValidateStringParam(c, name, message);
    if (v.err) {
        answer = routeutils::ResponseAPIValidationError(c, message);
        return std::nullopt;
    }
    return v.value;
}

// Gives a view into the argument, without a copy, so the text must outlive the result. In
// ReadCoordinates the parameter's text lives until ParseFloat has returned, which is long enough.
std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The destination pair stays 0 for the routes that ask for one point only.
struct Coordinates {
    double lat = 0, log = 0, destlat = 0, destlong = 0;
};

// Reads "lat" and "log" (and, with destination, "destlat" and "destlong"); false when an answer
// was written.
bool ReadCoordinates(web::Context& c, bool destination, Coordinates& out, errors::Err& answer) {
    // These two checks run before any parsing, so a blank "lat" is told apart from one that is not
    // a number. The destination values have no such check and go straight to the parse.
    if (!RequiredParam(c, "lat", "lat param is mandatory", answer)) return false;
    if (!RequiredParam(c, "log", "log param is mandatory", answer)) return false;
    struct Item {
        const char* name;
        const char* message;
        double* value;
    };
    // Each row ties a parameter to its message and to the field it fills. The order decides which
    // message wins: with "log" and "destlat" both bad, the answer is "log invalid".
    std::vector<Item> items = {{"lat", "lat invalid", &out.lat}, {"log", "log invalid", &out.log}};
    if (destination) {
        items.push_back({"destlat", "destination lat invalid", &out.destlat});
        items.push_back({"destlong", "destination log invalid", &out.destlong});
    }
    for (const auto& item : items) {
        // On a failure the fields of earlier rows are already written, so out may be used only
        // after a true result.
        auto v = routeutils::ParseFloat(TrimBlanks(c.Param(item.name)));
        if (v.err) {
            answer = routeutils::ResponseAPIValidationError(c, item.message);
            return false;
        }
        *item.value = v.value;
    }
    return true;
}

// Names a ride to the dispatch service: only the id is set, and it is the ride's InternalID, not
// the "ride_uuid" of the path. Both the detail lookup and the cancelling use it.
viewmodel::RideRequest DetailsRequest(const viewmodel::Ride& ride) {
    viewmodel::RideRequest req;
    req.RideID = ride.InternalID;
    return req;
}

// The message routes' body: a JSON object of texts whose "message" is not empty.
std::optional<std::string> MessageBody(web::Context& c) {
    std::map<std::string, std::string> body;
    // Unreadable JSON, a body without "message" and {"message":""} all end as nullopt, which
    // LoadRide turns into one and the same 422.
    if (jsoncodec::Unmarshal(c.Req().body, body)) return std::nullopt;
    auto it = body.find("message");
    if (it == body.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// What the routes on one ride start from.
struct RideScope {
    // id is the path's value; message stays empty unless LoadRide was asked for it.
    std::string id;
    std::string message;
    viewmodel::User user;
    viewmodel::Ride ride;
};

// The common start of the routes on one ride: the path's "ride_uuid" (422 with missing when blank),
// with withMessage the body's "message" (422 when absent or empty), the signed-in user, and the ride
// as that user may see it. False when an answer was written.
bool LoadRide(web::Context& c, const config::Config& cfg, const applicationservice::Service& svc, const char* missing,
              bool withMessage, RideScope& out, errors::Err& answer) {
    // The request's own values are checked before the user and the ride are looked up. A message
    // route with an empty message therefore answers 422 even when the ride does not exist.
    auto id = RequiredParam(c, "ride_uuid", missing, answer);
    if (!id) return false;
    out.id = std::move(*id);
    if (withMessage) {
        auto message = MessageBody(c);
        if (!message) {
            answer = routeutils::ResponseAPIValidationError(c, "message body param is mandatory");
            return false;
        }
        out.message = std::move(*message);
    }
    auto user = routeutils::GetUserDetail(c, cfg);
    if (user.err) {
        answer = HandleAPIError(c, user.err);
        return false;
    }
    out.user = std::move(user.value);
    // The user goes into the lookup, so a ride that this lookup refuses to the user ends here, and
    // later steps need not check again.
    auto ride = svc.Rides->GetByUUID(out.id, out.user);
    if (ride.err) {
        answer = HandleAPIError(c, ride.err);
        return false;
    }
    out.ride = std::move(ride.value);
    return true;
}

// The dispatch service's record of the ride, through the user's account; on failure the line
// prefix plus the error is printed and the error answered.
std::optional<viewmodel::RideRequest> RideDetails(web::Context& c, const tncservice::Service& tnc,
                                                  const viewmodel::User& user, const viewmodel::Ride& ride,
                                                  const char* prefix, errors::Err& answer) {
    // The account is picked from the signed-in user for this one call; the record comes back by
    // value and does not depend on it.
    auto details = routeutils::RideAccount(tnc, user)->GetRideDetails(DetailsRequest(ride));
    if (details.err) {
        diag::Println(prefix, details.err);
        answer = HandleAPIError(c, details.err);
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return; std::move saves copying the whole
    // record.
    return std::move(details.value);
}

// The value as 200 JSON, or the error's answer.
template <class T>
errors::Err AnswerResult(web::Context& c, const errors::Res<T>& result) {
    if (result.err) return HandleAPIError(c, result.err);
    return routeutils::ResponseAPIOKValue(c, result.value);
}

// Sent when the socket opens and again after each message received.
constexpr const char* kHello = "Hello, Client!";

// The handshake's Origin, when it has one, names the host the request was sent to.
bool SameOrigin(const web::Request& r) {
    const std::string origin = r.headers.Get("Origin");
    if (origin.empty()) return true;
    const size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return false;
    std::string host = origin.substr(scheme + 3);
    std::string requested = r.headers.Get("Host");
    if (requested.empty()) requested = r.host;
    auto lower = [](std::string s) {
        // std::tolower is undefined for negative values, hence the cast to unsigned char first.
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    return lower(host) == lower(requested);
}

}  // namespace

errors::Err controller::handleList(web::Context& c) const {
    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return HandleAPIError(c, user.err);
    auto rides = svc->Rides->GetAll(user.value);
    if (rides.err) return HandleAPIError(c, rides.err);
    auto json = jsoncodec::Marshal(rides.value);
    if (json.err) return HandleAPIError(c, json.err);
    // Marshalled here and sent through AnswerJSON, which sets the content type without a charset.
    return AnswerJSON(c, 200, json.value);
}

errors::Err controller::handle(web::Context& c) const {
    viewmodel::RideRequest request;
    // The details of a body that does not bind go to the output only; the client gets the general
    // text.
    if (auto err = web::Bind(c, request)) {
        diag::Println(err);
        return routeutils::ResponseAPIValidationError(c, "invalid parameters");
    }
    // The member is read before the validation because ValidateRide judges the request together
    // with the member.
    auto member = svc->Users->GetByUUID(request.UserUUID, "US");
    if (member.err) return HandleAPIError(c, member.err);

    // The findings of all three checks gather in one list, so the client sees every problem in a
    // single answer. Nothing is created or dispatched until that list is empty.
    auto invalid = validation::ValidateRide(request, member.value);
    // What the database would refuse is refused before any car is ordered.
    for (auto& e : validation::ValidateRideColumns(request, true)) invalid.push_back(std::move(e));
    // The provider is found by the NPI of the directory record's first key group.
    const auto& groups = request.RawProvider.FivePartKeyGroups;
    if (!groups || groups->empty()) {
        invalid.emplace_back("raw_provider.fivePartKeyGroups", "Step #2 - Choose a Provider");
    }
    // Returning here is what makes groups->front() below valid: a missing or empty key group list
    // has added an entry above.
    if (!invalid.empty()) return routeutils::ResponseValidationList(c, "ride validation failed", invalid);

    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return HandleAPIError(c, user.err);

    auto provider = svc->Provider->GetByNPI(groups->front().ProviderNum, user.value);
    if (provider.err) return HandleAPIError(c, provider.err);
    diag::Println("Provider Found: ", provider.value.ProviderUUID);
    // A lookup that succeeds with an empty ProviderUUID means that no provider has this NPI yet.
    // An organisation is then made from the directory record, and the provider is read again
    // through it, so the code below finds it in the same variable either way.
    if (provider.value.ProviderUUID.empty()) {
        viewmodel::Organization org;
        org.Type.Name = "Provider";
        org.Type.Key = "provider";
        org.Name = request.RawProvider.OrgName;
        org.Description = request.RawProvider.OrgName;
        org.Author = user.value;
        org.LastEditor = user.value;
        // The directory record is kept with the organisation as a JSON value, made by writing it
        // as text and parsing that.
        auto reference = jsoncodec::Marshal(request.RawProvider);
        if (reference.err) return HandleAPIError(c, reference.err);
        org.Reference = jsoncodec::Any::parse(reference.value, nullptr, false);
        auto created = svc->Organization->AddOrganization(org, user.value);
        if (created.err) return HandleAPIError(c, created.err);
        diag::Println("Organization Created: ", created.value.UUID);
        provider = svc->Provider->GetByOrganization(created.value.UUID, user.value);
        if (provider.err) return HandleAPIError(c, provider.err);
        diag::Println("Provider Found: ", provider.value.ProviderUUID);
    }
    // Book expects the provider and the destination's id to be filled already; the id is the
    // provider's MukID, whatever the body held.
    request.Provider = provider.value;
    request.Destination.ID = provider.value.MukID;

    const auto words = routeutils::NameWords(member.value.Name);
    const std::string phone = member.value.PhoneNumber.value_or("");
    // The dispatch gets the first word of the name and a blank last name, while the booking below
    // takes the last word too. With the words "Ann" and "Lee", the dispatch carries "Ann" and " ",
    // the stored ride "Ann" and "Lee". A single word serves as both names in the stored ride.
    request.Passenger.FirstName = words.front();
    request.Passenger.LastName = " ";
    request.Passenger.PhoneNumber = phone;

    // visit is left unset, so the first save makes the visit, and the printed error lines keep
    // their defaults.
    Booking booking;
    booking.firstName = words.front();
    booking.lastName = words.back();
    booking.phoneNumber = phone;
    booking.userUUID = request.UserUUID;
    booking.visitExternalID = request.VisitExternalID;
    return Book(c, *svc, *tnc, request, user.value, booking);
}

// Both routes share one body; the flag matters only for a ride that has arrived.
errors::Err controller::handleRide(web::Context& c) const { return rideWithETA(c, false); }
errors::Err controller::handleRideETA(web::Context& c) const { return rideWithETA(c, true); }

errors::Err controller::rideWithETA(web::Context& c, bool etaRoute) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "ride_uuid param is mandatory", false, at, answer)) return answer;

    viewmodel::Ride& r = at.ride;
    const std::string& stored = r.Status.Key;
    // Only in these stored states is the dispatch service asked. A ride in another state, such as
    // "canceled", is answered as stored.
    if (stored == "accepted" || stored == "pickedUp" || stored == "arrived") {
        auto details = RideDetails(c, *tnc, at.user, r, "Error getting lyft details: ", answer);
        if (!details) return answer;
        const viewmodel::RideRequest& d = *details;
        // The pickup point stands in for the car's position until a real one is known. Its name
        // and address are cleared because they describe the pickup place, not the car.
        r.Route.Location = r.Route.Origin;
        r.Route.Location.Name.clear();
        r.Route.Location.Address.clear();
        // The placeholder arrival time of debug mode.
        const int64_t placeholder = cfg->App.Debug ? 350 : 0;
        // The branches follow the service's status, which may have moved on from the stored one.
        // Before the pickup the time to the origin counts, afterwards the time to the destination.
        // With no time given, "accepted" yields 350 in debug mode and 0 otherwise.
        if (d.Status == "accepted") {
            r.Route.ETA = d.Origin.ETASeconds.value_or(placeholder);
        } else if (d.Status == "arrived") {
            // Without a time from the service, the plain ride route answers 0 here even in debug
            // mode; only the ETA route uses the placeholder.
            r.Route.ETA = d.Destination.ETASeconds.value_or(etaRoute ? placeholder : 0);
        } else if (d.Status == "pickedUp") {
            r.Route.ETA = d.Destination.ETASeconds.value_or(placeholder);
        } else if (d.Status == "scheduled" && r.PickupTime) {
            // Here ETA holds the pickup moment in Unix seconds, not a number of seconds from the
            // service as in the branches above.
            r.Route.ETA = r.PickupTime->UnixSeconds();
        }
        // A 0 in either coordinate counts as no position, and the pickup point set above stays.
        if (d.Location.Latitude != 0 && d.Location.Longitude != 0) r.Route.Location = d.Location;
    }
    // The changes live in this copy of the ride only; nothing is saved.
    return routeutils::ResponseAPIOKValue(c, r);
}

errors::Err controller::handleETA(web::Context& c) const {
    errors::Err answer;
    Coordinates at;
    if (!ReadCoordinates(c, true, at, answer)) return answer;
    // No user is read on this route, so the call goes through tnc->Lyft directly instead of an
    // account chosen by RideAccount. The drivers and types routes do the same.
    auto cost = tnc->Lyft->GetCost(at.lat, at.log, {{"endLat", at.destlat}, {"endLng", at.destlong}, {"rideType", "lyft"}});
    return AnswerResult(c, cost);
}

errors::Err controller::handleDrivers(web::Context& c) const {
    errors::Err answer;
    Coordinates at;
    if (!ReadCoordinates(c, false, at, answer)) return answer;
    auto drivers = tnc->Lyft->GetDrivers(at.lat, at.log);
    return AnswerResult(c, drivers);
}

errors::Err controller::handleTypes(web::Context& c) const {
    errors::Err answer;
    Coordinates at;
    if (!ReadCoordinates(c, false, at, answer)) return answer;
    auto types = tnc->Lyft->GetTypes(at.lat, at.log, {});
    return AnswerResult(c, types);
}

errors::Err controller::handleCancel(web::Context& c) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "ride_uuid param is mandatory", false, at, answer)) return answer;

    // The dispatch is cancelled before the stored status changes. If that fails, the ride keeps
    // its status, so it is not shown as canceled while a car may still come.
    if (auto err = routeutils::CancelDispatch(*tnc, at.user, at.ride.Status.Key, DetailsRequest(at.ride))) {
        diag::Println("Error: ", err);
        return HandleAPIError(c, err);
    }
    if (auto err = svc->Rides->UpdateStatus(at.id, "canceled")) {
        diag::Println("Error: ", err);
        return HandleAPIError(c, err);
    }
    // 204 carries no body, hence the empty text.
    return c.Blob(204, "application/json", "");
}

errors::Err controller::handleReady(web::Context& c) const {
    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return HandleAPIError(c, user.err);
    // Two rides are in play from here on: the named one, from the path, supplies the dispatch
    // details, and the next one, found from it, is the ride that gets requested.
    auto named = svc->Rides->GetByUUID(c.Param("ride_uuid"), user.value);
    if (named.err) return HandleAPIError(c, named.err);

    auto next = routeutils::FindNextRide(*svc->Rides, named.value, user.value);
    if (next.err) {
        diag::Println("Error to get next ride: ", next.err);
        return HandleAPIError(c, next.err);
    }
    // Finding nothing to request is not an error of the lookup, so it has its own 404 answer.
    if (!next.value.Requestable()) {
        diag::Println("Error on get next ride ");
        return routeutils::ResponseAPINotFoundError(c);
    }
    errors::Err answer;
    auto details = RideDetails(c, *tnc, user.value, named.value, "Error: ", answer);
    if (!details) return answer;
    // The new request is put together from the named ride's dispatch record and both stored rides,
    // which is why the details had to be fetched first.
    auto request = routeutils::ReadyDispatchRequest(*details, named.value, next.value.ride);
    auto account = routeutils::RideAccount(*tnc, user.value);
    auto ready = routeutils::RequestReady(*svc->Rides, *account, request, next.value.ride, user.value,
                                          instant::Time::Now());
    // A value here is the finished answer for a request that did not go through; the notification
    // below must not start in that case.
    if (auto refused = routeutils::AnswerUnrequested(c, ready)) return *refused;
    // The values are handed over as copies because the task may still run after this handler has
    // answered.
    NotifyInBackground(svc->Notification, ready.reply.Status, ready.ride, ready.reply, "Error to notify user: ");
    return routeutils::ResponseAPIOKValue(c, ready.ride);
}

errors::Err controller::handleRawLyft(web::Context& c) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "ride_uuid param is mandatory", false, at, answer)) return answer;
    auto details = RideDetails(c, *tnc, at.user, at.ride, "Error getting lyft details: ", answer);
    if (!details) return answer;
    // The service's record is answered as received, without merging it into the stored ride.
    return routeutils::ResponseAPIOKValue(c, *details);
}

errors::Err controller::handleMessage(web::Context& c) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "rideID param is mandatory", true, at, answer)) return answer;

    // The same text goes out over two channels, built first and sent in one call, so one result
    // answers for both.
    const auto& n = *svc->Notification;
    std::vector<viewmodel::Notification> list = {
        n.GetNotification(at.ride, "sms", "A message to member", at.message, false, "message"),
        n.GetNotification(at.ride, "app", "A message to member", at.message, false, "message"),
    };
    return AnswerResult(c, n.SendNotifications(list));
}

errors::Err controller::handleMessageDriver(web::Context& c) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "rideID param is mandatory", true, at, answer)) return answer;

    const std::string& status = at.ride.Status.Key;
    // Outside these states no driver is written to: a "scheduled" ride answers 200 with an empty
    // list and sends nothing.
    if (status != "accepted" && status != "arrived" && status != "pickedUp") {
        return routeutils::ResponseAPIOKValue(c, std::vector<viewmodel::Notification>{});
    }
    // Filled by hand rather than through GetNotification because the receiver is the driver. The
    // sender is the number of the user who created the ride, or empty text when there is none.
    viewmodel::Notification n;
    n.Type = "sms";
    n.Subject = "A message to driver";
    n.Message = at.message;
    n.Ride = at.ride;
    n.User = at.ride.User;
    n.CreatedUser = at.ride.CreatedUser;
    n.To = at.ride.Driver.PhoneNumber;
    n.From = at.ride.CreatedUser.PhoneNumber.value_or("");
    return AnswerResult(c, svc->Notification->SendNotifications({n}));
}

errors::Err controller::handleShare(web::Context& c) const {
    errors::Err answer;
    RideScope at;
    if (!LoadRide(c, *cfg, *svc, "rideID param is mandatory", false, at, answer)) return answer;

    const auto& n = *svc->Notification;
    // On failure the link is the long one, so the member can still open the ride.
    auto link = n.getURLShortened(at.ride);
    // The error is only printed and sharing goes on, since link.value is used either way.
    if (link.err) diag::Println("Error to short url: ", link.err);
    const std::string text =
        at.ride.CreatedUser.Name + " shared a link with you for an upcoming ride: " + link.value;
    std::vector<viewmodel::Notification> list;
    // One notification per channel, all with the same text and link.
    for (const char* channel : {"sms", "email", "app"}) {
        list.push_back(n.GetNotification(at.ride, channel, "A ride was shared with you", text, false, "message"));
    }
    return AnswerResult(c, n.SendNotifications(list));
}

errors::Err controller::handleSocket(web::Context& c) const {
    // Checked before the upgrade, while a plain HTTP answer is still possible.
    if (!SameOrigin(c.Req())) {
        return HandleAPIError(c, errors::NewHTTPError(403, "websocket: request origin not allowed by Upgrader.CheckOrigin"));
    }
    // Hello, read, print, and again, until the connection fails or closes.
    std::shared_ptr<web::Logger> logger = c.GetEngine().logger;
    // The callbacks capture the logger by value and not c, so they do not depend on this request's
    // context staying alive.
    auto hello = [logger](const web::WebsocketPtr& ws) {
        if (!ws->Send(kHello)) logger->Log(web::Level::Error, "write: websocket: the session has ended");
    };
    web::WebsocketHandlers handlers;
    handlers.onOpen = hello;
    // Each message is printed and answered with the greeting; its content does not affect the
    // reply.
    handlers.onMessage = [hello](const web::WebsocketPtr& ws, std::string message) {
        diag::Printf("%s\n", message.c_str());
        hello(ws);
    };
    handlers.onClose = [logger](const web::WebsocketPtr&, const web::WebsocketClose& closed) {
        // A close by the peer is the normal end and is not logged; only a failure on this side's
        // reading is.
        if (!closed.byPeer && closed.err) logger->Log(web::Level::Error, "read: " + closed.err->Text());
    };
    // Only the outcome of the handshake is returned; the conversation itself runs in the
    // callbacks.
    auto session = web::AcceptWebsocket(c, web::WebsocketOptions{}, std::move(handlers));
    return session.err;
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<tncservice::Service> tnc,
                                                     std::shared_ptr<notificationservice::Service> notification) {
    // Made once, by the first call; later calls get the same controller and their arguments go
    // unused.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    using Method = errors::Err (controller::*)(web::Context&) const;
    // A new route method needs a row here, or the route table has no handler under its name.
    const std::vector<std::pair<const char*, Method>> methods = {
        {"handleList", &controller::handleList},
        {"handle", &controller::handle},
        {"handleRide", &controller::handleRide},
        {"handleCancel", &controller::handleCancel},
        {"handleReady", &controller::handleReady},
        {"handleMessage", &controller::handleMessage},
        {"handleShare", &controller::handleShare},
        {"handleMessageDriver", &controller::handleMessageDriver},
        {"handleETA", &controller::handleETA},
        {"handleRideETA", &controller::handleRideETA},
        {"handleDrivers", &controller::handleDrivers},
        {"handleTypes", &controller::handleTypes},
        {"handleRawLyft", &controller::handleRawLyft},
        {"handleSocket", &controller::handleSocket},
    };
    for (const auto& [name, method] : methods) {
        // "handleETA" is stored as "ridesroute.handleETA". ctl and method are captured by copy
        // because the list above is gone once this function returns.
        handlers[std::string("ridesroute.") + name] = [ctl, method](web::Context& c) { return ((*ctl).*method)(c); };
    }
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification)));
}

}  // namespace ridesroute
