// Outside services that hang or reset: their callers give up within the client's time limits,
// concurrent callers do not queue behind one another, and the HTTP frame and the rest of the API
// keep answering meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "fault/faults.h"
#include "infra/diag/diag.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "server/httpclient.h"
#include "server/routeutils/routeutils.h"
#include "server/router/healthroute/healthroute.h"
#include "support/database.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using faults::BadPeer;
using Mode = faults::BadPeer::Mode;

constexpr auto kConnect = 500ms;
constexpr auto kTotal = 800ms;
// Room for the work around the calls on a loaded machine.
constexpr auto kSlack = 700ms;

// Short client limits for the length of a test; the process's own limits come back after it.
class ShortLimits : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = httpclient::CurrentLimits();
        httpclient::SetLimits({kConnect, kTotal});
    }
    void TearDown() override { httpclient::SetLimits(saved_); }

private:
    httpclient::Limits saved_;
    // The clients print their transport failures; the tests judge the returned errors.
    diag::Capture quiet_;
};

config::LyftConfig account() {
    config::LyftConfig a;
    a.Client = "cid";
    a.Secret = "csecret";
    a.RefreshToken = "rtok";
    return a;
}

std::shared_ptr<const config::Config> smsConfig(const std::string& url) {
    auto c = std::make_shared<config::Config>();
    c->Twilio.Account = "AC1";
    c->Twilio.Token = "tok";
    c->Twilio.APIURL = url;
    return c;
}

// The error and its origin, as the HTTP edge would judge it.
bool isTransportFailure(const errors::Err& err) {
    return err && errors::As<httpclient::NetworkError>(errors::GetOriginalError(err));
}

struct ClientCase {
    const char* name;
    std::function<errors::Err(const std::string& url)> call;
};

const ClientCase kClientCases[] = {
    {"RideCostEstimate",
     [](const std::string& url) {
         tncservice::lyftService lyft(nullptr, nullptr, account(), url, nullptr, nullptr);
         return lyft.GetCost(41.88, -87.63, {}).err;
     }},
    {"RideDispatch",
     [](const std::string& url) {
         tncservice::lyftService lyft(nullptr, nullptr, account(), url, nullptr, nullptr);
         viewmodel::RideRequest ride;
         ride.RideType = "lyft";
         return lyft.RequestRide(ride).err;
     }},
    {"RideCancel",
     [](const std::string& url) {
         tncservice::lyftService lyft(nullptr, nullptr, account(), url, nullptr, nullptr);
         viewmodel::RideRequest ride;
         ride.RideID = "123";
         return lyft.CancelRide(ride);
     }},
    {"SMSSend",
     [](const std::string& url) {
         auto cache = std::make_shared<testing::NiceMock<contract::MockCacheManager>>();
         notificationservice::twilioService sms(nullptr, nullptr, smsConfig(url), cache);
         return sms.SendSMS("+13125550199", "+13125550100", "Your ride is on its way.");
     }},
};

struct PeerCase {
    const char* name;
    Mode mode;
};
const PeerCase kPeerCases[] = {{"Hangs", Mode::Hang}, {"Resets", Mode::Reset}, {"Closes", Mode::Close}};

class OutsideClient : public ShortLimits,
                      public ::testing::WithParamInterface<std::tuple<ClientCase, PeerCase>> {};

TEST_P(OutsideClient, GivesUpWithinItsTimeLimits) {
    const auto& [client, peerCase] = GetParam();
    BadPeer peer(peerCase.mode);
    auto start = Clock::now();
    auto err = client.call(peer.URL());
    auto took = Clock::now() - start;
    ASSERT_TRUE(isTransportFailure(err)) << errors::Text(err);
    int calls = peer.Accepted();
    EXPECT_GE(calls, 1);
    // Each exchange with the peer is given up after the total limit at the latest; a peer that
    // resets or closes fails it at once. No exchange is retried.
    EXPECT_LE(calls, 3);
    if (peerCase.mode == Mode::Hang) {
        EXPECT_LT(took, calls * kTotal + kSlack) << calls << " exchanges";
        // The client's own clock may end the wait a little before ours says.
        EXPECT_GE(took, kTotal - 50ms);
    } else {
        EXPECT_LT(took, kSlack);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, OutsideClient, ::testing::Combine(::testing::ValuesIn(kClientCases),
                                                                  ::testing::ValuesIn(kPeerCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Many callers of the public operations share one token; while its endpoint hangs they all wait
// for the one renewal and all get its failure, instead of trying again one after another.
TEST_F(ShortLimits, ConcurrentCallersDoNotQueueBehindAHungTokenRenewal) {
    BadPeer peer(Mode::Hang);
    tncservice::lyftService lyft(nullptr, nullptr, account(), peer.URL(), nullptr, nullptr);
    constexpr int kCallers = 16;
    std::vector<std::thread> callers;
    std::vector<Clock::duration> took(kCallers);
    std::vector<errors::Err> errs(kCallers);
    auto start = Clock::now();
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            errs[i] = lyft.GetCost(41.88, -87.63, {}).err;
            took[i] = Clock::now() - start;
        });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_TRUE(isTransportFailure(errs[i])) << errors::Text(errs[i]);
        EXPECT_LT(took[i], kTotal + kSlack) << "caller " << i;
    }
    EXPECT_LE(peer.Accepted(), 2);
}

// The frame: a route that calls the ride-hailing service through a hung peer holds its worker
// until the client gives up and then answers 503; the health check and other routes answer at
// once meanwhile.
TEST_F(ShortLimits, FrameAnswersOtherRoutesWhileCallersHang) {
    BadPeer peer(Mode::Hang);
    tncservice::lyftService lyft(nullptr, nullptr, account(), peer.URL(), nullptr, nullptr);
    web::Engine engine;
    engine.Add("GET", "/health/", healthroute::handle, true);
    engine.Add("GET", "/cost", [&](web::Context& c) -> errors::Err {
        auto res = lyft.GetCost(41.88, -87.63, {});
        if (res.err) return routeutils::HandleAPIError(c, res.err);
        return routeutils::ResponseAPIOK(c, nlohmann::json::object());
    });
    engine.Add("GET", "/other", [](web::Context& c) { return routeutils::ResponseAPIOK(c, nlohmann::json{{"ok", true}}); });
    testhttp::TestServer server(engine);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    constexpr int kHung = 64;
    std::vector<faults::Answer> hung(kHung);
    std::vector<std::thread> callers;
    for (int i = 0; i < kHung; ++i) {
        callers.emplace_back([&, i] { hung[i] = faults::Call("GET", base + "/cost", "", {}, 10s); });
    }
    std::this_thread::sleep_for(100ms);
    auto until = Clock::now() + kTotal / 2;
    int answered = 0;
    while (Clock::now() < until) {
        for (const char* target : {"/health/", "/other"}) {
            auto a = faults::Call("GET", base + target, "", {}, 2s);
            EXPECT_EQ(a.status, 200) << target << " " << errors::Text(a.err);
            EXPECT_LT(a.took, 400ms) << target;
            ++answered;
        }
    }
    EXPECT_GT(answered, 2);
    for (auto& t : callers) t.join();
    for (const auto& a : hung) {
        EXPECT_EQ(a.status, 503) << errors::Text(a.err);
        EXPECT_EQ(nlohmann::json::parse(a.body, nullptr, false),
                  (nlohmann::json{{"error", true}, {"message", "Service temporarily unavailable"}}));
        EXPECT_LT(a.took, 2 * kTotal + kSlack);
    }
}

// The service with every outside service behind a hung peer: it starts, and its health check and
// logins answer as usual; nothing on the way calls out.
TEST(OutsideServices, HungPeersLeaveTheServiceAnswering) {
    auto created = support::TestDatabase::Create();
    if (created.err && !support::ServerSettings()) GTEST_SKIP() << "TEST_DB_HOST is not set";
    if (!faults::HaveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    ASSERT_EQ(created.err, nullptr) << errors::Text(created.err);
    auto& db = *created.value;
    ASSERT_EQ(db.RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql"), nullptr);
    auto server = *support::ServerSettings();

    BadPeer peer(Mode::Hang);
    faults::Service svc;
    auto cfg = svc.Config({server.Host, server.User, server.Pass, db.Name(), static_cast<int>(server.Port)});
    for (const char* key : {"lyft", "twilio", "google-shortener"}) cfg[key]["api-url"] = peer.URL();
    for (const char* key : {"zrq", "tanzo", "provider-directory"}) cfg[key]["url"] = peer.URL();
    cfg["lyft"].update({{"key", "cid"}, {"secret", "csecret"}, {"token", "rtok"}});
    cfg["twilio"].update({{"account", "AC1"}, {"token", "tok"}});
    auto start = Clock::now();
    ASSERT_EQ(svc.Start(cfg), nullptr);
    EXPECT_LT(Clock::now() - start, 10s);
    for (int i = 0; i < 20; ++i) {
        auto health = faults::Call("GET", svc.URL("/health/"));
        EXPECT_EQ(health.status, 200) << errors::Text(health.err);
        auto login = faults::StaffLogin(svc);
        EXPECT_EQ(login.status, 200) << errors::Text(login.err) << login.body;
        EXPECT_LT(login.took, 1s);
    }
    EXPECT_EQ(peer.Accepted(), 0);
}

}  // namespace
