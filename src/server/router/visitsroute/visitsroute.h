// The visit routes: signed-in staff create a visit for a member (resolving or importing the
// visit's provider and taking the member in on the way), list the visits they may see and read
// one. What a caller sees is limited by the row visibility of the storage layer.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace visitsroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc)
        : cfg(std::move(cfg)), svc(std::move(svc)) {}

    // POST .../visits/: a new visit; 200 with the stored visit, 204 for a visit reporter.
    errors::Err handle(web::Context& c) const;
    // GET .../visits/: the visits the caller may see.
    errors::Err handleGetAll(web::Context& c) const;
    // GET .../visits/:visit_uuid: one visit with its rides, member and provider.
    errors::Err handleGetByID(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
};

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace visitsroute
