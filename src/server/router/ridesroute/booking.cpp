#include "server/router/ridesroute/booking.h"

#include <utility>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/tasks/tasks.h"
#include "infra/uuid/uuid.h"
#include "server/routeutils/rideready.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"

namespace ridesroute {

namespace {

void RemoveAll(std::string& s, std::string_view what) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

void SetPassenger(viewmodel::RideRequest& record, const Booking& booking) {
    record.Passenger.FirstName = booking.firstName;
    record.Passenger.LastName = booking.lastName;
    record.Passenger.PhoneNumber = booking.phoneNumber;
    if (!record.Passenger.ImageURL || record.Passenger.ImageURL->empty()) record.Passenger.ImageURL = " ";
}

void CopyPlace(viewmodel::Location& to, const viewmodel::Location& from) {
    to.Name = from.Name;
    to.ID = from.ID;
}

// The request's trip values that every record keeps.
void CopyTrip(viewmodel::RideRequest& record, const viewmodel::RideRequest& request) {
    record.Distance = request.Distance;
    record.ETA = request.ETA;
    record.Duration = request.Duration;
    record.VisitDate = request.VisitDate;
    record.VisitTime = request.VisitTime;
}

// A dispatch made by the booking, with the account that made it (none for a ride that waits for
// the member's call).
struct Dispatched {
    std::shared_ptr<tncservice::lyftService> account;
    viewmodel::RideRequest record;  // as the service answered it, its id unchanged
    // Its ride could not be stored: the car must not run unrecorded.
    void CancelUnstored() const {
        if (account) routeutils::CancelUnstoredDispatch(*account, record);
    }
};

errors::Err AnswerRide(web::Context& c, const viewmodel::Ride& ride) {
    auto json = jsoncodec::Marshal(ride);
    if (json.err) return routeutils::HandleAPIError(c, json.err);
    return AnswerJSON(c, 200, json.value);
}

}  // namespace

errors::Err AnswerJSON(web::Context& c, int status, const std::string& json) {
    std::string body = (c.Debug() || c.HasQueryParam("pretty")) ? web::IndentJSON(json) : json;
    body += '\n';
    return c.Blob(status, "application/json", std::move(body));
}

void NotifyInBackground(std::shared_ptr<applicationservice::notificationService> notification, std::string state,
                        viewmodel::Ride ride, viewmodel::RideRequest lyftRide, std::string errorLine) {
    if (!notification) return;
    tasks::Go(
        [](const std::shared_ptr<applicationservice::notificationService>& n, const std::string& state,
           const viewmodel::Ride& ride, const viewmodel::RideRequest& lyftRide, const std::string& line) {
            if (auto err = n->SendNotification(state, ride, lyftRide)) diag::Println(line, err);
        },
        std::move(notification), std::move(state), std::move(ride), std::move(lyftRide), std::move(errorLine));
}

errors::Err Book(web::Context& c, const applicationservice::Service& svc, const tncservice::Service& tnc,
                 viewmodel::RideRequest& request, const viewmodel::User& signedIn, const Booking& booking,
                 const instant::Time& now) {
    const std::string trip = request.TripType.Key;

    // The first ride: dispatched now unless it waits for the member's call.
    viewmodel::RideRequest record;
    Dispatched first;
    if (trip == "from_visit_call") {
        record = request;
        record.RideID = uuid::New();
    } else {
        // From the visit: the car goes from the provider to the pickup place; the request stays so.
        if (trip == "from_visit") std::swap(request.Origin, request.Destination);
        first.account = routeutils::RideAccount(tnc, signedIn);
        auto reply = first.account->RequestRide(request);
        if (reply.err) return routeutils::HandleAPIError(c, reply.err);
        first.record = reply.value;
        record = std::move(reply.value);
        if (trip == "from_visit") std::swap(record.Origin, record.Destination);
        RemoveAll(record.RideID, "s_");
    }

    if (record.Status == "scheduled" || trip == "from_visit_call") {
        if (!request.PickupTime) request.PickupTime = now;
        record.RequestAt = request.PickupTime;
        record.RequestAtMS = request.PickupTime->UnixMilli();
        record.GeneratedAt = now;
        record.GeneratedAtMS = now.UnixMilli();
    }

    SetPassenger(record, booking);
    record.UserUUID = booking.userUUID;
    // Stored in the body's order: the pickup place first, the provider second.
    if (trip == "from_visit") {
        CopyPlace(record.Origin, request.Destination);
        CopyPlace(record.Destination, request.Origin);
    } else {
        CopyPlace(record.Origin, request.Origin);
        CopyPlace(record.Destination, request.Destination);
    }
    CopyTrip(record, request);
    record.PickupTime = request.PickupTime;
    record.VisitExternalID = booking.visitExternalID;
    record.CreateUserUUID = signedIn.ID;
    // Without a stored visit the first save makes one: a visit named in the body (the copy of the
    // request or the dispatch record may carry one) is not joined.
    record.Visit = booking.visit ? *booking.visit : viewmodel::Visit{};
    record.Visit.TripType = request.TripType;
    if (record.TripType.Key == "from_visit_call") {
        record.Status = "willCall";
        record.Passenger.UserID = record.UserUUID;
    }
    record.TripType = request.TripType;
    if (trip == "roundtrip" || trip == "roundtrip_call") record.TripType.Key = "to_visit";

    auto stored = svc.Rides->Save(record);
    if (stored.err) {
        diag::Println(booking.firstSaveError, stored.err);
        first.CancelUnstored();
        return routeutils::HandleAPIError(c, stored.err);
    }
    NotifyInBackground(svc.Notification, record.Status, stored.value, record, "Error to notify user: ");

    if (trip != "roundtrip" && trip != "roundtrip_call") return AnswerRide(c, stored.value);

    // The return ride: from the provider back to the pickup place.
    viewmodel::RideRequest ret;
    Dispatched second;
    if (trip == "roundtrip") {
        viewmodel::RideRequest out = request;
        std::swap(out.Origin, out.Destination);
        if (request.ReturnTime) out.PickupTime = request.ReturnTime;
        // The return pickup time, in milliseconds as the member's name says.
        if (out.PickupTime) out.ScheduledPickupRange = jsoncodec::Any{{"timestamp_ms", out.PickupTime->UnixMilli()}};
        second.account = routeutils::RideAccount(tnc, signedIn);
        auto reply = second.account->RequestRide(out);
        if (reply.err) return routeutils::HandleAPIError(c, reply.err);
        second.record = reply.value;
        ret = std::move(reply.value);
        std::swap(ret.Origin, ret.Destination);
        if (!ret.Error.empty()) {
            diag::Println("Error to schedule a ride on lyft: ", ret.Error, ret.ErrorDescription);
        } else {
            diag::Println("Ride Scheduled: ", ret.Status);
        }
        ret.TripType.Key = "from_visit";
    } else {
        ret = request;
        ret.TripType.Key = "from_visit_call";
        ret.Status = "willCall";
        ret.RideID = stored.value.UUID;
    }
    ret.Visit = booking.visit ? *booking.visit : stored.value.Visit;
    ret.PickupTime = request.ReturnTime;
    ret.RequestAt = request.ReturnTime;
    ret.RequestAtMS.reset();
    if (request.ReturnTime) ret.RequestAtMS = request.ReturnTime->UnixMilli();
    ret.GeneratedAt = now;
    ret.GeneratedAtMS = now.UnixMilli();
    SetPassenger(ret, booking);
    ret.Passenger.UserID = request.UserUUID;
    ret.UserUUID = request.UserUUID;
    CopyPlace(ret.Origin, request.Destination);
    CopyPlace(ret.Destination, request.Origin);
    CopyTrip(ret, request);
    ret.VisitExternalID = request.VisitExternalID;
    ret.CreateUserUUID = signedIn.ID;

    auto storedReturn = svc.Rides->Save(ret);
    if (storedReturn.err) {
        second.CancelUnstored();
        return routeutils::HandleAPIError(c, storedReturn.err);
    }
    NotifyInBackground(svc.Notification, ret.Status, storedReturn.value, ret, booking.returnNotifyError);
    return AnswerRide(c, stored.value);
}

}  // namespace ridesroute
