// The profile lookups of the portal: the profiles that can be granted, one profile by its key, and
// the profiles an organisation type may grant. Every answer goes through the response cache under
// the standard key, so a change of profiles shows once the entry has expired. Any valid token may
// ask; the signed-in user is not read.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "domain/contract/cachemanager.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace profileroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<contract::CacheManager> cache)
        : cfg(std::move(cfg)), svc(std::move(svc)), cache(std::move(cache)) {}

    // GET .../profile: the active profiles marked visible.
    errors::Err handle(web::Context& c) const;
    // GET .../profile/:key: the active profile of that key; none answers 404.
    errors::Err handleKey(web::Context& c) const;
    // GET .../profile/org/:org_key: the visible profiles the organisation type grants; a type not
    // on file answers 404.
    errors::Err handleOrg(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    // The process-wide cache; null serves every request from the services.
    const std::shared_ptr<contract::CacheManager> cache;
};

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<contract::CacheManager> cache);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<contract::CacheManager> cache);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace profileroute
