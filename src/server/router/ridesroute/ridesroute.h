// The rides resource: booking, the list, one ride with its live position and arrival time,
// cancellation, the ready call of a will-call return ride, the fare estimate, nearby drivers and
// ride types, the member and driver messages, the share link, the rides websocket and (in debug
// mode) the raw dispatch record. Every route needs the access token.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace ridesroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<tncservice::Service> tnc, std::shared_ptr<notificationservice::Service> notification)
        : cfg(std::move(cfg)), svc(std::move(svc)), tnc(std::move(tnc)), notification(std::move(notification)) {}

    // GET .../rides: the rides the signed-in user may see.
    errors::Err handleList(web::Context& c) const;
    // POST .../rides: books a ride (or two) for a member and a provider-directory record.
    errors::Err handle(web::Context& c) const;
    // GET .../rides/:ride_uuid and .../:ride_uuid/eta: the ride with live position and ETA.
    errors::Err handleRide(web::Context& c) const;
    errors::Err handleRideETA(web::Context& c) const;
    // POST .../rides/:ride_uuid/cancel.
    errors::Err handleCancel(web::Context& c) const;
    // POST .../rides/:ride_uuid/ready: requests the will-call return ride now.
    errors::Err handleReady(web::Context& c) const;
    // GET .../rides/eta/:lat/:log/:destlat/:destlong (the cost estimate), drivers and types.
    errors::Err handleETA(web::Context& c) const;
    errors::Err handleDrivers(web::Context& c) const;
    errors::Err handleTypes(web::Context& c) const;
    // POST .../rides/:ride_uuid/message, .../message/driver and .../share.
    errors::Err handleMessage(web::Context& c) const;
    errors::Err handleMessageDriver(web::Context& c) const;
    errors::Err handleShare(web::Context& c) const;
    // GET .../rides/ws.
    errors::Err handleSocket(web::Context& c) const;
    // GET .../rides/:ride_uuid/raw (debug mode only): the dispatch record as the service sent it.
    errors::Err handleRawLyft(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<tncservice::Service> tnc;
    // The SMS client; held, the message routes send through the notification service.
    const std::shared_ptr<notificationservice::Service> notification;

private:
    errors::Err rideWithETA(web::Context& c, bool etaRoute) const;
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

}  // namespace ridesroute
