// The notification routes over the real chain (MariaDB, Redis behind the test Sentinel, the token
// check), with websocket clients on the in-app socket.
#include "server/router/notificationroute/notificationroute.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "infra/diag/diag.h"
#include "server/router/notificationroute/wsclient.h"
#include "server/router/staffchain.h"

namespace {

using staffchain::json;
using staffchain::Row;
using namespace std::chrono_literals;

// Serves the notification routes with the middleware on a test server and seeds two staff users
// and one ride. Ann is the signed-in user in most tests and Bob the other user, whose lists and
// channel must stay closed to her. Plain requests go through get, websocket connections through
// socket.
class NotificationRoutes : public staffchain::StaffChainTest {
protected:
    void SetUp() override {
        StaffChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The notification service is opened before the controller is made and anything is served;
        // if that fails, SetUp ends here.
        ASSERT_EQ(app->Notification->Open(), nullptr);
        engine_ = std::make_unique<web::Engine>();
        // The middleware goes onto the engine before the routes are registered, and the server
        // starts once both are in place.
        ASSERT_EQ(middlewares::SetMiddlewares(*engine_, *cfg, nullptr), nullptr);
        router::Handlers handlers;
        notificationroute::bindHandlers(handlers, std::make_shared<notificationroute::controller>(cfg, app));
        router::Register(*engine_, *cfg, handlers);
        server_ = std::make_unique<testhttp::TestServer>(*engine_);

        Q = seedOrg("Qarna HQ");
        ann = seedUser("Ann Staff", "ann@example.org", {{"SP", Q}});
        bob = seedUser("Bob Staff", "bob@example.org", {{"SP", Q}});
        // The ride that every seeded notification refers to, so it has to exist before
        // seedNotification is called.
        ride = seedRide(seedUser("Rita Rider", "rita@example.org", {{"US", Q}}, "SUB-9"), ann);
    }
    void TearDown() override {
        // Sessions end with their transport, then the delivery task with the controller.
        server_.reset();
        engine_.reset();
        StaffChainTest::TearDown();
    }

    // A ride of the member to a visit booked by the creator, with its route and passenger.
    Row seedRide(const Row& rider, const Row& creator) {
        // exec returns the id of the inserted row, which the visit below takes as its provider.
        const int64_t provider = exec("INSERT INTO tab_provider (provider_uuid, provider_name, created_user) "
                                      "VALUES (?, 'Clinic A', ?)",
                                      {uuid::New(), creator.id});
        // The status and trip type ids are looked up by key. Each condition picks one row, so the
        // cross join inserts one visit; with an unknown key it would insert none. Parameters
        // follow the order of the question marks: UUID, rider, provider, creator.
        const int64_t visit = exec(
            "INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
            "visit_external_id, trip_type_id, pickup_id, pickup_address_id, address_id, provider_id, created_user_id) "
            "SELECT ?, s.visit_status_id, ?, '2026-03-01 10:00:00', '2026-03-01 09:15:00', 'EXT-1', t.trip_type_id, "
            "'pick-1', 11, 12, ?, ? FROM tab_visit_status s, tab_trip_type t "
            "WHERE s.visit_status_key = 'accepted' AND t.trip_type_key = 'to_visit'",
            {uuid::New(), rider.id, provider, creator.id});
        Row r;
        r.uuid = uuid::New();
        // Works like the visit insert, with three lookup tables. The pickup time is the same 09:15
        // as in the visit.
        r.id = exec("INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, visit_id, "
                    "ride_internal_id, notes, created_user_id, create_date, update_date, pickup_time) SELECT ?, ?, "
                    "s.ride_status_id, y.ride_type_id, t.trip_type_id, ?, 'lyft-1', '', ?, '2026-03-01 08:00:00', "
                    "'2026-03-01 08:00:00', '2026-03-01 09:15:00' FROM tab_ride_status s, tab_ride_type y, "
                    "tab_trip_type t WHERE s.`key` = 'accepted' AND y.`key` = 'lyft' AND t.trip_type_key = 'to_visit'",
                    {r.uuid, rider.id, visit, creator.id});
        exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
             "destination_name, destination_address, destination_lat, destination_lng, distance, duration, eta) "
             "VALUES (?, 'Home', '1 Main St', 40.5, -74.25, 'Clinic', '9 Elm St', 40.75, -74.5, 3.5, 600, 120)",
             {r.id});
        exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number) "
             "VALUES (?, 'Rita', 'Rider', '+15551112222')",
             {r.id});
        return r;
    }
    // A notification of the channel to the user about the ride, created at the given UTC time.
    Row seedNotification(const Row& to, const std::string& channel, bool read, const std::string& subject,
                         const std::string& createdUTC = "2026-01-15 15:00:00") {
        // The subject goes into the contact column, and the socket messages return it as
        // content.subject. All rows are created by Bob and concern the same ride. The default
        // time, 15:00 UTC, is 09:00 in Chicago in January.
        Row n;
        n.uuid = uuid::New();
        n.id = exec("INSERT INTO tab_notification (notification_uuid, ride_id, user_id, contact_type_id, contact, "
                    "message, created_user_id, readed, notificaton_type, create_at) SELECT ?, ?, ?, contact_type_id, "
                    "?, 'the text', ?, ?, 'ride', ? FROM tab_contact_type WHERE `key` = ?",
                    {n.uuid, ride.id, to.id, subject, bob.id, read, createdUTC, channel});
        return n;
    }
    // count returns the flag itself here, as the query selects a column and not a number of rows.
    bool isRead(const Row& n) { return count("SELECT readed FROM tab_notification WHERE notification_id = ?", {n.id}) == 1; }

    staffchain::Answer get(const std::string& path, const std::string& token) {
        testhttp::Client client(server_->Port());
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty token leaves the header out, so "" stands for a request without a token.
        if (!token.empty()) headers.emplace_back("Token", "Bearer " + token);
        auto r = client.Do("GET", path, std::move(headers));
        // Parsing without exceptions gives a discarded value for a body that is no JSON, such as
        // "OK"; raw keeps the text for those cases.
        return {r.status, json::parse(r.body, nullptr, false), r.body};
    }
    std::unique_ptr<wstest::Client> socket(const std::string& query,
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        return std::make_unique<wstest::Client>(server_->Port(), "/v1/notification/ws" + query, std::move(headers));
    }
    // Reads n messages and returns them decoded.
    static std::vector<json> readN(wstest::Client& ws, size_t n) {
        std::vector<json> out;
        for (size_t i = 0; i < n; ++i) {
            auto m = ws.Read();
            if (!m) {
                ADD_FAILURE() << "message " << i << " did not come";
                break;
            }
            // Every message ends with a line break, which the JSON parser skips.
            EXPECT_EQ(m->back(), '\n');
            out.push_back(json::parse(*m, nullptr, false));
        }
        return out;
    }
    // A frame on the client's own channel, read back, so that every earlier frame of it has been handled.
    static void roundTrip(wstest::Client& ws, const std::string& self, const std::string& mark) {
        ws.Write(json({{"id", self}, {"content", {{"type", "message"}, {"subject", mark}}}}).dump());
        for (;;) {
            auto m = ws.Read();
            ASSERT_TRUE(m) << "the mark " << mark << " did not come back";
            if (json::parse(*m)["content"]["subject"] == mark) return;
        }
    }

    // Declared before server_, which runs on it, so the server is destroyed first even without
    // TearDown.
    std::unique_ptr<web::Engine> engine_;
    std::unique_ptr<testhttp::TestServer> server_;
    Row Q, ann, bob, ride;
};

TEST_F(NotificationRoutes, CheckRouteNeedsAToken) {
    auto ok = get("/v1/notification", TokenFor("ann@example.org"));
    EXPECT_EQ(ok.status, 200);
    // The answer is plain text, so the comparison uses body as the client received it.
    EXPECT_EQ(ok.body, "OK");
    // A missing token gives 400 on the ordinary routes, while the socket route answers 401.
    EXPECT_EQ(get("/v1/notification", "").status, 400);
}

TEST_F(NotificationRoutes, ListIsTheSignedInUsersOwnByChannelAndReadFlag) {
    // Of the four rows, one matches each query; the others differ in read flag, channel or user
    // and show that all three are filtered.
    const Row unread = seedNotification(ann, "app", false, "unread");
    const Row read = seedNotification(ann, "app", true, "read");
    seedNotification(ann, "sms", false, "by sms");
    seedNotification(bob, "app", false, "bob's");
    const std::string token = TokenFor("ann@example.org");
    struct Case {
        std::string query;
        // Only the exact text "true" selects the read ones. "TRUE", "1" and no parameter all give
        // the unread list.
        std::vector<std::string> uuids;
    } cases[] = {
        {"?read=true", {read.uuid}}, {"?read=TRUE", {unread.uuid}}, {"?read=1", {unread.uuid}}, {"", {unread.uuid}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.query);
        auto a = get("/v1/notification/" + ann.uuid + "/app" + tc.query, token);
        ASSERT_EQ(a.status, 200) << a.raw;
        std::vector<std::string> got;
        for (const auto& n : a.body) got.push_back(n["uuid"]);
        EXPECT_EQ(got, tc.uuids);
    }
    auto withRide = get("/v1/notification/" + ann.uuid + "/app", token);
    EXPECT_EQ(withRide.body[0]["ride"]["ride_uuid"], ride.uuid) << withRide.raw;

    auto none = get("/v1/notification/" + ann.uuid + "/email", token);
    EXPECT_EQ(none.status, 200);
    // An empty result must be the list "[]" and not null, so the raw text is checked too.
    EXPECT_EQ(none.raw.substr(0, 1), "[") << none.raw;
    EXPECT_TRUE(none.body.is_array() && none.body.empty()) << none.raw;

    // Another user's list is refused, without a token the check refuses, a blank value is invalid.
    auto other = get("/v1/notification/" + bob.uuid + "/app", token);
    EXPECT_EQ(other.status, 403) << other.raw;
    EXPECT_EQ(other.body["message"], "Forbidden by controller");
    EXPECT_EQ(get("/v1/notification/" + ann.uuid + "/app", "").status, 400);
    // %20 is decoded to a space. The blank id gives 422 and not 403, so the value is checked
    // before it is compared with the signed-in user.
    auto blank = get("/v1/notification/%20/app", token);
    EXPECT_EQ(blank.status, 422) << blank.raw;
    EXPECT_EQ(blank.body["message"], "user_uuid: User ID is mandatory") << blank.raw;
}

TEST_F(NotificationRoutes, AFailedListLookupAnswersTheError) {
    // A member's unread list reloads each ride through the member's own row filter, which refuses
    // a member profile: the lookup fails.
    const Row mia = seedUser("Mia Member", "mia@example.org", {{"US", Q}}, "SUB-1");
    seedNotification(mia, "app", false, "unread");
    diag::Capture out;
    auto a = get("/v1/notification/" + mia.uuid + "/app", TokenFor("mia@example.org"));
    EXPECT_EQ(a.status, 503) << a.raw;
    // The error is an object, so a client cannot mistake it for an empty list.
    EXPECT_TRUE(a.body.is_object()) << a.raw;
    bool printed = false;
    // rfind with position 0 tests whether the line begins with the text; the error's own words may
    // follow.
    for (const auto& l : out.Lines()) printed = printed || l.rfind("Error to get notifications: ", 0) == 0;
    EXPECT_TRUE(printed);
}

TEST_F(NotificationRoutes, SocketRefusesWithoutTheUsersOwnValidToken) {
    const std::string token = TokenFor("ann@example.org");
    auto annUser = app->Users->FullLogin("email", "ann@example.org", "pw", "SP");
    // Signed as if issued 48 hours ago, so the signature is right and only the expiry can refuse
    // it.
    auto expired = auth::GenerateToken(*cfg, annUser.value, instant::Time::Now().Add(-std::chrono::hours(48)));
    ASSERT_EQ(expired.err, nullptr);
    // A user without a UUID gives a token that is properly signed but names nobody.
    viewmodel::User nobody;
    auto noUser = auth::GenerateToken(*cfg, nobody);
    ASSERT_EQ(noUser.err, nullptr);
    // The id in the query is optional, but if given it must be the token's user. The token may
    // come in the query or in the header.
    struct Case {
        std::string name, query;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
    } cases[] = {
        {"no token", "?id=" + ann.uuid, {}, 401},
        {"garbage token", "?id=" + ann.uuid + "&token=abc.def.ghi", {}, 401},
        {"expired token", "?id=" + ann.uuid + "&token=" + expired.value, {}, 401},
        {"token without user", "&token=" + noUser.value, {}, 401},
        {"another user's token", "?id=" + ann.uuid + "&token=" + TokenFor("bob@example.org"), {}, 401},
        {"another user's header", "?id=" + ann.uuid, {{"Token", "Bearer " + TokenFor("bob@example.org")}}, 401},
        {"own token in the query", "?id=" + ann.uuid + "&token=" + token, {}, 101},
        {"own token in the header", "?id=" + ann.uuid, {{"Token", "Bearer " + token}}, 101},
        {"own token, no id", "?token=" + token, {}, 101},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The case without an id is written with "&" in front, which has to become "?" for the
        // token to be read as a parameter.
        if (tc.query.rfind("&", 0) == 0) tc.query[0] = '?';
        // 101 means that the connection was upgraded, so these cases need a websocket client and
        // are done once it has opened.
        if (tc.status == 101) {
            auto ws = socket(tc.query, tc.headers);
            EXPECT_TRUE(ws->Open());
            ws->Close();
            continue;
        }
        // Refused on the HTTP request, before any upgrade.
        auto headers = tc.headers;
        // A complete handshake, so that the token is the only reason left for a refusal.
        headers.insert(headers.end(), {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                       {"Sec-WebSocket-Version", "13"}});
        auto r = testhttp::Client(server_->Port()).Do("GET", "/v1/notification/ws" + tc.query, headers);
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false)["error"], true) << r.body;
    }
    // A plain request on the socket's path is no handshake; another version is refused with the
    // one spoken here.
    EXPECT_EQ(get("/v1/notification/ws?token=" + token, "").status, 400);
    auto version8 = testhttp::Client(server_->Port())
                        .Do("GET", "/v1/notification/ws?token=" + token,
                            {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "8"}});
    EXPECT_EQ(version8.status, 400) << version8.body;
    EXPECT_EQ(version8.Header("Sec-WebSocket-Version"), "13");
}

TEST_F(NotificationRoutes, SocketGetsItsUnreadThenLiveMessagesOnEverySocketOfTheUser) {
    std::vector<Row> unread;
    // The three share one creation time, and the test expects them in the order of insertion.
    for (const char* s : {"first", "second", "third"}) unread.push_back(seedNotification(ann, "app", false, s));
    // These three must not be replayed: one is already read, one is for another channel, and one
    // belongs to Bob.
    seedNotification(ann, "app", true, "already read");
    seedNotification(ann, "sms", false, "by sms");
    seedNotification(bob, "app", false, "bob's");
    const std::string token = TokenFor("ann@example.org");

    auto first = socket("?id=" + ann.uuid + "&token=" + token);
    ASSERT_TRUE(first->Open());
    auto replay = readN(*first, 3);
    ASSERT_EQ(replay.size(), 3u);
    for (size_t i = 0; i < replay.size(); ++i) {
        const json& m = replay[i];
        EXPECT_EQ(m["id"], ann.uuid);
        EXPECT_EQ(m["nid"], unread[i].uuid);
        // The stored 15:00 UTC is sent as local time with its offset: 15 - 6 = 9 in winter.
        EXPECT_EQ(m["date"], "2026-01-15T09:00:00-06:00");  // Chicago time
        EXPECT_EQ(m["readed"], false);
        EXPECT_EQ(m["content"]["type"], "ride");
        EXPECT_EQ(m["content"]["body"], "the text");
        EXPECT_EQ(m["content"]["payload"].value("ride_uuid", ""), ride.uuid);
    }
    EXPECT_EQ(replay[0]["content"]["subject"], "first");

    // A second socket replays to both.
    auto second = socket("?id=" + ann.uuid, {{"Token", "Bearer " + token}});
    ASSERT_TRUE(second->Open());
    // The replay is published to the user and not to the new socket alone, so the first socket
    // gets the same three again. They must be read here, or they would be taken for the live
    // message below.
    EXPECT_EQ(readN(*second, 3).size(), 3u);
    EXPECT_EQ(readN(*first, 3).size(), 3u);

    // A live message reaches both; the stored time is sent as it is.
    viewmodel::Message live;
    live.DeliveryID = ann.uuid;
    live.NotificationID = "n-live";
    // This is midnight UTC on 1 January 2026. A live message keeps that form, while a replayed one
    // is converted to Chicago time.
    live.CreateDate = instant::Time::Unix(1767225600);
    live.Content.Type = "message";
    live.Content.Subject = "live";
    ASSERT_EQ(app->Notification->SendMessage(live), nullptr);
    for (auto* ws : {first.get(), second.get()}) {
        auto got = readN(*ws, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["content"]["subject"], "live");
        EXPECT_EQ(got[0]["date"], "2026-01-01T00:00:00Z");
        // No text was set, so the field is left out instead of being sent empty.
        EXPECT_FALSE(got[0]["content"].contains("body"));
    }

    // A closed socket loses its slot; the other goes on.
    second->Close();
    // Sending still succeeds after one of the two sockets has closed.
    ASSERT_EQ(app->Notification->SendMessage(live), nullptr);
    EXPECT_EQ(readN(*first, 1).size(), 1u);
    first->Close();
}

TEST_F(NotificationRoutes, LargeMessagesReachTheSocket) {
    auto ws = socket("?token=" + TokenFor("ann@example.org"));
    ASSERT_TRUE(ws->Open());
    // Ann has nothing unread, so no replay shows that the socket is listening. The mark proves it
    // before anything is sent.
    roundTrip(*ws, ann.uuid, "ready");
    // Two messages beyond the socket's queue limit (256 KiB), one right after the other.
    for (size_t size : {size_t(300) << 10, size_t(1) << 20}) {
        viewmodel::Message big;
        big.DeliveryID = ann.uuid;
        big.Content.Type = "message";
        // The subject names the size, so the checks below also show that the order was kept.
        big.Content.Subject = std::to_string(size);
        // The service's Content.Content field reaches the client as "body".
        big.Content.Content = std::string(size, 'x');
        ASSERT_EQ(app->Notification->SendMessage(big), nullptr);
    }
    auto got = readN(*ws, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["content"]["subject"], std::to_string(size_t(300) << 10));
    EXPECT_EQ(got[0]["content"]["body"].get<std::string>().size(), size_t(300) << 10);
    EXPECT_EQ(got[1]["content"]["subject"], std::to_string(size_t(1) << 20));
    EXPECT_EQ(got[1]["content"]["body"].get<std::string>().size(), size_t(1) << 20);
    // Shows that the socket still works in both directions after the large messages.
    roundTrip(*ws, ann.uuid, "still open");
    ws->Close();
}

TEST_F(NotificationRoutes, ClientMarksOnlyItsOwnNotificationsAndPublishesOnlyOnItsOwnChannel) {
    const Row annsOwn = seedNotification(ann, "app", false, "own");
    const Row bobs = seedNotification(bob, "app", false, "bob's");
    // Each socket first gets its one unread notification.
    auto annWS = socket("?token=" + TokenFor("ann@example.org"));
    auto bobWS = socket("?token=" + TokenFor("bob@example.org"));
    ASSERT_TRUE(annWS->Open());
    ASSERT_TRUE(bobWS->Open());
    // Takes the unread notification off each socket, so that the next message read is one caused
    // by this test.
    readN(*annWS, 1);
    readN(*bobWS, 1);

    diag::Capture out;
    // Three frames from Ann: marking Bob's notification, marking her own, and publishing on Bob's
    // channel. Only the second may take effect.
    annWS->Write(json({{"nid", bobs.uuid}, {"content", {{"type", "disable-notification"}}}}).dump());
    annWS->Write(json({{"nid", annsOwn.uuid}, {"content", {{"type", "disable-notification"}}}}).dump());
    annWS->Write(json({{"id", bob.uuid}, {"content", {{"type", "message"}, {"subject", "forged"}}}}).dump());
    // Once the mark is back all three frames have been handled, so the unread flag of Bob's
    // notification is final and not just early.
    roundTrip(*annWS, ann.uuid, "ann's mark");
    EXPECT_TRUE(isRead(annsOwn));
    EXPECT_FALSE(isRead(bobs));

    // Bob's next message is his own mark: the forged one never reached him.
    bobWS->Write(json({{"id", bob.uuid}, {"content", {{"type", "message"}, {"subject", "bob's mark"}}}}).dump());
    auto next = readN(*bobWS, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]["content"]["subject"], "bob's mark");
    // The client sent no readed field; a relayed message carries true, unlike the replayed unread
    // ones.
    EXPECT_EQ(next[0]["readed"], true);
    bool dropped = false;
    // The refused message is not dropped silently: a line containing "not relayed" must have been
    // printed.
    for (const auto& l : out.Lines()) dropped = dropped || l.find("not relayed") != std::string::npos;
    EXPECT_TRUE(dropped);
    annWS->Close();
    bobWS->Close();
}

}  // namespace
