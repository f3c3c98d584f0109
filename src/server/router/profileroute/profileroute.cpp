/*
 * Answers the profile lookups and binds them to their names in the route table. A lookup with a
 * path parameter checks it first; the answer then comes from routeutils::AnswerThroughCache, which
 * is given a callback that asks svc->Profile. Register hands its arguments to controllerInstance
 * and binds the one controller it returns, which the handlers then share.
 */
#include "server/router/profileroute/profileroute.h"

#include <string>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "server/routeutils/responsecache.h"
#include "server/routeutils/routeutils.h"

namespace profileroute {

errors::Err controller::handle(web::Context& c) const {
    return routeutils::AnswerThroughCache<std::vector<viewmodel::Profile>>(
        c, cache.get(), routeutils::StandardCacheKey(c), [this] { return svc->Profile->GetVisibles(true); });
}

errors::Err controller::handleKey(web::Context& c) const {
    // The key is checked before the cache is reached, so a refused key returns here and
    // svc->Profile is not asked.
    auto key = routeutils::GetAndValidateStringParam(c, "key", "Key is mandatory");
    if (key.err) return routeutils::HandleAPIError(c, key.err);
    return routeutils::AnswerThroughCache<viewmodel::Profile>(
        c, cache.get(), routeutils::StandardCacheKey(c), [&] { return svc->Profile->GetByKey(key.value); });
}

errors::Err controller::handleOrg(web::Context& c) const {
    auto org = routeutils::GetAndValidateStringParam(c, "org_key", "Org is mandatory");
    if (org.err) return routeutils::HandleAPIError(c, org.err);
    // The callback borrows org from this frame, so it has to run before AnswerThroughCache
    // returns.
    return routeutils::AnswerThroughCache<std::vector<viewmodel::Profile>>(
        c, cache.get(), routeutils::StandardCacheKey(c),
        [&] { return svc->Profile->GetByOrganizationType(org.value); });
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<contract::CacheManager> cache) {
    // Initialised once, even with concurrent first calls; the arguments of later calls are
    // dropped.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(cache));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    // Each lambda holds its own shared_ptr, so the controller lives as long as the table's
    // handlers do.
    handlers["profileroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
    handlers["profileroute.handleKey"] = [ctl](web::Context& c) { return ctl->handleKey(c); };
    handlers["profileroute.handleOrg"] = [ctl](web::Context& c) { return ctl->handleOrg(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<contract::CacheManager> cache) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(cache)));
}

}  // namespace profileroute
