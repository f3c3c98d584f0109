#include "server/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "infra/auth/keyfiles.h"

namespace {

TEST(Server, KeyFileFailureStopsRunBeforeListening) {
    auto cfg = std::make_shared<config::Config>();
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
    auto cfg = std::make_shared<config::Config>();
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
