// The SMS webhook and the SMS websocket over the real chain: signed form posts against MariaDB,
// the ride-hailing service and the URL shortener as loopback fakes; the notifications the
// commands send are read back from their stored rows.
#include "server/router/twilioroute/twilioroute.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <pugixml.hpp>

#include "data/datamysql/conventions.h"
#include "domain/service/service.h"
#include "infra/diag/diag.h"
#include "infra/tasks/tasks.h"
#include "infra/uuid/uuid.h"
#include "server/httpclient.h"
#include "server/router/router.h"
#include "support/database.h"
#include "support/passwords.h"
#include "support/fakeserver.h"
#include "support/smtpsink.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "sms-auth-token";
// Part of the signed data. The test server really listens on a loopback port, so a signature only
// matches if the controller uses this configured address and not the one the request came in on.
constexpr const char* kWebhookURL = "https://portal.example/v1/twilio";
constexpr const char* kMemberPhone = "+13125550102";
constexpr const char* kDriverPhone = "+17735550177";
constexpr const char* kSystemNumber = "+18005551212";

// Base64(HMAC-SHA1(token, url + each name and value, sorted by name)), made with OpenSSL alone.
std::string signOf(const std::string& token, const std::string& url,
                   std::vector<std::pair<std::string, std::string>> params) {
    // Sorting pairs orders them by name and then by value. The vector is taken by value, so the
    // caller's order stays as it was.
    std::sort(params.begin(), params.end());
    std::string data = url;
    // Names and values are joined without separators: for Body=YES and From=+1312 the signed data
    // is the URL followed by "BodyYESFrom+1312".
    for (const auto& [k, v] : params) data += k + v;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), token.data(), static_cast<int>(token.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    // An HMAC-SHA1 is 20 bytes, which Base64 turns into 28 characters ending in one "="; with the
    // terminating NUL that fits well within 64. The returned n leaves the NUL out.
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, mac, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// Encodes a form value. A plus sign has to become %2B, since a bare one is read back as a blank:
// "+1312" is sent as "%2B1312", and "CANCEL RIDE" as "CANCEL+RIDE".
std::string formEscape(const std::string& s) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // Read as unsigned char because std::isalnum is undefined for negative values, and because the
    // shift below must give an index from 0 to 15 for bytes of 0x80 and above too.
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

TEST(TwilioSignature, MatchesThePublishedExampleOfTheScheme) {
    // The worked example of the SMS service's documentation of its request signatures.
    const std::string url = "https://mycompany.com/myapp.php?foo=1&bar=2";
    std::vector<std::pair<std::string, std::string>> params{{"CallSid", "CA1234567890ABCDE"},
                                                            {"Caller", "+12349013030"},
                                                            {"Digits", "1234"},
                                                            {"From", "+12349013030"},
                                                            {"To", "+18005551212"}};
    const std::string published = "0/KCTR6DLpKmkAf8muzZqo1nDgQ=";
    // Pins the test's own signer to the published value first, so the other tests can use it as a
    // yardstick independent of the controller's code.
    EXPECT_EQ(signOf("12345", url, params), published);
    web::binder::FormValues form;
    // In another order than sorted, as a form may come.
    for (auto it = params.rbegin(); it != params.rend(); ++it) form.push_back({it->first, {it->second}});
    EXPECT_EQ(twilioroute::Signature("12345", url, form), published);
    // After the reversal the first entry is "To"; changing its last digit from 2 to 3 has to
    // change the signature.
    form[0].second[0] = "+18005551213";
    EXPECT_NE(twilioroute::Signature("12345", url, form), published);
}

// The adjacent string pieces in the cases keep a hex escape from swallowing the letter after it:
// "\x9Fe" would be read as one escape, while "\x9F" "e" is a byte and a letter.
TEST(TwilioCommand, TrimsAndUpperCasesPerCodePoint) {
    struct Case {
        std::string body, want;
    } cases[] = {
        {"  cancel ride \n", "CANCEL RIDE"},
        {"\tyes", "YES"},
        {"Llegu\xC3\xA9", "LLEGU\xC3\x89"},           // é -> É
        {"\xE2\x80\x83no\xC2\xA0", "NO"},            // Unicode blanks at both ends
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},     // ß has no simple upper case
        {"ab\xFF" "c", "AB\xFF" "C"},                 // a byte that is no UTF-8 stays
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(twilioroute::CommandText(c.body), c.want) << c.body;
}

TEST(TwilioAnswer, TwiMLAndNationalNumbers) {
    // No message and an empty message are different answers: the first gives a bare Response, the
    // second a Message element with its recipient but without a Body.
    EXPECT_EQ(twilioroute::TwiML(std::nullopt), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response></Response>");
    EXPECT_EQ(twilioroute::TwiML(twilioroute::Message{"+1312", ""}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Message to=\"+1312\"></Message></Response>");
    pugi::xml_document doc;
    // Parsed again with an XML parser instead of compared as text, so the check is that quotes,
    // markup characters and the line break survive the round trip, however they are escaped.
    ASSERT_TRUE(doc.load_string(twilioroute::TwiML(twilioroute::Message{"a\"<&", "Tom & <Jerry>\nline"}).c_str()));
    EXPECT_STREQ(doc.child("Response").child("Message").attribute("to").value(), "a\"<&");
    EXPECT_STREQ(doc.child("Response").child("Message").child("Body").text().get(), "Tom & <Jerry>\nline");

    // The country code is dropped and the ten digits are grouped; ten digits without a code give
    // the same form, and text that is no number comes back unchanged.
    EXPECT_EQ(twilioroute::NationalNumber("+15551234567"), "(555) 123-4567");
    EXPECT_EQ(twilioroute::NationalNumber("3125550102"), "(312) 555-0102");
    EXPECT_EQ(twilioroute::NationalNumber("not a number"), "not a number");
}

TEST(TwilioBroadcast, PutWaitsForTheTake) {
    twilioroute::broadcastQueue q;
    std::atomic<bool> done{false};
    // Put runs on a thread of its own because it may wait until somebody takes the message; called
    // on the test thread it could block before Take is reached.
    std::thread putter([&] {
        viewmodel::SocketMessage m;
        m.To = "+1";
        EXPECT_TRUE(q.Put(m));
        done = true;
    });
    auto m = q.Take();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->To, "+1");
    // The join makes sure that Put has returned before done is read.
    putter.join();
    EXPECT_TRUE(done);
    // A closed queue answers both sides at once: Take gives nothing and Put reports false, so
    // neither a relay nor a sender hangs at shutdown.
    q.Close();
    EXPECT_FALSE(q.Take());
    viewmodel::SocketMessage late;
    EXPECT_FALSE(q.Put(late));
}

// ---- over the chain ----

struct Row {
    // The numeric key is what the SQL below binds as a foreign key; the uuid is what the
    // application layer takes and returns.
    int64_t id = 0;
    std::string uuid;
};

struct Posted {
    int status = 0;
    std::string body;
    std::string contentType;
    // Filled by post. If the answer is no XML the document has no Response, and pugixml's empty
    // handles make the accessors below return "" or false instead of failing.
    pugi::xml_document doc;
    // The answer's text ("" without a Body), and whether a Message is there.
    std::string Text() const { return doc.child("Response").child("Message").child("Body").text().get(); }
    bool HasMessage() const { return !doc.child("Response").child("Message").empty(); }
    std::string To() const { return doc.child("Response").child("Message").attribute("to").value(); }
};

// Runs the webhook over the real services and database. The outside world is three local fakes:
// one HTTP server for rides and short links, one for the SMS API, and an SMTP sink. Tests script
// the fakes, post signed messages, and then check the answer, the stored rows and what the fakes
// received.
class TwilioRouteTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or fatal failure in the base setup returns only from that function, so it is
        // checked again before the tables are used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization", "tab_provider",
                                 "tab_provider_key", "tab_address", "tab_visit", "tab_ride", "tab_ride_route",
                                 "tab_ride_passenger", "tab_ride_driver", "tab_ride_vehicle", "tab_ride_history",
                                 "tab_ride_route_history", "tab_ride_passenger_history", "tab_ride_driver_history",
                                 "tab_ride_vehicle_history", "tab_notification"}),
                  nullptr);
        auto c = std::make_shared<config::Config>();
        c->HTTP.Prefix = "/v1";
        c->App.Name = "portal";
        c->Twilio.Token = kToken;
        c->Twilio.WebhookURL = kWebhookURL;
        // One fake answers for the ride service in both of its settings and for the URL shortener,
        // so tests tell the calls apart by path.
        c->Lyft.APIURL = lyft.URL();
        c->LyftProd.Lyft.APIURL = lyft.URL();
        c->GoogleShortener.APIURL = lyft.URL();
        c->Notification.PortalURL = "https://portal.example/";
        c->Twilio.Account = "AC1";
        c->Twilio.Sender = "+18005550000";
        c->Twilio.APIURL = sms.URL();
        c->Email.Server = "127.0.0.1";
        c->Email.Port = smtp.Port();
        c->Email.Sender = "portal@example.org";
        cfg = c;
        domain = std::make_shared<service::Service>(Data(), nullptr, support::kTestPasswordCost);
        auto mapper = std::make_shared<entitymapping::Mapper>();
        app = std::make_shared<applicationservice::Service>(
            domain, mapper, notificationservice::NewService(domain, mapper, cfg, nullptr), cfg);
        // The account owns a number in every area code.
        sms.On("GET", "/2010-04-01/Accounts/AC1/IncomingPhoneNumbers.json",
               {.status = 200, .body = R"({"incoming_phone_numbers":[{"phone_number":"+13125550000"}]})"});
        // Accepts outgoing texts; the fake keeps the requests, which texts() reads back.
        sms.On("POST", "/2010-04-01/Accounts/AC1/Messages.json", {.status = 201, .body = "{}"});
        tnc = tncservice::NewService(domain, mapper, cfg, nullptr);
        // The callback runs on whichever thread reports the error, hence the lock around the
        // shared list.
        ctl = std::make_shared<twilioroute::controller>(cfg, app, tnc, nullptr, [this](const std::string& line) {
            std::lock_guard<std::mutex> lk(mu);
            errorLines.push_back(line);
            cv.notify_all();
        });
        router::Handlers handlers;
        twilioroute::bindHandlers(handlers, ctl);
        // The handlers must be bound before they are registered, and the engine must be complete
        // before the server below starts on it.
        router::Register(engine, *cfg, handlers);
        server = std::make_unique<testhttp::TestServer>(engine);

        qarna = seedOrg("Qarna HQ", "qarna");
        staff = seedUser("Stan Staff", "stan@example.org", "+13125550001", "AD", qarna.id);
        // The organisation had to exist before its staff user, so it was stored with 0 as creator;
        // now that the user has an id, the reference is filled in.
        exec("UPDATE tab_organization SET created_user = ?, updated_user = ?", {staff.id, staff.id});
        exec("UPDATE tab_user SET user_test = 1 WHERE user_id = ?", {staff.id});
        // Organisation 0 is stored as NULL by seedUser: the member belongs to none.
        member = seedUser("Mary Ann Member", "mary@example.org", kMemberPhone, "US", 0);
        // Its MUK-A is the destination id that book uses, which ties the booked rides to this
        // provider.
        provider = exec("INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_muk_id, "
                        "provider_name, created_user) VALUES (?, 'NPI-A', 'MUK-A', 'Clinic A', ?)",
                        {uuid::New(), staff.id});
        exec("INSERT INTO tab_provider_key (provider_id, internal_id, plan_code) VALUES (?, 'NPI-A', 'PLAN-1')",
             {provider});
        // Scripted once for the whole fixture, so the tests need to script only the dispatch calls
        // they are about.
        lyft.On("POST", "/oauth/token", {.status = 200, .body = R"({"access_token":"at","token_type":"Bearer"})"});
    }
    void TearDown() override {
        // Background work is drained while the services, the fakes and the database are still
        // there for it.
        tasks::Default().WaitIdle();
        // The server goes before the controller it calls. The explicit resets also matter because
        // the mutex and the line list that the error callback uses are declared last and would be
        // destroyed first.
        server.reset();
        ctl.reset();
    }

    // Returns the new row's id; callers that run an UPDATE or DELETE ignore it. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int64_t exec(const std::string& sql, const datamysql::Params& args) {
        auto r = Pool()->Exec(sql, args);
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err) << " in " << sql;
        return r.value.LastInsertId;
    }
    // Reads one column of one row as text. Callers wrap a column that may be NULL in IFNULL, so
    // that an unset value compares as "".
    std::string text(const std::string& sql, const datamysql::Params& args = {}) {
        std::string s;
        auto err = Pool()->QueryRow(sql, args).Scan({&s});
        EXPECT_EQ(err, nullptr) << errors::Text(err) << " in " << sql;
        return s;
    }
    // The type is given by key and resolved in the INSERT itself. The creator is 0 here because
    // the first organisation is stored before any user.
    Row seedOrg(const std::string& name, const std::string& type) {
        Row o;
        o.uuid = uuid::New();
        o.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                    "organization_description, active, created_user, updated_user) SELECT ?, organization_type_id, ?, "
                    "'', b'1', 0, 0 FROM tab_organization_type WHERE organization_type_key = ?",
                    {o.uuid, name, type});
        return o;
    }
    // A user that can be found by phone needs three rows: the user, a login with the e-mail and
    // number, and the link from that login to a profile. Each needs the id of the one before, so
    // the order is fixed.
    Row seedUser(const std::string& name, const std::string& email, const std::string& phone,
                 const std::string& profile, int64_t orgID) {
        Row u;
        u.uuid = uuid::New();
        // The subscriber id is taken from the fresh uuid, so users seeded side by side do not
        // share one.
        u.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, 1)",
                    {u.uuid, name, "M-" + u.uuid.substr(0, 8)});
        const int64_t login =
            exec("INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`) VALUES (?, ?, ?, ?, ?)",
                 {uuid::New(), u.id, email, phone, uuid::New()});
        // NullIfNotPositive turns an orgID of 0 into NULL, for a profile that is not tied to an
        // organisation.
        exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) "
             "SELECT profile_id, ?, ? FROM tab_profile WHERE `key` = ?",
             {login, datamysql::NullIfNotPositive(orgID), profile});
        return u;
    }

    viewmodel::User staffView() {
        viewmodel::User u;
        u.ID = staff.uuid;
        viewmodel::Profile p;
        p.Key = "AD";
        p.Organization.UUID = qarna.uuid;
        p.Organization.Type.Key = "qarna";
        u.Profiles.push_back(p);
        return u;
    }

    // A booked ride of the member (by the staff user) in status, with a ride-state SMS to the
    // member that links the member's number to it.
    viewmodel::Ride book(const std::string& tripType, const std::string& visitType, const std::string& status,
                         const std::string& internalID, const std::string& visitUUID = "") {
        viewmodel::RideRequest b;
        b.UserUUID = member.uuid;
        b.CreateUserUUID = staff.uuid;
        // The ride service's own id, stored with the ride; a cancellation is sent to this id. An
        // empty one stands for a ride not dispatched yet.
        b.RideID = internalID;
        b.Origin.ID = "home-1";
        b.Origin.Name = "Home";
        b.Origin.Address = "1 Main St";
        b.Origin.Latitude = 41.88;
        b.Origin.Longitude = -87.63;
        // Matches the provider seeded in SetUp.
        b.Destination.ID = "MUK-A";
        // The ampersand is deliberate: the name comes back inside XML answers and has to be
        // escaped there.
        b.Destination.Name = "Clinic A & Sons";
        b.Destination.Address = "9 Lake St";
        b.Destination.Latitude = 41.9;
        b.Destination.Longitude = -87.6;
        b.PickupTime = instant::Time::FromCivil(2026, 3, 1, 15, 15, 0);  // 09:15 AM in Chicago
        b.VisitTime = instant::Time::FromCivil(2026, 3, 1, 16, 0, 0);   // 10:00 AM in Chicago
        b.TripType.Key = tripType;
        b.Visit.TripType.Key = visitType;
        // Passing the visit of an earlier ride joins the two as outbound and return; an empty
        // value names no existing visit.
        b.Visit.UUID = visitUUID;
        b.Passenger.FirstName = "Mary";
        b.Passenger.PhoneNumber = kMemberPhone;
        // Saved through the real service, so the ride gets its related rows as a normal booking
        // would; the status is then set as a second step.
        auto saved = app->Rides->Save(b);
        EXPECT_EQ(saved.err, nullptr) << errors::Text(saved.err);
        EXPECT_EQ(app->Rides->UpdateStatus(saved.value.UUID, status), nullptr);
        // The message text 'state' is a marker: sent() leaves these rows out, so tests see just
        // what the commands stored. The newest such row for a number decides which ride its
        // commands are about.
        exec("INSERT INTO tab_notification (notification_uuid, ride_id, user_id, contact_type_id, contact, message, "
             "created_user_id, notificaton_type) SELECT ?, r.ride_id, ?, t.contact_type_id, ?, 'state', ?, '' "
             "FROM tab_ride r, tab_contact_type t WHERE r.ride_uuid = ? AND t.`key` = 'sms'",
             {uuid::New(), member.id, kMemberPhone, staff.id, saved.value.UUID});
        return saved.value;
    }

    // Read straight from the tables, so it shows what was stored and not what a service reports.
    std::string statusOf(const std::string& rideUUID) {
        return text("SELECT s.`key` FROM tab_ride r JOIN tab_ride_status s ON s.ride_status_id = r.ride_status_id "
                    "WHERE r.ride_uuid = ?",
                    {rideUUID});
    }
    // The SMS sent: recipient and text, in order.
    std::vector<std::pair<std::string, std::string>> texts() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : sms.Requests("POST", "/2010-04-01/Accounts/AC1/Messages.json")) {
            auto f = r.Form();
            // The fields are read with at(0), so a text sent without a recipient or a body throws
            // and fails the test instead of passing as "".
            out.emplace_back(f["To"].at(0), f["Body"].at(0));
        }
        return out;
    }
    // Recipients of the e-mails sent, in order.
    std::vector<std::string> mailed() {
        std::vector<std::string> out;
        // Takes the first recipient of each message, which is enough as long as mails are sent to
        // one address each.
        for (const auto& m : smtp.Messages()) out.push_back(m.rcpt.at(0));
        return out;
    }
    // channel, subject and text of the notifications stored after the seeded ones, in order.
    std::vector<std::vector<std::string>> sent() {
        std::vector<std::vector<std::string>> out;
        // Ordering by the row id gives the order of insertion, which the relay test compares. The
        // contact column supplies the subject here.
        auto rows = Pool()->Query(
            "SELECT t.`key`, IFNULL(n.contact, ''), IFNULL(n.message, '') FROM tab_notification n JOIN "
            "tab_contact_type t ON t.contact_type_id = n.contact_type_id WHERE n.message <> 'state' "
            "ORDER BY n.notification_id",
            {});
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        while (rows.value.Next()) {
            std::string a, b, c;
            EXPECT_EQ(rows.value.Scan({&a, &b, &c}), nullptr);
            out.push_back({a, b, c});
        }
        return out;
    }

    // The fields the SMS service posts for a message.
    static std::vector<std::pair<std::string, std::string>> form(const std::string& body,
                                                                 const std::string& from = kMemberPhone) {
        // post signs and sends this same list, so the signature covers each field, not just Body
        // and From.
        return {{"Body", body}, {"From", from}, {"To", kSystemNumber}, {"MessageSid", "SM1"}, {"AccountSid", "AC1"}};
    }

    // The signature argument has three meanings: "*" computes the right one, "" sends no header at
    // all, and any other text is sent as it stands.
    Posted post(const std::string& body, const std::string& from = kMemberPhone, const std::string& signature = "*",
                const std::string& query = "") {
        // Called before the local string of the same name is declared, which hides the function
        // from there on.
        const auto params = form(body, from);
        std::string form;
        // The values are escaped for transport, whereas signOf works on the plain ones, because
        // the receiver checks the signature over the decoded fields.
        for (const auto& [k, v] : params) form += (form.empty() ? "" : "&") + k + "=" + formEscape(v);
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "application/x-www-form-urlencoded"}};
        const std::string sig = signature == "*" ? signOf(kToken, kWebhookURL, params) : signature;
        if (!sig.empty()) headers.emplace_back("X-Twilio-Signature", sig);
        testhttp::Client client(server->Port());
        auto r = client.Do("POST", "/v1/twilio" + query, headers, form);
        Posted p;
        p.status = r.status;
        p.body = r.body;
        p.contentType = r.Header("Content-Type");
        // The parse result is ignored on purpose: a refusal need not be XML, and its status is
        // what the test looks at.
        p.doc.load_string(r.body.c_str());
        return p;
    }

    // The fakes are declared before the services that call them and are therefore destroyed after
    // them.
    support::FakeServer lyft;
    support::FakeServer sms;
    support::SmtpSink smtp;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<service::Service> domain;
    std::shared_ptr<applicationservice::Service> app;
    std::shared_ptr<tncservice::Service> tnc;
    std::shared_ptr<twilioroute::controller> ctl;
    web::Engine engine;
    std::unique_ptr<testhttp::TestServer> server;
    Row qarna, staff, member;
    int64_t provider = 0;

    // Guards errorLines, which the controller's callback fills.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> errorLines;
};

TEST_F(TwilioRouteTest, UnsignedOrWronglySignedPostsAreRefusedAndChangeNothing) {
    const auto ride = book("to_visit", "roundtrip", "accepted", "lyft-1");
    // The cancellation would succeed if it were sent, so an empty request list later shows that
    // the command never ran.
    lyft.On("POST", "/v1/dispatches/lyft-1/cancel", {.status = 204});
    struct Case {
        const char* name;
        std::string signature, query;
    } cases[] = {
        {"no signature", "", ""},
        {"wrong signature", signOf("another-token", kWebhookURL, {{"Body", "YES"}}), ""},
        {"garbage", "not base64 at all", ""},
        // The right signature, cut short or lengthened: only the whole of it counts.
        {"cut short", signOf(kToken, kWebhookURL, form("YES")).substr(0, 8), ""},
        {"without its padding", signOf(kToken, kWebhookURL, form("YES")).substr(0, 27), ""},
        {"one character short", signOf(kToken, kWebhookURL, form("YES")).substr(0, 26), ""},
        {"lengthened", signOf(kToken, kWebhookURL, form("YES")) + "A", ""},
        // Signed for another address than the configured one.
        {"other URL", signOf(kToken, "https://evil.example/v1/twilio", form("YES")), ""},
    };
    // The body is the same valid YES each time and only the signature differs. A correct one has
    // 28 characters, so 27 drops the "=" and 26 drops a significant character as well.
    for (const auto& c : cases) {
        diag::Capture out;
        auto r = post("YES", kMemberPhone, c.signature, c.query);
        EXPECT_EQ(r.status, 403) << c.name;
        // Checked inside the loop, so a ride that changed is reported with the case that changed
        // it.
        EXPECT_EQ(statusOf(ride.UUID), "accepted") << c.name;
    }
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches/lyft-1/cancel").empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(TwilioRouteTest, OnlyAURLEncodedFormIsTaken) {
    const auto ride = book("to_visit", "roundtrip", "accepted", "lyft-1");
    // Both calls are scripted to succeed, so a refused post that still ran its command would show
    // up as a cancelled ride.
    lyft.On("GET", "/v1/dispatches/lyft-1", {.status = 200, .body = R"({"ride_id":"lyft-1","status":"accepted"})"});
    lyft.On("POST", "/v1/dispatches/lyft-1/cancel", {.status = 204});
    // A body of no form fields is signed with the address alone: one value, known to anyone who
    // has seen a single such call.
    const std::string bare = signOf(kToken, kWebhookURL, {});
    // The same two fields as a form would carry, so the signature over them is correct and the
    // content type is the only thing left to refuse.
    const std::string multipart = "--b1\r\nContent-Disposition: form-data; name=\"Body\"\r\n\r\nYES\r\n"
                                  "--b1\r\nContent-Disposition: form-data; name=\"From\"\r\n\r\n" +
                                  std::string(kMemberPhone) + "\r\n--b1--\r\n";
    struct Case {
        const char* name;
        std::string contentType, body, signature;
    } refused[] = {
        {"JSON", "application/json", std::string(R"({"From":")") + kMemberPhone + R"(","Body":"YES"})", bare},
        {"XML", "application/xml", std::string("<x><From>") + kMemberPhone + "</From><Body>YES</Body></x>", bare},
        {"text XML", "text/xml", std::string("<x><From>") + kMemberPhone + "</From><Body>YES</Body></x>", bare},
        {"multipart, signed over its fields", "multipart/form-data; boundary=b1", multipart,
         signOf(kToken, kWebhookURL, {{"Body", "YES"}, {"From", kMemberPhone}})},
        {"no type", "", "Body=YES&From=" + formEscape(kMemberPhone),
         signOf(kToken, kWebhookURL, {{"Body", "YES"}, {"From", kMemberPhone}})},
        {"a longer type name", "application/x-www-form-urlencoded-x", "Body=YES&From=" + formEscape(kMemberPhone),
         signOf(kToken, kWebhookURL, {{"Body", "YES"}, {"From", kMemberPhone}})},
    };
    // These posts use the client directly, since post() always sends the form type.
    for (const auto& c : refused) {
        diag::Capture out;
        std::vector<std::pair<std::string, std::string>> headers{{"X-Twilio-Signature", c.signature}};
        // The "no type" case sends no header at all, not an empty one.
        if (!c.contentType.empty()) headers.emplace_back("Content-Type", c.contentType);
        auto r = testhttp::Client(server->Port()).Do("POST", "/v1/twilio", headers, c.body);
        // 415 and not 403: the signatures fit their bodies, so it is the type that has to stop
        // them.
        EXPECT_EQ(r.status, 415) << c.name << ": " << r.body;
        EXPECT_EQ(statusOf(ride.UUID), "accepted") << c.name;
    }
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches/lyft-1/cancel").empty());
    EXPECT_TRUE(sent().empty());

    // A form's type may carry parameters.
    diag::Capture out;
    std::string body;
    // Built and signed like post() does it; the one difference is the charset parameter on the
    // type. It shows that the refusals above do not come from comparing the header too strictly.
    for (const auto& [k, v] : form("CANCEL RIDE")) body += (body.empty() ? "" : "&") + k + "=" + formEscape(v);
    auto r = testhttp::Client(server->Port())
                 .Do("POST", "/v1/twilio",
                     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                      {"X-Twilio-Signature", signOf(kToken, kWebhookURL, form("CANCEL RIDE"))}},
                     body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("Are you sure you want to cancel"), std::string::npos) << r.body;
}

TEST_F(TwilioRouteTest, AnUnconfiguredTokenOrURLRefusesEverything) {
    book("to_visit", "roundtrip", "accepted", "lyft-1");
    // A copy, so the fixture's own controller keeps its settings. The token stays set; only the
    // address is blanked.
    auto c = std::make_shared<config::Config>(*cfg);
    c->Twilio.WebhookURL = "";
    auto bare = std::make_shared<twilioroute::controller>(c, app, tnc, nullptr);
    web::Engine e;
    router::Handlers handlers;
    twilioroute::bindHandlers(handlers, bare);
    router::Register(e, *c, handlers);
    // Declared after the engine it serves, so it is torn down first.
    testhttp::TestServer s(e);
    testhttp::Client client(s.Port());
    // Signed over the empty URL.
    std::string sig = signOf(kToken, "", {{"Body", "NO"}});
    diag::Capture out;
    auto r = client.Do("POST", "/v1/twilio", {{"Content-Type", "application/x-www-form-urlencoded"},
                                               {"X-Twilio-Signature", sig}}, "Body=NO");
    // The signature was computed with the right token over that same blank address, so the refusal
    // has to come from the missing setting and not from a mismatch.
    EXPECT_EQ(r.status, 403);
}

TEST_F(TwilioRouteTest, AnEmptyBodyIsABindingError) {
    testhttp::Client client(server->Port());
    diag::Capture out;
    auto r = client.Do("POST", "/v1/twilio", {{"Content-Type", "application/x-www-form-urlencoded"}}, "");
    // The post has no signature either, yet the answer is 400 and not 403: binding the body comes
    // before the signature check.
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Request body can't be empty"), std::string::npos) << r.body;
    // ASSERT, because the next check reads the first line and must not run on an empty list.
    ASSERT_FALSE(out.Lines().empty());
    EXPECT_EQ(out.Lines()[0].rfind("Error binding response: ", 0), 0u);
}

TEST_F(TwilioRouteTest, CancelRideAsksWithChicagoTimesAndYesCancels) {
    const auto ride = book("to_visit", "roundtrip", "accepted", "lyft-1");
    lyft.On("GET", "/v1/dispatches/lyft-1", {.status = 200, .body = R"({"ride_id":"lyft-1","status":"accepted"})"});
    lyft.On("POST", "/v1/dispatches/lyft-1/cancel", {.status = 204});
    diag::Capture out;

    // Blanks and lower case are part of the test: the command has to be normalised before it is
    // matched.
    auto q = post("  cancel ride ");
    EXPECT_EQ(q.status, 200);
    EXPECT_EQ(q.contentType, "application/xml; charset=UTF-8");
    EXPECT_EQ(q.To(), kMemberPhone);
    EXPECT_EQ(q.Text(),
              "Are you sure you want to cancel a ride to 03/01/2026 10:00 AM visit to Clinic A & Sons scheduled for "
              "09:15 AM?\nReply YES to confirm this cancellation");
    // The question changes nothing; neither the ride nor the ride service is touched until YES
    // arrives.
    EXPECT_EQ(statusOf(ride.UUID), "accepted");
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches/lyft-1/cancel").empty());

    auto y = post("yes");
    EXPECT_EQ(y.Text(), "A ride to a 03/01/2026 10:00 AM visit to Clinic A & Sons scheduled for 09:15 AM has been "
                        "cancelled.");
    EXPECT_EQ(lyft.Requests("POST", "/v1/dispatches/lyft-1/cancel").size(), 1u);
    // The stored status key is spelt with one l, while the text to the member has two.
    EXPECT_EQ(statusOf(ride.UUID), "canceled");
    // Both replies travelled in the HTTP answers, so no notification was stored. This has to be
    // checked before the next post, which does store one for the dispatcher.
    EXPECT_TRUE(sent().empty());

    // "CANCEL" alone is no command: it goes to the dispatcher.
    auto d = post("CANCEL");
    EXPECT_FALSE(d.HasMessage());
    EXPECT_EQ(d.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response></Response>");
}

TEST_F(TwilioRouteTest, AFailedCancellationKeepsTheRideAndSaysSo) {
    const auto ride = book("to_visit", "roundtrip", "accepted", "lyft-1");
    // The details cannot be read, and the service refuses the cancellation.
    lyft.On("GET", "/v1/dispatches/lyft-1", {.status = 500, .body = "oops"});
    lyft.On("POST", "/v1/dispatches/lyft-1/cancel",
            {.status = 400, .body = R"({"error":"bad","error_description":"ride cannot be cancelled"})"});
    diag::Capture out;
    // Sent without a CANCEL RIDE before it: YES acts on the sender's last ride and does not depend
    // on an earlier question.
    auto y = post("YES");
    // The failure is told to the member in the text; the webhook call itself still succeeds.
    EXPECT_EQ(y.status, 200);
    EXPECT_EQ(y.Text(), "We could not cancel your ride. Please try again.");
    EXPECT_EQ(statusOf(ride.UUID), "accepted");
    // The cancellation went to the stored dispatch id, although the details could not be read.
    EXPECT_EQ(lyft.Requests("POST", "/v1/dispatches/lyft-1/cancel").size(), 1u);
    // An empty id would give this path with two slashes, so the check catches a cancellation built
    // from the unreadable details.
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches//cancel").empty());
}

TEST_F(TwilioRouteTest, AnUnknownNumberIsAnsweredNotFoundAndAMessageGoesNowhere) {
    diag::Capture out;
    // The number belongs to no user and no ride. Each command gets the same answer, even those
    // that have nothing to do with cancelling.
    for (const char* cmd : {"CANCEL RIDE", "YES", "NO", "I AM READY", "DRIVER hello", "MEMBER hello"}) {
        auto r = post(cmd, "+13125559999");
        EXPECT_EQ(r.status, 200) << cmd;
        EXPECT_EQ(r.Text(), "We received a request to cancel a ride from you at (312) 555-9999, but cannot find a "
                            "ride for this mobile number.")
            << cmd;
    }
    auto m = post("where is my car?", "+13125559999");
    // Free text differs from the commands: without a ride there is no dispatcher to pass it to,
    // and the sender gets no text back.
    EXPECT_FALSE(m.HasMessage());
    EXPECT_TRUE(sent().empty());
}

TEST_F(TwilioRouteTest, NoWithARideAnswersAMessageWithoutBody) {
    book("to_visit", "roundtrip", "accepted", "lyft-1");
    diag::Capture out;
    auto r = post("no");
    // A Message element is present but has no Body, unlike the bare Response that free text gets.
    EXPECT_TRUE(r.HasMessage());
    EXPECT_TRUE(r.doc.child("Response").child("Message").child("Body").empty());
}

TEST_F(TwilioRouteTest, MessagesAreRelayedWithCopiesToTheCreator) {
    const auto ride = book("to_visit", "roundtrip", "accepted", "lyft-1");
    // The driver's number is known to the webhook only through this row; it is what links the
    // second post below to the ride.
    exec("INSERT INTO tab_ride_driver (ride_id, `name`, phone_number) SELECT ride_id, 'Dee', ? FROM tab_ride "
         "WHERE ride_uuid = ?",
         {kDriverPhone, ride.UUID});
    diag::Capture out;

    // The command is matched as a prefix, so "DRIVERS" counts as DRIVER and the rest, "S ARE
    // LATE", becomes the message.
    auto toDriver = post("Drivers are late");
    EXPECT_EQ(toDriver.Text(), "Your message was sent to the driver via SMS.");
    auto toMember = post("member I am outside", kDriverPhone);
    EXPECT_EQ(toMember.Text(), "Your message was sent to the member via SMS.");
    // No command, so it goes to the dispatcher, and with its own upper and lower case: only the
    // commands are taken from the upper-cased text.
    auto toDispatcher = post("Can I bring my son?");
    EXPECT_FALSE(toDispatcher.HasMessage());

    const std::string toDriverText = "S ARE LATE\nReply MEMBER and your message to send a message to the member.";
    const std::string toMemberText = "I AM OUTSIDE\nReply DRIVER and your message to send a message to the driver.";
    // For each relayed command the order is: the text to the other party, an SMS copy of the whole
    // command to the ride's creator, then an e-mail copy of the relayed text. A dispatcher message
    // makes one SMS and one app entry, and no e-mail.
    const std::vector<std::vector<std::string>> stored{
        {"sms", "Message to the driver", toDriverText},
        {"sms", "Message to the driver", "DRIVERS ARE LATE"},
        {"email", "Message to the driver", toDriverText},
        {"sms", "Message to the member from the driver", toMemberText},
        {"sms", "Message to the member from the driver", "MEMBER I AM OUTSIDE"},
        {"email", "Message to the member from the driver", toMemberText},
        {"sms", "Message to Dispatcher", "Can I bring my son?"},
        {"app", "Message to Dispatcher", "Can I bring my son?"},
    };
    EXPECT_EQ(sent(), stored);
    // Five of the eight stored rows are SMS. The app entry is stored without being sent through
    // either fake, and the two e-mails are checked below.
    const std::vector<std::pair<std::string, std::string>> smsWant{
        {kDriverPhone, toDriverText},       {"+13125550001", "DRIVERS ARE LATE"},
        {kMemberPhone, toMemberText},       {"+13125550001", "MEMBER I AM OUTSIDE"},
        {"+13125550001", "Can I bring my son?"},
    };
    EXPECT_EQ(texts(), smsWant);
    EXPECT_EQ(mailed(), (std::vector<std::string>{"stan@example.org", "stan@example.org"}));
}

TEST_F(TwilioRouteTest, IAmReadyRequestsTheWillCallReturnRideOnce) {
    const auto out1 = book("to_visit", "roundtrip_call", "droppedOff", "lyft-1");
    const auto back = book("from_visit_call", "roundtrip_call", "willCall", "", out1.Visit.UUID);
    // The member's last ride is the outbound one.
    exec("DELETE FROM tab_notification WHERE ride_id = (SELECT ride_id FROM tab_ride WHERE ride_uuid = ?)",
         {back.UUID});
    lyft.On("POST", "/v1/dispatches", {.status = 201, .body = R"({"ride_id":"lyft-2","status":"pending"})"});
    lyft.On("GET", "/v1/dispatches/lyft-2",
            {.status = 200,
             .body = R"({"ride_id":"lyft-2","status":"pending","requested_at":"2026-03-01T18:30:00Z"})"});
    diag::Capture out;

    auto r = post("I am ready");
    EXPECT_EQ(r.status, 200);
    // 18:30 UTC is 12:30 PM in Chicago, six hours behind on that date. Only the start is compared,
    // as the pickup time that follows is not fixed by the test.
    EXPECT_EQ(r.Text().rfind("Ride requested at 12:30 PM, for pickup at ", 0), 0u) << r.Text();
    auto dispatched = lyft.Requests("POST", "/v1/dispatches");
    // ASSERT, because the request is indexed next.
    ASSERT_EQ(dispatched.size(), 1u);
    auto body = nlohmann::json::parse(dispatched[0].body);
    // From the visit back to the pickup place, for the member's first name.
    EXPECT_EQ(body["origin"]["address"], "9 Lake St");
    EXPECT_EQ(body["destination"]["address"], "1 Main St");
    EXPECT_EQ(body["passenger"]["first_name"], "Mary");
    // The new dispatch id must be stored with the return ride, or later commands could not reach
    // it at the ride service.
    EXPECT_EQ(text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {back.UUID}), "lyft-2");
    EXPECT_EQ(statusOf(back.UUID), "pending");
    // Lets the work started by the first command finish, so the second one meets a settled state.
    tasks::Default().WaitIdle();

    // The return ride is requested now: a second ready requests nothing.
    auto again = post("I AM READY");
    EXPECT_EQ(again.Text(), "We already request your return ride, you should receive updates soon.");
    EXPECT_EQ(lyft.Requests("POST", "/v1/dispatches").size(), 1u);
}

TEST_F(TwilioRouteTest, AFailedReadyDispatchKeepsTheWillCallRide) {
    // Here the return ride itself is the sender's last ride, as its state message is the only one.
    const auto back = book("from_visit_call", "roundtrip_call", "willCall", "");
    lyft.On("POST", "/v1/dispatches", {.status = 400, .body = R"({"error":"bad","error_description":"no cars"})"});
    diag::Capture out;
    auto r = post("I AM READY");
    EXPECT_EQ(r.Text(), "Your return ride could not be requested. Please try again.");
    // The ride goes on waiting with no dispatch id, so the member can send the command again.
    EXPECT_EQ(statusOf(back.UUID), "willCall");
    EXPECT_EQ(text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {back.UUID}), "");
    // Background work could still store a notification; the check that nothing was sent means
    // something only after it is done.
    tasks::Default().WaitIdle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(TwilioRouteTest, IAmReadyWithoutAReturnRide) {
    // An outbound ride alone: the command finds a ride for the number but no return ride for its
    // visit.
    book("to_visit", "roundtrip_call", "droppedOff", "lyft-1");
    diag::Capture out;
    auto r = post("I AM READY");
    EXPECT_EQ(r.Text(), "We received a request to send the return ride from you at (312) 555-0102, but you do not "
                        "have the a return ride prepared.");
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches").empty());
}

// Eight "I AM READY" at once: one requests the return ride, the seven others read that it is
// requested already.
TEST_F(TwilioRouteTest, EightReadiesAtOnceRequestTheReturnRideOnce) {
    const auto out1 = book("to_visit", "roundtrip_call", "droppedOff", "lyft-1");
    const auto back = book("from_visit_call", "roundtrip_call", "willCall", "", out1.Visit.UUID);
    lyft.On("POST", "/v1/dispatches", {.status = 201, .body = R"({"ride_id":"lyft-2","status":"pending"})"});
    lyft.On("GET", "/v1/dispatches/lyft-2",
            {.status = 200,
             .body = R"({"ride_id":"lyft-2","status":"pending","requested_at":"2026-03-01T18:30:00Z"})"});
    diag::Capture out;
    std::vector<std::string> answers(8);
    // Holds each thread until the eighth has arrived, so the posts start together and really
    // compete for the ride.
    std::latch go(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        // The index is captured by value because the loop goes on changing i. Each thread writes
        // only its own element of a vector that no longer grows, so no lock is needed.
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            answers[i] = post("I AM READY").Text();
        });
    }
    for (auto& t : threads) t.join();
    int requested = 0, already = 0;
    // Which thread wins is left open, so the answers are counted and not compared by position.
    for (const auto& a : answers) {
        if (a.rfind("Ride requested at 12:30 PM, for pickup at ", 0) == 0) {
            ++requested;
        } else {
            EXPECT_EQ(a, "We already request your return ride, you should receive updates soon.");
            ++already;
        }
    }
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(already, 7);
    // The decisive check: the answers could be right while a second car had been ordered.
    EXPECT_EQ(lyft.Requests("POST", "/v1/dispatches").size(), 1u);
    EXPECT_EQ(text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {back.UUID}), "lyft-2");
    tasks::Default().WaitIdle();
}

// A return ride that waits no longer is left as it is: one on its way answers "already
// requested", one that is over or cancelled gets no text; nothing is dispatched.
TEST_F(TwilioRouteTest, IAmReadyLeavesAReturnRideThatNoLongerWaits) {
    struct Case {
        std::string status, answer;
    } cases[] = {
        {"scheduled", "We already request your return ride, you should receive updates soon."},
        {"pending", "We already request your return ride, you should receive updates soon."},
        {"accepted", "We already request your return ride, you should receive updates soon."},
        {"arrived", ""},
        {"pickedUp", ""},
        {"droppedOff", ""},
        {"canceled", ""},
    };
    diag::Capture out;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.status);
        // The newest ride-state SMS names this ride: it is the sender's last ride.
        const auto back = book("from_visit_call", "roundtrip_call", tc.status, "lyft-" + tc.status);
        auto r = post("I AM READY");
        EXPECT_EQ(r.status, 200);
        // Holds for the cases without a text as well: they get a Message element with no Body.
        EXPECT_TRUE(r.HasMessage());
        EXPECT_EQ(r.Text(), tc.answer);
        EXPECT_EQ(statusOf(back.UUID), tc.status);
        EXPECT_EQ(text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {back.UUID}),
                  "lyft-" + tc.status);
    }
    EXPECT_TRUE(lyft.Requests("POST", "/v1/dispatches").empty());
    tasks::Default().WaitIdle();
    EXPECT_TRUE(sent().empty());
}

// ---- the SMS websocket ----

namespace websocket = boost::beast::websocket;
using WS = websocket::stream<boost::asio::ip::tcp::socket>;

// Connects and upgrades with blocking calls. These overloads throw on failure, so a socket that is
// returned is open.
std::unique_ptr<WS> dial(boost::asio::io_context& ioc, uint16_t port) {
    auto ws = std::make_unique<WS>(ioc);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    websocket::response_type res;
    ws->handshake(res, "127.0.0.1", "/v1/twilio/ws");
    EXPECT_EQ(res["Sec-WebSocket-Extensions"], "");  // no compression offered back
    return ws;
}

// Blocks until one whole message has arrived and throws if the socket ends first.
std::string readText(WS& ws) {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    return boost::beast::buffers_to_string(buf.data());
}

// The websocket needs no database: the controller is built with null services, and the tests work
// on its client list and broadcast queue directly.
class TwilioSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = std::make_shared<config::Config>();
        c->HTTP.Prefix = "/v1";
        cfg = c;
        ctl = std::make_shared<twilioroute::controller>(cfg, nullptr, nullptr, nullptr, [this](const std::string& l) {
            std::lock_guard<std::mutex> lk(mu);
            lines.push_back(l);
            cv.notify_all();
        });
        router::Handlers handlers;
        twilioroute::bindHandlers(handlers, ctl);
        router::Register(engine, *cfg, handlers);
        server = std::make_unique<testhttp::TestServer>(engine);
    }
    void TearDown() override {
        // The server is stopped before the controller that its handlers use is let go.
        server.reset();
        ctl.reset();
    }
    // Polls every 5 ms for up to about five seconds, since the client list changes on the server's
    // threads and gives the test no signal. It returns false instead of hanging.
    template <class Pred>
    bool waitFor(Pred pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Puts the message in the same queue the controller relays from. The ASSERT leaves only this
    // helper, so the test goes on and fails at its next read.
    void relay(const std::string& to, const std::string& message) {
        viewmodel::SocketMessage m;
        m.From = "+1999";
        m.To = to;
        m.Message = message;
        ASSERT_TRUE(ctl->broadcast.Put(m));
    }

    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<twilioroute::controller> ctl;
    web::Engine engine;
    std::unique_ptr<testhttp::TestServer> server;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
};

TEST_F(TwilioSocketTest, ClientsRegisterTheirNumberAndTheRelayWritesToEachOfThem) {
    // It is never run: the clients use blocking calls only.
    boost::asio::io_context ioc;
    auto a = dial(ioc, server->Port());
    auto b = dial(ioc, server->Port());
    // Connected and silent: registered with no number.
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Of("").size() == 2; }));

    // Only the "from" field registers the client. The unknown field is ignored, and the upper-case
    // "FROM" of the other client is accepted too.
    a->write(boost::asio::buffer(std::string(R"({"from":"+1312","to":"x","message":"hi","extra":1})")));
    b->write(boost::asio::buffer(std::string(R"({"FROM":"+1773"})")));
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Of("+1312").size() == 1 && ctl->clients.Of("+1773").size() == 1; }));
    // A second registration replaces the first.
    b->write(boost::asio::buffer(std::string(R"({"from":"+1312"})")));
    // Both conditions are needed: the client appears under the new number and is gone from the old
    // one, so it never holds two.
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Of("+1312").size() == 2 && ctl->clients.Of("+1773").empty(); }));

    relay("+1312", "to both");
    // The relayed JSON has a fixed field order and ends with a line break, which is part of the
    // frame.
    const std::string want = "{\"from\":\"+1999\",\"to\":\"+1312\",\"message\":\"to both\"}\n";
    EXPECT_EQ(readText(*a), want);
    EXPECT_EQ(readText(*b), want);
    relay("+1773", "to nobody");  // the old number matches no more

    // Closing removes the client at once, with one error line.
    a->close(websocket::close_code::normal);
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Of("+1312").size() == 1; }));
    {
        std::unique_lock<std::mutex> lk(mu);
        // The line may arrive after the client has left the list, so it is awaited separately; the
        // predicate is tested under the lock that the callback takes.
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return lines.size() == 1; }));
        EXPECT_EQ(lines[0].rfind("error: ", 0), 0u) << lines[0];
    }
    relay("+1312", "to b");
    // Frames arrive in order, so reading "to b" next also shows that "to nobody" was not delivered
    // to this client.
    EXPECT_EQ(readText(*b), "{\"from\":\"+1999\",\"to\":\"+1312\",\"message\":\"to b\"}\n");
}

TEST_F(TwilioSocketTest, AFrameThatIsNoMessageEndsTheSocket) {
    boost::asio::io_context ioc;
    auto a = dial(ioc, server->Port());
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Size() == 1; }));
    // Valid JSON, but a number where a string is expected: enough to end the connection.
    a->write(boost::asio::buffer(std::string(R"({"from":5})")));
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    // The overload with an error code is used because the closed socket is the expected result and
    // must not throw.
    a->read(buf, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    ASSERT_TRUE(waitFor([&] { return ctl->clients.Size() == 0; }));
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return !lines.empty(); }));
    // One error line for one ended socket, not one from the reading and another from the writing
    // side.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error: ", 0), 0u);
}

TEST_F(TwilioSocketTest, ARefusedUpgradeIsAnsweredInPlainText) {
    testhttp::Client plain(server->Port());
    auto r = plain.Do("GET", "/v1/twilio/ws");
    EXPECT_EQ(r.status, 400);
    // A brace would mean that the usual JSON error body was sent instead of plain text.
    EXPECT_EQ(r.body.find('{'), std::string::npos) << r.body;
    auto version8 = plain.Do("GET", "/v1/twilio/ws",
                             {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "8"}});
    EXPECT_EQ(version8.status, 400);
    // The answer to an unsupported version names the one the server speaks, so a client can try
    // again with it.
    EXPECT_EQ(version8.Header("Sec-WebSocket-Version"), "13");
}

TEST(TwilioErrorLog, LinesStartWithTheLocalDateAndTime) {
    // The standard error log's prefix: "YYYY/MM/DD HH:MM:SS ".
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Keeps the real stderr so that it can be put back; until then descriptor 2 is the pipe's
    // write end.
    int saved = dup(2);
    dup2(fds[1], 2);
    twilioroute::StandardErrorLog("error: test line");
    // Restored before the first check, so a failure message reaches the real stderr and not the
    // pipe.
    dup2(saved, 2);
    close(saved);
    // With descriptor 2 restored this is the last write end. Once it is closed, a log function
    // that wrote nothing makes the read below return 0 instead of blocking.
    close(fds[1]);
    char buf[256] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    std::string line(buf, static_cast<size_t>(n));
    // 20 characters of date and time with their blanks, 16 of text and the line break. ASSERT,
    // because the checks below index into the line.
    ASSERT_EQ(line.size(), 20u + 16u + 1u) << line;
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[7], '/');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line.substr(20), "error: test line\n");
}

}  // namespace
