// The ride-hailing webhook and the member's ride link over the real chain: the staff chain's
// database and Redis, with one loopback fake standing in for the ride-hailing service (both
// accounts), the SMS service and the URL shortener, and an SMTP sink for the e-mails. Rides are
// written straight into the tables, with their visit, route, passenger and driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "infra/crypto/crypto.h"
#include "infra/tasks/tasks.h"
#include "server/router/chainsupport.h"
#include "server/router/extroute/extroute.h"
#include "server/router/lyfthookroute/lyfthookroute.h"
#include "server/router/staffchain.h"
#include "support/fakeserver.h"
#include "support/smtpsink.h"

namespace ridelinkchain {

using chainsupport::Sms;
using staffchain::json;
using staffchain::Row;
using support::FakeReply;
using support::FakeRequest;

// The account in this path must be the one that SetUp puts into the Twilio settings, since
// ScriptSms registers its answers under it. Inline lets several test files include the header and
// share one object.
inline const std::string kAccounts = "/2010-04-01/Accounts/AC1";
// SetUp stores this value in the Lyft settings, so a test of the webhook can sign or present the
// same token that the served configuration holds.
inline const char* kHookToken = "hook-secret";

// The webhook and link routes served over one configuration.
class Served : public chainsupport::Frame {
public:
    // Handlers runs to make the argument of the base class, before this object's own part exists,
    // which is why it is static and gets what it needs as parameters.
    Served(std::shared_ptr<applicationservice::Service> app, std::shared_ptr<const config::Config> cfg,
           std::shared_ptr<tncservice::Service> tnc)
        : Frame(cfg, Handlers(app, cfg, tnc)) {}
    testhttp::Reply Do(const std::string& method, const std::string& path, const std::string& body = "",
                       chainsupport::Headers headers = {}) {
        return Send(method, path, chainsupport::WithJSONBody(std::move(headers), body), body);
    }

private:
    static router::Handlers Handlers(const std::shared_ptr<applicationservice::Service>& app,
                                     const std::shared_ptr<const config::Config>& cfg,
                                     const std::shared_ptr<tncservice::Service>& tnc) {
        router::Handlers handlers;
        // Both controllers share one application service and one ride-hailing client, so what the
        // webhook changes is seen by the link route within the same Served.
        lyfthookroute::bindHandlers(handlers, std::make_shared<lyfthookroute::controller>(cfg, app, tnc, nullptr));
        extroute::bindHandlers(handlers, std::make_shared<extroute::controller>(cfg, app, tnc, nullptr));
        return handlers;
    }
};

// The defaults describe an accepted outbound ride of a round trip. The status and the two trip
// types are keys that seedRide and seedVisit look up in tables; a key with no row there makes the
// insert add nothing.
struct RideSpec {
    std::string status = "accepted";
    std::string tripType = "to_visit";
    // The trip type of the visit, which may differ from that of the ride: an outbound leg is
    // to_visit while its visit is roundtrip. It is not used when visitID names an existing visit.
    std::string visitTripType = "roundtrip";
    std::string internalID = "lyft-1";
    // Stored as NULL when empty, not as an empty string.
    std::string passengerID = "";
    int64_t visitID = 0;  // 0: a visit of its own
};

// SetUp points the settings at the fakes, builds the services and seeds a clinic, an organization
// and five users. Tests then add rides with seedRide, call the routes through served, and check
// the tables with statusOf or the messages with SmsSent. A test that needs other settings changes
// them and calls build again.
class RideLinkTest : public staffchain::StaffChainTest {
protected:
    void SetUp() override {
        StaffChainTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function only. Without
        // this check the lines below would run against a database that was not opened.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_notification", "tab_ride_event", "tab_ride_history", "tab_ride_route_history",
                                 "tab_ride_passenger_history", "tab_ride_driver_history", "tab_ride_vehicle_history",
                                 "tab_provider_key"}),
                  nullptr);
        scriptPeer();
        // Works on a copy of the base fixture's configuration, which stays as it was.
        auto c = std::make_shared<config::Config>(*cfg);
        c->Twilio = {"AC1", "tok", "+15550000000", "", peer.URL()};
        c->Email = {"127.0.0.1", sink.Port(), "mailer", "pw", "Rides <noreply@rides.test>"};
        c->Lyft = {"sandbox-id", "sandbox-secret", "sandbox-refresh", peer.URL(), kHookToken};
        // Only the credentials of the production account are set here. The fake tells the two
        // accounts apart by them, see the token handler in scriptPeer.
        c->LyftProd.Lyft = {"prod-id", "prod-secret", "prod-refresh"};
        c->GoogleShortener.APIURL = peer.URL();
        c->Notification.PortalURL = "https://portal.test/";
        settings = c;
        build(false);

        provider = exec("INSERT INTO tab_provider (provider_uuid, provider_name, created_user) VALUES (?, 'Clinic A', ?)",
                        {uuid::New(), keeper});
        const Row home = seedOrg("Qarna HQ");
        staff = seedUser("Dana Dispatch", "dana@example.org", {{"SP", home}});
        tester = seedUser("Tess Tester", "tess@example.org", {{"SP", home}});
        // Marks the tester as a test user; the staff user stays an ordinary one.
        exec("UPDATE tab_user SET user_test = 1 WHERE user_id = ?", {tester.id});
        member = seedUser("Mia Member", "mia@example.org", {{"US", home}}, "SUB-1");
        other = seedUser("Oscar Other", "oscar@example.org", {{"US", home}}, "SUB-2");
        system = seedUser("System", "system@example.org", {{"AD", home}});
        // The system user's UUID is known only after seeding. It is put into a fresh copy of the
        // settings, and the services are built a second time because they were constructed with
        // the earlier one.
        auto withSystem = std::make_shared<config::Config>(*settings);
        withSystem->App.SystemUserUUID = system.uuid;
        settings = withSystem;
        build(false);
    }
    void TearDown() override {
        // Background tasks may still use the services and the fakes, so they finish before
        // anything is taken down. This also runs after a skipped SetUp, when served is still null
        // and reset does nothing.
        tasks::Default().WaitIdle();
        served.reset();
        StaffChainTest::TearDown();
    }

    // The app, the ride-hailing client and the served routes over settings (debug as asked).
    void build(bool debug) {
        // The settings are shared as const, so a change means a new copy. The copy replaces
        // settings, and the debug flag therefore stays in force until the next build.
        auto c = std::make_shared<config::Config>(*settings);
        c->App.Debug = debug;
        settings = c;
        // The notification service comes first because both the application service and the
        // ride-hailing client take it. Served is built last, from all of them.
        sms = notificationservice::NewService(domain, std::make_shared<entitymapping::Mapper>(), settings, cache);
        app = std::make_shared<applicationservice::Service>(domain, std::make_shared<entitymapping::Mapper>(), sms,
                                                            settings);
        tnc = tncservice::NewService(domain, std::make_shared<entitymapping::Mapper>(), settings, sms);
        served = std::make_unique<Served>(app, settings, tnc);
    }

    // The SMS service (every area code owns one number), the shortener and both ride-hailing
    // accounts: the access token names the account ("sandbox" or "prod").
    void scriptPeer() {
        // The handler that this registers appends to sent under mu, so tests read the messages
        // through SmsSent.
        chainsupport::ScriptSms(peer, kAccounts, mu, sent);
        peer.On("POST", "/urlshortener/v1/url",
                FakeReply{.body = R"({"kind":"urlshortener#url","id":"https://sho.rt/r1"})"});
        peer.On("POST", "/oauth/token", [](const FakeRequest& r) {
            const std::string basic = r.Header("Authorization");
            // Credentials other than the production pair, wrong ones included, are answered as
            // "sandbox".
            const std::string account =
                basic == "Basic " + crypto::EncodeBase64("prod-id:prod-secret") ? "prod" : "sandbox";
            // The account's name becomes the access token itself. Later requests carry it, and
            // accountOf reads it back.
            return FakeReply{.body = R"({"access_token":")" + account +
                                     R"(","token_type":"bearer","expires_in":3600,"refresh_token":"r"})"};
        });
    }

    // The account that made a ride-hailing request.
    static std::string accountOf(const FakeRequest& r) {
        const std::string auth = r.Header("Authorization");
        // "Bearer prod" has its blank at index 6, so the text from 7 on, "prod", is returned.
        // Without a blank, npos + 1 wraps to 0 and the whole header comes back.
        return auth.substr(auth.find(' ') + 1);
    }

    std::vector<Sms> SmsSent() {
        // Returns a copy made under the lock, since the fake may add a message from its own thread
        // meanwhile.
        std::lock_guard lock(mu);
        return sent;
    }

    Row seedVisit(const Row& rider, const Row& creator, const std::string& tripType) {
        Row v;
        v.uuid = uuid::New();
        // The two tables are joined without a condition between them, but each is narrowed by its
        // key, so one row results if both keys exist. The pickup is 45 minutes before the visit.
        // The values bind in the order UUID, rider, provider, creator and trip type.
        v.id = exec(
            "INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
            "visit_external_id, trip_type_id, pickup_id, pickup_address_id, address_id, provider_id, created_user_id) "
            "SELECT ?, s.visit_status_id, ?, '2026-03-01 10:00:00', '2026-03-01 09:15:00', 'EXT-1', t.trip_type_id, "
            "'pick-1', 11, 12, ?, ? FROM tab_visit_status s, tab_trip_type t "
            "WHERE s.visit_status_key = 'accepted' AND t.trip_type_key = ?",
            {v.uuid, rider.id, provider, creator.id, tripType});
        return v;
    }
    // A ride of rider booked by creator, with its route (home to clinic), passenger and driver.
    Row seedRide(const Row& rider, const Row& creator, const RideSpec& spec = {}) {
        // Several rides can share a visit by passing its id, as the two legs of a round trip do.
        // With 0 a new visit is made by the same creator.
        const int64_t visit = spec.visitID ? spec.visitID : seedVisit(rider, creator, spec.visitTripType).id;
        Row r;
        r.uuid = uuid::New();
        // The pickup time equals that of seedVisit. The ride type is fixed, while the status and
        // trip type come from the spec. The later inserts need the id returned here.
        r.id = exec("INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, visit_id, "
                    "ride_internal_id, notes, created_user_id, create_date, update_date, pickup_time) SELECT ?, ?, "
                    "s.ride_status_id, y.ride_type_id, t.trip_type_id, ?, ?, '', ?, '2026-03-01 08:00:00', "
                    "'2026-03-01 08:00:00', '2026-03-01 09:15:00' FROM tab_ride_status s, tab_ride_type y, "
                    "tab_trip_type t WHERE s.`key` = ? AND y.`key` = 'lyft' AND t.trip_type_key = ?",
                    {r.uuid, rider.id, visit, spec.internalID, creator.id, spec.status, spec.tripType});
        // The coordinates and the distance are sums of powers of two (40.5, -74.25, 3.5), so they
        // come back from a binary floating-point value without rounding.
        exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
             "destination_name, destination_address, destination_lat, destination_lng, distance, duration, eta) "
             "VALUES (?, 'Home', '1 Main St', 40.5, -74.25, 'Clinic', '9 Elm St', 40.75, -74.5, 3.5, 600, 120)",
             {r.id});
        exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number, internal_user_id) "
             "VALUES (?, 'Mia', 'Member', '+15551112222', ?)",
             {r.id, datamysql::NullIfEmpty(spec.passengerID)});
        exec("INSERT INTO tab_ride_driver (ride_id, `name`, phone_number) VALUES (?, 'Dee Driver', '+13125557777')",
             {r.id});
        return r;
    }
    // count reads one integer from the first row, which serves for an id just as well as for a
    // number of rows.
    int64_t visitOf(const Row& ride) { return count("SELECT visit_id FROM tab_ride WHERE ride_id = ?", {ride.id}); }
    // Reads the table, not the route's answer, so it shows what was really stored.
    std::string statusOf(const Row& ride) {
        return text("SELECT s.`key` FROM tab_ride r JOIN tab_ride_status s ON s.ride_status_id = r.ride_status_id "
                    "WHERE r.ride_id = ?",
                    {ride.id});
    }
    // The phone of the user's login. It is independent of the number in tab_ride_passenger, which
    // seedRide sets to a fixed value.
    std::string phoneOf(const Row& user) {
        return text("SELECT phone_number FROM tab_login WHERE user_id = ?", {user.id});
    }

    support::FakeServer peer;
    support::SmtpSink sink;
    // Guards sent, which the SMS handler fills from the fake server's thread.
    std::mutex mu;
    std::vector<Sms> sent;
    // The configuration the services were last built with. It is the one to copy and change, since
    // cfg of the base fixture lacks the fakes' addresses.
    std::shared_ptr<const config::Config> settings;
    std::shared_ptr<notificationservice::Service> sms;
    std::shared_ptr<tncservice::Service> tnc;
    std::unique_ptr<Served> served;
    int64_t provider = 0;
    Row staff, tester, member, other, system;
};

}  // namespace ridelinkchain
