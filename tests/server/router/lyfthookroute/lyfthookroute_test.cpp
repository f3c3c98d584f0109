// The ride-hailing webhook over the real chain: signed events change the stored ride and send the
// ride-state messages; unsigned, wrongly signed and replayed events change nothing.
#include "server/router/lyfthookroute/lyfthookroute.h"

#include <gtest/gtest.h>

#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "server/router/ridelinkchain.h"

namespace {

using ridelinkchain::json;
using ridelinkchain::kHookToken;
using ridelinkchain::RideSpec;
using support::FakeReply;
using staffchain::Row;

// A known body and its signature under "hook-secret", computed outside this program with
//   printf '%s' BODY | openssl dgst -sha256 -hmac hook-secret -binary | base64
const std::string kKnownBody =
    R"({"event_id":"ev-known","event_type":"ride.status.updated","event":{"ride_id":"lyft-1","status":"arrived"}})";
// A fixed value and not a call of Sign, because a mistake in the crypto helpers would affect Sign
// and ValidSignature alike and go unseen.
const std::string kKnownSignature = "sha256=aqS1f55QduY8P+vtb1E65AfRQmcJy3XWcfJnU4BjCCs=";

// Signs as the service does: Base64 of the HMAC-SHA256 of the body, after "sha256=". Another token
// or an empty one gives a well-formed signature under the wrong key.
std::string Sign(const std::string& body, const std::string& token = kHookToken) {
    return "sha256=" + crypto::EncodeBase64(crypto::HMACSHA256(token, body).value);
}

TEST(Signature, OnlyTheServiceSignatureOfTheWholeBodyPasses) {
    // The right digest in the wrong encoding: 64 hex digits after the prefix, where Base64 has 44
    // characters.
    const std::string hex = "sha256=" + crypto::Hex(crypto::HMACSHA256(kHookToken, kKnownBody).value);
    // Each refused case departs from the known request in one respect, so a failure points at the
    // check concerned. substr(7) cuts off "sha256=". In the case without a key the signature does
    // match an empty key, so it has to be refused because the key is empty and not because the
    // digests differ.
    struct Case {
        const char* name;
        std::string token, header, body;
        bool valid;
    } cases[] = {
        {"the known signature", kHookToken, kKnownSignature, kKnownBody, true},
        {"no header", kHookToken, "", kKnownBody, false},
        {"no prefix", kHookToken, kKnownSignature.substr(7), kKnownBody, false},
        {"another digest's prefix", kHookToken, "sha1=" + kKnownSignature.substr(7), kKnownBody, false},
        {"hex instead of Base64", kHookToken, hex, kKnownBody, false},
        {"a changed body", kHookToken, kKnownSignature, kKnownBody + " ", false},
        {"another key", "other", kKnownSignature, kKnownBody, false},
        {"no key configured", "", Sign(kKnownBody, ""), kKnownBody, false},
        {"a cut signature", kHookToken, kKnownSignature.substr(0, 20), kKnownBody, false},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(lyfthookroute::ValidSignature(tc.token, tc.header, tc.body), tc.valid) << tc.name;
    }
}

// The prefixes are removed wherever they occur, not just at the start: "abcs_def" loses its middle
// and becomes "abcdef". By the same rule an id such as "glass_7" would come out as "glas7".
TEST(CleanRideID, RemovesEveryPrefixAnywhere) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"123", "123"},
        {"s_123", "123"},
        {"sandboxevent-123", "123"},
        {"abcs_def", "abcdef"},
        {"s_s_1", "1"},
        {"sandboxevent-s_9", "9"},
        // "s_" goes first, so what its removal joins is removed as well.
        {"sandboxes_vent-1", "1"},
    };
    for (const auto& tc : cases) EXPECT_EQ(lyfthookroute::CleanRideID(tc.in), tc.out) << tc.in;
}

// Builds webhook bodies, signs them and posts them to the served chain. The tests then compare the
// answer with the stored ride, its notifications and the SMS sent.
class Webhook : public ridelinkchain::RideLinkTest {
protected:
    // The default type is the one that sends messages; pass another to update a ride silently. The
    // origin has an ETA of 240 seconds whatever the status is, which the dropped-off test relies
    // on.
    static std::string Event(const std::string& eventID, const std::string& rideID, const std::string& status,
                             const std::string& type = "ride.status.updated") {
        // The signature covers the exact bytes, so sign the dumped string that is posted. A body
        // that is changed afterwards needs a new signature.
        return json{{"event_id", eventID},
                    {"event_type", type},
                    {"occurred_at", "2026-03-01T15:20:00Z"},
                    {"event",
                     {{"ride_id", rideID},
                      {"status", status},
                      {"origin", {{"lat", 40.5}, {"lng", -74.25}, {"eta_seconds", 240}}},
                      {"driver", {{"first_name", "Dee"}, {"phone_number", "+13125557777"}}}}}}
            .dump();
    }
    testhttp::Reply Post(const std::string& body, const std::string& signature) {
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty signature means that no header is sent at all, not a header with an empty
        // value.
        if (!signature.empty()) headers.emplace_back("X-Lyft-Signature", signature);
        return served->Do("POST", "/v1/lyfthook", body, headers);
    }
    testhttp::Reply PostSigned(const std::string& body) { return Post(body, Sign(body)); }
    // Counts the rows of all channels and recipients together; each person told adds three.
    int64_t notificationsOf(const Row& ride) {
        return count("SELECT COUNT(*) FROM tab_notification WHERE ride_id = ?", {ride.id});
    }
    // Keeps the order of sending, so a comparison with a list also checks who was told first.
    std::vector<std::string> smsRecipients() {
        std::vector<std::string> out;
        for (const auto& s : SmsSent()) out.push_back(s.to);
        return out;
    }
};

TEST_F(Webhook, SignedEventsOfEachStatusChangeTheRideAndSendTheirMessages) {
    struct Case {
        std::string status;
        bool memberTold;  // the member's SMS, e-mail and app message besides the dispatcher's
    } cases[] = {
        {"pending", true},  {"scheduled", true},   {"accepted", true}, {"arrived", true},
        {"pickedUp", false}, {"droppedOff", false}, {"canceled", true},
    };
    int n = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.status);
        // Every pass has its own ride and event id. With a repeated event id the later passes
        // would be answered as replays and change nothing.
        const std::string internal = "lyft-" + std::to_string(++n);
        // The ride starts as accepted, so the "accepted" case repeats the present status and is
        // still expected to send its messages.
        const Row ride = seedRide(member, staff, {.status = "accepted", .internalID = internal});
        {
            // Leaves only this pass's messages to compare. The WaitIdle further down makes sure
            // that no message of the previous pass arrives after the clearing.
            std::lock_guard lock(mu);
            sent.clear();
        }
        // The event names the ride as "s_lyft-1" while the table has "lyft-1", so each pass also
        // depends on the prefix being removed.
        auto r = PostSigned(Event("ev-" + internal, "s_" + internal, tc.status));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        auto answer = json::parse(r.body);
        EXPECT_EQ(answer["ride_uuid"], ride.uuid);
        EXPECT_EQ(answer["status"]["key"], tc.status);
        EXPECT_EQ(statusOf(ride), tc.status);
        // Messages are sent by background tasks after the answer, so the counts are settled only
        // once the tasks are idle.
        tasks::Default().WaitIdle();
        // SMS, e-mail and app message make three rows per person: 6 for member and dispatcher, 3
        // for the dispatcher alone.
        EXPECT_EQ(notificationsOf(ride), tc.memberTold ? 6 : 3);
        std::vector<std::string> want;
        // The member comes first: the comparison below is sensitive to order.
        if (tc.memberTold) want.push_back(phoneOf(member));
        want.push_back(phoneOf(staff));
        EXPECT_EQ(smsRecipients(), want);
    }
}

TEST_F(Webhook, DroppedOffStoresNoETAAndAnyIdFormOfTheServiceFindsTheRide) {
    const Row plain = seedRide(member, staff, {.internalID = "111"});
    const Row sandbox = seedRide(member, staff, {.internalID = "222"});
    // The body carries eta_seconds 240, but for a finished ride 0 must be stored.
    auto r = PostSigned(Event("ev-a", "111", "droppedOff"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["route"].value("eta", -1), -1);  // 0 is left out
    EXPECT_EQ(count("SELECT eta FROM tab_ride_route WHERE ride_id = ?", {plain.id}), 0);
    // "sandboxevent-222" is reduced to "222", the id stored with the second ride.
    r = PostSigned(Event("ev-b", "sandboxevent-222", "arrived"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(statusOf(sandbox), "arrived");
}

TEST_F(Webhook, UnsignedOrWronglySignedEventsChangeNothing) {
    const Row ride = seedRide(member, staff, {.status = "accepted", .internalID = "lyft-1"});
    // A cancellation would change the accepted ride and send messages if it got through, so any
    // leak shows in the checks below.
    const std::string body = Event("ev-1", "lyft-1", "canceled");
    // Has the same event id and ride as body and differs in the status, so only the signature
    // tells the two apart.
    const std::string changed = Event("ev-1", "lyft-1", "droppedOff");
    struct Case {
        const char* name;
        std::string body, signature;
    } cases[] = {
        {"unsigned", body, ""},
        {"signed with another key", body, Sign(body, "guess")},
        {"a changed body under the old signature", changed, Sign(body)},
        {"hex digest", body, "sha256=" + crypto::Hex(crypto::HMACSHA256(kHookToken, body).value)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto r = Post(tc.body, tc.signature);
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(json::parse(r.body)["message"], "invalid signature");
    }
    // Without this wait a message still in the queue would be missed, and the checks for nothing
    // sent would pass too early.
    tasks::Default().WaitIdle();
    EXPECT_EQ(statusOf(ride), "accepted");
    EXPECT_EQ(notificationsOf(ride), 0);
    EXPECT_TRUE(SmsSent().empty());
    // A refused event leaves no row, so its id is not used up and a properly signed event with
    // that id can still be applied.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 0);
}

TEST_F(Webhook, WithoutAConfiguredTokenEveryEventIsRefused) {
    // Changes a copy of the settings and then rebuilds the chain, since the one already served was
    // built with the token. The argument false keeps debug mode off.
    auto c = std::make_shared<config::Config>(*settings);
    c->Lyft.WebhookToken.clear();
    settings = c;
    build(false);
    const Row ride = seedRide(member, staff, {.internalID = "lyft-1"});
    const std::string body = Event("ev-1", "lyft-1", "canceled");
    // This signature is the correct one for an empty key, so comparing digests alone would accept
    // it.
    EXPECT_EQ(Post(body, Sign(body, "")).status, 401);
    EXPECT_EQ(PostSigned(body).status, 401);
    EXPECT_EQ(statusOf(ride), "accepted");
}

TEST_F(Webhook, AReplayedEventIsAcknowledgedAndNotAppliedAgain) {
    const Row ride = seedRide(member, staff, {.status = "pending", .internalID = "lyft-1"});
    const std::string body = Event("ev-1", "lyft-1", "accepted");
    ASSERT_EQ(PostSigned(body).status, 200);
    tasks::Default().WaitIdle();
    EXPECT_EQ(statusOf(ride), "accepted");
    // Kept to show further down that the replays add nothing to the first delivery's six rows.
    const int64_t told = notificationsOf(ride);
    EXPECT_EQ(told, 6);
    // The ride moves on; the old event comes again, as it was signed.
    exec("UPDATE tab_ride SET ride_status_id = (SELECT ride_status_id FROM tab_ride_status WHERE `key` = 'arrived') "
         "WHERE ride_id = ?",
         {ride.id});
    for (int i = 0; i < 2; ++i) {
        auto r = PostSigned(body);
        EXPECT_EQ(r.status, 200) << r.body;
        // A replay is acknowledged with 200 and an empty object, where the first delivery returned
        // the ride.
        EXPECT_EQ(r.body, "{}\n");
    }
    // The same event id with another body is the same event.
    EXPECT_EQ(PostSigned(Event("ev-1", "lyft-1", "canceled")).status, 200);
    tasks::Default().WaitIdle();
    EXPECT_EQ(statusOf(ride), "arrived");
    EXPECT_EQ(notificationsOf(ride), told);
    // The one row belongs to the first delivery; neither the direct UPDATE above nor the three
    // repeats add to the history.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 1);
}

TEST_F(Webhook, AnEventThatFailedIsAppliedWhenDeliveredAgain) {
    // No ride has the id "lyft-9" yet, so the first delivery finds nothing.
    const std::string body = Event("ev-1", "lyft-9", "accepted");
    auto r = PostSigned(body);
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "Not Found");
    // The event id must not stay recorded after a failure, or the second delivery would be taken
    // for a replay and the ride would remain pending.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_event"), 0);
    const Row ride = seedRide(member, staff, {.status = "pending", .internalID = "lyft-9"});
    EXPECT_EQ(PostSigned(body).status, 200);
    EXPECT_EQ(statusOf(ride), "accepted");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_event WHERE event_id = 'ev-1'"), 1);
}

// A ride stored without a dispatch id (a return ride whose scheduling failed) takes no event
// whose id is empty once the service's prefixes are removed; with a passenger id the event still
// goes to that passenger's ride.
TEST_F(Webhook, AnEventWithAnEmptyRideIdChangesNoRide) {
    // Its empty dispatch id is what a lookup with an empty id would match.
    const Row unscheduled = seedRide(member, staff, {.status = "accepted", .internalID = ""});
    int n = 0;
    // All four are empty after cleaning; "s_sandboxevent-" takes both removals.
    for (const std::string id : {"", "s_", "sandboxevent-", "s_sandboxevent-"}) {
        SCOPED_TRACE(id);
        // Numbered event ids keep each case from being answered as a replay of the one before.
        auto r = PostSigned(Event("ev-empty-" + std::to_string(++n), id, "canceled"));
        EXPECT_EQ(r.status, 404) << r.body;
    }
    EXPECT_EQ(statusOf(unscheduled), "accepted");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_event"), 0);

    const Row passengers = seedRide(member, staff, {.status = "accepted", .internalID = "lyft-7", .passengerID = "pass-7"});
    // The passenger is added to the parsed event, and the new dump is what gets signed. The ride
    // id "s_" is empty after cleaning, so only the passenger can lead to the ride.
    auto event = json::parse(Event("ev-passenger", "s_", "arrived"));
    event["event"]["passenger"] = {{"user_id", "pass-7"}};
    auto r = PostSigned(event.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(statusOf(passengers), "arrived");
    // The event's empty ride id must not overwrite the dispatch id already stored.
    EXPECT_EQ(text("SELECT ride_internal_id FROM tab_ride WHERE ride_id = ?", {passengers.id}), "lyft-7");
    EXPECT_EQ(statusOf(unscheduled), "accepted");
    tasks::Default().WaitIdle();
    EXPECT_EQ(notificationsOf(unscheduled), 0);
}

TEST_F(Webhook, OtherEventTypesUpdateTheRideWithoutMessages) {
    // Starts as pickedUp, so that the change to droppedOff is visible although no message is sent.
    const Row ride = seedRide(member, staff, {.status = "pickedUp", .internalID = "lyft-1"});
    // Must exist before the request, as it collects the lines printed during its lifetime.
    diag::Capture out;
    auto r = PostSigned(Event("ev-r", "lyft-1", "droppedOff", "ride.receipt.ready"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(statusOf(ride), "droppedOff");
    tasks::Default().WaitIdle();
    EXPECT_EQ(notificationsOf(ride), 0);
    bool printed = false;
    // Accepts the line with or without its line break.
    for (const auto& l : out.Lines()) printed = printed || l == "ride.receipt.ready : droppedOff\n" ||
                                                l == "ride.receipt.ready : droppedOff";
    EXPECT_TRUE(printed);
}

TEST_F(Webhook, SignedBodiesThatAreNoEventAre422) {
    const Row ride = seedRide(member, staff, {.internalID = "lyft-1"});
    // A complete event apart from its event_id, without which a replay could not be recognised.
    const std::string noID = json{{"event_type", "ride.status.updated"},
                                  {"event", {{"ride_id", "lyft-1"}, {"status", "canceled"}}}}
                                 .dump();
    // All three are properly signed, so they pass the signature check and fail on their content:
    // no JSON, an event_id that is a number, and a missing event_id.
    for (const std::string& body : {std::string("not json"), std::string(R"({"event_id":7})"), noID}) {
        SCOPED_TRACE(body);
        auto r = PostSigned(body);
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(json::parse(r.body)["message"], "invalid parameters");
    }
    EXPECT_EQ(statusOf(ride), "accepted");
}

TEST_F(Webhook, TheSandboxStatusRouteExistsOnlyInDebugMode) {
    // The ride belongs to the test user, for whom debug mode would call the sandbox. Here the
    // route itself is missing, so the 404 comes before any such call.
    const Row ride = seedRide(member, tester, {.internalID = "lyft-1"});
    auto r = served->Do("GET", "/v1/lyfthook/" + ride.uuid + "/arrived");
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_TRUE(peer.Requests("PUT", "/v1/sandbox/dispatches/lyft-1").empty());
}

TEST_F(Webhook, TheSandboxIsAskedTwiceForATestUsersRide) {
    // Switches debug mode on, which registers the status route.
    build(true);
    const Row ride = seedRide(member, tester, {.internalID = "lyft-1"});
    // Both forms of the id are scripted, because the sandbox is asked once with the plain id and
    // once with the "s_" prefix.
    peer.On("PUT", "/v1/sandbox/dispatches/lyft-1", FakeReply{.body = R"({"status":"arrived"})"});
    peer.On("PUT", "/v1/sandbox/dispatches/s_lyft-1", FakeReply{.body = R"({"status":"arrived"})"});
    peer.On("GET", "/v1/dispatches/lyft-1", FakeReply{.body = R"({"ride_id":"lyft-1","status":"arrived"})"});
    auto r = served->Do("GET", "/v1/lyfthook/" + ride.uuid + "/arrived");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["ride_uuid"], ride.uuid);
    ASSERT_EQ(peer.Requests("PUT", "/v1/sandbox/dispatches/lyft-1").size(), 1u);
    EXPECT_EQ(json::parse(peer.Requests("PUT", "/v1/sandbox/dispatches/lyft-1")[0].body), json({{"status", "arrived"}}));
    // The call with the prefixed id is made in the background, so it can be counted only after
    // this wait.
    tasks::Default().WaitIdle();
    ASSERT_EQ(peer.Requests("PUT", "/v1/sandbox/dispatches/s_lyft-1").size(), 1u);
    EXPECT_EQ(statusOf(ride), "accepted");  // the route itself changes nothing
}

TEST_F(Webhook, TheDebugRouteOnlyReadsAProductionRide) {
    build(true);
    // Created by staff and not by the test user, which makes it a production ride.
    const Row ride = seedRide(member, staff, {.internalID = "lyft-1"});
    peer.On("GET", "/v1/dispatches/lyft-1", FakeReply{.body = R"({"ride_id":"lyft-1","status":"accepted"})"});
    auto r = served->Do("GET", "/v1/lyfthook/" + ride.uuid + "/arrived");
    ASSERT_EQ(r.status, 200) << r.body;
    tasks::Default().WaitIdle();
    // Looks at every request the peer received, so a PUT to any path fails the test, not just one
    // to the sandbox.
    for (const auto& q : peer.Requests()) EXPECT_NE(q.method, "PUT") << q.target;
    auto reads = peer.Requests("GET", "/v1/dispatches/lyft-1");
    ASSERT_EQ(reads.size(), 1u);
    // The read must use the production account's credentials.
    EXPECT_EQ(accountOf(reads[0]), "prod");
    EXPECT_EQ(statusOf(ride), "accepted");
}

}  // namespace
