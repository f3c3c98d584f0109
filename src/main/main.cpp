// The service's entry point: reads the configuration, sets up the log, checks the time zone, sets
// up the database, the interrupt watcher, the cache client and the domain services, then serves
// HTTP until the process ends.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "data/data.h"
#include "domain/service/service.h"
#include "infra/cache/rediscache.h"
#include "infra/config/config.h"
#include "infra/logger/logger.h"
#include "main/startup.h"
#include "server/server.h"

int main() {
    // A peer that drops its socket must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // One malloc arena per core rather than eight. The default is some 3 % quicker on the login
    // load (fewer threads share an arena's lock), but under the mixed load of the soak it lets
    // the resident memory grow by a quarter in ten minutes, against 5 % with one per core.
    // MALLOC_ARENA_MAX in the environment still decides when it is set.
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }

    startup::StdoutWriter stdoutWriter;
    startup::StderrWriter stderrWriter;

    auto cfgRes = config::Read();
    startup::endAsErr(cfgRes.err, "Could not read configuration file.", stdoutWriter, stderrWriter);
    std::shared_ptr<const config::Config> cfg = cfgRes.value;

    auto logRes = logger::New(cfg);
    startup::endAsErr(logRes.err, "Could not create logging structure.", stdoutWriter, stderrWriter);
    std::shared_ptr<logger::Logger> log = logRes.value;
    auto infoWriter = log->InfoWriter();
    auto errorWriter = log->ErrorWriter();

    // Ride texts show their times in Chicago: without the tz database the service does not start.
    startup::endAsErr(startup::checkTimeZone(), "Could not load the time zone.", *infoWriter, *errorWriter);

    log->Infof("Connecting to the database at %s:%lld.\n", cfg->DB.Host.c_str(),
               static_cast<long long>(cfg->DB.Port));
    auto dbRes = data::Connect(*cfg);
    startup::endAsErr(dbRes.err, "Could not connect to database.", *infoWriter, *errorWriter);
    auto db = dbRes.value;

    startup::atInterruption([log, db] {
        log->Info("Closing DB Connection.");
        db->Close();
    });

    log->Infof("Connecting to the cache server at %s:%lld.\n", cfg->Cache.Server.c_str(),
               static_cast<long long>(cfg->Cache.Port));
    std::shared_ptr<contract::CacheManager> cache = cache::Instance(cfg);

    auto svc = service::New(db, cache, cfg, log);
    startup::endAsErr(svc.err, "Could not create service structure.", *infoWriter, *errorWriter);

    log->Info("Runninng server at localhost:", cfg->HTTP.Port);
    auto srv = server::Instance(svc.value, cfg, log, cache);
    startup::endAsErr(srv->Run(), "Could not start the server.", *infoWriter, *errorWriter);
    startup::exitNow(0);
}
