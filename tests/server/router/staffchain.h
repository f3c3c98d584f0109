// The staff routes over the real chain: a fresh database (schema loaded), the Redis cache behind
// the test Sentinel, the application and domain services, the middleware with the token check and
// the route table, served on a loopback port. Organisations, users, logins and addresses are
// written straight into the tables; tokens are signed for users as the login loads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/applicationservice/service.h"
#include "data/datamysql/conventions.h"
#include "domain/service/service.h"
#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "infra/cache/rediscache.h"
#include "infra/logger/logger.h"
#include "infra/uuid/uuid.h"
#include "server/httpclient.h"
#include "server/middlewares/middlewares.h"
#include "server/router/organizationroute/organizationroute.h"
#include "server/router/router.h"
#include "server/router/usersroute/usersroute.h"
#include "support/database.h"

namespace staffchain {

using json = nlohmann::json;

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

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
    bool Has(const std::string& part) const {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& l : lines_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::shared_ptr<logger::Logger> log_;
};

struct Answer {
    int status = 0;
    json body;
    std::string raw;
};

// The served chain over one cache.
class Chain {
public:
    Chain(std::shared_ptr<applicationservice::Service> app, std::shared_ptr<const config::Config> cfg,
          std::shared_ptr<contract::CacheManager> cache) {
        engine_.debug = cfg->App.Debug;
        if (auto err = middlewares::SetMiddlewares(engine_, *cfg, log_.Log())) throw std::runtime_error(err->Text());
        router::Handlers handlers;
        usersroute::bindHandlers(handlers, std::make_shared<usersroute::controller>(cfg, app, cache));
        organizationroute::bindHandlers(handlers, std::make_shared<organizationroute::controller>(cfg, app, cache));
        router::Register(engine_, *cfg, handlers);
        server_ = std::make_unique<testhttp::TestServer>(engine_);
    }
    Answer Do(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = "") {
        testhttp::Client client(server_->Port());
        std::vector<std::pair<std::string, std::string>> headers;
        if (!token.empty()) headers.emplace_back("Token", "Bearer " + token);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = client.Do(method, path, std::move(headers), body);
        return {r.status, json::parse(r.body, nullptr, false), r.body};
    }
    const LogCapture& Logs() const { return log_; }

private:
    LogCapture log_;
    web::Engine engine_;
    std::unique_ptr<testhttp::TestServer> server_;
};

struct Row {
    int64_t id = 0;
    std::string uuid;
};

class StaffChainTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test Sentinel";
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization",
                                 "tab_organization_address", "tab_organization_contact", "tab_address",
                                 "tab_contact", "tab_ride", "tab_ride_route", "tab_ride_passenger", "tab_ride_driver",
                                 "tab_ride_vehicle", "tab_visit", "tab_provider", "tab_notification"}),
                  nullptr);
        auto c = std::make_shared<config::Config>();
        c->HTTP.Prefix = "/v1";
        c->App.Name = "portal";
        c->HTTP.Auth.CertificatePath = authtest::SharedKeys().pkcs1;
        c->Cache.Server = "127.0.0.1";
        c->Cache.Port = std::stoll(Env("TEST_SENTINEL_PORT"));
        c->Cache.Pass = Env("TEST_REDIS_PASS");
        c->Cache.Master = Env("TEST_CACHE_MASTER");
        c->Cache.PubSubMaster = Env("TEST_CACHE_MASTER");
        c->Cache.Prefix = "staff-" + uuid::New();  // entries of earlier runs never answer
        c->Cache.DefaultExpiration = std::chrono::minutes(1);
        cfg = c;
        cache = std::make_shared<cache::RedisCache>(cfg);
        domain = std::make_shared<service::Service>(Data(), cache);
        app = std::make_shared<applicationservice::Service>(domain, std::make_shared<entitymapping::Mapper>(), nullptr,
                                                            cfg);
        chain = std::make_unique<Chain>(app, cfg, cache);
        // Organisations are read with their author and last editor.
        keeper = exec("INSERT INTO tab_user (user_uuid, `name`, active) VALUES (?, 'Record Keeper', 1)", {uuid::New()});
    }
    void TearDown() override { chain.reset(); }

    int64_t exec(const std::string& sql, const datamysql::Params& args) {
        auto r = Pool()->Exec(sql, args);
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err) << " in " << sql;
        return r.value.LastInsertId;
    }
    int64_t count(const std::string& sql, const datamysql::Params& args = {}) {
        int64_t n = -1;
        auto err = Pool()->QueryRow(sql, args).Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err) << " in " << sql;
        return n;
    }

    Row seedOrg(const std::string& name) { return seedOrg(name, Row{}); }
    Row seedOrg(const std::string& name, const Row& parent, const std::string& type = "qarna") {
        Row o;
        o.uuid = uuid::New();
        o.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                    "organization_description, organization_parent_id, active, created_user, updated_user) SELECT ?, "
                    "organization_type_id, ?, '', ?, b'1', ?, ? FROM tab_organization_type WHERE organization_type_key = ?",
                    {o.uuid, name, parent.id, keeper, keeper, type});
        return o;
    }
    // A user with one login (password "pw") holding the profiles in order, each in its organisation.
    Row seedUser(const std::string& name, const std::string& email,
                 const std::vector<std::pair<std::string, Row>>& grants, const std::string& memberID = "") {
        Row u;
        u.uuid = uuid::New();
        u.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, 1)",
                    {u.uuid, name, datamysql::NullIfEmpty(memberID)});
        const int64_t login = exec(
            "INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`) "
            "VALUES (?, ?, ?, ?, ?, sha2('pw', 512))",
            {uuid::New(), u.id, email, "+1555" + std::to_string(1000000 + u.id), uuid::New()});
        for (const auto& [key, org] : grants) {
            exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) "
                 "SELECT profile_id, ?, ? FROM tab_profile WHERE `key` = ?",
                 {login, datamysql::NullIfNotPositive(org.id), key});
        }
        return u;
    }
    Row seedAddress(const Row& owner, const std::string& name) {
        Row a;
        a.uuid = uuid::New();
        a.id = exec("INSERT INTO tab_address (address_uuid, address_type_id, address_origin_id, user_id, internal_id, "
                    "`name`, address, lat, `long`, created_user_id) SELECT ?, t.address_type_id, o.address_origin_id, "
                    "?, '', ?, '1 Main St', 41.9, -87.6, ? FROM tab_address_type t, tab_address_origin o "
                    "WHERE t.`key` = 'home' AND o.`key` = 'provider'",
                    {a.uuid, owner.id, name, owner.id});
        return a;
    }
    Row seedContact(const Row& owner, const std::string& value) {
        Row c;
        c.uuid = uuid::New();
        c.id = exec("INSERT INTO tab_contact (contact_type_id, user_id, contact, contact_uuid) "
                    "SELECT contact_type_id, ?, ?, ? FROM tab_contact_type WHERE `key` = 'email'",
                    {owner.id, value, c.uuid});
        return c;
    }

    // The signed-in user as the staff login loads it. With withChildren, its first profile's
    // organisation carries its direct children as stored, as a login that reads them gives it.
    std::string TokenFor(const std::string& email, bool withChildren = false) {
        auto user = app->Users->FullLogin("email", email, "pw", "SP");
        EXPECT_EQ(user.err, nullptr) << errors::Text(user.err);
        EXPECT_FALSE(user.value.ID.empty()) << email;
        if (withChildren && !user.value.Profiles.empty()) {
            viewmodel::User admin;
            admin.Profiles.resize(1);
            admin.Profiles[0].Key = "AD";
            admin.Profiles[0].Organization.Type.Key = "qarna";
            auto home = app->Organization->GetByUUID(user.value.Profiles[0].Organization.UUID, admin);
            EXPECT_EQ(home.err, nullptr) << errors::Text(home.err);
            user.value.Profiles[0].Organization.ChildOrgs = home.value.ChildOrgs;
        }
        auto token = auth::GenerateToken(*cfg, user.value);
        EXPECT_EQ(token.err, nullptr);
        return token.value;
    }

    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<contract::CacheManager> cache;
    std::shared_ptr<service::Service> domain;
    std::shared_ptr<applicationservice::Service> app;
    std::unique_ptr<Chain> chain;
    int64_t keeper = 0;
};

}  // namespace staffchain
