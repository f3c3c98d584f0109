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

#ifdef RIDEPORTAL_JEMALLOC
// jemalloc's settings (MALLOC_CONF in the environment overrides each):
// - narenas: four arenas, whatever the number of cores or threads, so that what one of a hundred
//   worker threads frees is reused by the others rather than kept in an arena of its own;
// - background_thread, max_background_threads: two threads of the allocator give freed pages back
//   to the system, also while the service is idle;
// - dirty_decay_ms, muzzy_decay_ms: freed pages go back after about a second, so that the resident
//   memory follows the live heap rather than its highest point;
// - tcache_max, tcache_nslots_small_max, tcache_nslots_large: each thread caches few objects, and
//   none above 4 KiB; with a hundred threads, fuller caches add up to tens of MiB.
extern "C" {
const char* malloc_conf =
    "narenas:4,background_thread:true,max_background_threads:2,dirty_decay_ms:1000,muzzy_decay_ms:0,"
    "tcache_max:4096,tcache_nslots_small_max:16,tcache_nslots_large:4";
}
#endif

int main() {
    // A peer that drops its socket must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
#ifndef RIDEPORTAL_JEMALLOC
    // Without jemalloc (sanitizer builds, USE_JEMALLOC=OFF): one glibc malloc arena per core rather
    // than eight, so that the heap does not grow with the number of worker threads.
    // MALLOC_ARENA_MAX in the environment still decides when it is set.
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }
#endif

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
