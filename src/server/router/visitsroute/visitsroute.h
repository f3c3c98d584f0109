// The visits resource: visits of members, and the booking of rides for a stored visit. Every
// route needs the access token. What a caller sees is limited by the row visibility of the
// storage layer; creating a visit resolves or imports its provider and takes the member in.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "application/third/eligibility/qarni/qarni.h"
#include "application/tncservice/tncservice.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace visitsroute {

class controller {
public:
    controller(std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<const config::Config> cfg,
               std::shared_ptr<qarni::Service> qarni, std::shared_ptr<tncservice::Service> tnc)
        : svc(std::move(svc)), cfg(std::move(cfg)), qarni(std::move(qarni)), tnc(std::move(tnc)) {}

    // POST .../visits/: a new visit; 200 with the stored visit, 204 for a visit reporter.
    errors::Err handle(web::Context& c) const;
    // POST .../visits/:visit_uuid/ride: books rides for the visit named in the body ("visit"."visit_uuid").
    errors::Err handleRide(web::Context& c) const;
    // GET .../visits/: the visits the caller may see.
    errors::Err handleGetAll(web::Context& c) const;
    // GET .../visits/:visit_uuid: one visit with its rides, member and provider.
    errors::Err handleGetByID(web::Context& c) const;

    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<const config::Config> cfg;
    // The eligibility client.
    const std::shared_ptr<qarni::Service> qarni;
    const std::shared_ptr<tncservice::Service> tnc;
};

// The process-wide controller, made by the first call from its arguments (the eligibility client
// from the configuration).
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<tncservice::Service> tnc);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace visitsroute
