// The member's ride link over the real chain: each route with the ride's own pair of UUIDs and
// with pairs that name no ride of that member, the member's view, cancellation on both accounts,
// messages to the driver and the staff, and ready for the will-call return ride.
#include "server/router/extroute/extroute.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "infra/diag/diag.h"
#include "server/router/ridelinkchain.h"

namespace {

using ridelinkchain::json;
using ridelinkchain::RideSpec;
using staffchain::Row;
using support::FakeReply;

// ---- the view's live details and stripping ----

TEST(MemberView, LiveDetailsFollowTheStoredStatus) {
    struct Case {
        const char* name;
        std::string status;
        // An empty optional stands for a service that reported no ETA. The other ETA is no
        // substitute: "accepted" with just the destination's 900 gives the debug value 350, not
        // 900.
        std::optional<int64_t> originETA, destinationETA;
        bool debug;
        int64_t eta;
    } cases[] = {
        {"accepted takes the pickup ETA", "accepted", 240, 900, false, 240},
        {"arrived takes the destination ETA", "arrived", 240, 900, false, 900},
        {"arrived without ETA", "arrived", 240, std::nullopt, false, 0},
        {"arrived without ETA in debug mode", "arrived", 240, std::nullopt, true, 350},
        {"accepted without ETA in debug mode", "accepted", std::nullopt, 900, true, 350},
        {"pickedUp keeps the stored ETA", "pickedUp", 240, 900, true, 120},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        viewmodel::Ride ride;
        ride.Status.Key = tc.status;
        // The stored ETA differs from 240, 900, 350 and 0, so the result tells where it was taken
        // from. "arrived" without an ETA must give 0 and not this 120.
        ride.Route.ETA = 120;
        ride.Route.Origin.ID = "o";
        // Name and address are filled so that their absence from the location below means
        // something.
        ride.Route.Origin.Name = "Home";
        ride.Route.Origin.Address = "1 Main St";
        ride.Route.Origin.Latitude = 40.5;
        ride.Route.Origin.Longitude = -74.25;
        viewmodel::RideRequest details;
        details.Origin.ETASeconds = tc.originETA;
        details.Destination.ETASeconds = tc.destinationETA;
        extroute::ApplyLiveDetails(ride, details, tc.debug);
        EXPECT_EQ(ride.Route.ETA, tc.eta);
        // No position reported: the pickup place without its name and address.
        EXPECT_EQ(ride.Route.Location.Latitude, 40.5);
        EXPECT_EQ(ride.Route.Location.Longitude, -74.25);
        EXPECT_EQ(ride.Route.Location.ID, "o");
        EXPECT_TRUE(ride.Route.Location.Name.empty());
        EXPECT_TRUE(ride.Route.Location.Address.empty());
    }
}

// A coordinate of 0 counts as not reported. With 41.1 and 0 the latitude is dropped too and the
// pickup place 40.5, -74.25 is shown, so the two halves are never mixed.
TEST(MemberView, AReportedPositionNeedsBothCoordinates) {
    struct Case {
        double lat, lng;
        bool taken;
    } cases[] = {{41.1, -87.2, true}, {0, -87.2, false}, {41.1, 0, false}, {0, 0, false}};
    for (const auto& tc : cases) {
        viewmodel::Ride ride;
        ride.Status.Key = "accepted";
        ride.Route.Origin.Name = "Home";
        ride.Route.Origin.Latitude = 40.5;
        ride.Route.Origin.Longitude = -74.25;
        viewmodel::RideRequest details;
        details.Location.Latitude = tc.lat;
        details.Location.Longitude = tc.lng;
        // Set in every case, to show that the bearing is dropped together with a position that is
        // not taken.
        details.Location.Bearing = 90.5;
        extroute::ApplyLiveDetails(ride, details, false);
        EXPECT_EQ(ride.Route.Location.Latitude, tc.taken ? tc.lat : 40.5) << tc.lat << "," << tc.lng;
        EXPECT_EQ(ride.Route.Location.Longitude, tc.taken ? tc.lng : -74.25);
        EXPECT_EQ(ride.Route.Location.Bearing, tc.taken ? std::optional<double>(90.5) : std::nullopt);
    }
}

// Works on the member's link, which carries a ride UUID and a user UUID and needs no token. The
// fake peer plays the ride-hailing service: tests give it replies by method and path, then count
// the calls it got.
class MemberLink : public ridelinkchain::RideLinkTest {
protected:
    // The tail chooses the route: empty for the view, "/cancel", "/message" or "/ready" for the
    // actions.
    std::string link(const Row& ride, const Row& user, const std::string& tail = "") {
        return "/v1/ext/" + ride.uuid + "/" + user.uuid + tail;
    }
    // The dispatch record of the ride-hailing service for an id.
    void dispatch(const std::string& id, const json& record) {
        peer.On("GET", "/v1/dispatches/" + id, FakeReply{.body = record.dump()});
    }
    std::vector<support::FakeRequest> lyftCalls() {
        std::vector<support::FakeRequest> out;
        for (const auto& r : peer.Requests()) {
            // Finding the text at position 0 is a prefix test. Requests to other paths of the peer
            // are left out, so a count here speaks of the service's own routes alone.
            if (r.path.rfind("/v1/", 0) == 0) out.push_back(r);
        }
        return out;
    }
};

// Four wrong pairs on four routes make sixteen requests. Each must give the same 404, so the
// answer does not tell which half of the pair was wrong.
TEST_F(MemberLink, APairThatNamesNoRideOfThatMemberIs404OnEveryRoute) {
    const Row ride = seedRide(member, staff, {.status = "scheduled", .internalID = "lyft-1"});
    const Row othersRide = seedRide(other, staff, {.status = "accepted", .internalID = "lyft-2"});
    struct Pair {
        const char* name;
        Row ride, user;
    } pairs[] = {
        {"another member", ride, other},
        {"the ride's creator", ride, staff},
        {"another member's ride", othersRide, member},
        {"an unknown ride", Row{0, uuid::New()}, member},
    };
    struct Route {
        const char* method;
        const char* tail;
        std::string body;
    } routes[] = {
        {"GET", "", ""},
        {"PUT", "/cancel", ""},
        {"POST", "/message", R"({"message":"hello","to":"driver"})"},
        {"POST", "/ready", ""},
    };
    for (const auto& p : pairs) {
        for (const auto& r : routes) {
            SCOPED_TRACE(std::string(p.name) + " " + r.method + r.tail);
            auto a = served->Do(r.method, link(p.ride, p.user, r.tail), r.body);
            EXPECT_EQ(a.status, 404) << a.body;
            EXPECT_EQ(json::parse(a.body)["message"], "Not Found");
        }
    }
    // Messages may be sent by background tasks after the answer. Without the wait, one sent too
    // late would go unseen.
    tasks::Default().WaitIdle();
    EXPECT_TRUE(lyftCalls().empty());
    EXPECT_TRUE(SmsSent().empty());
    EXPECT_EQ(statusOf(ride), "scheduled");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_notification"), 0);
}

TEST_F(MemberLink, TheViewOfAPendingRideAsksNothingAndShowsNoPrivateField) {
    // Gives the member a gender, since leaving out a field that was empty anyway would prove
    // nothing.
    exec("UPDATE tab_user SET gender = 'F' WHERE user_id = ?", {member.id});
    const Row ride = seedRide(member, staff, {.status = "pending", .internalID = "lyft-1", .passengerID = "pass-1"});
    auto a = served->Do("GET", link(ride, member));
    ASSERT_EQ(a.status, 200) << a.body;
    // The ride has an internal id that could be looked up, yet a pending ride is shown from the
    // database alone.
    EXPECT_TRUE(lyftCalls().empty());
    auto v = json::parse(a.body);
    EXPECT_EQ(v["ride_uuid"], ride.uuid);
    EXPECT_FALSE(v.contains("internal_id"));
    for (const char* k : {"gender", "email", "phonenumber"}) {
        EXPECT_FALSE(v["user"].contains(k)) << k;
        EXPECT_FALSE(v["visit"]["user"].contains(k)) << k;
    }
    EXPECT_EQ(v["user"]["useruuid"], member.uuid);
    // The ride was seeded with a passenger id, and the view must still show an empty object.
    EXPECT_EQ(v["passenger"], json::object());
    EXPECT_EQ(v["created_user"]["useruuid"], "");
    // Accepts a missing key as well as an empty one, for this nested user may be stripped either
    // way.
    EXPECT_EQ(v["visit"]["created_user"].value("useruuid", ""), "");
    // Nothing of the staff user anywhere in the answer.
    EXPECT_EQ(a.body.find("Dana"), std::string::npos);
    EXPECT_EQ(a.body.find("dana@example.org"), std::string::npos);
    EXPECT_EQ(a.body.find(phoneOf(staff)), std::string::npos);
    EXPECT_EQ(a.body.find(phoneOf(member)), std::string::npos);
}

TEST_F(MemberLink, TheViewOfAnArrivedRideShowsTheLivePositionFromTheCreatorsAccount) {
    // Who created the ride decides the account: the tester's rides go to the sandbox, the staff
    // user's to production. Both get the same record, so the account is the one thing that
    // differs.
    const Row sandboxRide = seedRide(member, tester, {.status = "arrived", .internalID = "lyft-1"});
    const Row prodRide = seedRide(member, staff, {.status = "arrived", .internalID = "lyft-2"});
    const json record = {{"status", "arrived"},
                         {"destination", {{"eta_seconds", 420}}},
                         {"location", {{"lat", 40.6}, {"lng", -74.3}, {"bearing", 12.5}}}};
    dispatch("lyft-1", record);
    dispatch("lyft-2", record);
    diag::Capture out;
    for (const auto& [ride, account] : {std::pair{sandboxRide, "sandbox"}, std::pair{prodRide, "prod"}}) {
        SCOPED_TRACE(account);
        // Forgets the calls of the previous ride, so the count of one read below belongs to this
        // view. The replies set before the loop stay in force.
        peer.ClearLog();
        auto a = served->Do("GET", link(ride, member));
        ASSERT_EQ(a.status, 200) << a.body;
        auto v = json::parse(a.body);
        // The status is "arrived", so this is the destination's ETA from the record.
        EXPECT_EQ(v["route"]["eta"], 420);
        EXPECT_EQ(v["route"]["location"]["lat"], 40.6);
        EXPECT_EQ(v["route"]["location"]["lng"], -74.3);
        EXPECT_EQ(v["route"]["location"]["bearing"], 12.5);
        EXPECT_FALSE(v["route"]["location"].contains("name"));
        auto reads = lyftCalls();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(accountOf(reads[0]), account);
    }
    // Reading through the production account must not print the line that a cancellation there
    // prints.
    for (const auto& l : out.Lines()) EXPECT_EQ(l.find("In Production"), std::string::npos);
}

// A scheduled ride is canceled under its id with "s_" in front, unless the id already contains
// "s_" at any place: "lyft-1" becomes "s_lyft-1", while "abs_1" goes out unchanged.
TEST_F(MemberLink, CancelSendsTheServicesIdAndMarksTheRideCanceled) {
    struct Case {
        const char* name;
        std::string status, internal, sent;
    } cases[] = {
        {"scheduled gets the prefix", "scheduled", "lyft-1", "s_lyft-1"},
        {"scheduled with the prefix inside", "scheduled", "abs_1", "abs_1"},
        {"other states as stored", "accepted", "lyft-3", "lyft-3"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Row ride = seedRide(member, tester, {.status = tc.status, .internalID = tc.internal});
        // Set for the expected id alone, so a cancellation sent under another id does not get this
        // 204.
        peer.On("POST", "/v1/dispatches/" + tc.sent + "/cancel", FakeReply{.status = 204});
        auto a = served->Do("PUT", link(ride, member, "/cancel"));
        EXPECT_EQ(a.status, 204) << a.body;
        // The header is there although the body is empty.
        EXPECT_EQ(a.Header("Content-Type"), "application/json");
        EXPECT_TRUE(a.body.empty());
        auto calls = peer.Requests("POST", "/v1/dispatches/" + tc.sent + "/cancel");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(accountOf(calls[0]), "sandbox");
        EXPECT_EQ(statusOf(ride), "canceled");
    }
    // Waits for background work first, or a message sent after the answer would escape the check.
    tasks::Default().WaitIdle();
    EXPECT_TRUE(SmsSent().empty());  // the service's status event tells the member
}

// The same reply from the service leads to opposite results: the sandbox ride is marked canceled,
// the production ride keeps its status and the caller gets an error.
TEST_F(MemberLink, RideNotFoundCountsAsCanceledOnTheSandboxOnly) {
    const FakeReply notFound{.status = 400, .body = R"({"error":"bad_request","error_description":"ride_not_found"})"};
    const Row sandboxRide = seedRide(member, tester, {.internalID = "lyft-1"});
    const Row prodRide = seedRide(member, staff, {.internalID = "lyft-2"});
    peer.On("POST", "/v1/dispatches/lyft-1/cancel", notFound);
    peer.On("POST", "/v1/dispatches/lyft-2/cancel", notFound);
    auto a = served->Do("PUT", link(sandboxRide, member, "/cancel"));
    EXPECT_EQ(a.status, 204) << a.body;
    EXPECT_EQ(statusOf(sandboxRide), "canceled");

    // Started after the sandbox call, so the lines checked below come from the production
    // cancellation.
    diag::Capture out;
    a = served->Do("PUT", link(prodRide, member, "/cancel"));
    EXPECT_NE(a.status, 204) << a.body;
    EXPECT_EQ(statusOf(prodRide), "accepted");
    auto calls = peer.Requests("POST", "/v1/dispatches/lyft-2/cancel");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(accountOf(calls[0]), "prod");
    const auto lines = out.Lines();
    // Looks for a part of a line, so whatever is printed around the text does not matter.
    auto has = [&](const std::string& s) {
        for (const auto& l : lines) {
            if (l.find(s) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("In Production"));
    EXPECT_TRUE(has("Error to cancel with Lyft:  ride_not_found"));
}

// The recipient is compared with its case: "driver" sends one SMS to the driver's number, while
// "Driver" is treated like "dispatcher" and reaches the staff user by SMS and mail.
TEST_F(MemberLink, OnlyTheExactDriverReachesTheDriver) {
    const Row ride = seedRide(member, staff, {.internalID = "lyft-1"});
    struct Case {
        std::string to;
        std::vector<std::string> sms;
        size_t mails;
    } cases[] = {
        {"driver", {"+13125557777"}, 0},
        {"Driver", {phoneOf(staff)}, 1},
        {"dispatcher", {phoneOf(staff)}, 1},
    };
    // The mail sink keeps its messages from case to case, so each case is measured against the
    // count before it.
    size_t mailsBefore = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.to);
        {
            // The list of sent messages is shared with the fake that fills it, so it is cleared
            // under its lock.
            std::lock_guard lock(mu);
            sent.clear();
        }
        auto a = served->Do("POST", link(ride, member, "/message"), json{{"message", "I am outside"}, {"to", tc.to}}.dump());
        ASSERT_EQ(a.status, 200) << a.body;
        auto list = json::parse(a.body);
        // One notification for each SMS and each mail: one for "driver", two for each of the
        // others.
        ASSERT_EQ(list.size(), tc.sms.size() + tc.mails);
        EXPECT_EQ(list[0]["subject"], tc.to == "driver" ? "A message to driver" : "A message to dispatcher");
        EXPECT_EQ(list[0]["message"], "I am outside");
        // The answer names no address and nothing of the staff user.
        for (const auto& n : list) {
            // The fields are present but blank, so the member does not learn where the message
            // went.
            EXPECT_EQ(n["to"], "");
            EXPECT_EQ(n["from"], "");
        }
        EXPECT_EQ(a.body.find("dana@example.org"), std::string::npos);
        EXPECT_EQ(a.body.find(phoneOf(staff)), std::string::npos);
        std::vector<std::string> to;
        for (const auto& s : SmsSent()) {
            to.push_back(s.to);
            EXPECT_EQ(s.body, "I am outside");
        }
        EXPECT_EQ(to, tc.sms);
        const auto mails = sink.Messages();
        ASSERT_EQ(mails.size(), mailsBefore + tc.mails);
        // The driver's case sends no mail, and the newest one in the sink, if there is one, would
        // not be its own.
        if (tc.mails) {
            EXPECT_EQ(mails.back().rcpt, std::vector<std::string>{"dana@example.org"});
        }
        mailsBefore = mails.size();
    }
    // One for the driver plus two for each of the other two recipients.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_notification WHERE ride_id = ?", {ride.id}), 5);
}

// The text is checked before the recipient, so a body that is not JSON and lacks both is answered
// with the complaint about the text. A number as the text counts as missing.
TEST_F(MemberLink, AMessageNeedsItsTextAndItsRecipient) {
    const Row ride = seedRide(member, staff, {.internalID = "lyft-1"});
    struct Case {
        std::string body, message;
    } cases[] = {
        {R"({"to":"driver"})", "message body param is mandatory"},
        {R"({"message":"hi"})", "to param is mandatory"},
        {R"({"message":5,"to":"driver"})", "message body param is mandatory"},
        {"not json", "message body param is mandatory"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.body);
        auto a = served->Do("POST", link(ride, member, "/message"), tc.body);
        EXPECT_EQ(a.status, 422) << a.body;
        EXPECT_EQ(json::parse(a.body)["message"], tc.message);
    }
    // A refused message leaves no notification behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_notification"), 0);
}

// Seeds a round trip whose outbound ride is over and whose return ride waits for the member's
// call. A ready on either ride's link turns that return ride into a real request to the service.
class Ready : public MemberLink {
protected:
    void SetUp() override {
        MemberLink::SetUp();
        // The base SetUp may have skipped or failed, and the rows it seeds are needed below.
        if (IsSkipped() || HasFatalFailure()) return;
        visit = seedVisit(member, tester, "roundtrip_call");
        outbound = seedRide(member, tester, {.status = "droppedOff", .tripType = "to_visit", .internalID = "lyft-1",
                                             .visitID = visit.id});
        // The internal id is a local one with a fresh UUID, because the service does not know this
        // ride yet. A ready replaces it with the id the service gives.
        back = seedRide(member, tester, {.status = "willCall", .tripType = "from_visit_call",
                                         .internalID = "local-" + uuid::New(), .visitID = visit.id});
        // The note is there to be carried over from the outbound ride to the return ride.
        dispatch("lyft-1", {{"ride_id", "lyft-1"}, {"status", "droppedOff"}, {"external_note", "gate 4"}});
        // The service answers the request with the id "new-1", and the record under that id is set
        // next, so a read of the new ride finds it.
        peer.On("POST", "/v1/dispatches", FakeReply{.status = 201, .body = R"({"ride_id":"new-1","status":"pending"})"});
        dispatch("new-1", {{"ride_id", "new-1"}, {"status", "pending"}});
    }
    Row visit, outbound, back;
};

TEST_F(Ready, TheOutboundRideRequestsTheReturnRideOnceFromTheVisitBackHome) {
    auto a = served->Do("POST", link(outbound, member, "/ready"));
    ASSERT_EQ(a.status, 200) << a.body;
    auto v = json::parse(a.body);
    // The link names the outbound ride, but the answer shows the return ride.
    EXPECT_EQ(v["ride_uuid"], back.uuid);
    EXPECT_FALSE(v.contains("internal_id"));
    EXPECT_EQ(text("SELECT ride_internal_id FROM tab_ride WHERE ride_id = ?", {back.id}), "new-1");
    EXPECT_EQ(statusOf(back), "pending");
    auto requests = peer.Requests("POST", "/v1/dispatches");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(accountOf(requests[0]), "sandbox");
    auto sentBody = json::parse(requests[0].body);
    // The direction is that of the way back: from the visit's address to the member's home.
    EXPECT_EQ(sentBody["origin"]["address"], "9 Elm St");
    EXPECT_EQ(sentBody["destination"]["address"], "1 Main St");
    EXPECT_EQ(sentBody["passenger"]["first_name"], "Mia");
    // The last name goes out as a single space, not as an empty text.
    EXPECT_EQ(sentBody["passenger"]["last_name"], " ");
    EXPECT_EQ(sentBody["passenger"]["phone_number"], phoneOf(member));
    EXPECT_EQ(sentBody["ride_type"], "lyft");
    // Taken from the outbound ride's dispatch record. The ride_id of that record must not come
    // along, as checked next.
    EXPECT_EQ(sentBody["external_note"], "gate 4");
    EXPECT_FALSE(sentBody.contains("ride_id"));
    // Notifications are written by background tasks, so the count is right only once these are
    // done.
    tasks::Default().WaitIdle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_notification WHERE ride_id = ?", {back.id}), 6);

    // The return ride is requested now: a second ready requests nothing.
    a = served->Do("POST", link(outbound, member, "/ready"));
    EXPECT_EQ(a.status, 404) << a.body;
    EXPECT_EQ(peer.Requests("POST", "/v1/dispatches").size(), 1u);
}

TEST_F(Ready, TheWillCallRideItselfSendsNoErrorRecordOfItsMissingDispatch) {
    // The id was made at random in SetUp, so it is read back to set the peer's reply for it.
    const std::string local = text("SELECT ride_internal_id FROM tab_ride WHERE ride_id = ?", {back.id});
    // The service knows no dispatch under the local id and answers with an error record. None of
    // its members may slip into the new request, and the failed read must not stop it.
    peer.On("GET", "/v1/dispatches/" + local,
            FakeReply{.status = 404, .body = R"({"error":"not_found","error_description":"no such ride"})"});
    auto a = served->Do("POST", link(back, member, "/ready"));
    ASSERT_EQ(a.status, 200) << a.body;
    auto requests = peer.Requests("POST", "/v1/dispatches");
    ASSERT_EQ(requests.size(), 1u);
    auto sentBody = json::parse(requests[0].body);
    EXPECT_FALSE(sentBody.contains("error"));
    EXPECT_FALSE(sentBody.contains("error_description"));
    EXPECT_EQ(statusOf(back), "pending");
}

TEST_F(Ready, RidesWithoutAWillCallReturnAre404) {
    // This round trip has no return ride at all, so its outbound ride leads nowhere.
    const Row plainVisit = seedVisit(member, tester, "roundtrip");
    const Row plainOutbound =
        seedRide(member, tester, {.status = "accepted", .tripType = "to_visit", .internalID = "lyft-7", .visitID = plainVisit.id});
    // A return ride of the right trip type that is already "accepted", so the status alone rules
    // it out.
    const Row requestedBack = seedRide(member, tester, {.status = "accepted", .tripType = "from_visit_call",
                                                        .internalID = "lyft-8"});
    diag::Capture out;
    for (const Row& ride : {plainOutbound, requestedBack}) {
        auto a = served->Do("POST", link(ride, member, "/ready"));
        EXPECT_EQ(a.status, 404) << a.body;
        EXPECT_EQ(json::parse(a.body)["message"], "Not Found");
    }
    EXPECT_TRUE(peer.Requests("POST", "/v1/dispatches").empty());
    size_t printed = 0;
    // Adds 1 for each line that begins with the text. Two are expected, one for each ride refused.
    for (const auto& l : out.Lines()) printed += l.rfind("Error on get next ride", 0) == 0;
    EXPECT_EQ(printed, 2u);
}

// Eight readies at once on the member's link: one claims and requests the return ride, the seven
// others answer as a second ready does.
TEST_F(Ready, EightReadiesAtOnceRequestTheReturnRideOnce) {
    const std::string local = text("SELECT ride_internal_id FROM tab_ride WHERE ride_id = ?", {back.id});
    peer.On("GET", "/v1/dispatches/" + local,
            FakeReply{.status = 404, .body = R"({"error":"not_found","error_description":"no such ride"})"});
    // Sized before the threads start and not changed after, so each thread writes its own element
    // and no lock is needed.
    std::vector<testhttp::Reply> answers(8);
    // Holds every thread until all eight have arrived. Otherwise the first could be done before
    // the last began, and the claim would not be contested.
    std::latch go(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            // Odd indexes use the outbound ride's link and even ones the return ride's own, four
            // each, so both ways in compete for the same ride.
            answers[i] = served->Do("POST", link(i % 2 ? outbound : back, member, "/ready"));
        });
    }
    // The answers may be read only after all threads have ended.
    for (auto& t : threads) t.join();
    int ok = 0, refused = 0;
    for (const auto& a : answers) {
        if (a.status == 200) {
            ++ok;
            EXPECT_EQ(json::parse(a.body)["ride_uuid"], back.uuid);
        } else {
            ++refused;
            EXPECT_EQ(a.status, 404) << a.body;
            EXPECT_EQ(json::parse(a.body)["message"], "Not Found");
        }
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 7);
    // The service must have been asked once. A status of 404 alone would not show that a loser had
    // not already sent its request.
    EXPECT_EQ(peer.Requests("POST", "/v1/dispatches").size(), 1u);
    EXPECT_EQ(text("SELECT ride_internal_id FROM tab_ride WHERE ride_id = ?", {back.id}), "new-1");
    EXPECT_EQ(statusOf(back), "pending");
    // Lets the winner's background work finish before the fixture is taken down.
    tasks::Default().WaitIdle();
}

// The member's visit holds another member's will-call ride (joined to it by a booking): the
// member's link neither shows it nor requests it.
TEST_F(Ready, AnotherMembersWillCallRideInTheVisitIsNotReached) {
    // Changes the ride's owner alone: it stays in the member's visit, in "willCall", and would be
    // requested if the visit were all that counted.
    exec("UPDATE tab_ride SET user_id = ? WHERE ride_id = ?", {other.id, back.id});
    auto a = served->Do("POST", link(outbound, member, "/ready"));
    EXPECT_EQ(a.status, 404) << a.body;
    EXPECT_EQ(json::parse(a.body)["message"], "Not Found");
    EXPECT_TRUE(peer.Requests("POST", "/v1/dispatches").empty());
    EXPECT_EQ(statusOf(back), "willCall");

    auto view = served->Do("GET", link(outbound, member));
    ASSERT_EQ(view.status, 200) << view.body;
    // The raw text is searched for the ride and for its owner's UUID and name, so a mention in any
    // nested part of the view is found.
    EXPECT_EQ(view.body.find(back.uuid), std::string::npos) << view.body;
    EXPECT_EQ(view.body.find(other.uuid), std::string::npos) << view.body;
    EXPECT_EQ(view.body.find("Oscar"), std::string::npos) << view.body;
    auto rides = json::parse(view.body)["visit"]["rides"];
    // The visit still holds both rides, but the member sees just the outbound one.
    ASSERT_EQ(rides.size(), 1u) << view.body;
    EXPECT_EQ(rides[0]["ride_uuid"], outbound.uuid);
}

}  // namespace
