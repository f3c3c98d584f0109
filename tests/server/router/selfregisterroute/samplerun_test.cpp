// Self-registration in the sample run: the built service over a fresh database with the rows of
// db/sample-data.sql, acting as the system user that scripts/run.sh names in its sample
// configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/auth/keyfiles.h"
#include "infra/crypto/crypto.h"
#include "server/httpclient.h"
#include "server/router/authenticateroute/process.h"
#include "support/database.h"

namespace {

using json = nlohmann::json;

// An unset variable gives a null pointer, from which no std::string may be built, so unset and
// empty look the same to the callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The value of "system-user-uuid" in the sample configuration that scripts/run.sh writes.
std::string SampleSystemUser() {
    // The script is kept in a named variable because the match results point into it until the
    // value is copied out on return.
    const std::string script = e2e::ReadFile(std::string(SOURCE_ROOT) + "/scripts/run.sh");
    std::smatch m;
    // The group needs at least one character, so an empty value in the script counts as missing
    // and also returns "".
    if (!std::regex_search(script, m, std::regex(R"re("system-user-uuid":\s*"([^"]+)")re"))) return "";
    return m[1];
}

TEST(SampleRun, SelfRegistrationActsAsTheSampleSystemUser) {
    // The skip comes before a database is created or a process started, and it also keeps the
    // empty port text away from std::stoi below.
    if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test servers";
    const std::string system = SampleSystemUser();
    ASSERT_FALSE(system.empty()) << "scripts/run.sh sets no app.system-user-uuid";
    auto db = support::TestDatabase::Create();
    ASSERT_EQ(db.err, nullptr) << errors::Text(db.err);
    ASSERT_EQ(db.value->RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql"), nullptr);

    // The sample configuration's settings; the welcome messages go to loopback ports where
    // nothing listens, so that nothing leaves this machine.
    const uint16_t port = e2e::FreePort(), nobody = e2e::FreePort();
    // The service process gets the connection settings of this fresh database, so it works on the
    // rows loaded above.
    const auto s = db.value->Settings();
    const std::string key = authtest::SharedKeys().pkcs1;
    json cfg = {
        {"app", {{"name", "rides"}, {"debug", true}, {"system-user-uuid", system}}},
        {"db",
         {{"host", s.Host}, {"port", s.Port}, {"user", s.User}, {"pass", s.Pass}, {"name", s.Database},
          {"max-idle-conns", 4}, {"max-open-conns", 8}}},
        {"http", {{"port", port}, {"prefix", "/v1"}, {"auth", {{"app-key", "sample-app-key"}, {"certificate-path", key}}}}},
        {"log", {{"log-to-file", true}, {"path", "service.log"}}},
        {"cache",
         {{"server", "127.0.0.1"}, {"port", std::stoi(Env("TEST_SENTINEL_PORT"))}, {"pass", Env("TEST_REDIS_PASS")},
          {"master-name", Env("TEST_CACHE_MASTER")}, {"prefix", "sample"}, {"default-expiration", "10m"}}},
        {"twilio", {{"api-url", "http://127.0.0.1:" + std::to_string(nobody)}}},
        {"email", {{"server", "127.0.0.1"}, {"port", nobody}}},
    };
    // The configuration has to be written before the start. The process output is added to the
    // failure messages because the service logs outside the test process.
    e2e::ServiceProcess service;
    service.WriteConfig(cfg);
    ASSERT_TRUE(service.Start(SERVICE_BINARY, port)) << service.Output();

    const json body = {{"first", "Nina"},
                       {"last", "Nurse"},
                       {"email", "nina@clinic.example"},
                       {"phonenumber", "+1 (773) 555-0142"},
                       {"pass", crypto::EncodeBase64("Secret#2024x")},
                       {"provider", {{"internal_id", "1987654321"}, {"org_name", "Lakeview Clinic"}}}};
    // No token is sent, since whoever registers has no login yet.
    auto r = testhttp::Client(port).Do("POST", "/v1/selfregister/", {{"Content-Type", "application/json"}},
                                       body.dump());
    // Success is expected although neither message can be delivered: a failed welcome message must
    // not fail the registration.
    ASSERT_EQ(r.status, 200) << r.body << "\n" << service.Output();
    // With exceptions switched off, a body that is not JSON becomes a discarded value, which the
    // next check reports together with the raw text.
    const json user = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(user.is_object()) << r.body;
    EXPECT_EQ(user["name"], "Nina Nurse");
    // The test must stop here on another count, because the next lines index element 0 of a const
    // value, which is undefined when the element is absent.
    ASSERT_EQ(user["profiles"].size(), 1u) << r.body;
    EXPECT_EQ(user["profiles"][0]["key"], "VIRPT");
    EXPECT_EQ(user["profiles"][0]["organization"]["name"], "Lakeview Clinic");
}

}  // namespace
