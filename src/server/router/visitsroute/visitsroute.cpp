/*
 * Puts the visit handlers into the route table. Register passes its services to
 * controllerInstance, which builds one shared controller, and bindHandlers then stores a lambda
 * over that controller under the name of each handler method.
 */
#include "server/router/visitsroute/visitsroute.h"

namespace visitsroute {

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<tncservice::Service> tnc) {
    // The static is initialised once, even under concurrent first calls, and the arguments of
    // later calls are ignored. The eligibility client must be made before cfg is moved into the
    // controller.
    static const std::shared_ptr<const controller> instance = [&] {
        auto eligibility = qarni::New(cfg);
        return std::make_shared<const controller>(std::move(svc), std::move(cfg), std::move(eligibility),
                                                  std::move(tnc));
    }();
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    // Each lambda captures its own shared_ptr, which keeps the controller alive as long as the
    // table holds the handler.
    handlers["visitsroute.handleRide"] = [ctl](web::Context& c) { return ctl->handleRide(c); };
    handlers["visitsroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
    handlers["visitsroute.handleGetAll"] = [ctl](web::Context& c) { return ctl->handleGetAll(c); };
    handlers["visitsroute.handleGetByID"] = [ctl](web::Context& c) { return ctl->handleGetByID(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc) {
    bindHandlers(handlers, controllerInstance(std::move(svc), std::move(cfg), std::move(tnc)));
}

}  // namespace visitsroute
