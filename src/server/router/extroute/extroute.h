// The routes behind the ride link that a member receives in the ride-state messages: follow the
// ride, cancel it, write to the driver or to the staff user who booked it, and say "ready" for a
// will-call return ride. There is no login: the pair of ride UUID and member UUID in the path must
// name a ride and that ride's own member, or the route answers 404 "Not Found". The ride-hailing
// account is the one of the ride's creator (the sandbox for a test user).
//
// What the link shows is the member's view: neither the ride-hailing ids, nor the member's gender,
// e-mail and phone, nor the passenger record, nor anything of the staff user who booked the ride,
// in the ride, its visit and the answered notifications alike.
#pragma once

#include <memory>
#include <string>

#include "application/applicationservice/service.h"
#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace extroute {

// The ride as the link shows it: without "internal_id", the member's "gender", "email" and
// "phonenumber", the passenger's fields and "created_user"; the visit's member and creator alike.
// Of the visit's rides only the member's own stay, and a visit member who is not the ride's
// member is left out.
void StripForMember(viewmodel::Ride& ride);

// The live position and ETA of the member's view, from the stored status and the dispatch record:
// "location" is the origin without name and address, or the record's position (with its bearing)
// when both its coordinates are not 0; "arrived" takes the record's destination ETA, "accepted" its
// origin ETA (absent: 0, or 350 in debug mode); "pickedUp" keeps the stored ETA.
void ApplyLiveDetails(viewmodel::Ride& ride, const viewmodel::RideRequest& details, bool debug);

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<tncservice::Service> tnc, std::shared_ptr<notificationservice::Service> notification)
        : cfg(std::move(cfg)), svc(std::move(svc)), tnc(std::move(tnc)), notification(std::move(notification)) {}

    // GET .../ext/:ride_uuid/:user_uuid: the member's view of the ride.
    errors::Err handle(web::Context& c) const;
    // PUT .../ext/:ride_uuid/:user_uuid/cancel: 204.
    errors::Err handleCancel(web::Context& c) const;
    // POST .../ext/:ride_uuid/:user_uuid/message, {"message", "to"}: to the driver or the staff.
    errors::Err handleMessage(web::Context& c) const;
    // POST .../ext/:ride_uuid/:user_uuid/ready: requests the will-call return ride.
    errors::Err handleReady(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<tncservice::Service> tnc;
    const std::shared_ptr<notificationservice::Service> notification;  // kept; not used here
};

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<tncservice::Service> tnc,
                                                     std::shared_ptr<notificationservice::Service> notification);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace extroute
