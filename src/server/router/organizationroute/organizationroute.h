// The organisation routes under .../organization: list by type, creation, detail, the types, the
// search by name, parent and child links, and an organisation's addresses and contacts. Every
// route needs the access token.
//
// The access rules judge organisations as loaded from storage through the signed-in user's
// visibility, never the request body: the path organisation; for a creation the parent it will
// hang under (a top-level organisation is judged as the empty organisation); for a new child the
// child as well. A removal answers 404 when the path organisation holds no active address or
// contact of the body's "id".
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "domain/contract/cachemanager.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace organizationroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<contract::CacheManager> cache)
        : cfg(std::move(cfg)), svc(std::move(svc)), cache(std::move(cache)) {}

    errors::Err handle(web::Context& c) const;
    errors::Err handleAddOrganization(web::Context& c) const;
    errors::Err handleDetail(web::Context& c) const;
    errors::Err handleTypes(web::Context& c) const;
    errors::Err handleNameSearch(web::Context& c) const;
    errors::Err handleParent(web::Context& c) const;
    errors::Err handleChild(web::Context& c) const;
    errors::Err handleAddAddress(web::Context& c) const;
    errors::Err handleRemoveAddress(web::Context& c) const;
    errors::Err handleAddContact(web::Context& c) const;
    errors::Err handleRemoveContact(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    // The response cache of the types and the name search; none answers from the store.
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

}  // namespace organizationroute
