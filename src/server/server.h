// The process-wide HTTP server.
#pragma once

#include <memory>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/logger/logger.h"
#include "server/router/router.h"
#include "server/web/engine.h"
#include "server/web/transport.h"

namespace service {
class Service;
}
namespace contract {
class CacheManager;
}

namespace server {

struct Server {
    std::shared_ptr<web::Engine> srv;  // the frame: middleware, routes, debug flag, logger
    std::shared_ptr<service::Service> svc;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<logger::Logger> log;
    std::shared_ptr<contract::CacheManager> cache;

    // Installs the middleware chain, registers the routes, then listens on every interface at
    // `http.port` and serves; blocks while serving. Returns the wrapped error when the chain
    // cannot be installed (nothing listens then), when the listener cannot be opened or when
    // serving stops. Installs no signal handling.
    errors::Err Run();

    // The handlers of the route packages, by name (see router::Register).
    router::Handlers handlers;
};

// The transport's options from the settings: http.header-timeout, http.body-timeout,
// http.idle-timeout, http.max-connections and http.io-threads; each unset (zero) keeps the
// transport's default.
web::TransportOptions TransportOptionsOf(const config::Config& cfg);

// The process-wide server, made by the first call; later calls ignore their arguments.
std::shared_ptr<Server> Instance(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                                 std::shared_ptr<logger::Logger> log,
                                 std::shared_ptr<contract::CacheManager> cache);

// A server record from the arguments, for tests and for Instance.
std::shared_ptr<Server> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                            std::shared_ptr<logger::Logger> log, std::shared_ptr<contract::CacheManager> cache);

}  // namespace server
