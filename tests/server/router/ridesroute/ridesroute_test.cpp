// The ride routes over HTTP on the real chain of handlers, the use cases and MariaDB, with fakes
// of the ride-hailing service, the SMS service and the URL shortener, an SMTP sink and the test
// Redis for the in-app messages that the background notifications send.
#include "server/router/ridesroute/ridesroute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/applicationservice/usecases_fixture.h"
#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "infra/cache/servers.h"
#include "infra/diag/diag.h"
#include "infra/tasks/tasks.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include <boost/beast/websocket.hpp>

#include "server/httpclient.h"
#include "server/router/router.h"
#include "server/router/visitsroute/visitsroute.h"
#include "support/fakeserver.h"
#include "support/smtpsink.h"

namespace {

using json = nlohmann::json;
using support::FakeReply;
using support::FakeRequest;

// The account in this path has to match c->Twilio.Account in SetUp, otherwise the SMS requests
// miss the handlers registered below it.
const std::string kAccounts = "/2010-04-01/Accounts/AC1";

std::string Stamp(int64_t unix) { return instant::Time::Unix(unix).RFC3339(); }

// body is a discarded JSON value when the reply was not JSON; raw keeps the text and is what
// failure messages print.
struct Answer {
    int status = 0;
    json body;
    std::string raw;
    std::string contentType;
};

// The ride-hailing service: dispatches get ids "s_D1", "s_D2", ...; their details echo the
// dispatched body with the id and a status that a test may set (or answer as set); creations
// that a test refuses get no id; cancellations answer as set.
class RideHailingFake {
public:
    // The handlers run on the fake server's thread while the test reads and changes the same maps,
    // so each handler that touches them takes mu. The three estimate answers are constant and need
    // no lock.
    RideHailingFake() {
        peer.On("POST", "/oauth/token",
                FakeReply{.body = R"({"access_token":"at","token_type":"bearer","expires_in":3600})"});
        peer.On("POST", "/v1/dispatches", [this](const FakeRequest& r) {
            std::lock_guard lock(mu);
            // A refusal returns before anything is recorded, so it uses up no id and does not show
            // in Bodies.
            if (refusal) return *refusal;
            json body = json::parse(r.body);
            // The body is kept as it arrived, before the id and status are added to the other
            // copy. Tests can thus check that the caller sent no ride_id of its own.
            bodies.push_back(body);
            // The size is read after the push, so the first id is s_D1. The numbering runs on
            // through the whole test, across bookings and readies.
            const std::string id = "s_D" + std::to_string(bodies.size());
            body["ride_id"] = id;
            // The creation always answers "pending"; the details of a dispatch with a scheduled
            // range say "scheduled". A caller learns the latter only by reading the details back.
            body["status"] = body.contains("scheduled_pickup_range") ? "scheduled" : "pending";
            dispatched[id] = body;
            return FakeReply{.status = 201, .body = json{{"ride_id", id}, {"status", "pending"}}.dump()};
        });
        peer.On("GET", "/v1/cost", FakeReply{.body = R"({"cost_estimates":[{"ride_type":"lyft"}]})"});
        peer.On("GET", "/v1/drivers", FakeReply{.body = R"({"nearby_drivers":[]})"});
        peer.On("GET", "/v1/ridetypes", FakeReply{.body = R"({"ride_types":[{"ride_type":"lyft"}]})"});
        peer.Fallback([this](const FakeRequest& r) {
            std::lock_guard lock(mu);
            const std::string prefix = "/v1/dispatches/";
            if (r.path.rfind(prefix, 0) != 0) return FakeReply{.status = 404};
            std::string id = r.path.substr(prefix.size());
            // "/cancel" has seven characters: "s_D1/cancel" is cut to "s_D1". The size test leaves
            // out a path that has no id in front.
            if (r.method == "POST" && id.size() > 7 && id.substr(id.size() - 7) == "/cancel") {
                id.resize(id.size() - 7);
                // Recorded whatever the answer is, so Cancelled lists the requests made, including
                // refused ones.
                cancelled.push_back(id);
                return cancelReply;
            }
            // The first match wins: a whole reply set by SetDetailsReply, then a body set by
            // SetDetails, then the echo of the dispatch with its status replaced if one was set.
            // Ids are compared as they stand in the path, so something set for "D1" does not apply
            // to "s_D1".
            if (detailReplies.count(id)) return detailReplies[id];
            if (details.count(id)) return FakeReply{.body = details[id].dump()};
            auto it = dispatched.find(id);
            if (it == dispatched.end()) {
                return FakeReply{.status = 404, .body = R"({"error":"not_found","error_description":"no ride"})"};
            }
            json d = it->second;
            if (statuses.count(id)) d["status"] = statuses[id];
            return FakeReply{.body = d.dump()};
        });
    }
    std::vector<json> Bodies() {
        std::lock_guard lock(mu);
        return bodies;
    }
    std::vector<std::string> Cancelled() {
        std::lock_guard lock(mu);
        return cancelled;
    }
    void SetDetails(const std::string& id, json d) {
        std::lock_guard lock(mu);
        details[id] = std::move(d);
    }
    // Applies to every cancellation from now on, not to a single dispatch.
    void SetCancelReply(FakeReply r) {
        std::lock_guard lock(mu);
        cancelReply = std::move(r);
    }
    // The status that the details of a dispatch report.
    void SetStatus(const std::string& id, const std::string& status) {
        std::lock_guard lock(mu);
        statuses[id] = status;
    }
    // The whole answer to the details of a dispatch.
    void SetDetailsReply(const std::string& id, FakeReply r) {
        std::lock_guard lock(mu);
        detailReplies[id] = std::move(r);
    }
    // The answer to every creation from now on (none: created as usual).
    void RefuseDispatches(std::optional<FakeReply> r) {
        std::lock_guard lock(mu);
        refusal = std::move(r);
    }

    support::FakeServer peer;

private:
    std::mutex mu;
    std::vector<json> bodies;
    std::map<std::string, json> dispatched;
    std::map<std::string, std::string> statuses;
    std::map<std::string, json> details;
    std::map<std::string, FakeReply> detailReplies;
    std::optional<FakeReply> refusal;
    std::vector<std::string> cancelled;
    FakeReply cancelReply{.status = 204};
};

// Requests go through real routes, services and database, and leave the process only towards the
// fakes. A test books through Do, then compares three views: the reply, the bodies that lyft
// received, and the rows read by StatusOf, InternalIDOf or Notifications. Notifications are sent
// by background tasks, so they are counted after WaitIdle.
class RidesRouteTest : public applicationservice::UseCaseDBTest {
protected:
    void SetUp() override {
        auto env = cache::servers::TestEnv();
        // Checked before the base SetUp, so a machine without the servers does no database work
        // for these tests.
        if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        UseCaseDBTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;

        sms.On("GET", kAccounts + "/IncomingPhoneNumbers.json", [](const FakeRequest& r) {
            // Makes up one number for whatever area code is asked: 312 gives +13120000000. Without
            // the parameter, at(0) throws.
            std::string ac = r.Query()["PhoneNumber"].at(0);
            json list = json::array({{{"phone_number", "+1" + ac + "0000000"}}});
            return FakeReply{.body = json{{"incoming_phone_numbers", list}}.dump()};
        });
        sms.On("POST", kAccounts + "/Messages.json", FakeReply{.status = 201, .body = R"({"sid":"SM1"})"});
        shortener.On("POST", "/urlshortener/v1/url", FakeReply{.body = R"({"id":"https://short.test/x"})"});
        // The eligibility exchange is down in all these tests. VisitRideAnswersIntakeFailures
        // depends on that for its 503.
        eligibility.Fallback([](const FakeRequest&) { return FakeReply{.status = 500, .body = "down"}; });

        auto c = std::make_shared<config::Config>();
        c->App.Name = "portal";
        c->HTTP.Prefix = "/v1";
        c->HTTP.Auth.CertificatePath = authtest::SharedKeys().pkcs1;
        c->Cache.Server = env->host;
        c->Cache.Port = env->sentinelPort;
        c->Cache.Pass = env->pass;
        c->Twilio.Account = "AC1";
        c->Twilio.Token = "tok";
        c->Twilio.Sender = "+15550000000";
        c->Twilio.APIURL = sms.URL();
        c->Email = {"127.0.0.1", sink.Port(), "mailer", "pw", "Rides <noreply@rides.test>"};
        c->Lyft = {"client", "secret", "refresh", lyft.peer.URL()};
        // The production account has its own credentials and an empty address.
        // ProductionUserBooksOnTheProductionAccount shows that its requests still reach the same
        // fake, so the two are told apart by the refresh token.
        c->LyftProd.Lyft = {"client-p", "secret-p", "refresh-p", ""};
        c->GoogleShortener.APIURL = shortener.URL();
        c->GoogleShortener.APIKey = "key";
        c->Notification.PortalURL = "https://portal.test/";
        c->ZRQ.URL = eligibility.URL();
        c->App.DisableZipValidation = true;
        cfg = c;

        // A mock stands in for the cache here, and NiceMock keeps calls without an expectation
        // from printing warnings.
        smsClient = notificationservice::NewService(domain, mapper, cfg,
                                                    std::make_shared<::testing::NiceMock<contract::MockCacheManager>>());
        svc = std::make_shared<applicationservice::Service>(domain, mapper, smsClient, cfg);
        tnc = tncservice::NewService(domain, mapper, cfg, smsClient);
        router::Handlers handlers;
        ridesroute::bindHandlers(handlers, std::make_shared<const ridesroute::controller>(cfg, svc, tnc, smsClient));
        // The visits route is served as well because VisitRideAnswersIntakeFailures books through
        // it. It shares svc and tnc with the rides route.
        visitsroute::bindHandlers(handlers, std::make_shared<const visitsroute::controller>(svc, cfg, nullptr, tnc));
        // The routes are registered before the server starts on the engine.
        router::Register(engine, *cfg, handlers);
        server = std::make_unique<testhttp::TestServer>(engine);

        // The two tokens differ in the user's Test flag alone, which decides on which ride-hailing
        // account a request acts.
        sandbox = tokenFor(true);
        production = tokenFor(false);
    }

    // Waits for background tasks first, while the fakes and services they use still exist. It also
    // runs after a skip, when server is null and the reset does nothing.
    void TearDown() override {
        tasks::Default().WaitIdle();
        server.reset();
    }

    std::string tokenFor(bool test) {
        auto u = staffView();
        u.Test = test;
        // MessagesAndShare finds this name in the text of the shared link.
        u.Name = "Stan Staff";
        auto t = auth::GenerateToken(*cfg, u);
        EXPECT_EQ(t.err, nullptr);
        return t.value;
    }

    // A path that starts with /v1/ is used as it is; any other is put behind the rides route, so
    // "/" + uuid + "/ready" is enough. An empty token means the sandbox user. Each call opens its
    // own client, which lets AtOnce call it from several threads.
    Answer Do(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "") {
        testhttp::Client client(server->Port());
        std::vector<std::pair<std::string, std::string>> headers = {{"Token", "Bearer " + (token.empty() ? sandbox : token)}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = client.Do(method, path.rfind("/v1/", 0) == 0 ? path : "/v1/portal/rides" + path, headers, body);
        Answer a;
        a.status = r.status;
        a.raw = r.body;
        // Parsing without exceptions: a reply that is not JSON gives a discarded value, and the
        // test can still report the raw text.
        a.body = json::parse(r.body, nullptr, false);
        a.contentType = r.Header("Content-Type");
        return a;
    }

    // A booking body two days ahead: pickup 10:00, visit 11:00, return 13:00 (UTC).
    json Body(const std::string& tripType) {
        // Integer division drops the time of day, so day is midnight UTC two days on. At second
        // 1,000,000 the quotient is 11, plus 2 is 13, and day is 1,123,200. The pickup thus lies
        // between 34 and 58 hours ahead, whatever the hour of the run.
        const int64_t day = (instant::Time::Now().UnixSeconds() / 86400 + 2) * 86400;
        // The three times are also kept in the fixture, where tests read them after the call. They
        // belong to the latest Body.
        pickup = day + 10 * 3600;
        visit = day + 11 * 3600;
        returnAt = day + 13 * 3600;
        return json{
            {"user_uuid", member.uuid},
            {"user_consent", true},
            {"origin", {{"id", "home1"}, {"name", "Home"}, {"lat", 41.1}, {"lng", -87.1}, {"address", "1 Main St"}}},
            {"destination",
             {{"id", "clinic1"}, {"name", "Clinic A"}, {"lat", 41.9}, {"lng", -87.9}, {"address", "9 Lake St"}}},
            {"raw_provider", {{"orgName", "Clinic A"}, {"fivePartKeyGroups", json::array({{{"providerNum", provA.npi}}})}}},
            {"trip_type", {{"key", tripType}, {"value", tripType}}},
            {"pickup_time", Stamp(pickup)},
            {"return_time", Stamp(returnAt)},
            {"visit_date", Stamp(visit)},
            {"visit_time", Stamp(visit)},
            {"visit_external_id", "EXT-7"},
            {"distance", 3.5},
        };
    }

    // Reads through the route, so the answer may include live details from the fake. StatusOf and
    // InternalIDOf read the table instead.
    json Stored(const std::string& uuid) {
        auto a = Do("GET", "/" + uuid);
        EXPECT_EQ(a.status, 200) << a.raw;
        return a.body;
    }

    std::string StatusOf(const std::string& rideUUID) {
        return text("SELECT s.`key` FROM tab_ride r JOIN tab_ride_status s ON s.ride_status_id = r.ride_status_id "
                    "WHERE r.ride_uuid = ?",
                    {rideUUID});
    }
    std::string InternalIDOf(const std::string& rideUUID) {
        return text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {rideUUID});
    }
    // The ride of the list that is not first (the return ride of a round trip).
    json OtherRide(const std::string& first) {
        // The position in the list is not relied on, only the UUID. It suits a test with exactly
        // two rides, since with more the first that differs is returned.
        auto list = Do("GET", "");
        EXPECT_EQ(list.status, 200) << list.raw;
        for (const auto& r : list.body) {
            if (r["ride_uuid"] != first) return r;
        }
        ADD_FAILURE() << "no second ride: " << list.raw;
        return json::object();
    }
    // n requests sent at once, each on its own connection; their answers in the order of paths.
    std::vector<Answer> AtOnce(const std::vector<std::string>& paths) {
        // Sized before the threads start and not resized afterwards. Each thread writes its own
        // element, so no lock is needed.
        std::vector<Answer> answers(paths.size());
        std::latch go(static_cast<std::ptrdiff_t>(paths.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < paths.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each thread waits until the last one has arrived, and then all are released
                // together. Without the latch the first request could be finished before the last
                // thread starts.
                go.arrive_and_wait();
                answers[i] = Do("POST", paths[i]);
            });
        }
        // Every answer is complete only after the joins, and the threads refer to locals of this
        // function.
        for (auto& t : threads) t.join();
        return answers;
    }

    // Rows are written by background tasks, so the number is reliable after WaitIdle.
    int64_t Notifications(const std::string& rideUUID) {
        return count("SELECT COUNT(*) FROM tab_notification n JOIN tab_ride r ON r.ride_id = n.ride_id "
                     "WHERE r.ride_uuid = ?",
                     {rideUUID});
    }

    RideHailingFake lyft;
    support::FakeServer sms;
    support::FakeServer shortener;
    support::FakeServer eligibility;
    support::SmtpSink sink;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<notificationservice::Service> smsClient;
    std::shared_ptr<applicationservice::Service> svc;
    std::shared_ptr<tncservice::Service> tnc;
    // Declared before server, which runs on it, so the engine outlives the server.
    web::Engine engine;
    std::unique_ptr<testhttp::TestServer> server;
    std::string sandbox, production;
    int64_t pickup = 0, visit = 0, returnAt = 0;
};

TEST_F(RidesRouteTest, ToVisitDispatchesStoresAndNotifies) {
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.contentType, "application/json");
    auto bodies = lyft.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["origin"]["id"], "home1");
    // The clinic's id from the body, clinic1, is replaced by the provider's directory key in the
    // dispatch.
    EXPECT_EQ(bodies[0]["destination"]["id"], provA.muk);
    EXPECT_EQ(bodies[0]["passenger"]["first_name"], "Mary");
    // The ride-hailing service gets a blank in place of the last name, while the portal's own
    // reply below still carries "Member".
    EXPECT_EQ(bodies[0]["passenger"]["last_name"], " ");
    EXPECT_EQ(bodies[0]["passenger"]["phone_number"], "+15550000002");

    // The dispatch was s_D1. This leg is stored without the "s_" prefix; the return leg of a round
    // trip keeps it, see RoundtripDispatchesBothLegs.
    EXPECT_EQ(a.body["internal_id"], "D1");
    EXPECT_EQ(a.body["trip_type"]["key"], "to_visit");
    EXPECT_EQ(a.body["passenger"]["last_name"], "Member");
    const std::string uuid = a.body["ride_uuid"];
    auto stored = Stored(uuid);
    EXPECT_EQ(stored["route"]["origin"]["lat"], 41.1);
    EXPECT_EQ(stored["route"]["destination"]["lat"], 41.9);
    EXPECT_EQ(stored["visit"]["trip_type"]["key"], "to_visit");

    tasks::Default().WaitIdle();
    EXPECT_GT(Notifications(uuid), 0);
}

TEST_F(RidesRouteTest, FromVisitGoesFromTheProviderAndStoresTheBodyOrder) {
    auto body = Body("from_visit");
    // The ride starts at the end of the visit, so the body's pickup time is moved from 10:00 to
    // 13:00.
    body["pickup_time"] = Stamp(returnAt);
    auto a = Do("POST", "", body.dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    auto bodies = lyft.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The body still has Home as origin and the clinic as destination. The dispatch is turned
    // round, while the stored route checked below keeps the body's order.
    EXPECT_EQ(bodies[0]["origin"]["id"], provA.muk);
    EXPECT_EQ(bodies[0]["origin"]["lat"], 41.9);
    EXPECT_EQ(bodies[0]["destination"]["id"], "home1");
    auto stored = Stored(a.body["ride_uuid"]);
    EXPECT_EQ(stored["trip_type"]["key"], "from_visit");
    EXPECT_EQ(stored["route"]["origin"]["name"], "Home");
    // The visit keeps the pickup place's own id, not the provider's key.
    EXPECT_EQ(text("SELECT pickup_id FROM tab_visit WHERE visit_uuid = ?", {stored["visit"]["visit_uuid"].get<std::string>()}),
              "home1");
    EXPECT_EQ(stored["route"]["origin"]["lat"], 41.1);
    EXPECT_EQ(stored["route"]["destination"]["name"], "Clinic A");
    tasks::Default().WaitIdle();
}

TEST_F(RidesRouteTest, FromVisitCallWaitsForTheCall) {
    auto body = Body("from_visit_call");
    // No pickup time is given, because the member will call for the ride.
    body.erase("pickup_time");
    const int64_t before = instant::Time::Now().UnixSeconds();
    auto a = Do("POST", "", body.dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_TRUE(lyft.Bodies().empty());
    EXPECT_EQ(a.body["status"]["key"], "willCall");
    EXPECT_EQ(a.body["trip_type"]["key"], "from_visit_call");
    // With no dispatch there is no id from the service; the ride gets a local one of UUID length.
    EXPECT_EQ(a.body["internal_id"].get<std::string>().size(), 36u) << a.raw;
    EXPECT_EQ(a.body["passenger"]["user_id"], member.uuid);
    auto when = instant::Time::ParseRFC3339(a.body["pickup_time"].get<std::string>());
    ASSERT_EQ(when.err, nullptr);
    // The pickup time is set to the time of booking. One second of slack covers the rounding to
    // whole seconds.
    EXPECT_GE(when.value.UnixSeconds(), before - 1);
    tasks::Default().WaitIdle();
    EXPECT_GT(Notifications(a.body["ride_uuid"]), 0);
}

TEST_F(RidesRouteTest, RoundtripDispatchesBothLegs) {
    auto a = Do("POST", "", Body("roundtrip").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    auto bodies = lyft.Bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The outbound leg goes out without a scheduled range, the return leg with one. The fake
    // therefore reports the first as pending and the second as scheduled.
    EXPECT_FALSE(bodies[0].contains("scheduled_pickup_range"));
    EXPECT_EQ(bodies[1]["origin"]["id"], provA.muk);
    EXPECT_EQ(bodies[1]["destination"]["id"], "home1");
    // The service takes milliseconds, the fixture holds seconds, hence the factor 1000.
    EXPECT_EQ(bodies[1]["scheduled_pickup_range"], (json{{"timestamp_ms", returnAt * 1000}}));
    EXPECT_EQ(bodies[1]["pickup_time"], Stamp(returnAt));
    // The reply to the booking is the outbound ride. The return ride has to be found in the list.
    EXPECT_EQ(a.body["trip_type"]["key"], "to_visit");

    const std::string first = a.body["ride_uuid"];
    auto list = Do("GET", "");
    ASSERT_EQ(list.status, 200) << list.raw;
    EXPECT_EQ(list.contentType, "application/json");
    ASSERT_EQ(list.body.size(), 2u) << list.raw;
    json ret;
    for (const auto& r : list.body) {
        if (r["ride_uuid"] != first) ret = r;
    }
    EXPECT_EQ(ret["trip_type"]["key"], "from_visit");
    // The return ride keeps the reply's id ("s_" stays) and joins the first ride's visit.
    EXPECT_EQ(ret["internal_id"], "s_D2");
    EXPECT_EQ(ret["visit"]["visit_uuid"], a.body["visit"]["visit_uuid"]);
    EXPECT_EQ(ret["route"]["origin"]["name"], "Clinic A");
    tasks::Default().WaitIdle();
    EXPECT_GT(Notifications(first), 0);
    EXPECT_GT(Notifications(ret["ride_uuid"]), 0);
}

// Booking dispatches the outbound leg alone and stores the return ride as willCall. A ready then
// dispatches the return ride, after which its state no longer allows another.
TEST_F(RidesRouteTest, RoundtripCallStoresTheWillCallReturnAndReadyRequestsItOnce) {
    auto a = Do("POST", "", Body("roundtrip_call").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    ASSERT_EQ(lyft.Bodies().size(), 1u);
    const std::string first = a.body["ride_uuid"];
    auto list = Do("GET", "");
    ASSERT_EQ(list.body.size(), 2u) << list.raw;
    json ret;
    for (const auto& r : list.body) {
        if (r["ride_uuid"] != first) ret = r;
    }
    EXPECT_EQ(ret["status"]["key"], "willCall");
    EXPECT_EQ(ret["trip_type"]["key"], "from_visit_call");
    // Until it is dispatched, the return ride carries the UUID of the outbound ride as its
    // internal id. A ready replaces it with the service's id.
    EXPECT_EQ(ret["internal_id"], first);
    tasks::Default().WaitIdle();

    // Ready on the outbound ride requests the return ride, from the clinic back home.
    auto ready = Do("POST", "/" + first + "/ready");
    ASSERT_EQ(ready.status, 200) << ready.raw;
    auto bodies = lyft.Bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The latitudes show the direction: 41.9 is the clinic, 41.1 the home.
    EXPECT_EQ(bodies[1]["origin"]["lat"], 41.9);
    EXPECT_EQ(bodies[1]["destination"]["lat"], 41.1);
    EXPECT_EQ(bodies[1]["passenger"]["first_name"], "Mary");
    EXPECT_EQ(bodies[1]["passenger"]["last_name"], " ");
    EXPECT_EQ(bodies[1]["ride_type"], "lyft");
    // The fake stores bodies as received, so a ride_id here would have come from the portal.
    EXPECT_FALSE(bodies[1].contains("ride_id"));
    // The ready was sent to the outbound ride, but the answer is the return ride.
    EXPECT_EQ(ready.body["ride_uuid"], ret["ride_uuid"]);
    EXPECT_NE(ready.body["status"]["key"], "willCall");
    tasks::Default().WaitIdle();

    // Once requested, neither ride can be readied again: nothing more is dispatched.
    for (const std::string& id : {first, ret["ride_uuid"].get<std::string>()}) {
        auto again = Do("POST", "/" + id + "/ready");
        EXPECT_EQ(again.status, 404) << again.raw;
        EXPECT_EQ(again.body["message"], "Not Found");
    }
    EXPECT_EQ(lyft.Bodies().size(), 2u);
}

TEST_F(RidesRouteTest, ReadyOnAWillCallRideRequestsItOnce) {
    auto a = Do("POST", "", Body("from_visit_call").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    tasks::Default().WaitIdle();
    const std::string uuid = a.body["ride_uuid"];
    const int64_t before = instant::Time::Now().UnixSeconds();
    auto ready = Do("POST", "/" + uuid + "/ready");
    ASSERT_EQ(ready.status, 200) << ready.raw;
    auto bodies = lyft.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The ride was stored in the body's order, home to clinic; the dispatch goes from the clinic
    // to the home.
    EXPECT_EQ(bodies[0]["origin"]["lat"], 41.9);
    EXPECT_EQ(bodies[0]["destination"]["lat"], 41.1);
    auto when = instant::Time::ParseRFC3339(ready.body["pickup_time"].get<std::string>());
    ASSERT_EQ(when.err, nullptr) << ready.raw;
    // The ready moves the pickup to the moment of the request, with the same second of slack as at
    // booking.
    EXPECT_GE(when.value.UnixSeconds(), before - 1);
    tasks::Default().WaitIdle();
    auto again = Do("POST", "/" + uuid + "/ready");
    EXPECT_EQ(again.status, 404) << again.raw;
    EXPECT_EQ(lyft.Bodies().size(), 1u);
}

// A to_visit booking has no return ride to request, so a ready finds nothing. The one dispatch is
// that of the booking.
TEST_F(RidesRouteTest, ReadyOnAOneWayRideIsNotFound) {
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    auto ready = Do("POST", "/" + a.body["ride_uuid"].get<std::string>() + "/ready");
    EXPECT_EQ(ready.status, 404) << ready.raw;
    EXPECT_EQ(lyft.Bodies().size(), 1u);
}

TEST_F(RidesRouteTest, BookingRefusals) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string message;
        std::string field;
    };
    // Each case spoils one part of a body that is otherwise valid, so the refusal can be put down
    // to that part. An empty list of key groups and a missing raw_provider are reported under the
    // same field.
    auto noGroups = Body("to_visit");
    noGroups["raw_provider"]["fivePartKeyGroups"] = json::array();
    auto noRaw = Body("to_visit");
    noRaw.erase("raw_provider");
    auto unknown = Body("to_visit");
    unknown["user_uuid"] = "5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e99";
    const std::vector<Case> cases = {
        {"not JSON", "{", 422, "invalid parameters", ""},
        {"no key groups", noGroups.dump(), 422, "ride validation failed", "raw_provider.fivePartKeyGroups"},
        {"no directory record", noRaw.dump(), 422, "ride validation failed", "raw_provider.fivePartKeyGroups"},
        {"unknown member", unknown.dump(), 422, "ride validation failed", "user_uuid"},
    };
    for (const auto& c : cases) {
        auto a = Do("POST", "", c.body);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
        EXPECT_EQ(a.body["message"], c.message) << c.name;
        if (!c.field.empty()) {
            bool found = false;
            // Looks for the field among all entries, so further entries in the answer do not fail
            // the case.
            for (const auto& e : a.body["data"]) found = found || e["field_name"] == c.field;
            EXPECT_TRUE(found) << c.name << ": " << a.raw;
        }
    }
    // All four refusals came before the dispatch, so no car was ordered for a booking that was not
    // stored.
    EXPECT_TRUE(lyft.Bodies().empty());
}

TEST_F(RidesRouteTest, ProductionUserBooksOnTheProductionAccount) {
    auto a = Do("POST", "", Body("to_visit").dump(), production);
    ASSERT_EQ(a.status, 200) << a.raw;
    // Both accounts reach the same address; the production account's own credentials are used.
    auto tokens = lyft.peer.Requests("POST", "/oauth/token");
    ASSERT_FALSE(tokens.empty());
    // The refresh token in the latest token request names the account: refresh-p belongs to
    // production.
    EXPECT_NE(tokens.back().body.find("refresh-p"), std::string::npos) << tokens.back().body;
    tasks::Default().WaitIdle();
}

TEST_F(RidesRouteTest, CancelInSandboxAndProduction) {
    // A scheduled ride is known to the service under its "s_" id.
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string uuid = a.body["ride_uuid"];
    // The fake reports this ride as pending, so the status is set in the table. That changes the
    // id used for the cancellation: D1 is sent as s_D1 for a scheduled ride, while the pending D2
    // below is sent as it is stored.
    exec("UPDATE tab_ride SET ride_status_id = (SELECT ride_status_id FROM tab_ride_status WHERE `key` = "
         "'scheduled') WHERE ride_uuid = ?",
         {uuid});
    auto c = Do("POST", "/" + uuid + "/cancel");
    EXPECT_EQ(c.status, 204) << c.raw;
    EXPECT_EQ(c.contentType, "application/json");
    EXPECT_EQ(lyft.Cancelled(), std::vector<std::string>{"s_D1"});
    EXPECT_EQ(Stored(uuid)["status"]["key"], "canceled");

    // The sandbox's "ride_not_found" counts as cancelled; production's does not.
    auto b = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(b.status, 200) << b.raw;
    const std::string other = b.body["ride_uuid"];
    // Set after the first cancellation, so that one still got the default 204.
    lyft.SetCancelReply({.status = 400, .body = R"({"error":"bad","error_description":"ride_not_found"})"});
    auto prod = Do("POST", "/" + other + "/cancel", "", production);
    EXPECT_EQ(prod.status, 503) << prod.raw;
    // The failed production attempt left the ride as it was, which lets the sandbox user try the
    // same ride again.
    EXPECT_EQ(Stored(other)["status"]["key"], "pending");
    auto sandboxed = Do("POST", "/" + other + "/cancel");
    EXPECT_EQ(sandboxed.status, 204) << sandboxed.raw;
    EXPECT_EQ(Stored(other)["status"]["key"], "canceled");
    // Cancelled holds the refused production request too, so the last entry is the one to look at.
    EXPECT_EQ(lyft.Cancelled().back(), "D2");
    tasks::Default().WaitIdle();
}

TEST_F(RidesRouteTest, LiveDetailsAndETA) {
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string uuid = a.body["ride_uuid"];
    // Set in the table directly, as no webhook is running in this fixture to report the arrival.
    exec("UPDATE tab_ride SET ride_status_id = (SELECT ride_status_id FROM tab_ride_status WHERE `key` = "
         "'arrived') WHERE ride_uuid = ?",
         {uuid});
    // Arrived without a destination ETA: 0 on the ride route; the ETA route's debug placeholder is off.
    lyft.SetDetails("D1", {{"ride_id", "D1"}, {"status", "arrived"}, {"location", {{"lat", 0}, {"lng", 5}}}});
    auto r = Do("GET", "/" + uuid);
    ASSERT_EQ(r.status, 200) << r.raw;
    // No destination ETA was reported, and the member is left out of the answer instead of being
    // sent as 0.
    EXPECT_FALSE(r.body["route"].contains("eta"));
    // The reported latitude is 0, which does not count as a position; the answer has the latitude
    // of the origin, 41.1, instead.
    EXPECT_EQ(r.body["route"]["location"]["lat"], 41.1);
    EXPECT_FALSE(r.body["route"]["location"].contains("name"));

    // Replaces the earlier details as a whole. Now the reported position, its name and the 420
    // seconds are passed on unchanged.
    lyft.SetDetails("D1", {{"ride_id", "D1"},
                           {"status", "pickedUp"},
                           {"destination", {{"eta_seconds", 420}}},
                           {"location", {{"lat", 41.5}, {"lng", -87.5}, {"name", "car"}}}});
    auto e = Do("GET", "/" + uuid + "/eta");
    ASSERT_EQ(e.status, 200) << e.raw;
    EXPECT_EQ(e.body["route"]["eta"], 420);
    EXPECT_EQ(e.body["route"]["location"]["lat"], 41.5);
    EXPECT_EQ(e.body["route"]["location"]["name"], "car");
    tasks::Default().WaitIdle();
}

TEST_F(RidesRouteTest, EstimateParameters) {
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    // Parameters are trimmed before they are read, so " 41.1 " is accepted. A blank origin value
    // is "mandatory", but a blank destination value is "invalid", like text. "1e" starts as a
    // number and is refused all the same. The messages say "log" for the longitude, and callers
    // see that spelling.
    const std::vector<Case> cases = {
        {"/eta/41.1/-87.1/41.9/-87.9", 200, ""},
        {"/eta/%20/-87.1/41.9/-87.9", 422, "lat param is mandatory"},
        {"/eta/41.1/%20/41.9/-87.9", 422, "log param is mandatory"},
        {"/eta/x/-87.1/41.9/-87.9", 422, "lat invalid"},
        {"/eta/41.1/1e/41.9/-87.9", 422, "log invalid"},
        {"/eta/41.1/-87.1/%20/-87.9", 422, "destination lat invalid"},
        {"/eta/41.1/-87.1/41.9/west", 422, "destination log invalid"},
        {"/eta/%2041.1%20/-87.1/41.9/-87.9", 200, ""},
        {"/drivers/41.1/-87.1", 200, ""},
        {"/drivers/41.1/y", 422, "log invalid"},
        {"/types/41.1/-87.1", 200, ""},
        {"/types/%20/-87.1", 422, "lat param is mandatory"},
    };
    for (const auto& c : cases) {
        auto a = Do("GET", c.path);
        EXPECT_EQ(a.status, c.status) << c.path << ": " << a.raw;
        if (!c.message.empty()) {
            EXPECT_EQ(a.body["message"], c.message) << c.path;
        }
    }
    auto cost = lyft.peer.Requests("GET", "/v1/cost");
    // Two of the table's eta paths are valid, and these are the only cost requests, so the refused
    // paths did not reach the service.
    ASSERT_EQ(cost.size(), 2u);
    auto q = cost[0].Query();
    EXPECT_EQ(q["end_lat"].at(0), "41.9");
    EXPECT_EQ(q["ride_type"].at(0), "lyft");
    EXPECT_EQ(Do("GET", "/types/41.1/-87.1").body["ride_types"][0]["ride_type"], "lyft");
}

TEST_F(RidesRouteTest, MessagesAndShare) {
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    tasks::Default().WaitIdle();
    const std::string uuid = a.body["ride_uuid"];

    // No message, an empty one and a body that is not an object are answered alike.
    for (const std::string& body : {std::string("{}"), std::string(R"({"message":""})"), std::string("[1]")}) {
        auto bad = Do("POST", "/" + uuid + "/message", body);
        EXPECT_EQ(bad.status, 422) << body;
        EXPECT_EQ(bad.body["message"], "message body param is mandatory");
    }
    auto m = Do("POST", "/" + uuid + "/message", R"({"message":"Hello Mary"})");
    ASSERT_EQ(m.status, 200) << m.raw;
    // One entry per channel used. The order, sms before app, is part of what is checked.
    ASSERT_EQ(m.body.size(), 2u) << m.raw;
    EXPECT_EQ(m.body[0]["type"], "sms");
    EXPECT_EQ(m.body[0]["subject"], "A message to member");
    EXPECT_EQ(m.body[1]["type"], "app");

    // The ride is pending: nothing goes to the driver.
    auto d = Do("POST", "/" + uuid + "/message/driver", R"({"message":"Gate 2"})");
    ASSERT_EQ(d.status, 200) << d.raw;
    EXPECT_EQ(d.body, json::array());

    auto s = Do("POST", "/" + uuid + "/share");
    ASSERT_EQ(s.status, 200) << s.raw;
    ASSERT_EQ(s.body.size(), 2u) << s.raw;  // the member has no e-mail address: sms and app
    // Stan Staff is the user in the token, and the link is the one that the shortener fake gives
    // for any address.
    EXPECT_EQ(s.body[0]["message"], "Stan Staff shared a link with you for an upcoming ride: https://short.test/x");

    auto missing = Do("POST", "/5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e99/share");
    EXPECT_EQ(missing.status, 404) << missing.raw;
}

// Booking for a stored visit runs member intake first; its refusals answer 422 with the entries
// and 503 without, and nothing is dispatched.
TEST_F(RidesRouteTest, VisitRideAnswersIntakeFailures) {
    const std::string visitUUID = uuid::New();
    // The visit is written directly with the member as its rider and a visit two days ahead, so
    // that only intake can stop the booking.
    exec("INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, trip_type_id, "
         "provider_id, created_user_id, visit_external_id, pickup_id, pickup_address_id, address_id) SELECT ?, "
         "s.visit_status_id, ?, NOW() + INTERVAL 2 DAY, NOW() + INTERVAL 2 DAY, t.trip_type_id, ?, ?, 'EXT-V', "
         "'pick-1', 0, 0 FROM tab_visit_status s, tab_trip_type t WHERE s.visit_status_key = 'accepted' "
         "AND t.trip_type_key = 'to_visit'",
         {visitUUID, member.id, provA.id, staff.id});
    auto body = Body("to_visit");
    // The visit is chosen by this member of the body.
    body["visit"] = {{"visit_uuid", visitUUID}};
    body["user"] = {{"phonenumber", "+15550000002"}, {"email", "mary@example.org"}};
    // The path's visit is not read.
    const std::string path = "/v1/portal/visits/not-this-one/ride";

    // The member's record lacks what intake requires, so its own rules refuse it, with an entry
    // for each finding in data.
    auto refused = Do("POST", path, body.dump());
    EXPECT_EQ(refused.status, 422) << refused.raw;
    EXPECT_EQ(refused.body["message"], "Eligibility validation failed");
    ASSERT_TRUE(refused.body["data"].is_array()) << refused.raw;
    EXPECT_FALSE(refused.body["data"].empty());

    // A member record that passes, with the eligibility exchange down.
    exec("UPDATE tab_user SET subscriber_id = 'ABC123', gender = 'F', member_type = 'subscriber', "
         "birth_date = '1980-01-01' WHERE user_id = ?",
         {member.id});
    auto unavailable = Do("POST", path, body.dump());
    EXPECT_EQ(unavailable.status, 503) << unavailable.raw;
    EXPECT_FALSE(unavailable.body.contains("data")) << unavailable.raw;
    EXPECT_TRUE(unavailable.body["message"].is_string()) << unavailable.raw;

    // A UUID that no visit has. It is answered with 404, although the exchange is still down.
    body["visit"]["visit_uuid"] = uuid::New();
    auto missing = Do("POST", path, body.dump());
    EXPECT_EQ(missing.status, 404) << missing.raw;
    auto unbound = Do("POST", path, "{");
    EXPECT_EQ(unbound.status, 422) << unbound.raw;
    EXPECT_EQ(unbound.body["message"], "invalid parameters");
    // Covers all four attempts: none of them got as far as ordering a car.
    EXPECT_TRUE(lyft.Bodies().empty());
}

// Eight readies at once, on the outbound and on the return ride of one booking: one claims the
// return ride and dispatches it, the seven others find it claimed.
TEST_F(RidesRouteTest, EightReadiesAtOnceRequestTheReturnRideOnce) {
    auto a = Do("POST", "", Body("roundtrip_call").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string first = a.body["ride_uuid"];
    const std::string back = OtherRide(first)["ride_uuid"];
    tasks::Default().WaitIdle();

    std::vector<std::string> paths;
    // Even numbers take the return ride and odd ones the outbound ride, four of each, so both ways
    // to the same return ride compete.
    for (int i = 0; i < 8; ++i) paths.push_back("/" + (i % 2 ? first : back) + "/ready");
    int ok = 0, refused = 0;
    for (const auto& r : AtOnce(paths)) {
        if (r.status == 200) {
            ++ok;
            // The winner may have come by either path; the answer names the return ride in both
            // cases.
            EXPECT_EQ(r.body["ride_uuid"], back) << r.raw;
        } else {
            ++refused;
            EXPECT_EQ(r.status, 404) << r.raw;
            EXPECT_EQ(r.body["message"], "Not Found") << r.raw;
        }
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(lyft.Bodies().size(), 2u);  // the booking's and the ready's
    // The booking used s_D1, so the ready's dispatch is s_D2. A second dispatch would also show in
    // the number of bodies above.
    EXPECT_EQ(InternalIDOf(back), "s_D2");
    EXPECT_EQ(StatusOf(back), "pending");
    tasks::Default().WaitIdle();
}

// A ready whose dispatch fails, or whose dispatch cannot be stored (the service reports a status
// that the database does not know), leaves the ride waiting for the next ready; the dispatch that
// could not be stored is cancelled.
TEST_F(RidesRouteTest, AFailedReadyGivesTheRideBackAndOrdersNoUntrackedCar) {
    auto a = Do("POST", "", Body("from_visit_call").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string uuid = a.body["ride_uuid"];
    // The local id is remembered because a failed ready must put back this very value along with
    // the status.
    const std::string local = InternalIDOf(uuid);
    tasks::Default().WaitIdle();

    // The creation itself fails here, so there is nothing to cancel.
    lyft.RefuseDispatches(FakeReply{.status = 400, .body = R"({"error":"bad","error_description":"no cars"})"});
    auto refused = Do("POST", "/" + uuid + "/ready");
    EXPECT_NE(refused.status, 200) << refused.raw;
    EXPECT_EQ(StatusOf(uuid), "willCall");
    EXPECT_EQ(InternalIDOf(uuid), local);

    lyft.RefuseDispatches(std::nullopt);
    // The refused creation used up no id, so the next dispatch is s_D1. Its details will report a
    // status that has no row in tab_ride_status.
    lyft.SetStatus("s_D1", "noSuchStatus");
    // Collects the printed lines from here on, for the check of the message below.
    diag::Capture out;
    auto unstored = Do("POST", "/" + uuid + "/ready");
    EXPECT_NE(unstored.status, 200) << unstored.raw;
    // The car had been ordered, so it has to be cancelled; otherwise it would drive with no ride
    // in the portal pointing to it.
    EXPECT_EQ(lyft.Cancelled(), std::vector<std::string>{"s_D1"});
    EXPECT_NE(out.Text().find("Dispatch cancelled, its ride could not be stored: s_D1"), std::string::npos)
        << out.Text();
    EXPECT_EQ(StatusOf(uuid), "willCall");
    EXPECT_EQ(InternalIDOf(uuid), local);

    auto ready = Do("POST", "/" + uuid + "/ready");
    ASSERT_EQ(ready.status, 200) << ready.raw;
    // The unstored dispatch took s_D1, and the false status was set for that id alone, so this one
    // succeeds as s_D2.
    EXPECT_EQ(InternalIDOf(uuid), "s_D2");
    EXPECT_EQ(lyft.Bodies().size(), 2u);
    tasks::Default().WaitIdle();
}

// A visit that holds another member's will-call ride: a ready on this member's outbound ride
// does not reach it.
TEST_F(RidesRouteTest, ReadyReachesOnlyTheSameMembersReturnRide) {
    const Row other = seedUser("Otto Other", "M-2", "", "+15550000003", "US", 0);
    auto a = Do("POST", "", Body("roundtrip_call").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string first = a.body["ride_uuid"];
    const std::string back = OtherRide(first)["ride_uuid"];
    // The return ride is given to the other member while it stays on the same visit, so the visit
    // alone would still connect the two rides.
    exec("UPDATE tab_ride SET user_id = ? WHERE ride_uuid = ?", {other.id, back});
    tasks::Default().WaitIdle();

    auto ready = Do("POST", "/" + first + "/ready");
    EXPECT_EQ(ready.status, 404) << ready.raw;
    EXPECT_EQ(lyft.Bodies().size(), 1u);
    // The other member's ride is untouched and can still be requested by its owner.
    EXPECT_EQ(StatusOf(back), "willCall");
}

// Texts that their columns would refuse are refused before the dispatch, with their field; at
// the columns' widths (characters for VARCHAR, bytes for TEXT) the booking is stored as sent.
TEST_F(RidesRouteTest, ABookingThatTheDatabaseWouldRefuseOrdersNoCar) {
    struct Case {
        std::string name;
        std::vector<std::string> path;  // the body key, or the object and its key
        std::string value;
    };
    std::string e255;
    // The result has 255 characters and 510 bytes, which tells a limit in characters from one in
    // bytes.
    for (int i = 0; i < 255; ++i) e255 += "\xC3\xA9";  // é: two bytes, one character
    // Most values are just over a limit: 513 characters for the address, 256 for the names and
    // ids. The last note has 510 + 65026 = 65536 bytes, one too many, but only 65281 characters,
    // so a check that counted characters would let it through.
    const std::vector<Case> refused = {
        {"external_note", {"external_note"}, std::string(70000, 'n')},
        {"visit_external_id", {"visit_external_id"}, std::string(10000, 'v')},
        {"origin.address", {"origin", "address"}, std::string(513, 'a')},
        {"destination.name", {"destination", "name"}, std::string(256, 'c')},
        {"origin.id", {"origin", "id"}, std::string(255, 'h') + "1"},
        {"visit_external_id", {"visit_external_id"}, e255 + "x"},
        {"external_note", {"external_note"}, e255 + std::string(65535 - 2 * 255 + 1, 'n')},
    };
    // Puts the value into a fresh valid body, at the top level or one object down, depending on
    // the length of the path.
    auto with = [&](const Case& c) {
        auto body = Body("to_visit");
        if (c.path.size() == 1) {
            body[c.path[0]] = c.value;
        } else {
            body[c.path[0]][c.path[1]] = c.value;
        }
        return body;
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto r = Do("POST", "", with(c).dump());
        EXPECT_EQ(r.status, 422) << r.raw.substr(0, 300);
        EXPECT_EQ(r.body["message"], "ride validation failed");
        // Exactly one entry: the rest of the body is valid, and one overlong text is reported
        // once.
        ASSERT_EQ(r.body["data"].size(), 1u) << r.raw.substr(0, 300);
        EXPECT_EQ(r.body["data"][0]["field_name"], c.name);
    }
    // Neither a dispatch nor a row is left by any refusal. The zero counts need tables that were
    // empty when the test began.
    EXPECT_TRUE(lyft.Bodies().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit"), 0);

    // The largest values that fit: 65535 bytes of note, 255 characters of id in 510 bytes, and an
    // address of 255 + 255 + 2 = 512 characters in 1022 bytes.
    const std::vector<Case> fitting = {
        {"external_note", {"external_note"}, std::string(65535, 'n')},
        {"visit_external_id", {"visit_external_id"}, e255},
        {"origin.address", {"origin", "address"}, e255 + e255 + "ab"},
    };
    for (const auto& c : fitting) {
        SCOPED_TRACE(c.name);
        auto r = Do("POST", "", with(c).dump());
        ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
        const std::string uuid = r.body["ride_uuid"];
        const std::string visitUUID = r.body["visit"]["visit_uuid"];
        // The values are read back whole, because a shortened text would also give a 200. The note
        // is stored twice, with the ride and with its visit.
        if (c.name == "external_note") {
            EXPECT_EQ(text("SELECT notes FROM tab_ride WHERE ride_uuid = ?", {uuid}), c.value);
            EXPECT_EQ(text("SELECT notes FROM tab_visit WHERE visit_uuid = ?", {visitUUID}), c.value);
        } else if (c.name == "visit_external_id") {
            EXPECT_EQ(text("SELECT visit_external_id FROM tab_visit WHERE visit_uuid = ?", {visitUUID}), c.value);
        } else {
            EXPECT_EQ(Stored(uuid)["route"]["origin"]["address"], c.value);
        }
    }
    EXPECT_EQ(lyft.Bodies().size(), fitting.size());
    tasks::Default().WaitIdle();
}

// A ride that the database still refuses after its dispatch (here a status it does not know) has
// its dispatch cancelled on the same account, named in the printed line; on a round trip the
// return leg's dispatch likewise, while the outbound ride stays booked.
TEST_F(RidesRouteTest, AStoreThatFailsAfterTheDispatchCancelsIt) {
    // Set before the booking, because the details are read right after the dispatch and the id of
    // the first one is known.
    lyft.SetStatus("s_D1", "noSuchStatus");
    diag::Capture out;
    auto a = Do("POST", "", Body("to_visit").dump(), production);
    EXPECT_NE(a.status, 200) << a.raw;
    EXPECT_EQ(lyft.Cancelled(), std::vector<std::string>{"s_D1"});
    auto cancels = lyft.peer.Requests("POST", "/v1/dispatches/s_D1/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // The production account made the dispatch and cancels it: its refresh token came just before.
    auto tokens = lyft.peer.Requests("POST", "/oauth/token");
    ASSERT_FALSE(tokens.empty());
    EXPECT_NE(tokens.back().body.find("refresh-p"), std::string::npos) << tokens.back().body;
    EXPECT_NE(out.Text().find("Dispatch cancelled, its ride could not be stored: s_D1"), std::string::npos)
        << out.Text();
    // Nothing of the one-way booking is kept as a ride, in contrast to the round trip below.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 0);

    // The failed booking used s_D1, so the round trip gets s_D2 for its outbound leg and s_D3 for
    // the return. Only the return leg is made to fail.
    lyft.SetStatus("s_D3", "noSuchStatus");
    auto b = Do("POST", "", Body("roundtrip").dump());
    EXPECT_NE(b.status, 200) << b.raw;
    EXPECT_EQ(lyft.Cancelled(), (std::vector<std::string>{"s_D1", "s_D3"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 1);
    // The remaining ride is the outbound one, stored without its prefix, and its dispatch is not
    // among the cancelled.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_internal_id = 'D2'"), 1);
    tasks::Default().WaitIdle();
}

// The service creates the dispatch but fails to answer its details: the ride is stored under the
// creation's id and status, with the places that were asked for.
TEST_F(RidesRouteTest, AFailedReadBackStoresTheDispatchUnderItsId) {
    // Only the reading of the details fails; the creation has already answered with the id and
    // "pending", and these are what the ride is stored with.
    lyft.SetDetailsReply("s_D1", FakeReply{.status = 500, .body = R"({"error":"server_error"})"});
    auto a = Do("POST", "", Body("to_visit").dump());
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["internal_id"], "D1");
    EXPECT_EQ(a.body["status"]["key"], "pending");
    auto stored = Stored(a.body["ride_uuid"]);
    EXPECT_EQ(stored["route"]["origin"]["lat"], 41.1);
    EXPECT_EQ(stored["route"]["destination"]["address"], "9 Lake St");
    // A failed reading is no reason to give up the car, unlike a failed store.
    EXPECT_TRUE(lyft.Cancelled().empty());
    tasks::Default().WaitIdle();
}

// The rides route makes the visit of its booking; a "visit" in the body, here another member's,
// is not joined.
TEST_F(RidesRouteTest, ABookingNamingAnotherMembersVisitMakesItsOwn) {
    const Row other = seedUser("Otto Other", "M-2", "", "+15550000003", "US", 0);
    const std::string theirs = uuid::New();
    exec("INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, trip_type_id, "
         "provider_id, created_user_id, pickup_id, pickup_address_id, address_id) SELECT ?, s.visit_status_id, ?, "
         "NOW() + INTERVAL 2 DAY, NOW() + INTERVAL 2 DAY, t.trip_type_id, ?, ?, 'pick-1', 0, 0 "
         "FROM tab_visit_status s, tab_trip_type t WHERE s.visit_status_key = 'accepted' "
         "AND t.trip_type_key = 'roundtrip_call'",
         {theirs, other.id, provA.id, staff.id});
    // Both trips that wait for a call are tried, with a stored visit of a matching kind: it is
    // roundtrip_call and belongs to the other member.
    for (const char* trip : {"roundtrip_call", "from_visit_call"}) {
        SCOPED_TRACE(trip);
        auto body = Body(trip);
        body["visit"] = {{"visit_uuid", theirs}};
        auto a = Do("POST", "", body.dump());
        ASSERT_EQ(a.status, 200) << a.raw;
        const std::string mine = a.body["visit"]["visit_uuid"];
        EXPECT_NE(mine, theirs);
        // The new visit must belong to the member of the booking, not merely differ from the one
        // that was named.
        EXPECT_EQ(text("SELECT u.user_uuid FROM tab_visit v JOIN tab_user u ON u.user_id = v.user_id "
                       "WHERE v.visit_uuid = ?",
                       {mine}),
                  member.uuid);
    }
    // Counts rides on the named visit, so it also covers a return ride, which does not show in the
    // booking's reply.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride r JOIN tab_visit v ON v.visit_id = r.visit_id "
                    "WHERE v.visit_uuid = ?",
                    {theirs}),
              0);
    tasks::Default().WaitIdle();
}

TEST_F(RidesRouteTest, WebsocketSaysHelloAfterEachMessageUntilItCloses) {
    namespace websocket = boost::beast::websocket;
    using Stream = websocket::stream<boost::asio::ip::tcp::socket>;
    boost::asio::io_context ioc;
    // Connects and performs the handshake with the token and, if given, an Origin header. The
    // error code is handed back instead of thrown, since one of the dials is meant to be declined.
    auto dial = [&](const std::string& origin, boost::beast::error_code& ec) {
        auto ws = std::make_unique<Stream>(ioc);
        ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server->Port()});
        ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            req.set("Token", "Bearer " + sandbox);
            if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
        }));
        ws->handshake("127.0.0.1", "/v1/portal/rides/ws", ec);
        return ws;
    };
    // Reads one whole message into a buffer of its own, so nothing is carried over to the next
    // read. A broken connection throws.
    auto read = [](Stream& ws) {
        boost::beast::flat_buffer buf;
        ws.read(buf);
        return boost::beast::buffers_to_string(buf.data());
    };

    boost::beast::error_code ec;
    auto ws = dial("http://127.0.0.1", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The first greeting comes without a message from the client. After that each message brings
    // one more, so two writes make three reads.
    EXPECT_EQ(read(*ws), "Hello, Client!");
    ws->write(boost::asio::buffer(std::string("first")));
    EXPECT_EQ(read(*ws), "Hello, Client!");
    ws->write(boost::asio::buffer(std::string("second")));
    EXPECT_EQ(read(*ws), "Hello, Client!");
    // A close is answered: the loop ends with the connection.
    ws->close(websocket::close_code::normal, ec);
    EXPECT_FALSE(ec) << ec.message();

    // A connection that just drops ends its loop as well; the next one is served as before.
    auto dropped = dial("", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read(*dropped), "Hello, Client!");
    // Closes the socket below the websocket, so the server sees the connection end without a close
    // frame.
    dropped->next_layer().close();
    auto next = dial("", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read(*next), "Hello, Client!");
    next->close(websocket::close_code::normal, ec);

    // A page of another site may not open it.
    auto foreign = dial("http://evil.test", ec);
    // The token is valid, so it is the Origin that is refused. A connection without an Origin, as
    // in the two dials before, is accepted.
    EXPECT_EQ(ec, websocket::error::upgrade_declined);

    // Another version is refused with the one spoken here.
    auto version8 = testhttp::Client(server->Port())
                        .Do("GET", "/v1/portal/rides/ws",
                            {{"Token", "Bearer " + sandbox}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "8"}});
    // The plain HTTP client is used because the websocket stream would send version 13 by itself.
    // The refusal names the supported version in its header.
    EXPECT_EQ(version8.status, 400) << version8.body;
    EXPECT_EQ(version8.Header("Sec-WebSocket-Version"), "13");
}

}  // namespace
