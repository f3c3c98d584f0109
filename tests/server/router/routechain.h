// The whole request chain of the service in the test process: the middleware chain, the route
// table with the handlers of the packages under test, served on a loopback port; the domain and
// application services over a fresh test database; the cache over the test Sentinel or over an
// address where nothing answers. Log lines are kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "application/applicationservice/service.h"
#include "application/entitymapping/mapper.h"
#include "domain/service/service.h"
#include "infra/auth/auth.h"
#include "infra/cache/rediscache.h"
#include "server/router/authenticateroute/process.h"
#include "server/router/chainsupport.h"
#include "server/router/router.h"
#include "support/database.h"

namespace routetest {

using chainsupport::Answer;
using chainsupport::Env;
using chainsupport::Headers;
using chainsupport::LogCapture;
using json = nlohmann::json;

inline bool HaveTestServers() { return !Env("TEST_DB_HOST").empty() && !Env("TEST_SENTINEL_PORT").empty(); }

// The base settings: prefix "/v1", application "portal", the shared test key, and the cache at the
// test Sentinel under a prefix of its own (entries expire after a minute).
inline std::shared_ptr<config::Config> BaseConfig() {
    static std::atomic<int> runs{0};
    auto cfg = chainsupport::BaseConfig();
    chainsupport::UseTestCache(*cfg, "routetest-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
    return cfg;
}

// A token of the given user, signed with the test key.
inline std::string TokenOf(const config::Config& cfg, const viewmodel::User& user) {
    auto t = auth::GenerateToken(cfg, user);
    if (t.err) throw std::runtime_error(t.err->Text());
    return t.value;
}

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
        domain_ = chainsupport::DomainOf(dm_, cache, *cfg);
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
class Chain : public chainsupport::Frame {
public:
    Chain(std::shared_ptr<const config::Config> cfg, const router::Handlers& handlers)
        : Frame(std::move(cfg), handlers) {}

    Answer Do(const std::string& method, const std::string& target, Headers headers = {}, std::string body = "") {
        return chainsupport::Parse(Send(method, target, std::move(headers), std::move(body)));
    }
    // A GET with the token.
    Answer Get(const std::string& target, const std::string& token) {
        return Do("GET", target, {{"Token", "Bearer " + token}});
    }
};

}  // namespace routetest
