// The booking of one or two rides for a member's visit, shared by the rides route (a member and a
// provider-directory record) and the visit ride route (a stored visit): the dispatch of what is
// due now, the stored rides and one background notification task per stored ride.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/applicationservice/service.h"
#include "application/tncservice/tncservice.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "server/web/http.h"

namespace ridesroute {

// Who rides and what the records carry; the two booking routes fill it differently.
struct Booking {
    // The passenger of the stored records (the dispatches carry the request's own passenger).
    std::string firstName;
    std::string lastName;
    std::string phoneNumber;
    // "user_uuid" of the first record.
    std::string userUUID;
    // "visit_external_id" of the first record.
    std::string visitExternalID;
    // The stored visit the rides join (visit ride); absent: the first save makes the visit and the
    // return ride joins it.
    std::optional<viewmodel::Visit> visit;
    // The lines printed when the first save fails and when the return ride's notification fails.
    const char* firstSaveError = "Error to save rides: ";
    const char* returnNotifyError = "Error notifying user: ";
};

// Books the request, whose "provider", "destination" (the provider's place and id), "origin" and
// dispatch "passenger" are already filled, for the signed-in user, and answers the request: 200
// with the first stored ride, or the error's answer. A failure after the first save leaves that
// ride stored and its notification running. A ride whose save fails after its dispatch has that
// dispatch cancelled on the account that made it (printed), so that no car runs unrecorded; the
// texts that the columns would refuse are judged before (validation::ValidateRideColumns).
// Without booking.visit the first save makes the visit: a visit that the request names is not
// joined.
errors::Err Book(web::Context& c, const applicationservice::Service& svc, const tncservice::Service& tnc,
                 viewmodel::RideRequest& request, const viewmodel::User& signedIn, const Booking& booking,
                 const instant::Time& now = instant::Time::Now());

// JSON text of a record answered with "Content-Type: application/json" exactly (no charset),
// indented when the request asks for it as every JSON answer is.
errors::Err AnswerJSON(web::Context& c, int status, const std::string& json);

// Starts the ride-state notification of a stored ride on the background runner; its failure is
// printed with errorLine.
void NotifyInBackground(std::shared_ptr<applicationservice::notificationService> notification, std::string state,
                        viewmodel::Ride ride, viewmodel::RideRequest lyftRide, std::string errorLine);

}  // namespace ridesroute
