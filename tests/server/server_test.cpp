#include "server/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

#include "infra/auth/keyfiles.h"

namespace {

// A configuration whose cache settings name the test Sentinel (the server opens the in-app
// subscription through it before it listens), or nothing when it is not set.
std::shared_ptr<config::Config> sentinelConfig() {
    const char* host = std::getenv("TEST_REDIS_HOST");
    const char* port = std::getenv("TEST_SENTINEL_PORT");
    const char* pass = std::getenv("TEST_REDIS_PASS");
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
    cfg->HTTP.Auth.CertificatePath = "/nonexistent/key.pem";
    auto s = server::New(nullptr, cfg, nullptr, nullptr);
    auto err = s->Run();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text().rfind("server.Server.Run => middlewares.SetMiddlewares => ", 0), 0u) << err->Text();
    EXPECT_TRUE(s->srv->GetRouter().Routes().empty());
}

TEST(Server, PortTakenEndsRun) {
    authtest::TempDir dir;
    auto key = authtest::NewRSAKey();
    auto cfg = sentinelConfig();
    if (!cfg) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    cfg->HTTP.Auth.CertificatePath = dir.Write("key.pem", authtest::PEMOf(key.get(), authtest::Form::PKCS1));
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor holder(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v6(), 0));
    cfg->HTTP.Port = holder.local_endpoint().port();
    auto s = server::New(nullptr, cfg, nullptr, nullptr);
    auto err = s->Run();
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->Text().find("ddress already in use"), std::string::npos) << err->Text();
    EXPECT_FALSE(s->srv->GetRouter().Routes().empty());
}

TEST(Server, InstanceIsMadeOnce) {
    auto a = server::Instance(nullptr, std::make_shared<config::Config>(), nullptr, nullptr);
    auto b = server::Instance(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(b->cfg, nullptr);
}

}  // namespace
