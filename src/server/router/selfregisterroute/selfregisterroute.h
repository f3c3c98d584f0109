// The self-registration route: a person at a provider's office registers as a visit reporter of
// the office's organisation without being signed in. Everything is done in the name of the
// system user (app.system-user-uuid); the new user is told by e-mail and SMS where to log in.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace selfregisterroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc)
        : cfg(std::move(cfg)), svc(std::move(svc)) {}

    // POST .../selfregister/: the new user with "provider" {"internal_id", "org_name"} and "pass"
    // in standard Base64; 200 with the created user.
    errors::Err handle(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
};

// The characters "0" to "9" of text, in order.
std::string removeNonNumberChars(std::string_view text);

// The phone number as registration stores it: blanks trimmed, every "+1" removed, digits only,
// at most 12 of them.
std::string cleanPhoneNumber(std::string_view text);

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handler, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handler of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace selfregisterroute
