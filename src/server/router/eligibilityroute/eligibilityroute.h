// The eligibility route: a signed-in user takes a member in from a provider-directory record and
// a member record. The visit's provider is found by its NPI, or imported as a new "provider"
// organisation, and member intake checks the member's eligibility and stores the member.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace eligibilityroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc)
        : cfg(std::move(cfg)), svc(std::move(svc)) {}

    // POST .../eligibility: the body {"user", "raw_provider", ...}; 200 with the member, 204 for a
    // visit reporter.
    errors::Err handleEligibility(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
};

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handler, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handler of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace eligibilityroute
