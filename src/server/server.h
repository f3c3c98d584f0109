// The process-wide HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/logger/logger.h"

namespace service {
class Service;
}
namespace contract {
class CacheManager;
}

namespace server {

struct Server {
    std::shared_ptr<boost::asio::io_context> srv;  // the server's own event loop
    std::shared_ptr<service::Service> svc;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<logger::Logger> log;
    std::shared_ptr<contract::CacheManager> cache;

    // Listens on every interface at `http.port` and serves; blocks while serving. Returns the
    // wrapped error when the listener cannot be opened or serving stops. Installs no signal
    // handling.
    errors::Err Run();
};

// The process-wide server, made by the first call; later calls ignore their arguments.
std::shared_ptr<Server> Instance(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                                 std::shared_ptr<logger::Logger> log,
                                 std::shared_ptr<contract::CacheManager> cache);

}  // namespace server
