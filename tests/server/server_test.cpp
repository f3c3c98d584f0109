/*
 * Checks how the server starts, fails to start and sizes its threads. The two tests that call Run
 * need the test Sentinel and are skipped without it; they tell how far the start got by whether
 * routes were registered. The others look at the transport options, the thread counts under a
 * reduced CPU affinity, and the single shared instance, without serving anything.
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

#include "server/web/transport.h"

#include "infra/auth/keyfiles.h"

namespace {

// A configuration whose cache settings name the test Sentinel (the server opens the in-app
// subscription through it before it listens), or nothing when it is not set.
std::shared_ptr<config::Config> sentinelConfig() {
    const char* host = std::getenv("TEST_REDIS_HOST");
    const char* port = std::getenv("TEST_SENTINEL_PORT");
    const char* pass = std::getenv("TEST_REDIS_PASS");
    // Host and port are both required; a null result tells the caller to skip its test. A missing
    // password is not a reason to skip and becomes an empty one.
    if (!host || !port) return nullptr;
    auto cfg = std::make_shared<config::Config>();
    cfg->Cache.Server = host;
    cfg->Cache.Port = std::atoi(port);
    cfg->Cache.Pass = pass ? pass : "";
    return cfg;
}

TEST(Server, KeyFileFailureStopsRunBeforeListening) {
    auto cfg = sentinelConfig();
    if (!cfg) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    // The path does not exist, so setting up the middlewares has to fail.
    cfg->HTTP.Auth.CertificatePath = "/nonexistent/key.pem";
    auto s = server::New(nullptr, cfg, nullptr, nullptr);
    auto err = s->Run();
    ASSERT_NE(err, nullptr);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // the error must name the chain of steps it came through.
    EXPECT_EQ(err->Text().rfind("server.Server.Run => middlewares.SetMiddlewares => ", 0), 0u) << err->Text();
    // No routes means that Run gave up before registering them.
    EXPECT_TRUE(s->srv->GetRouter().Routes().empty());
}

TEST(Server, PortTakenEndsRun) {
    authtest::TempDir dir;
    auto key = authtest::NewRSAKey();
    auto cfg = sentinelConfig();
    if (!cfg) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    cfg->HTTP.Auth.CertificatePath = dir.Write("key.pem", authtest::PEMOf(key.get(), authtest::Form::PKCS1));
    boost::asio::io_context ioc;
    // Port 0 lets the system pick a free port, which this acceptor then holds. It must stay alive
    // until Run returns, or the port would be free again.
    boost::asio::ip::tcp::acceptor holder(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v6(), 0));
    cfg->HTTP.Port = holder.local_endpoint().port();
    auto s = server::New(nullptr, cfg, nullptr, nullptr);
    auto err = s->Run();
    ASSERT_NE(err, nullptr);
    // The first letter is left out so that both "Address" and "address" match.
    EXPECT_NE(err->Text().find("ddress already in use"), std::string::npos) << err->Text();
    // Unlike the key file failure, this one comes after the routes were registered.
    EXPECT_FALSE(s->srv->GetRouter().Routes().empty());
}

TEST(Server, TransportSettings) {
    using namespace std::chrono_literals;
    config::Config cfg;
    web::TransportOptions defaults;
    auto o = server::TransportOptionsOf(cfg);
    EXPECT_EQ(o.ioThreads, 0u);  // one per usable core, chosen by the transport
    // Settings left at their initial values must not replace the transport's own defaults.
    EXPECT_EQ(o.headerTimeout, defaults.headerTimeout);
    EXPECT_EQ(o.maxConnections, defaults.maxConnections);
    cfg.HTTP.IOThreads = 3;
    cfg.HTTP.HeaderTimeout = 2s;
    cfg.HTTP.MaxConnections = 50;
    o = server::TransportOptionsOf(cfg);
    EXPECT_EQ(o.ioThreads, 3u);
    EXPECT_EQ(o.headerTimeout, 2000ms);
    EXPECT_EQ(o.maxConnections, 50u);
    // A negative thread count is treated like none given and becomes 0, not a huge unsigned
    // number.
    cfg.HTTP.IOThreads = -2;
    EXPECT_EQ(server::TransportOptionsOf(cfg).ioThreads, 0u);
}

// The I/O threads and the worker pool's core set follow the cores the process may run on, not
// the cores the machine has.
TEST(Server, ThreadsFollowTheCPUAffinity) {
    // The mask found at the start is kept, so that it can be put back after the measurements.
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "a single usable core";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two cores from the usable ones. Fixed numbers such as 0 and 1 might not be
    // allowed to this process.
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    }
    // This thread only; the transports are made here and not served.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    config::Config cfg;
    web::Engine e;
    size_t byDefault = web::Transport(e, server::TransportOptionsOf(cfg)).IOThreads();
    size_t core = web::WorkerPool(256).Core();
    // An explicit count is taken as given and not cut down to the two usable cores.
    cfg.HTTP.IOThreads = 5;
    size_t set = web::Transport(e, server::TransportOptionsOf(cfg)).IOThreads();
    // The full mask is restored before the results are compared, because the last check counts the
    // cores of that mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(byDefault, 2u);
    EXPECT_EQ(core, 2u);
    EXPECT_EQ(set, 5u);
    EXPECT_EQ(web::UsableCores(), static_cast<size_t>(CPU_COUNT(&all)));
}

TEST(Server, InstanceIsMadeOnce) {
    auto a = server::Instance(nullptr, std::make_shared<config::Config>(), nullptr, nullptr);
    auto b = server::Instance(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, b);
    // The second call passed a null configuration. A configuration that is still set shows that
    // later arguments are ignored.
    EXPECT_NE(b->cfg, nullptr);
}

}  // namespace
