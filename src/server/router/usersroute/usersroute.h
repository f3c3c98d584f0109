// The user routes under .../users: lists and details of members and portal users (a member's
// details with the rides the signed-in user may see), member creation through member intake,
// portal-user creation one by one and in bulk, user addresses and contacts, the contact types and,
// in debug mode, the token's user. Every route needs the access token.
//
// Every list, detail, address and contact route reads and writes within the signed-in user's
// reach over people (authorization::ReachOf): a user out of it is left out of a list, and as the
// path's user answers 404 (so does an unknown one, but for callers that reach everyone, who get
// the route's own answer for an unknown user). A member names only itself: any other user of the
// path answers 403; the route table refuses a member every other route.
//
// Portal-user creation is judged on what will be stored: every profile of the new user against
// every organisation it will be granted in, each loaded through the signed-in user's visibility
// (in a bulk creation the first user's organisations, which every user of the batch receives);
// an e-mail address that a login holds answers 422 with an entry on "email". Removing an address
// or a contact acts only on a row of the user the path names; any other answers 404.
#pragma once

#include <memory>
#include <vector>

#include "application/applicationservice/service.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/contract/cachemanager.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace usersroute {

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<contract::CacheManager> cache)
        : cfg(std::move(cfg)), svc(std::move(svc)), cache(std::move(cache)) {}

    errors::Err handleGetAll(web::Context& c) const;
    errors::Err handleGetByID(web::Context& c) const;
    errors::Err handleMemberAddress(web::Context& c) const;
    errors::Err handleRemoveAddress(web::Context& c) const;
    errors::Err handleMemberDetail(web::Context& c) const;
    errors::Err handleGetMember(web::Context& c) const;
    errors::Err handlePortalDetail(web::Context& c) const;
    errors::Err handleGetPortal(web::Context& c) const;
    errors::Err handlePortalAddress(web::Context& c) const;
    errors::Err handlePortalContact(web::Context& c) const;
    errors::Err handleRemoveContact(web::Context& c) const;
    errors::Err handleContactType(web::Context& c) const;
    errors::Err handleMember(web::Context& c) const;
    errors::Err handlePortal(web::Context& c) const;
    errors::Err handleBulkPortal(web::Context& c) const;
    errors::Err handleTokenInfo(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    // The response cache of the contact types; none answers every request from the store.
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

// The access rule over every pair that a creation grants: each profile of the user in each of
// the organisations given (as loaded from storage). Refused when either list is empty.
bool mayCreateWithEveryGrant(const viewmodel::User& currentUser, const viewmodel::User& newUser,
                             const std::vector<viewmodel::Organization>& organizations);

}  // namespace usersroute
