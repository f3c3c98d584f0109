// The provider routes: a live search of the outside provider directory around a point, a search
// of the providers already stored (the participating providers, limited by the signed-in user's
// row visibility), and the storing of directory records. No access rule applies beyond the token.
#pragma once

#include <memory>

#include "application/applicationservice/service.h"
#include "application/third/dirx/dirx.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"

namespace providerroute {

// The fixed centre of the participating search (the request names none).
inline constexpr double kParticipatingLatitude = 41.819078;
inline constexpr double kParticipatingLongitude = -87.623129;

class controller {
public:
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<dirx::Service> dirx)
        : cfg(std::move(cfg)), svc(std::move(svc)), dirx(std::move(dirx)) {}

    // GET .../provider?name&searchBy&lat&long&distance&limit&sortby: the directory's reply as it
    // came. "lat" and "long" are required (0 counts as missing); distance 10 miles, limit 50 and
    // sorting by "distance" unless given.
    errors::Err handleList(web::Context& c) const;
    // GET .../provider/participating?query&plan_code&product_id&provider_id&distance&sort&muk_id:
    // the stored providers the signed-in user may see within distance miles (1000000 unless given)
    // of the fixed centre; "muk_id" set leaves "query" and "provider_id" (the NPI) out.
    errors::Err handleParticipating(web::Context& c) const;
    // POST .../provider: stores a JSON list of directory records; answers the stored providers.
    errors::Err handle(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<dirx::Service> dirx;
};

// The process-wide controller, made by the first call from its arguments with the process-wide
// directory client.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace providerroute
