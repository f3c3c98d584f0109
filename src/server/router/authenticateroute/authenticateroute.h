// The login routes: staff users of the portal sign in with their e-mail address, members with
// their phone number. Both are passed by the token check and demand the application key in the
// header "App" instead; a successful login answers with a signed access token for the user.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace authenticateroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc)
        : cfg(std::move(cfg)), svc(std::move(svc)) {}

    // POST .../authenticate/portal: {"email", "pass"} with pass in standard Base64.
    errors::Err handlePortal(web::Context& c) const;
    // POST .../authenticate/member: {"phonenumber", "pass"}; the number is matched as sent.
    errors::Err handleMember(web::Context& c) const;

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

}  // namespace authenticateroute
