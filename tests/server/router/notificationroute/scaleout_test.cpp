// Two runs of the built service over one database and one Redis, as the service grows past one
// machine: an in-app message made on one process reaches the user's socket on the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "server/router/authenticateroute/process.h"
#include "server/router/notificationroute/wsclient.h"
#include "support/database.h"
#include "support/passwords.h"

namespace {

using json = nlohmann::json;

// Starts two service processes on ports of their own, sharing one database and one Redis master,
// and opens a websocket to each as the same staff user. Both sockets first get a mark back through
// roundTrip, which shows they are subscribed before the real message is written on B. Reading on A
// until that subject turns up proves the message crossed between the processes.
constexpr const char* kStaffUUID = "5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30";  // of the sample data

// getenv gives null for an unset variable, which must not reach std::string, so unset and empty
// look the same to callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A frame on the socket's own channel, read back: the socket is registered and subscribed.
void roundTrip(wstest::Client& ws, const std::string& mark) {
    ws.Write(json({{"id", kStaffUUID}, {"content", {{"type", "message"}, {"subject", mark}}}}).dump());
    // Other frames may arrive before the mark and are dropped. Read gives up after its default 10
    // seconds without a message, so a lost mark ends in a failure, not a hang.
    for (;;) {
        auto m = ws.Read();
        ASSERT_TRUE(m) << "the mark " << mark << " did not come back";
        if (json::parse(*m)["content"]["subject"] == mark) return;
    }
}

TEST(ScaleOut, AMessageMadeOnOneProcessReachesTheSocketOnTheOther) {
    if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test servers";
    auto db = support::TestDatabase::Create();
    ASSERT_EQ(db.err, nullptr) << errors::Text(db.err);
    ASSERT_EQ(db.value->RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql"), nullptr);
    // Both processes are configured with this key and the token below is made with it, so one
    // token opens a socket on either.
    const std::string keyPath = authtest::SharedKeys().pkcs1;
    const auto s = db.value->Settings();

    // Declared after db, so these are destroyed before it when the test ends.
    e2e::ServiceProcess procs[2];
    uint16_t ports[2];
    for (int i = 0; i < 2; ++i) {
        ports[i] = e2e::FreePort();
        json cfg = {
            {"app", {{"name", "portal"}}},
            {"db",
             {{"host", s.Host}, {"port", s.Port}, {"user", s.User}, {"pass", s.Pass}, {"name", s.Database},
              {"max-idle-conns", 2}, {"max-open-conns", 4}}},
            {"http",
             {{"port", ports[i]},
              {"prefix", "/v1"},
              {"auth",
               {{"app-key", "k"},
                {"certificate-path", keyPath},
                {"password-memory-kib", support::kTestPasswordCost.MemoryKiB},
                {"password-passes", support::kTestPasswordCost.Passes}}}}},
            {"log", {{"log-to-file", true}, {"path", "service.log"}}},
            {"cache",
             {{"server", "127.0.0.1"}, {"port", std::stoi(Env("TEST_SENTINEL_PORT"))}, {"pass", Env("TEST_REDIS_PASS")},
              {"master-name", Env("TEST_CACHE_MASTER")}, {"pubsub-master-name", Env("TEST_CACHE_MASTER")},
              {"prefix", "scaleout"}, {"default-expiration", "1m"}}},
        };
        procs[i].WriteConfig(cfg);
        ASSERT_TRUE(procs[i].Start(SERVICE_BINARY, ports[i])) << procs[i].Output();
    }

    config::Config tokenCfg;
    tokenCfg.HTTP.Auth.CertificatePath = keyPath;
    viewmodel::User staff;
    staff.ID = kStaffUUID;
    auto token = auth::GenerateToken(tokenCfg, staff);
    ASSERT_EQ(token.err, nullptr);
    const std::string target = std::string("/v1/notification/ws?id=") + kStaffUUID + "&token=" + token.value;

    wstest::Client onA(ports[0], target), onB(ports[1], target);
    ASSERT_TRUE(onA.Open()) << procs[0].Output();
    ASSERT_TRUE(onB.Open()) << procs[1].Output();
    // Redis pub/sub keeps nothing for late subscribers, so A must be listening before B's message
    // is made.
    roundTrip(onA, "A is subscribed");
    roundTrip(onB, "B is subscribed");
    onB.Write(json({{"id", kStaffUUID}, {"content", {{"type", "message"}, {"subject", "made on B"}}}}).dump());
    for (;;) {
        auto m = onA.Read();
        ASSERT_TRUE(m) << "the message made on B never reached A\n" << procs[0].Output();
        const json got = json::parse(*m);
        // Both sockets belong to one user, so A can also receive B's subscription mark; frames
        // with another subject are passed over.
        if (got["content"]["subject"] != "made on B") continue;
        EXPECT_EQ(got["id"], kStaffUUID);
        EXPECT_EQ(got["readed"], true);
        break;
    }
    onA.Close();
    onB.Close();
}

}  // namespace
