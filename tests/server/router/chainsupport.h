// What the end-to-end route tests share: the captured program log, the served frame (the
// middleware chain with the token check and a route table on a loopback port), the request
// helpers, the base settings, the SMS service's fake, and a fixture over a fresh test database
// that writes organisations and users straight into the tables and signs tokens for users as the
// login loads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
#include "infra/logger/logger.h"
#include "infra/uuid/uuid.h"
#include "server/httpclient.h"
#include "server/middlewares/frameworklogger.h"
#include "server/middlewares/middlewares.h"
#include "server/router/router.h"
#include "support/database.h"
#include "support/fakeserver.h"
#include "support/passwords.h"

namespace chainsupport {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Answer {
    int status = 0;
    json body;
    std::string raw;
};

struct Row {
    int64_t id = 0;
    std::string uuid;
};

struct Sms {
    std::string to;
    std::string body;
};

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
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_;
    }
    bool Has(const std::string& part) const {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& l : lines_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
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

// The reply with its body read as JSON (discarded when it is none).
inline Answer Parse(const testhttp::Reply& r) { return {r.status, json::parse(r.body, nullptr, false), r.body}; }

// The headers with the JSON content type when there is a body.
inline Headers WithJSONBody(Headers headers, const std::string& body) {
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return headers;
}

// One request to the loopback port, with the token (none when empty) and a JSON body.
inline Answer Request(uint16_t port, const std::string& method, const std::string& path, const std::string& token,
                      const std::string& body = "") {
    Headers headers;
    if (!token.empty()) headers.emplace_back("Token", "Bearer " + token);
    testhttp::Client client(port);
    return Parse(client.Do(method, path, WithJSONBody(std::move(headers), body), body));
}

// The whole middleware chain with the given route table, served on a loopback port; its log
// lines are kept. With frameworkLog the framework's own lines go to the same log.
class Frame {
public:
    Frame(std::shared_ptr<const config::Config> cfg, const router::Handlers& handlers, bool frameworkLog = false)
        : cfg_(std::move(cfg)) {
        engine_.debug = cfg_->App.Debug;
        if (frameworkLog) engine_.logger = std::make_shared<middlewares::frameworkLogger>(logs_.Log());
        if (auto err = middlewares::SetMiddlewares(engine_, *cfg_, logs_.Log())) throw std::runtime_error(err->Text());
        router::Register(engine_, *cfg_, handlers);
        server_ = std::make_unique<testhttp::TestServer>(engine_);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint16_t Port() const { return server_->Port(); }
    // A request with the token (none when empty) and a JSON body.
    Answer Do(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = "") {
        return Request(Port(), method, path, token, body);
    }
    // A request with exactly the given headers.
    testhttp::Reply Send(const std::string& method, const std::string& target, Headers headers = {},
                         std::string body = "") {
        testhttp::Client client(Port());
        return client.Do(method, target, std::move(headers), std::move(body));
    }
    const LogCapture& Logs() const { return logs_; }
    LogCapture& Logs() { return logs_; }

private:
    std::shared_ptr<const config::Config> cfg_;  // outlives the chain that reads it
    LogCapture logs_;
    web::Engine engine_;
    std::unique_ptr<testhttp::TestServer> server_;
};

// The base settings: prefix "/v1", application "portal", the shared test key and the tests' low
// cost of password hashes.
inline std::shared_ptr<config::Config> BaseConfig() {
    auto cfg = std::make_shared<config::Config>();
    cfg->HTTP.Prefix = "/v1";
    cfg->App.Name = "portal";
    cfg->HTTP.Auth.CertificatePath = authtest::SharedKeys().pkcs1;
    support::UseTestPasswordCost(*cfg);
    return cfg;
}

// The domain services over the data manager with the password cost of the settings.
inline std::shared_ptr<service::Service> DomainOf(std::shared_ptr<contract::DataManager> data,
                                                  std::shared_ptr<contract::CacheManager> cache,
                                                  const config::Config& cfg) {
    auto cost = service::PasswordCostFromSettings(cfg);
    if (cost.err) throw std::runtime_error(cost.err->Text());
    return std::make_shared<service::Service>(std::move(data), std::move(cache), cost.value);
}

// The cache at the test Sentinel under the given prefix (entries expire after a minute).
inline void UseTestCache(config::Config& cfg, const std::string& prefix) {
    cfg.Cache.Server = "127.0.0.1";
    cfg.Cache.Port = std::atoi(Env("TEST_SENTINEL_PORT").c_str());
    cfg.Cache.Pass = Env("TEST_REDIS_PASS");
    cfg.Cache.Master = Env("TEST_CACHE_MASTER");
    cfg.Cache.Prefix = prefix;
    cfg.Cache.DefaultExpiration = std::chrono::minutes(1);
}

// The SMS service's fake under the account path: every area code owns one number, and each
// message sent is kept in sent (under mu).
inline void ScriptSms(support::FakeServer& peer, const std::string& accounts, std::mutex& mu,
                      std::vector<Sms>& sent) {
    peer.On("GET", accounts + "/IncomingPhoneNumbers.json", [](const support::FakeRequest& r) {
        std::string ac = r.Query()["PhoneNumber"].at(0);
        json list = json::array({{{"phone_number", "+1" + ac + "0000000"}}});
        return support::FakeReply{.body = json{{"incoming_phone_numbers", list}}.dump()};
    });
    peer.On("POST", accounts + "/Messages.json", [&mu, &sent](const support::FakeRequest& r) {
        auto form = r.Form();
        std::lock_guard lock(mu);
        sent.push_back({form["To"].at(0), form["Body"].at(0)});
        return support::FakeReply{.status = 201, .body = R"({"sid":"SM1"})"};
    });
}

// A fresh test database with the rows written straight into the tables. The fixture sets cfg,
// domain and app; keeper is the author and last editor of the organisations it writes.
class ChainTest : public support::DatabaseTest {
protected:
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
    std::string text(const std::string& sql, const datamysql::Params& args = {}) {
        std::string s;
        auto err = Pool()->QueryRow(sql, args).Scan({&s});
        EXPECT_EQ(err, nullptr) << errors::Text(err) << " in " << sql;
        return s;
    }

    // Organisations are read with their author and last editor.
    void seedKeeper() {
        keeper = exec("INSERT INTO tab_user (user_uuid, `name`, active) VALUES (?, 'Record Keeper', 1)", {uuid::New()});
    }
    Row seedOrg(const std::string& name) { return seedOrg(name, Row{}); }
    Row seedOrg(const std::string& name, const std::string& type) { return seedOrg(name, Row{}, type); }
    Row seedOrg(const std::string& name, const Row& parent, const std::string& type = "qarna") {
        Row o;
        o.uuid = uuid::New();
        o.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                    "organization_description, organization_parent_id, active, created_user, updated_user) SELECT ?, "
                    "organization_type_id, ?, '', ?, b'1', ?, ? FROM tab_organization_type WHERE organization_type_key = ?",
                    {o.uuid, name, parent.id, keeper, keeper, type});
        return o;
    }
    // A user with one login (password "pw", stored as the service stores it) holding the profiles in
    // order, each in its organisation.
    Row seedUser(const std::string& name, const std::string& email,
                 const std::vector<std::pair<std::string, Row>>& grants, const std::string& memberID = "") {
        Row u;
        u.uuid = uuid::New();
        u.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, 1)",
                    {u.uuid, name, datamysql::NullIfEmpty(memberID)});
        const int64_t login = exec(
            "INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {uuid::New(), u.id, email, "+1555" + std::to_string(1000000 + u.id), uuid::New(), storedPW()});
        for (const auto& [key, org] : grants) {
            exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) "
                 "SELECT profile_id, ?, ? FROM tab_profile WHERE `key` = ?",
                 {login, datamysql::NullIfNotPositive(org.id), key});
        }
        return u;
    }

    // A clinic: a provider row and the "provider" organisation that refers to it, under parent
    // (none when empty).
    struct Clinic {
        Row org;
        int64_t provider = 0;
    };
    Clinic seedClinic(const std::string& name, const Row& parent = {}) {
        Clinic c;
        c.provider = exec("INSERT INTO tab_provider (provider_uuid, provider_internal_id, organization_name, "
                          "provider_name, created_user) VALUES (?, ?, ?, ?, ?)",
                          {uuid::New(), std::to_string(1000000000 + keeper * 1000 + ++clinics_), name, name, keeper});
        c.org.uuid = uuid::New();
        c.org.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                        "organization_description, organization_reference_id, organization_parent_id, active, "
                        "created_user, updated_user) SELECT ?, organization_type_id, ?, '', ?, ?, b'1', ?, ? "
                        "FROM tab_organization_type WHERE organization_type_key = 'provider'",
                        {c.org.uuid, name, c.provider, parent.id, keeper, keeper});
        return c;
    }
    // A visit of the member at the provider, made by the creator; with withRide a ride to it.
    int64_t seedVisit(const Row& member, int64_t provider, const Row& creator, bool withRide = false) {
        const int64_t visit = exec(
            "INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
            "visit_external_id, trip_type_id, provider_id, created_user_id) "
            "SELECT ?, s.visit_status_id, ?, '2026-03-01 10:00:00', '2026-03-01 09:15:00', 'EXT-1', t.trip_type_id, "
            "?, ? FROM tab_visit_status s, tab_trip_type t "
            "WHERE s.visit_status_key = 'accepted' AND t.trip_type_key = 'to_visit'",
            {uuid::New(), member.id, provider, creator.id});
        if (withRide) {
            const int64_t ride = exec(
                "INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, visit_id, "
                "ride_internal_id, notes, created_user_id, create_date, update_date, pickup_time) SELECT ?, ?, "
                "s.ride_status_id, y.ride_type_id, t.trip_type_id, ?, 'lyft-1', '', ?, '2026-03-01 08:00:00', "
                "'2026-03-01 08:00:00', '2026-03-01 09:15:00' FROM tab_ride_status s, tab_ride_type y, tab_trip_type t "
                "WHERE s.`key` = 'accepted' AND y.`key` = 'lyft' AND t.trip_type_key = 'to_visit'",
                {uuid::New(), member.id, visit, creator.id});
            exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
                 "destination_name, destination_address, destination_lat, destination_lng, distance, duration, eta) "
                 "VALUES (?, 'Home', '1 Main St', 40.5, -74.25, 'Clinic', '9 Elm St', 40.75, -74.5, 3.5, 600, 120)",
                 {ride});
            exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number) "
                 "VALUES (?, 'Mia', 'Member', '+15551112222')",
                 {ride});
        }
        return visit;
    }

    // The rows of people and what they hang on (users, logins with their password digests,
    // grants, contacts, addresses, organisations, visits, rides) as text: equal before and after a
    // request that changed nothing.
    std::string peopleRows() {
        static const char* const kDumps[] = {
            "SELECT CONCAT_WS('|', user_id, IFNULL(user_uuid, ''), IFNULL(`name`, ''), IFNULL(subscriber_id, ''), "
            "active + 0) FROM tab_user ORDER BY user_id",
            "SELECT CONCAT_WS('|', login_id, IFNULL(user_id, 0), IFNULL(email, ''), IFNULL(phone_number, ''), "
            "IFNULL(`password`, '')) FROM tab_login ORDER BY login_id",
            "SELECT CONCAT_WS('|', IFNULL(login_id, 0), IFNULL(profile_id, 0), IFNULL(organization_id, 0), active + 0) "
            "FROM tab_profile_login ORDER BY 1",
            "SELECT CONCAT_WS('|', contact_id, IFNULL(user_id, 0), IFNULL(contact, '')) FROM tab_contact ORDER BY 1",
            "SELECT CONCAT_WS('|', address_id, IFNULL(user_id, 0), IFNULL(address, ''), IFNULL(active, 1)) "
            "FROM tab_address ORDER BY address_id",
            "SELECT CONCAT_WS('|', organization_id, IFNULL(organization_uuid, ''), IFNULL(organization_parent_id, 0)) "
            "FROM tab_organization ORDER BY organization_id",
            "SELECT CONCAT_WS('|', visit_id, IFNULL(user_id, 0)) FROM tab_visit ORDER BY visit_id",
            "SELECT CONCAT_WS('|', ride_id, IFNULL(user_id, 0), IFNULL(ride_status_id, 0)) FROM tab_ride ORDER BY 1",
        };
        std::string out;
        for (const char* sql : kDumps) {
            auto rows = Pool()->Query(sql, {});
            EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err) << " in " << sql;
            if (rows.err) continue;
            while (rows.value.Next()) {
                std::string line;
                EXPECT_EQ(rows.value.Scan({&line}), nullptr);
                out += line + "\n";
            }
            out += "--\n";
        }
        return out;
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

    static const std::string& storedPW() {
        static const std::string stored = support::StoredPassword("pw");
        return stored;
    }

    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<service::Service> domain;
    std::shared_ptr<applicationservice::Service> app;
    int64_t keeper = 0;

private:
    int clinics_ = 0;
};

}  // namespace chainsupport
