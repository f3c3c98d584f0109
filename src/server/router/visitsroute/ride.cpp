// The booking of rides for a stored visit.
#include <string>

#include "infra/diag/diag.h"
#include "server/router/ridesroute/booking.h"
#include "server/router/visitsroute/visitsroute.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/validation/columns.h"
#include "server/validation/validation.h"
#include "server/web/binder.h"

namespace visitsroute {

// The request is filled step by step, because each lookup takes its key or its input from the one
// before: the visit gives the provider's UUID, and visit and provider together give the member.
// Only then are the places and the passenger set and the whole request validated, so
// ridesroute::Book gets a request without a single validation entry.
errors::Err controller::handleRide(web::Context& c) const {
    using routeutils::HandleAPIError;
    viewmodel::RideRequest request;
    if (auto err = web::Bind(c, request)) {
        diag::Println(err);
        return routeutils::ResponseAPIValidationError(c, "invalid parameters");
    }
    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return HandleAPIError(c, user.err);

    // The visit is the one the body names; the path's visit_uuid is not read.
    auto visit = svc->Visits->GetByUUID(request.Visit.UUID, user.value);
    if (visit.err) return HandleAPIError(c, visit.err);
    // The contact data of the body goes over the stored data before the copy into request.Visit,
    // so CheckAndCreateMember below works with the phone and e-mail of this call.
    visit.value.User.PhoneNumber = request.User.PhoneNumber;
    visit.value.User.Email = request.User.Email;
    visit.value.User.Consent = true;
    request.Visit = visit.value;

    auto provider = svc->Provider->GetByUUID(visit.value.Provider.ProviderUUID, user.value);
    if (provider.err) return HandleAPIError(c, provider.err);
    request.Visit.Provider = provider.value;

    auto member = svc->Users->CheckAndCreateMember(request.Visit.User, provider.value, user.value);
    if (member.err) return routeutils::HandleIntakeError(c, member.err);
    request.Visit.User = member.value;
    request.User = member.value;

    // The member's last home address, the pickup place when the body names none.
    viewmodel::Address home;
    // The loop runs on after a match: with home A, work B and home C the result is C. Without a
    // home address the fallback origin below is built from an empty Address.
    for (const auto& a : visit.value.User.Addresses) {
        if (a.AddressType == "home") home = a;
    }

    // By now request.User is the member record, so this is the phone that CheckAndCreateMember
    // gave back, and a member without one sends an empty text into validation.
    const std::string phone = request.User.PhoneNumber.value_or("");
    request.CreateUserUUID = user.value.ID;
    viewmodel::Location destination;
    destination.ID = provider.value.ProviderUUID;
    destination.Name = provider.value.OrganizatioName;
    destination.Latitude = provider.value.Address.Latitude;
    destination.Longitude = provider.value.Address.Longitude;
    destination.Address = provider.value.Address.StreetAddress1;
    request.Destination = destination;
    // The ID alone decides. An origin with an ID is kept whole, and one without is replaced whole,
    // even when the body gave it a name or coordinates.
    if (request.Origin.ID.empty()) {
        viewmodel::Location origin;
        origin.ID = home.UUID;
        origin.Name = home.AddressTypeName;
        origin.Latitude = home.Latitude;
        origin.Longitude = home.Longitude;
        origin.Address = home.Address;
        request.Origin = origin;
    }
    request.Passenger.FirstName = member.value.First;
    request.Passenger.LastName = " ";
    request.Passenger.PhoneNumber = phone;
    request.RideType = "lyft";
    request.VisitDate = visit.value.VisitDatetime;
    request.VisitTime = visit.value.VisitDatetime;
    request.UserConsent = true;

    auto invalid = validation::ValidateVisitRide(request, member.value);
    // What the database would refuse is refused before any car is ordered; the stored visit
    // keeps its own texts.
    for (auto& e : validation::ValidateRideColumns(request, false)) invalid.push_back(std::move(e));
    if (!invalid.empty()) return routeutils::ResponseValidationList(c, "ride validation failed", invalid);

    ridesroute::Booking booking;
    booking.firstName = member.value.First;
    booking.lastName = member.value.Last;
    booking.phoneNumber = phone;
    booking.userUUID = member.value.ID;
    booking.visitExternalID = visit.value.ExternalID;
    // Unlike visit.value, request.Visit carries the provider as read above and the member as taken
    // in.
    booking.visit = request.Visit;
    booking.firstSaveError = "Error to save first ride: ";
    booking.returnNotifyError = "Error to notify user: ";
    return ridesroute::Book(c, *svc, *tnc, request, user.value, booking);
}

}  // namespace visitsroute
