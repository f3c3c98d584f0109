// The receiving end of the ride-hailing service's webhook, and in debug mode a route that asks the
// service's sandbox to move a ride to a chosen status (the sandbox then posts the matching event).
//
// Both are passed by the token check. An event is accepted only with the service's signature: the
// header "X-Lyft-Signature" holds "sha256=" and the standard Base64 of the HMAC-SHA256 of the raw
// body, keyed with lyft.webhook-token; anything else is refused with 401 and changes nothing. Each
// event id is applied once; a redelivered or replayed event is acknowledged with 200 and "{}".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "application/applicationservice/service.h"
#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace lyfthookroute {

// The name of the signature header.
inline constexpr const char* kSignatureHeader = "X-Lyft-Signature";

// True when header is "sha256=" followed by the Base64 HMAC-SHA256 of body under token (compared
// in constant time). An empty token verifies nothing.
bool ValidSignature(std::string_view token, std::string_view header, std::string_view body);

// The ride id of an event as stored: every "s_" removed, then every "sandboxevent-".
std::string CleanRideID(std::string id);

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<tncservice::Service> tnc, std::shared_ptr<notificationservice::Service> notification)
        : cfg(std::move(cfg)), svc(std::move(svc)), tnc(std::move(tnc)), notification(std::move(notification)) {}

    // POST .../lyfthook: a signed status event; answers the updated ride.
    errors::Err handle(web::Context& c) const;
    // GET .../lyfthook/:ride_uuid/:status (debug only): asks the sandbox to move the ride.
    errors::Err handleStateChange(web::Context& c) const;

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

// Adds the package's handlers, bound to the one controller, to the route table's handlers (the
// debug route's row is registered by the table only under app.debug).
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace lyfthookroute
