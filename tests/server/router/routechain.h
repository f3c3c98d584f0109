// The whole request chain of the service in the test process: the middleware chain, the route
// table with the handlers of the packages under test, served on a loopback port; the domain and
// application services over a fresh test database; the cache over the test Sentinel or over an
// address where nothing answers. Log lines are kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/applicationservice/service.h"
#include "application/entitymapping/mapper.h"
#include "domain/service/service.h"
#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "infra/cache/rediscache.h"
#include "infra/logger/logger.h"
#include "server/httpclient.h"
#include "server/middlewares/middlewares.h"
#include "server/router/authenticateroute/process.h"
#include "server/router/router.h"
#include "support/database.h"

namespace routetest {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool HaveTestServers() { return !Env("TEST_DB_HOST").empty() && !Env("TEST_SENTINEL_PORT").empty(); }

// Every line the program logger writes.
class LogCapture {
public:
    LogCapture() {
        auto out = std::make_shared<logger::Output>(
            [this](std::string_view line) {
                std::lock_guard<std::mutex> lk(mu_);
                lines_.emplace_back(line);
            },
            logger::Level::Debug);
        log_ = std::make_shared<logger::Logger>(nullptr, out, logger::Fields{{"app", "portal"}});
    }
    std::shared_ptr<logger::Logger> Log() const { return log_; }
    // The "msg" of every line at the level ("error", "info", ...).
    std::vector<std::string> Messages(const std::string& level) const {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            auto j = json::parse(l, nullptr, false);
            if (j.is_object() && j.value("level", "") == level) out.push_back(j.value("msg", ""));
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::shared_ptr<logger::Logger> log_;
};

// The base settings: prefix "/v1", application "portal", the shared test key, and the cache at the
// test Sentinel under a prefix of its own (entries expire after a minute).
inline std::shared_ptr<config::Config> BaseConfig() {
    static std::atomic<int> runs{0};
    auto cfg = std::make_shared<config::Config>();
    cfg->HTTP.Prefix = "/v1";
    cfg->App.Name = "portal";
    cfg->HTTP.Auth.CertificatePath = authtest::SharedKeys().pkcs1;
    cfg->Cache.Server = "127.0.0.1";
    cfg->Cache.Port = std::atoi(Env("TEST_SENTINEL_PORT").c_str());
    cfg->Cache.Pass = Env("TEST_REDIS_PASS");
    cfg->Cache.Master = Env("TEST_CACHE_MASTER");
    cfg->Cache.Prefix = "routetest-" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
    cfg->Cache.DefaultExpiration = std::chrono::minutes(1);
    return cfg;
}

// A token of the given user, signed with the test key.
inline std::string TokenOf(const config::Config& cfg, const viewmodel::User& user) {
    auto t = auth::GenerateToken(cfg, user);
    if (t.err) throw std::runtime_error(t.err->Text());
    return t.value;
}

struct Answer {
    int status = 0;
    json body;
    std::string raw;
};

// The services over one fresh database loaded with the schema and db/sample-data.sql.
class Services {
public:
    // Empty error text when it is ready.
    std::string Open(std::shared_ptr<const config::Config> cfg, std::shared_ptr<contract::CacheManager> cache,
                     const std::string& seed = "") {
        auto db = support::TestDatabase::Create();
        if (db.err) return db.err->Text();
        db_ = std::move(db.value);
        if (auto err = db_->RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql")) return err->Text();
        if (!seed.empty()) {
            if (auto err = db_->RunScript(seed)) return err->Text();
        }
        auto dm = db_->NewDataManager();
        if (dm.err) return dm.err->Text();
        dm_ = dm.value;
        domain_ = std::make_shared<service::Service>(dm_, cache);
        app_ = std::make_shared<applicationservice::Service>(domain_, std::make_shared<entitymapping::Mapper>(),
                                                             nullptr, cfg);
        return "";
    }
    support::TestDatabase& DB() { return *db_; }
    std::shared_ptr<applicationservice::Service> App() const { return app_; }

private:
    std::unique_ptr<support::TestDatabase> db_;
    std::shared_ptr<datamysql::Conn> dm_;
    std::shared_ptr<service::Service> domain_;
    std::shared_ptr<applicationservice::Service> app_;
};

// The frame with the whole chain and the given handlers, served on a loopback port.
class Chain {
public:
    Chain(std::shared_ptr<const config::Config> cfg, const router::Handlers& handlers) : cfg_(std::move(cfg)) {
        engine_.debug = cfg_->App.Debug;
        if (auto err = middlewares::SetMiddlewares(engine_, *cfg_, logs_.Log())) throw std::runtime_error(err->Text());
        router::Register(engine_, *cfg_, handlers);
        server_ = std::make_unique<testhttp::TestServer>(engine_);
    }

    Answer Do(const std::string& method, const std::string& target, Headers headers = {}, std::string body = "") {
        testhttp::Client client(server_->Port());
        auto r = client.Do(method, target, std::move(headers), std::move(body));
        return {r.status, json::parse(r.body, nullptr, false), r.body};
    }
    // A GET with the token.
    Answer Get(const std::string& target, const std::string& token) {
        return Do("GET", target, {{"Token", "Bearer " + token}});
    }
    const LogCapture& Logs() const { return logs_; }
    LogCapture& Logs() { return logs_; }

private:
    std::shared_ptr<const config::Config> cfg_;
    LogCapture logs_;
    web::Engine engine_;
    std::unique_ptr<testhttp::TestServer> server_;
};

}  // namespace routetest
