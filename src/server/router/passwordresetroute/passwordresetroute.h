// The password-reset routes: a user who forgot the password asks for a reset by e-mail address,
// receives a link with a one-time token valid for 90 minutes, the portal reports when the link is
// opened, and the user sends the new password with the token. The routes are open: they need
// neither the access token nor the application key.
//
// The token is a secret: it goes into the e-mailed link only; the stored entry holds its SHA-256
// digest, and every lookup goes by the digest of the token the request carries.
#pragma once

#include <memory>
#include <string>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace passwordresetroute {

// How long an issued token stays valid.
inline constexpr int64_t kTokenLifetimeSeconds = 90 * 60;

class controller {
public:
    controller(std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<const config::Config> cfg)
        : svc(std::move(svc)), cfg(std::move(cfg)) {}

    // POST .../passwordreset/request/:email: issues a token and e-mails its link when a user has
    // exactly that address; answers null either way.
    errors::Err handleResetRequest(web::Context& c) const;
    // POST .../passwordreset/complete/:token: {"pass", "email"}; claims the token and sets the
    // password in one transaction, then e-mails a confirmation.
    errors::Err handleResetComplete(web::Context& c) const;
    // POST .../passwordreset/open/:token: records that the link was opened.
    errors::Err handleTokenOpen(web::Context& c) const;

    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<const config::Config> cfg;
};

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<const config::Config> cfg);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

// A new token: the SHA-256 of 15 secure random bytes, as 64 lower-case hexadecimal characters.
errors::Res<std::string> NewToken();
// What the entries store and are looked up by: the SHA-256 of the token text, in lower-case hex.
errors::Res<std::string> TokenDigest(const std::string& token);

}  // namespace passwordresetroute
