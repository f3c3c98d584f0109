// The staff routes over the real chain: a fresh database (schema loaded), the Redis cache behind
// the test Sentinel, the application and domain services, the middleware with the token check and
// the route table, served on a loopback port. Organisations, users, logins and addresses are
// written straight into the tables; tokens are signed for users as the login loads them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/applicationservice/service.h"
#include "domain/service/service.h"
#include "infra/cache/rediscache.h"
#include "infra/uuid/uuid.h"
#include "server/router/chainsupport.h"
#include "server/router/organizationroute/organizationroute.h"
#include "server/router/router.h"
#include "server/router/usersroute/usersroute.h"

namespace staffchain {

using chainsupport::Answer;
using chainsupport::Env;
using chainsupport::LogCapture;
using chainsupport::Row;
using json = nlohmann::json;

// The served chain over one cache.
class Chain : public chainsupport::Frame {
public:
    // Handlers is static so that it can run inside the base-class initializer, before any part of
    // Chain exists; Frame thus receives a finished route table.
    Chain(std::shared_ptr<applicationservice::Service> app, std::shared_ptr<const config::Config> cfg,
          std::shared_ptr<contract::CacheManager> cache)
        : Frame(cfg, Handlers(app, cfg, cache)) {}

private:
    // Both controllers get the same cfg, app and cache, so what one route group writes to the
    // cache is visible to the other.
    static router::Handlers Handlers(const std::shared_ptr<applicationservice::Service>& app,
                                     const std::shared_ptr<const config::Config>& cfg,
                                     const std::shared_ptr<contract::CacheManager>& cache) {
        router::Handlers handlers;
        usersroute::bindHandlers(handlers, std::make_shared<usersroute::controller>(cfg, app, cache));
        organizationroute::bindHandlers(handlers, std::make_shared<organizationroute::controller>(cfg, app, cache));
        return handlers;
    }
};

// Each test gets empty tables, a cache prefix of its own and a newly served chain, built in SetUp
// from the bottom layer up.
class StaffChainTest : public chainsupport::ChainTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // GTEST_SKIP and the ASSERT macros return only from the function they stand in, so a skip
        // or failure in the base setup has to be checked here before the database is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        // Checked before the truncation, so a run without the Sentinel leaves the tables as they
        // were.
        if (Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test Sentinel";
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization",
                                 "tab_organization_address", "tab_organization_contact", "tab_address",
                                 "tab_contact", "tab_ride", "tab_ride_route", "tab_ride_passenger", "tab_ride_driver",
                                 "tab_ride_vehicle", "tab_visit", "tab_provider", "tab_notification"}),
                  nullptr);
        auto c = chainsupport::BaseConfig();
        chainsupport::UseTestCache(*c, "staff-" + uuid::New());  // entries of earlier runs never answer
        c->Cache.PubSubMaster = Env("TEST_CACHE_MASTER");
        // The settings have to be complete by now, because the cache, the domain and the served
        // chain are all built from cfg below.
        cfg = c;
        cache = std::make_shared<cache::RedisCache>(cfg);
        domain = chainsupport::DomainOf(Data(), cache, *cfg);
        app = std::make_shared<applicationservice::Service>(domain, std::make_shared<entitymapping::Mapper>(), nullptr,
                                                            cfg);
        chain = std::make_unique<Chain>(app, cfg, cache);
        // Runs after the truncation, which would otherwise remove what it seeds.
        seedKeeper();
    }
    void TearDown() override { chain.reset(); }

    // The owner must be stored already, since its numeric id is used as both the address's user
    // and its creator. The type and origin ids are looked up by key, and one match in each table
    // gives one inserted row.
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
    // Stores the value as an e-mail contact, whatever it looks like; the type id comes from the
    // lookup table.
    Row seedContact(const Row& owner, const std::string& value) {
        Row c;
        c.uuid = uuid::New();
        c.id = exec("INSERT INTO tab_contact (contact_type_id, user_id, contact, contact_uuid) "
                    "SELECT contact_type_id, ?, ?, ? FROM tab_contact_type WHERE `key` = 'email'",
                    {owner.id, value, c.uuid});
        return c;
    }

    std::shared_ptr<contract::CacheManager> cache;
    // Declared after the cache, so it is destroyed first even without the reset in TearDown.
    std::unique_ptr<Chain> chain;
};

}  // namespace staffchain
