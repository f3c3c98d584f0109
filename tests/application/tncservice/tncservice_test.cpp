/*
 * Checks lyftService, which creates, reads and cancels rides and asks for drivers, ride types,
 * arrival times and costs, and NewService, which builds one service per account. Two kinds of
 * token are in play: creating, reading and cancelling a ride use a token from a refresh exchange,
 * while the public calls and the sandbox status change use a client-credentials token that is kept
 * until it nears its expiry. LyftTest holds the fake server that answers both grants; a test adds
 * replies for the API paths, makes its calls and then examines the server's log or the captured
 * diagnostic output.
 */
#include "application/tncservice/tncservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "support/fakeserver.h"

namespace {

using support::FakeReply;
using support::FakeRequest;
using tncservice::lyftService;
using viewmodel::RideRequest;

// Both grants have to carry the account's id and secret as HTTP Basic credentials; the token
// handler in SetUp answers 401 to anything else. The pair must match the account set there.
const std::string kBasic = "Basic " + httpclient::Base64("cid:csecret");

// Tells the two grants apart: the refresh grant is sent as JSON and the client-credentials grant
// as a form. The body is compared byte for byte, so member order and the absence of blanks are
// part of the check.
bool IsRefreshGrant(const FakeRequest& r) {
    return r.Header("Content-Type") == "application/json" &&
           r.body == R"({"grant_type":"refresh_token","refresh_token":"rtok"})";
}

// Gives each test a fresh server, account and service, so tokens and logs do not carry over. peer
// is declared before svc and is therefore destroyed after it.
class LyftTest : public ::testing::Test {
protected:
    void SetUp() override {
        account.Client = "cid";
        account.Secret = "csecret";
        account.RefreshToken = "rtok";
        svc = std::make_unique<lyftService>(nullptr, nullptr, account, peer.URL(), nullptr, nullptr);
        // The refresh grant answers token "RT"; the client-credentials grant "CC<n>".
        peer.On("POST", "/oauth/token", [this](const FakeRequest& r) {
            // The handler reads refreshReply and expiresIn when a request arrives, so a test can
            // change them after SetUp and the next exchange uses the new value.
            if (r.Header("Authorization") != kBasic) return FakeReply{.status = 401};
            if (IsRefreshGrant(r)) return refreshReply;
            auto form = r.Form();
            if (form["grant_type"] == std::vector<std::string>{"client_credentials"}) {
                // The number in the token shows which fetch a later Authorization header stems
                // from: CC1 on two calls means that they shared one fetch, CC2 that a renewal took
                // place.
                int n = ++grants;
                return FakeReply{.body = R"({"access_token":"CC)" + std::to_string(n) +
                                         R"(","token_type":"bearer","expires_in":)" + std::to_string(expiresIn) + "}"};
            }
            return FakeReply{.status = 400};
        });
    }

    // With refresh false this returns the token requests that are not the expected refresh grant,
    // a malformed one included, so a count of 1 also rules out stray requests.
    std::vector<FakeRequest> Grants(bool refresh) {
        std::vector<FakeRequest> out;
        for (const auto& r : peer.Requests("POST", "/oauth/token")) {
            if (IsRefreshGrant(r) == refresh) out.push_back(r);
        }
        return out;
    }

    support::FakeServer peer;
    config::LyftConfig account;
    std::unique_ptr<lyftService> svc;
    // The answer offers a new refresh token, yet later exchanges are still expected to send rtok:
    // the configured token stays in use.
    FakeReply refreshReply{.body = R"({"access_token":"RT","token_type":"Bearer","refresh_token":"new"})"};
    std::atomic<int> grants{0};
    int expiresIn = 3600;
};

// Creation and read-back each run their own refresh exchange, which gives four requests in the
// order token, POST, token, GET. The creation answers pending and the read-back accepted, so the
// final status proves that the second answer is the one returned.
TEST_F(LyftTest, RequestRideCreatesThenReadsBack) {
    peer.On("POST", "/v1/dispatches", FakeReply{.status = 201, .body = R"({"ride_id":"123","status":"pending"})"});
    peer.On("GET", "/v1/dispatches/123", FakeReply{.body = R"({"ride_id":"123","status":"accepted"})"});
    RideRequest ride;
    ride.RideType = "lyft";
    auto res = svc->RequestRide(ride);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.RideID, "123");
    EXPECT_EQ(res.value.Status, "accepted");

    auto log = peer.Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/oauth/token");
    EXPECT_TRUE(IsRefreshGrant(log[0]));
    EXPECT_EQ(log[0].Header("Authorization"), kBasic);
    EXPECT_EQ(log[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(log[1].path, "/v1/dispatches");
    EXPECT_EQ(log[1].Header("Authorization"), "Bearer RT");
    EXPECT_EQ(log[1].Header("Content-Type"), "application/json");
    EXPECT_EQ(log[1].body, jsoncodec::Marshal(ride).value);
    // Only RideType was set, so these members have to be written even when they were left at their
    // defaults.
    auto sent = nlohmann::json::parse(log[1].body);
    for (const char* key : {"trip_type", "visit", "user", "provider", "raw_provider"}) {
        EXPECT_TRUE(sent.contains(key)) << key;
    }
    EXPECT_TRUE(IsRefreshGrant(log[2]));
    EXPECT_EQ(log[3].method, "GET");
    EXPECT_EQ(log[3].target, "/v1/dispatches/123");
    EXPECT_EQ(log[3].Header("Authorization"), "Bearer RT");
}

// An error object in the creation's answer ends the call before any read-back. Error and
// description are joined into the returned text, and the diagnostic output gets the same pair plus
// the raw body.
TEST_F(LyftTest, RequestRideErrorReply) {
    const std::string body = R"({"error":"bad_request","error_description":"no seats"})";
    peer.On("POST", "/v1/dispatches", FakeReply{.status = 400, .body = body});
    diag::Capture out;
    auto res = svc->RequestRide(RideRequest{});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "Lyft Error: bad_request - no seats");
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{"Error to call Lyft:  bad_request - no seats",
                                                     "Full body error:  " + body}));
    EXPECT_TRUE(peer.Requests("GET", "/v1/dispatches/").empty());
}

// A creation without a ride id names no dispatch that could be followed or cancelled.
TEST_F(LyftTest, RequestRideWithoutARideIdFails) {
    // An empty error member does not count as an error, so it is the missing ride_id that makes
    // this fail.
    peer.On("POST", "/v1/dispatches", FakeReply{.body = R"({"error":""})"});
    // An empty id would lead to this path. A reply waits here so that a mistaken read-back would
    // be answered and logged instead of failing for another reason.
    peer.On("GET", "/v1/dispatches/", FakeReply{.body = R"({"status":"unknown"})"});
    diag::Capture out;
    auto res = svc->RequestRide(RideRequest{});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "Lyft Error: the dispatch was answered without a ride_id");
    EXPECT_TRUE(res.value.RideID.empty());
    EXPECT_TRUE(peer.Requests("GET", "/v1/dispatches/").empty());
}

// The dispatch exists once its creation is answered: when its details cannot be read, the
// record is the request under the creation's id and status.
TEST_F(LyftTest, RequestRideKeepsTheCreationWhenTheReadBackFails) {
    // GetRideDetails by itself returns an error object as a record without err, as
    // GetRideDetailsErrorObjectIsARecord shows. Here such a record counts as a failed read, like a
    // missing id, unreadable JSON or no answer, and the result of the creation is kept.
    struct Case {
        const char* name;
        FakeReply details;
    } cases[] = {
        {"an error status with the service's error", {.status = 500, .body = R"({"error":"server_error"})"}},
        {"an error body", {.status = 404, .body = R"({"error":"not_found","error_description":"no ride"})"}},
        {"no id", {.body = R"({"status":"accepted"})"}},
        {"no JSON", {.status = 502, .body = "<html>"}},
        {"no answer", {.drop = true}},
    };
    peer.On("POST", "/v1/dispatches", FakeReply{.status = 201, .body = R"({"ride_id":"123","status":"pending"})"});
    RideRequest ride;
    ride.RideType = "lyft";
    ride.Origin.Name = "Home";
    ride.Origin.Latitude = 41.1;
    ride.Passenger.FirstName = "Mary";
    // The result carries over the request's fields, so an old error in it has to be cleared or the
    // new ride would look failed.
    ride.Error = "stale";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the path again replaces the reply of the previous case.
        peer.On("GET", "/v1/dispatches/123", c.details);
        diag::Capture out;
        auto res = svc->RequestRide(ride);
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
        EXPECT_EQ(res.value.RideID, "123");
        EXPECT_EQ(res.value.Status, "pending");
        EXPECT_EQ(res.value.Origin.Name, "Home");
        EXPECT_EQ(res.value.Origin.Latitude, 41.1);
        EXPECT_EQ(res.value.Passenger.FirstName, "Mary");
        EXPECT_EQ(res.value.Error, "");
        ASSERT_EQ(out.Lines().size(), 1u);
        EXPECT_EQ(out.Lines()[0].rfind("Error to read the new dispatch back: 123 ", 0), 0u) << out.Lines()[0];
    }
}

// Separates two failures: an answer that cannot be parsed is a plain error, while a connection
// closed without an answer is a NetworkError that names the method and the URL.
TEST_F(LyftTest, RequestRideMalformedReplyAndDroppedConnection) {
    peer.On("POST", "/v1/dispatches", FakeReply{.body = "<html>"});
    auto res = svc->RequestRide(RideRequest{});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(errors::As<httpclient::NetworkError>(res.err), nullptr);

    peer.On("POST", "/v1/dispatches", FakeReply{.drop = true});
    res = svc->RequestRide(RideRequest{});
    ASSERT_NE(res.err, nullptr);
    EXPECT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr);
    EXPECT_EQ(res.err->Text(), "Post \"" + peer.URL() + "/v1/dispatches\": EOF");
}

// A failed exchange costs the call its token but does not end it. The header is the token type, a
// blank and the token: a missing type counts as Bearer, bearer and basic get their usual capital,
// Custom stays as it is. The 401 body parses but holds no token, which leaves a bare "Bearer" and
// prints nothing. Text that cannot be parsed, a bad expiry included, sends no header and prints a
// line, as does a dropped connection.
TEST_F(LyftTest, RefreshExchangeNeverStopsTheCall) {
    struct Case {
        FakeReply token;
        std::string authorization;  // "-" when none is sent
        std::string printedPrefix;
    } cases[] = {
        {{.body = R"({"access_token":"A","token_type":"bearer"})"}, "Bearer A", ""},
        {{.body = R"({"access_token":"A"})"}, "Bearer A", ""},
        {{.body = R"({"ACCESS_TOKEN":"A","Token_Type":"MAC"})"}, "MAC A", ""},
        {{.body = R"({"access_token":"A","token_type":"basic"})"}, "Basic A", ""},
        {{.body = R"({"access_token":"A","token_type":"Custom"})"}, "Custom A", ""},
        {{.status = 401, .body = R"({"error":"invalid_grant"})"}, "Bearer", ""},
        {{.body = "not json"}, "-", "Error to parse token:  "},
        {{.body = R"({"access_token":"A","expiry":"tomorrow"})"}, "-", "Error to parse token:  "},
        {{.drop = true}, "-", "Error to refresh token:  Post \""},
    };
    peer.On("GET", "/v1/dispatches/9", FakeReply{.body = R"({"ride_id":"9"})"});
    for (const auto& c : cases) {
        refreshReply = c.token;
        // Clearing the log lets the count of one below refer to this case alone.
        peer.ClearLog();
        diag::Capture out;
        auto res = svc->GetRideDetails([] { RideRequest r; r.RideID = "9"; return r; }());
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
        EXPECT_EQ(res.value.RideID, "9");
        auto reads = peer.Requests("GET", "/v1/dispatches/9");
        ASSERT_EQ(reads.size(), 1u);
        if (c.authorization == "-") {
            EXPECT_FALSE(reads[0].HasHeader("Authorization")) << c.token.body;
        } else {
            EXPECT_EQ(reads[0].Header("Authorization"), c.authorization) << c.token.body;
        }
        if (c.printedPrefix.empty()) {
            EXPECT_EQ(out.Text(), "") << c.token.body;
        } else {
            ASSERT_EQ(out.Lines().size(), 1u) << out.Text();
            EXPECT_EQ(out.Lines()[0].rfind(c.printedPrefix, 0), 0u) << out.Text();
        }
    }
}

// For a read, the service's error object is a result and not a failure, so a caller has to look at
// Error in the record as well as at err.
TEST_F(LyftTest, GetRideDetailsErrorObjectIsARecord) {
    peer.On("GET", "/v1/dispatches/77",
            FakeReply{.status = 400, .body = R"({"error":"not_found","error_description":"no such ride"})"});
    RideRequest r;
    r.RideID = "77";
    auto res = svc->GetRideDetails(r);
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Error, "not_found");
    EXPECT_EQ(res.value.ErrorDescription, "no such ride");

    // Broken JSON is a failure, and the record comes back without even the requested id.
    peer.On("GET", "/v1/dispatches/77", FakeReply{.body = "[1,"});
    res = svc->GetRideDetails(r);
    EXPECT_NE(res.err, nullptr);
    EXPECT_EQ(res.value.RideID, "");
}

// The slash, question mark, equals sign and hash are percent-encoded, so the id cannot reach
// another path or add a query. The dots stay as they are, since ".." is here only the start of a
// longer segment.
TEST_F(LyftTest, RideIdIsOneEscapedPathSegment) {
    peer.Fallback([](const FakeRequest&) { return FakeReply{.body = "{}"}; });
    RideRequest r;
    r.RideID = "../admin?x=1#y";
    ASSERT_EQ(svc->GetRideDetails(r).err, nullptr);
    // The result is not looked at: CancelRideByStatus shows that a 200 answer to a cancel is an
    // error, and only the target matters here.
    svc->CancelRide(r);
    auto log = peer.Requests();
    std::vector<std::string> targets;
    for (const auto& q : log) {
        if (q.path != "/oauth/token") targets.push_back(q.method + " " + q.target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /v1/dispatches/..%2Fadmin%3Fx%3D1%23y",
                                                 "POST /v1/dispatches/..%2Fadmin%3Fx%3D1%23y/cancel"}));
}

TEST_F(LyftTest, DotRideIdsStayOneSegment) {
    // Dot segments would otherwise be resolved on the way out: ".." would cancel at /v1/cancel.
    peer.Fallback([](const FakeRequest&) { return FakeReply{.body = "{}"}; });
    // An id made of dots alone needs them encoded, unlike the longer id in the test above.
    struct Case {
        std::string id, segment;
    } cases[] = {{".", "%2E"}, {"..", "%2E%2E"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        peer.ClearLog();
        RideRequest r;
        r.RideID = c.id;
        ASSERT_EQ(svc->GetRideDetails(r).err, nullptr);
        svc->CancelRide(r);
        std::vector<std::string> targets;
        for (const auto& q : peer.Requests()) {
            if (q.path != "/oauth/token") targets.push_back(q.method + " " + q.target);
        }
        EXPECT_EQ(targets, (std::vector<std::string>{"GET /v1/dispatches/" + c.segment,
                                                     "POST /v1/dispatches/" + c.segment + "/cancel"}));
    }
}

// Of the statuses tried, only 204 and 404 count as success, the latter even with a body that is
// not JSON. The others, 200 included, are errors whose text is error_description when that is a
// string, and otherwise the status line: the number 7 gives "400 Bad Request", and a custom reason
// gives "409 Taken". A body that is not a JSON object still gives an error, with its text left
// open.
TEST_F(LyftTest, CancelRideByStatus) {
    struct Case {
        FakeReply reply;
        std::string want;  // "" for success; "*" for any error
        bool printed;
    } cases[] = {
        {{.status = 204}, "", false},
        {{.status = 404, .body = "gone"}, "", false},
        {{.status = 400, .body = R"({"error":"x","error_description":"ride_not_found"})"}, "ride_not_found", true},
        {{.status = 400, .body = R"({"error_description":7})"}, "400 Bad Request", true},
        {{.status = 500, .body = R"({"error":"boom"})"}, "500 Internal Server Error", true},
        {{.status = 409, .reason = "Taken", .body = R"({})"}, "409 Taken", true},
        {{.status = 200, .body = R"({})"}, "200 OK", true},
        {{.status = 500, .body = "oops"}, "*", true},
        {{.status = 500, .body = "[1]"}, "*", true},
        {{.drop = true}, "*", false},
    };
    RideRequest r;
    r.RideID = "42";
    for (const auto& c : cases) {
        peer.On("POST", "/v1/dispatches/42/cancel", c.reply);
        peer.ClearLog();
        diag::Capture out;
        auto err = svc->CancelRide(r);
        if (c.want.empty()) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
        } else {
            ASSERT_NE(err, nullptr) << c.reply.body;
            if (c.want != "*") {
                EXPECT_EQ(err->Text(), c.want);
            }
            // Only the dropped connection is a network error; an answer with a bad status or body
            // is not.
            EXPECT_EQ(errors::As<httpclient::NetworkError>(err) != nullptr, c.reply.drop) << err->Text();
        }
        EXPECT_EQ(out.Text(), c.printed ? "Response Body:  " + c.reply.body + "\n" : "");
        auto sent = peer.Requests("POST", "/v1/dispatches/42/cancel");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "");
        EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
        EXPECT_EQ(sent[0].Header("Authorization"), "Bearer RT");
    }
}

// The status change is a PUT to the sandbox path, followed by a normal read of the ride. The PUT
// uses the client-credentials token and the read runs the refresh exchange, so one call needs both
// kinds of token.
TEST_F(LyftTest, SandboxStatusChange) {
    peer.On("PUT", "/v1/sandbox/dispatches/8", FakeReply{.body = "{\"status\":\"arrived\"}"});
    peer.On("GET", "/v1/dispatches/8", FakeReply{.body = R"({"ride_id":"8","status":"arrived","notes":"x"})"});
    RideRequest r;
    r.RideID = "8";
    diag::Capture out;
    auto res = svc->GetRideStatus(r, "arrived");
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.Status, "arrived");
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{"STATUS CHANGE REQUEST ON LYFT", "Ride ID:  8", "Status:  arrived",
                                                     "STATUS CHANGE RESPONSE ON LYFT", "{\"status\":\"arrived\"}"}));
    auto put = peer.Requests("PUT", "/v1/sandbox/dispatches/8");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body, R"({"status":"arrived"})");
    EXPECT_EQ(put[0].Header("Authorization"), "Bearer CC1");
    EXPECT_EQ(put[0].Header("Content-Type"), "application/json");
    // The status change itself runs no refresh exchange; the read back does.
    EXPECT_EQ(Grants(true).size(), 1u);
    auto cc = Grants(false);
    ASSERT_EQ(cc.size(), 1u);
    // The scopes go out as one form value separated by blanks, not as repeated scope fields.
    EXPECT_EQ(cc[0].Form()["scope"],
              std::vector<std::string>{"public privileged.rides.dispatch rides.read rides.request profile offline"});
    EXPECT_EQ(cc[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// Follows option names into query names, endLat to end_lat and rideType to ride_type. In the
// result, a zero maximum and an empty cost_token are left out on marshalling, and the unknown
// member extra is dropped.
TEST_F(LyftTest, CostEstimateQueryHeadersAndReply) {
    peer.On("GET", "/v1/cost", FakeReply{.body = R"({"cost_estimates":[{"ride_type":"lyft","display_name":"Lyft",
        "currency":"USD","estimated_cost_cents_min":1500,"estimated_cost_cents_max":0,"estimated_distance_miles":3.5,
        "is_valid_estimate":true,"primetime_percentage":"0%","cost_token":"","extra":1}]})"});
    tncservice::Options opts{{"endLat", 41.5}, {"endLng", -87.25}, {"rideType", "lyft"}};
    auto res = svc->GetCost(41.881832, -87.623177, opts);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(jsoncodec::Marshal(res.value).value,
              R"({"cost_estimates":[{"ride_type":"lyft","display_name":"Lyft","currency":"USD",)"
              R"("estimated_cost_cents_min":1500,"estimated_distance_miles":3.5,"is_valid_estimate":true,)"
              R"("primetime_percentage":"0%"}]})");
    auto log = peer.Requests("GET", "/v1/cost");
    ASSERT_EQ(log.size(), 1u);
    auto q = log[0].Query();
    // Coordinates are parsed back to numbers, so the test does not depend on how many digits are
    // written; at(0) throws if a parameter is missing.
    EXPECT_DOUBLE_EQ(std::stod(q["start_lat"].at(0)), 41.881832);
    EXPECT_DOUBLE_EQ(std::stod(q["start_lng"].at(0)), -87.623177);
    EXPECT_DOUBLE_EQ(std::stod(q["end_lat"].at(0)), 41.5);
    EXPECT_DOUBLE_EQ(std::stod(q["end_lng"].at(0)), -87.25);
    EXPECT_EQ(q["ride_type"], std::vector<std::string>{"lyft"});
    EXPECT_EQ(log[0].Header("Authorization"), "Bearer CC1");
    EXPECT_EQ(log[0].Header("User-Agent"), "zelk");
    EXPECT_EQ(log[0].Header("Accept"), "application/json");
}

TEST_F(LyftTest, PublicCallsQueriesAndEmptyLists) {
    peer.On("GET", "/v1/drivers", FakeReply{.body = R"({"nearby_drivers":[{"ride_type":"lyft",
        "drivers":[{"locations":[{"lat":1.5,"lng":2}]}]}]})"});
    peer.On("GET", "/v1/ridetypes", FakeReply{.body = R"({"ride_types":[{"ride_type":"lyft","seats":4,
        "pricing_details":{"base_charge":200,"currency":"USD","cost_minimum":0}}]})"});
    peer.On("GET", "/v1/eta", FakeReply{.body = R"({"eta_estimates":[]})"});
    auto d = svc->GetDrivers(1, 2);
    ASSERT_EQ(d.err, nullptr) << errors::Text(d.err);
    EXPECT_EQ(jsoncodec::Marshal(d.value).value,
              R"({"nearby_drivers":[{"ride_type":"lyft","drivers":[{"locations":[{"lat":1.5,"lng":2}]}]}]})");
    auto t = svc->GetTypes(1, 2, {});
    ASSERT_EQ(t.err, nullptr) << errors::Text(t.err);
    EXPECT_EQ(jsoncodec::Marshal(t.value).value,
              R"({"ride_types":[{"ride_type":"lyft","seats":4,"pricing_details":{"base_charge":200,"currency":"USD"}}]})");
    // An option holding an empty string is left out of the query, while a number is kept under its
    // query name. The empty list in the reply is left out on marshalling, which gives {}.
    auto e = svc->GetETA(1, 2, {{"destinationLat", 3}, {"rideType", ""}});
    ASSERT_EQ(e.err, nullptr) << errors::Text(e.err);
    EXPECT_EQ(jsoncodec::Marshal(e.value).value, "{}");

    // Whole numbers are written without a decimal part and the keys are sorted, so the targets can
    // be compared as text.
    EXPECT_EQ(peer.Requests("GET", "/v1/drivers").at(0).target, "/v1/drivers?lat=1&lng=2");
    EXPECT_EQ(peer.Requests("GET", "/v1/ridetypes").at(0).target, "/v1/ridetypes?lat=1&lng=2");
    EXPECT_EQ(peer.Requests("GET", "/v1/eta").at(0).target, "/v1/eta?destination_lat=3&lat=1&lng=2");
    // One client-credentials token serves every call while it is valid.
    EXPECT_EQ(Grants(false).size(), 1u);
}

// A bad status becomes an error made of the status line alone; the service's error member is not
// added. Neither it nor an unreadable body counts as a network error.
TEST_F(LyftTest, PublicCallErrors) {
    peer.On("GET", "/v1/cost", FakeReply{.status = 401, .reason = "Unauthorized", .body = R"({"error":"x"})"});
    auto res = svc->GetCost(1, 2, {});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "401 Unauthorized");
    EXPECT_EQ(errors::As<httpclient::NetworkError>(res.err), nullptr);

    peer.On("GET", "/v1/cost", FakeReply{.body = "nope"});
    res = svc->GetCost(1, 2, {});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(errors::As<httpclient::NetworkError>(res.err), nullptr);

    // A redirect is not followed: the 302 is reported in the same way as the 401 above.
    peer.On("GET", "/v1/cost", FakeReply{.status = 302, .headers = {{"Location", "/elsewhere"}}});
    res = svc->GetCost(1, 2, {});
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "302 Found");
}

TEST_F(LyftTest, ClientCredentialsTokenRenewedWhenExpiring) {
    expiresIn = 5;  // inside the renewal margin: every call fetches a new token
    peer.On("GET", "/v1/drivers", FakeReply{.body = "{}"});
    ASSERT_EQ(svc->GetDrivers(1, 2).err, nullptr);
    ASSERT_EQ(svc->GetDrivers(1, 2).err, nullptr);
    auto calls = peer.Requests("GET", "/v1/drivers");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Header("Authorization"), "Bearer CC1");
    EXPECT_EQ(calls[1].Header("Authorization"), "Bearer CC2");
}

TEST_F(LyftTest, ClientCredentialsTokenWithAFarExpiryIsKept) {
    // Lifetimes beyond what the clock can count are capped, not wrapped into the past.
    for (long long seconds : {10000000000LL, 1000000000000000000LL}) {
        support::FakeServer api;
        int fetched = 0;
        api.On("POST", "/oauth/token", [&](const FakeRequest&) {
            ++fetched;
            return FakeReply{.body = R"({"access_token":"CC","token_type":"bearer","expires_in":)" +
                                     std::to_string(seconds) + "}"};
        });
        api.On("GET", "/v1/drivers", FakeReply{.body = "{}"});
        lyftService client(nullptr, nullptr, account, api.URL(), nullptr, nullptr);
        ASSERT_EQ(client.GetDrivers(1, 2).err, nullptr);
        ASSERT_EQ(client.GetDrivers(1, 2).err, nullptr);
        EXPECT_EQ(fetched, 1) << seconds;
    }
}

// The threads start without a token and have to share the first renewal: one grant is logged and
// the calls carry CC1. Without mutual exclusion between checking the token and fetching it,
// several threads could each fetch one.
TEST_F(LyftTest, ConcurrentCallsShareOneRenewal) {
    peer.On("GET", "/v1/drivers", FakeReply{.body = "{}"});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (svc->GetDrivers(1, 2).err) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Grants(false).size(), 1u);
    for (const auto& r : peer.Requests("GET", "/v1/drivers")) EXPECT_EQ(r.Header("Authorization"), "Bearer CC1");
}

// The first fetch fails and must not be remembered as a result. The second call fetches again and
// succeeds, and the third reuses that token, so three calls make 2 fetches.
TEST_F(LyftTest, AfterAFailedRenewalTheNextCallerTriesAgain) {
    support::FakeServer api;
    std::atomic<int> fetches{0};
    api.On("POST", "/oauth/token", [&](const FakeRequest&) {
        if (++fetches == 1) return FakeReply{.status = 500};
        return FakeReply{.body = R"({"access_token":"CC","token_type":"bearer","expires_in":3600})"};
    });
    api.On("GET", "/v1/drivers", FakeReply{.body = "{}"});
    lyftService client(nullptr, nullptr, account, api.URL(), nullptr, nullptr);
    EXPECT_NE(client.GetDrivers(1, 2).err, nullptr);
    EXPECT_EQ(client.GetDrivers(1, 2).err, nullptr);
    EXPECT_EQ(client.GetDrivers(1, 2).err, nullptr);
    EXPECT_EQ(fetches.load(), 2);
}

// A failed token fetch surfaces as a NetworkError worded for the API request, with the token error
// as its cause, and the API path is not requested. When the token connection is dropped, the text
// therefore names two requests: Get for the API, then Post for the token.
TEST_F(LyftTest, TokenFetchFailureIsATransportError) {
    struct Case {
        FakeReply token;
        std::string detailPrefix;
    } cases[] = {
        {{.status = 401, .body = "denied"}, "oauth2: cannot fetch token: 401 Unauthorized"},
        {{.body = R"({"token_type":"bearer"})"}, "oauth2: server response missing access_token"},
        {{.drop = true}, "Post \""},
    };
    for (const auto& c : cases) {
        support::FakeServer api;
        api.On("POST", "/oauth/token", c.token);
        api.On("GET", "/v1/drivers", FakeReply{.body = "{}"});
        lyftService client(nullptr, nullptr, account, api.URL(), nullptr, nullptr);
        auto res = client.GetDrivers(1, 2);
        ASSERT_NE(res.err, nullptr);
        ASSERT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr) << res.err->Text();
        std::string prefix = "Get \"" + api.URL() + "/v1/drivers?lat=1&lng=2\": " + c.detailPrefix;
        EXPECT_EQ(res.err->Text().rfind(prefix, 0), 0u) << res.err->Text();
        EXPECT_TRUE(api.Requests("GET", "/v1/drivers").empty());
    }
}

// LyftProd is given credentials but no address of its own; both services reach the one server set
// in cfg->Lyft.APIURL. The Basic header and the refresh token show which account an exchange
// belongs to.
TEST(LyftService, AccountsShareTheAddressAndDifferInCredentials) {
    support::FakeServer peer;
    peer.Fallback([](const FakeRequest&) { return FakeReply{.body = R"({"access_token":"T"})"}; });
    auto cfg = std::make_shared<config::Config>();
    cfg->Lyft.Client = "sand";
    cfg->Lyft.Secret = "s1";
    cfg->Lyft.RefreshToken = "r1";
    cfg->Lyft.APIURL = peer.URL() + "/";
    cfg->LyftProd.Lyft.Client = "prod";
    cfg->LyftProd.Lyft.Secret = "s2";
    cfg->LyftProd.Lyft.RefreshToken = "r2";
    auto svc = tncservice::NewService(nullptr, nullptr, cfg, nullptr);
    RideRequest r;
    r.RideID = "1";
    ASSERT_EQ(svc->Lyft->GetRideDetails(r).err, nullptr);
    ASSERT_EQ(svc->LyftProd->GetRideDetails(r).err, nullptr);
    // For each service the exchange precedes the read, so entries 0 and 1 belong to Lyft, 2 and 3
    // to LyftProd.
    auto log = peer.Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].target, "/oauth/token");
    EXPECT_EQ(log[0].Header("Authorization"), "Basic " + httpclient::Base64("sand:s1"));
    EXPECT_EQ(log[0].body, R"({"grant_type":"refresh_token","refresh_token":"r1"})");
    EXPECT_EQ(log[2].target, "/oauth/token");
    EXPECT_EQ(log[2].Header("Authorization"), "Basic " + httpclient::Base64("prod:s2"));
    EXPECT_EQ(log[2].body, R"({"grant_type":"refresh_token","refresh_token":"r2"})");
    EXPECT_EQ(log[1].target, "/v1/dispatches/1");
    EXPECT_EQ(log[3].target, "/v1/dispatches/1");
}

}  // namespace
