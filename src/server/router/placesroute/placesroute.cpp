/*
 * Answers place-name suggestions by passing the query's "name" to a maps client that is made once,
 * together with the controller. If making the client failed, the controller still exists and keeps
 * the error, so the failure shows up per request and not at registration.
 */
#include "server/router/placesroute/placesroute.h"

#include <string>

#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"

namespace placesroute {

errors::Err controller::handle(web::Context& c) const {
    // A blank name goes back to the frame, whose error stage answers it.
    auto name = routeutils::GetAndValidateStringQueryParam(c, "name", "name is mandatory");
    if (name.err) return name.err;
    // Without a client the stored reason is answered; the fixed text covers a client that is null
    // with no error recorded.
    if (!maps) return routeutils::HandleAPIError(c, mapsErr ? mapsErr : errors::New("maps: no client"));
    auto places = maps->PlaceAutocomplete(name.value, "en");
    if (places.err) return routeutils::HandleAPIError(c, places.err);
    return routeutils::ResponseAPIOKValue(c, places.value);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    // Runs on the first call only, so a failed client is not tried again. The settings are read
    // through cfg before cfg is moved into the controller, and that order must stay.
    static const std::shared_ptr<const controller> instance = [&] {
        auto client = cfg ? maps::Client::FromConfig(*cfg)
                          : errors::Res<std::shared_ptr<const maps::Client>>{nullptr, errors::New("maps: no settings")};
        return std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(client.value),
                                                  std::move(client.err));
    }();
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["placesroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace placesroute
