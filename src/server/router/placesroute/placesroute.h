// Place suggestions for a text the user types, from the map service's place autocomplete called
// as the premium client of maps.client-id and maps.signing-key. Answers are not cached. Any valid
// token may ask; the signed-in user is not read.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "application/third/maps/maps.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace placesroute {

class controller {
public:
    // maps: the client made from the settings, or null with mapsErr telling why it could not be
    // made (settings missing, a key that is not URL-safe Base64); then every search answers 503.
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<const maps::Client> maps, errors::Err mapsErr = nullptr)
        : cfg(std::move(cfg)), svc(std::move(svc)), maps(std::move(maps)), mapsErr(std::move(mapsErr)) {}

    // GET .../places?name=: {"predictions": [...]} for the name as sent, in English; a blank name
    // answers 422.
    errors::Err handle(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<const maps::Client> maps;
    const errors::Err mapsErr;
};

// The process-wide controller, made by the first call from its arguments, with the map client
// made once from the settings.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace placesroute
