/*
 * Assembles the HTTP service and runs it. New only stores the shared dependencies and an empty
 * engine; Run then builds the services, installs the middleware, lets the route packages fill the
 * handler table, ties that table to the engine and finally opens the port. The order matters
 * because each stage uses what the earlier ones produced, and a failure returns before the next
 * stage starts. Instance wraps New for callers that share one server.
 */
#include "server/server.h"

#include "application/applicationservice/service.h"
#include "application/entitymapping/mapper.h"
#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "server/middlewares/frameworklogger.h"
#include "server/middlewares/middlewares.h"
#include "server/router/authenticateroute/authenticateroute.h"
#include "server/router/eligibilityroute/eligibilityroute.h"
#include "server/router/extroute/extroute.h"
#include "server/router/lyfthookroute/lyfthookroute.h"
#include "server/router/notificationroute/notificationroute.h"
#include "server/router/organizationroute/organizationroute.h"
#include "server/router/passwordresetroute/passwordresetroute.h"
#include "server/router/placesroute/placesroute.h"
#include "server/router/profileroute/profileroute.h"
#include "server/router/providerroute/providerroute.h"
#include "server/router/ridesroute/ridesroute.h"
#include "server/router/selfregisterroute/selfregisterroute.h"
#include "server/router/twilioroute/twilioroute.h"
#include "server/router/usersroute/usersroute.h"
#include "server/router/visitsroute/visitsroute.h"
#include "server/web/transport.h"

namespace server {

web::TransportOptions TransportOptionsOf(const config::Config& cfg) {
    web::TransportOptions o;
    // Truncation to whole milliseconds comes before the test for a positive value. A setting of
    // 500 microseconds therefore becomes 0 and keeps the fallback, while 1500 microseconds becomes
    // 1 ms. Negative settings keep the fallback too.
    auto ms = [](std::chrono::nanoseconds d, std::chrono::milliseconds fallback) {
        auto v = std::chrono::duration_cast<std::chrono::milliseconds>(d);
        return v.count() > 0 ? v : fallback;
    };
    o.headerTimeout = ms(cfg.HTTP.HeaderTimeout, o.headerTimeout);
    o.bodyTimeout = ms(cfg.HTTP.BodyTimeout, o.bodyTimeout);
    o.idleTimeout = ms(cfg.HTTP.IdleTimeout, o.idleTimeout);
    // The sign is tested before the cast, since a negative number turned into size_t would become
    // a huge limit.
    if (cfg.HTTP.MaxConnections > 0) o.maxConnections = static_cast<size_t>(cfg.HTTP.MaxConnections);
    if (cfg.HTTP.IOThreads > 0) o.ioThreads = static_cast<size_t>(cfg.HTTP.IOThreads);
    return o;
}

errors::Err Server::Run() {
    // The frame shows no banner of its own; its debug flag follows app.debug.
    srv->debug = cfg->App.Debug;
    // Set before the middleware and routes are installed, so the engine already has its logger
    // when they are added.
    srv->logger = std::make_shared<middlewares::frameworkLogger>(log);
    auto mapper = entitymapping::New();
    auto notification = notificationservice::New(svc, mapper, cfg, cache);
    // The notification service is built first because the application service takes it. This is
    // the one service here whose construction can report an error, so its value is used only after
    // the check.
    auto appService = applicationservice::New(svc, mapper, notification, cfg);
    if (appService.err) return WRAP(appService.err);
    // Built here so that the first request finds the process-wide ride-hailing client ready.
    auto tnc = tncservice::New(svc, mapper, cfg, notification);
    if (auto err = middlewares::SetMiddlewares(*srv, *cfg, log)) return WRAP(err);
    authenticateroute::Register(handlers, cfg, appService.value);
    usersroute::Register(handlers, cfg, appService.value, cache);
    organizationroute::Register(handlers, cfg, appService.value, cache);
    profileroute::Register(handlers, cfg, appService.value, cache);
    providerroute::Register(handlers, cfg, appService.value);
    placesroute::Register(handlers, cfg, appService.value);
    passwordresetroute::Register(handlers, cfg, appService.value);
    ridesroute::Register(handlers, cfg, appService.value, tnc, notification);
    eligibilityroute::Register(handlers, cfg, appService.value);
    selfregisterroute::Register(handlers, cfg, appService.value);
    visitsroute::Register(handlers, cfg, appService.value, tnc);
    twilioroute::Register(handlers, cfg, appService.value, tnc, notification);
    lyfthookroute::Register(handlers, cfg, appService.value, tnc, notification);
    extroute::Register(handlers, cfg, appService.value, tnc, notification);
    notificationroute::Register(handlers, cfg, appService.value);
    // Must come after the package registrations above, which put their handlers into the table
    // that this call receives.
    router::Register(*srv, *cfg, handlers);

    const int64_t port = cfg->HTTP.Port;
    // Checked in 64 bits before the narrowing cast below, which would silently wrap: 70000 would
    // become port 4464. Both 0 and 65535 pass.
    if (port < 0 || port > 65535) {
        return WRAP(errors::New("listen tcp: address " + std::to_string(port) + ": invalid port"));
    }
    // The transport is a local that works on the engine owned by this server, so the server must
    // stay alive until Serve returns.
    web::Transport transport(*srv, TransportOptionsOf(*cfg));
    if (auto err = transport.Listen("", static_cast<uint16_t>(port))) return WRAP(err);
    return WRAP(transport.Serve());
}

std::shared_ptr<Server> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                            std::shared_ptr<logger::Logger> log, std::shared_ptr<contract::CacheManager> cache) {
    // The pointers are stored without a null check, and Run dereferences cfg at once, so callers
    // must supply it.
    auto s = std::make_shared<Server>();
    s->srv = std::make_shared<web::Engine>();
    s->svc = std::move(svc);
    s->cfg = std::move(cfg);
    s->log = std::move(log);
    s->cache = std::move(cache);
    return s;
}

std::shared_ptr<Server> Instance(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                                 std::shared_ptr<logger::Logger> log,
                                 std::shared_ptr<contract::CacheManager> cache) {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it. The moves belong to that initialisation, so a later caller's pointers
    // are not emptied.
    static std::shared_ptr<Server> instance = New(std::move(svc), std::move(cfg), std::move(log), std::move(cache));
    return instance;
}

}  // namespace server
