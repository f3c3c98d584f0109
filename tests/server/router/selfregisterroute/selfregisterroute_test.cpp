// The self-registration route over the real chain, with the SMS fake and an SMTP sink.
#include "server/router/selfregisterroute/selfregisterroute.h"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "infra/uuid/uuid.h"
#include "server/router/intakechain.h"
#include "server/router/ridesroute/ridesroute.h"
#include "server/router/visitsroute/visitsroute.h"
#include "support/passwords.h"

namespace {

using intakechain::json;

// The trailing slash belongs to the route; the router answers 404 without it.
constexpr const char* kPath = "/v1/selfregister/";
constexpr const char* kEmailText =
    "You have registered as a Visit Reporter for KWV ZELK.\nLogin: https://portal.test\nReset PW: "
    "https://portal.test/forgot";
// The e-mail text on a single line, with two spaces before "Reset PW"; the comparison is exact, so
// the spacing counts.
constexpr const char* kSmsText =
    "You have registered as a Visit Reporter for KWV ZELK. Login: https://portal.test  Reset PW: "
    "https://portal.test/forgot";

// The country code is dropped where it is written with its plus sign: "+1+13125550100" loses both
// and leaves "3125550100". The bare leading 1 of "12345678901234" stays, and that number is cut to
// its first 12 digits. Text without digits gives an empty string.
TEST(CleanPhoneNumber, KeepsTheDigitsWithoutTheCountryCode) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" +1 (312) 555-0100 ", "3125550100"},
        {"312.555.0100", "3125550100"},
        {"+1+13125550100", "3125550100"},
        {"12345678901234", "123456789012"},
        {"", ""},
        {"call me", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(selfregisterroute::cleanPhoneNumber(c.in), c.out) << c.in;
}

// Adds a valid registration body and short helpers to the intake chain's fixture. Tests start from
// Body, spoil or replace single fields, post the result, and then look at the answer, the
// database, the mail sink and the sent texts.
class SelfRegisterTest : public intakechain::IntakeChainTest {
protected:
    // A body that passes validation. The password travels in Base64, and the provider number
    // decides whether the registration joins a known office or creates a new one.
    static json Body(const std::string& npi = "1987654321", const std::string& orgName = "Lakeview Clinic") {
        return {{"first", "Nina"},
                {"last", "Nurse"},
                {"email", "nina@clinic.test"},
                {"phonenumber", "+1 (773) 555-0142"},
                {"pass", crypto::EncodeBase64("Secret#2024x")},
                {"provider", {{"internal_id", npi}, {"org_name", orgName}}}};
    }
    // The empty third argument means no token. The capture lasts for the whole request and
    // captures do not nest, so a test that sends requests in parallel must call Do under one
    // capture of its own.
    intakechain::Answer Post(const json& body) {
        diag::Capture quiet;
        return Do("POST", kPath, "", body.dump());
    }
    // Looks for the text anywhere in a line, so callers need not know what the logger puts around
    // it.
    bool logged(const std::string& part) {
        for (const auto& l : logs().Lines()) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SelfRegisterTest, ANewOfficeGetsItsOrganisationAndTheReporterItsMessages) {
    auto answer = Post(Body());
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["name"], "Nina Nurse");
    // The number is stored and returned cleaned: "+1 (773) 555-0142" becomes "7735550142".
    EXPECT_EQ(answer.body["phonenumber"], "7735550142");
    ASSERT_EQ(answer.body["profiles"].size(), 1u) << answer.raw;
    EXPECT_EQ(answer.body["profiles"][0]["key"], "VIRPT");
    EXPECT_EQ(answer.body["profiles"][0]["organization"]["name"], "Lakeview Clinic");

    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 1);
    // Nobody is signed in during a registration, so the new organisation is recorded as created by
    // the configured system user.
    EXPECT_EQ(text("SELECT u.user_uuid FROM tab_organization o JOIN tab_user u ON u.user_id = o.created_user "
                   "WHERE o.organization_name = 'Lakeview Clinic'"),
              system.uuid);
    // An organisation points to its provider through organization_reference_id, and the provider
    // carries the number sent as internal_id.
    EXPECT_EQ(text("SELECT p.provider_internal_id FROM tab_provider p JOIN tab_organization o ON "
                   "o.organization_reference_id = p.provider_id WHERE o.organization_name = 'Lakeview Clinic'"),
              "1987654321");
    // What is stored must be an Argon2id hash of the decoded password, not of the Base64 text that
    // was posted. The query also shows that the login has the cleaned phone number.
    EXPECT_TRUE(support::IsArgon2idOf(
        text("SELECT `password` FROM tab_login WHERE email = 'nina@clinic.test' AND phone_number = '7735550142'"),
        "Secret#2024x"));

    auto mails = sink.Messages();
    // One message for the reporter and then one copy for the fixed copy address; the checks below
    // rely on that order.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"nina@clinic.test"});
    EXPECT_EQ(support::SmtpSink::Header(mails[0].data, "Subject"), "Registration sucessful");
    EXPECT_EQ(support::SmtpSink::DecodedBody(mails[0].data), kEmailText);
    EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{intakechain::kCopyEmail});
    auto texts = Sent();
    // The texts follow the same pattern as the mails: the reporter first, the copy second.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].to, "7735550142");
    EXPECT_EQ(texts[0].body, kSmsText);
    EXPECT_EQ(texts[1].to, intakechain::kCopyPhone);
}

TEST_F(SelfRegisterTest, AKnownOfficeIsJoined) {
    auto known = seedProvider("1234567893", "Known Clinic");
    // The number is that of the seeded office while the name differs, which shows that offices are
    // recognised by number and that the name sent is then ignored.
    auto answer = Post(Body("1234567893", "Another Name"));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["profiles"][0]["organization"]["id"], known.uuid);
    EXPECT_EQ(orgsNamed("Another Name"), 0);
    // The answer could name the right office while the stored grant points elsewhere, so the grant
    // row itself is checked against the office's numeric id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login pl JOIN tab_login l ON l.login_id = pl.login_id "
                    "JOIN tab_profile p ON p.profile_id = pl.profile_id WHERE l.email = 'nina@clinic.test' "
                    "AND p.`key` = 'VIRPT' AND pl.organization_id = ?",
                    {known.id}),
              1);
}

TEST_F(SelfRegisterTest, RefusalsComeBeforeAnythingIsStored) {
    json badPass = Body();
    badPass["pass"] = "not base64!";
    badPass["email"] = "";  // invalid too, but the password is judged first
    // Both the short provider number and the empty office name are meant to fail validation, while
    // the password is still good.
    json invalid = Body("12345", "");
    struct Case {
        const char* name;
        json body;
        std::string message;
        bool withData;
    } cases[] = {
        {"password not in Base64", badPass, "Invalid password", false},
        {"validation", invalid, "Self registration failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = Post(c.body);
        EXPECT_EQ(answer.status, 422) << answer.raw;
        EXPECT_EQ(answer.body["message"], c.message);
        // A validation failure lists the fields in "data"; a password that cannot be decoded gives
        // the message alone.
        EXPECT_EQ(answer.body.contains("data"), c.withData) << answer.raw;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE email = 'nina@clinic.test'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization"), 1);  // the head office alone
    EXPECT_TRUE(sink.Messages().empty());
}

// The body carries a member's id and uuid along with other fields that a caller without a login
// has no right to set. The registration must succeed as if they had not been sent, and nothing of
// the member may come back in the answer.
TEST_F(SelfRegisterTest, AnExistingMembersIdentityIsNeitherTakenOverNorShown) {
    auto member = seedUser("Mary Member", "mary@example.org", {{"US", intakechain::Row{}}}, "ABC555111");
    // Gives the member a birth date, so that an answer filled from the member's row would show it
    // in the check below.
    exec("UPDATE tab_user SET birth_date = '1970-01-02' WHERE user_id = ?", {member.id});
    json body = Body();
    body["member"] = "ABC555111";
    body["useruuid"] = member.uuid;
    body["type"] = "D";
    body["test"] = true;
    body["addresses"] = json::array({{{"address", "1 Secret St"}, {"address_type", "home"}}});
    auto answer = Post(body);
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_NE(answer.body["useruuid"], member.uuid);
    // The default makes a missing field and an empty one equally acceptable; what must not appear
    // is the member's id.
    EXPECT_EQ(answer.body.value("member", ""), "") << answer.raw;
    EXPECT_FALSE(answer.body.contains("birthdate")) << answer.raw;
    // The raw text is searched so that the address would be found in whatever field it turned up.
    EXPECT_EQ(answer.raw.find("mary@example.org"), std::string::npos);

    // The member's row, login and grants are as they were.
    EXPECT_EQ(text("SELECT `name` FROM tab_user WHERE user_uuid = ?", {member.uuid}), "Mary Member");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'ABC555111'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE user_id = ? AND email = 'mary@example.org'", {member.id}), 1);
    // The one grant is the one that seedUser made; a second would mean that the registration had
    // attached the reporter's profile to the member's login.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login pl JOIN tab_login l ON l.login_id = pl.login_id "
                    "WHERE l.user_id = ?",
                    {member.id}),
              1);
    // The new reporter is a user of its own: no test user, the default type "S" rather than the
    // body's, and none of the body's addresses.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user u JOIN tab_login l ON l.user_id = u.user_id WHERE "
                    "l.email = 'nina@clinic.test' AND u.subscriber_id IS NULL AND u.user_id <> ? AND u.user_test = 0 AND u.member_type = 'S'",
                    {member.id}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_address"), 0);
}

TEST_F(SelfRegisterTest, ARefusedEmailStillSendsTheSmsAndAnswers200) {
    // The refusal must be set before the request, since the mail is sent while the registration is
    // being handled.
    sink.RefuseRecipient("nina@clinic.test");
    auto answer = Post(Body());
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_TRUE(sink.Messages().empty());  // no copy of a message that was not sent
    // The two channels are independent: the refused mail costs both mails, but the reporter's text
    // and its copy still go out.
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_TRUE(logged("Application Error: Could not send email notification to user email : nina@clinic.test"));
    EXPECT_FALSE(logged("Could not send sms notification"));
}

TEST_F(SelfRegisterTest, AFailedCopyIsNotReportedAsTheUsersMessage) {
    sink.RefuseRecipient(intakechain::kCopyEmail);
    auto answer = Post(Body());
    ASSERT_EQ(answer.status, 200) << answer.raw;
    // The reporter's mail has arrived and only the copy was refused, so the log must not claim
    // that the user was not notified.
    EXPECT_EQ(sink.Messages().size(), 1u);
    EXPECT_FALSE(logged("Could not send email notification"));
}


TEST_F(SelfRegisterTest, AnAddressThatALoginHoldsIsRefusedBeforeAnythingIsStored) {
    seedUser("Sam Staff", "sam@clinic.test", {{"SP", office}});
    const json inUse = json::array({{{"field_name", "email"}, {"message", "Email is already in use"}}});
    // A snapshot of the people's rows taken after the seeding; comparing it at the end shows that
    // none of the refused requests left anything behind.
    const std::string before = peopleRows();
    // The address as seeded, the same in another letter case, and one held by a login that this
    // test did not create. The three must be refused with the same answer.
    for (const char* address : {"sam@clinic.test", "SAM@Clinic.Test", "system@rides.test"}) {
        SCOPED_TRACE(address);
        json body = Body();
        body["email"] = address;
        auto answer = Post(body);
        EXPECT_EQ(answer.status, 422) << answer.raw;
        EXPECT_EQ(answer.body["message"], "Self registration failed");
        EXPECT_EQ(answer.body["data"], inUse) << answer.raw;
    }
    EXPECT_EQ(peopleRows(), before);  // no organisation for the new office either
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SelfRegisterTest, TwoRegistrationsOfOneAddressAtOnceMakeOneLogin) {
    // The office exists beforehand, so the two requests compete for the login alone and not for a
    // new organisation as well.
    seedProvider("1234567893", "Known Clinic");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        json body = Body("1234567893", "Known Clinic");
        // A fresh address for each round; with the previous one both requests would be refused.
        // The second request has the same address in capitals, so the two differ as text but must
        // count as one.
        body["email"] = "twin" + std::to_string(round) + "@clinic.test";
        json upper = body;
        upper["email"] = "TWIN" + std::to_string(round) + "@clinic.test";
        diag::Capture quiet;  // one for both requests: captures do not nest
        // The async policy forces a thread of its own. Without it the call might be deferred until
        // get(), and the two requests would run one after the other.
        auto one = std::async(std::launch::async, [&] { return Do("POST", kPath, "", body.dump()).status; });
        auto two = std::async(std::launch::async, [&] { return Do("POST", kPath, "", upper.dump()).status; });
        // Either request may win, so the statuses are compared without regard to order: one 200
        // and one 422.
        std::multiset<int> statuses = {one.get(), two.get()};
        EXPECT_EQ(statuses, (std::multiset<int>{200, 422}));
        // The query has the lower-case spelling and must find the single login even when the
        // request in capitals won.
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE email = ?", {body["email"].get<std::string>()}), 1);
    }
}

// ---- each office keeps its identity ----

// The self-registration, visit and ride routes together: two offices register, book and list.
class OfficeIdentityTest : public SelfRegisterTest {
protected:
    void SetUp() override {
        SelfRegisterTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so this
        // one has to stop by itself before it touches the database.
        if (IsSkipped() || HasFatalFailure()) return;
        // Starts without rides, because the test below expects each reporter's list to hold
        // exactly one.
        ASSERT_EQ(DB().Truncate({"tab_ride", "tab_ride_route", "tab_ride_passenger", "tab_ride_driver",
                                 "tab_ride_vehicle"}),
                  nullptr);
        router::Handlers handlers;
        visitsroute::bindHandlers(handlers, std::make_shared<visitsroute::controller>(app, cfg, nullptr, nullptr));
        selfregisterroute::bindHandlers(handlers, std::make_shared<selfregisterroute::controller>(cfg, app));
        ridesroute::bindHandlers(handlers, std::make_shared<const ridesroute::controller>(cfg, app, nullptr, nullptr));
        // Built last, when the three groups of handlers are in the map that the frame is given.
        frame = std::make_unique<chainsupport::Frame>(cfg, handlers);
    }

    // A registration of a visit reporter of the office, signed in with password "pw" afterwards.
    intakechain::Answer Register(const std::string& npi, const std::string& office, const std::string& email,
                                 const std::string& phone) {
        // The parameter office is the name to register; it hides the fixture's member of the same
        // name, which other tests use for grants.
        json body = Body(npi, office);
        body["email"] = email;
        body["phonenumber"] = phone;
        auto answer = Do("POST", kPath, "", body.dump());
        // Replaces the Argon2id hash that the route stored with the SHA-512 form of "pw". If the
        // registration created no login, the update finds no row and the caller sees the failure
        // in the returned status.
        exec("UPDATE tab_login SET `password` = sha2('pw', 512) WHERE email = ?", {email});
        return answer;
    }

    // A visit of a new member at the reporter's own office, booked by the reporter, and a ride to it
    // with the member as its passenger.
    std::string BookVisit(const std::string& reporter, const std::string& npi, const std::string& memberID,
                          const std::string& memberName, const std::string& phone) {
        json member = intakechain::MemberJSON(memberID);
        // The address is derived from the member id, so two members booked in one test do not
        // collide.
        member["email"] = memberID + "@example.org";
        member["phonenumber"] = phone;
        // One day ahead, so that the visit lies in the future whenever the test runs. The time is
        // broken down as UTC to agree with the "Z" in the format.
        std::time_t t = std::time(nullptr) + 24 * 3600;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        json body = {{"visit_status", {{"key", "accepted"}}},
                     {"visit_datetime", when},
                     {"visit_duration", 60},
                     {"trip_type", {{"key", "roundtrip"}, {"value", "Round trip"}}},
                     {"user", member},
                     {"raw_provider", {{"orgName", "Office " + npi},
                                       {"fivePartKeyGroups", json::array({{{"providerNum", npi}}})}}}};
        diag::Capture quiet;
        auto made = Do("POST", "/v1/portal/visits/", TokenFor(reporter), body.dump());
        EXPECT_EQ(made.status, 204) << made.raw;
        // The booking answers 204 without a body, so the visit's uuid is read back through the
        // member's id. That id must therefore be different for each call within a test.
        const std::string visit = text("SELECT v.visit_uuid FROM tab_visit v JOIN tab_user u ON u.user_id = v.user_id "
                                       "WHERE u.subscriber_id = ?",
                                       {memberID});
        const std::string ride = uuid::New();
        // The ride is written directly, so nothing is ordered from a ride service. The four tables
        // are joined without a condition between them; the WHERE clause picks the visit by uuid
        // and the others by key, and a missing key would insert nothing. The creator is copied
        // from the visit, which ties the ride to the reporter who booked it.
        const int64_t id = exec(
            "INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, visit_id, "
            "ride_internal_id, notes, created_user_id) SELECT ?, v.user_id, s.ride_status_id, y.ride_type_id, "
            "t.trip_type_id, v.visit_id, ?, '', v.created_user_id FROM tab_visit v, tab_ride_status s, tab_ride_type y, "
            "tab_trip_type t WHERE v.visit_uuid = ? AND s.`key` = 'accepted' AND y.`key` = 'lyft' AND "
            "t.trip_type_key = 'to_visit'",
            {ride, "lyft-" + memberID, visit});
        exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
             "destination_name, destination_address, destination_lat, destination_lng) "
             "VALUES (?, 'Home', '1 Main St', 41.9, -87.6, 'Office', '2 Office St', 41.8, -87.7)",
             {id});
        // The member's name becomes the passenger's first name, which is the text later searched
        // for in the other office's answers.
        exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number) VALUES (?, ?, 'Rider', ?)",
             {id, memberName, phone});
        return ride;
    }
};

TEST_F(OfficeIdentityTest, TwoNewOfficesAreTwoProvidersWhoseReportersSeeOnlyTheirOwn) {
    ASSERT_EQ(Register("1987654321", "Lakeview Clinic", "lara@lakeview.test", "+1 (773) 555-0101").status, 200);
    ASSERT_EQ(Register("1876543210", "Riverside Clinic", "rob@riverside.test", "+1 (773) 555-0102").status, 200);

    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id IS NULL"), 2);
    // Counts the providers behind the two organisations. If both pointed to the same provider, the
    // result would be 1 and the reporters could see each other's visits.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT p.provider_id) FROM tab_provider p JOIN tab_organization o ON "
                    "o.organization_reference_id = p.provider_id WHERE o.organization_name IN "
                    "('Lakeview Clinic', 'Riverside Clinic')"),
              2);
    EXPECT_EQ(text("SELECT p.provider_internal_id FROM tab_provider p JOIN tab_organization o ON "
                   "o.organization_reference_id = p.provider_id WHERE o.organization_name = 'Riverside Clinic'"),
              "1876543210");
    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 1);
    EXPECT_EQ(orgsNamed("Riverside Clinic"), 1);

    // Both bookings are made before either list is read, so each reporter has something of the
    // other office that must stay hidden.
    const std::string lakeRide = BookVisit("lara@lakeview.test", "1987654321", "ABC100001", "Lena", "3125550111");
    const std::string riverRide = BookVisit("rob@riverside.test", "1876543210", "ABC100002", "Rhea", "3125550122");

    // A reporter with the ride and member that must be listed, and the other office's member id
    // and name that must not be.
    struct Case {
        const char* reporter;
        std::string ownRide;
        std::string ownMember, otherMember, otherName;
    } cases[] = {
        {"lara@lakeview.test", lakeRide, "ABC100001", "ABC100002", "Rhea"},
        {"rob@riverside.test", riverRide, "ABC100002", "ABC100001", "Lena"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reporter);
        const std::string token = TokenFor(c.reporter);
        auto visits = Do("GET", "/v1/portal/visits/", token);
        ASSERT_EQ(visits.status, 200) << visits.raw;
        ASSERT_EQ(visits.body.size(), 1u) << visits.raw;
        EXPECT_EQ(visits.body[0]["user"]["member"], c.ownMember);
        auto rides = Do("GET", "/v1/portal/rides", token);
        ASSERT_EQ(rides.status, 200) << rides.raw;
        ASSERT_EQ(rides.body.size(), 1u) << rides.raw;
        EXPECT_EQ(rides.body[0]["ride_uuid"], c.ownRide);
        // Searching the raw answers also covers nested fields, such as a passenger inside a ride,
        // that the checks above do not look at.
        for (const auto& raw : {visits.raw, rides.raw}) {
            EXPECT_EQ(raw.find(c.otherMember), std::string::npos);
            EXPECT_EQ(raw.find(c.otherName), std::string::npos);
        }
    }
}

TEST_F(OfficeIdentityTest, TenRegistrationsOfOneNewOfficeAtOnceMakeOneProviderAndOneOrganisation) {
    constexpr int kAtOnce = 10;
    // Sized beforehand, so each thread writes to its own element and the vector does not grow
    // meanwhile; no lock is needed.
    std::vector<intakechain::Answer> answers(kAtOnce);
    std::string printed;
    {
        // One capture serves the ten requests because captures do not nest. Its text is copied
        // after the threads have ended and before the block closes, so that a failure can print
        // it.
        diag::Capture quiet;
        std::vector<std::thread> threads;
        for (int i = 0; i < kAtOnce; ++i) {
            // The index is captured by value, since the loop changes it while earlier threads are
            // still running.
            threads.emplace_back([&, i] {
                json body = Body("1765432109", "Hillside Clinic");
                body["email"] = "reporter" + std::to_string(i) + "@hillside.test";
                // Adding 10 keeps the ending at two digits: the numbers run from 555-0210 to
                // 555-0219.
                body["phonenumber"] = "+1 (773) 555-02" + std::to_string(10 + i);
                answers[i] = Do("POST", kPath, "", body.dump());
            });
        }
        for (auto& t : threads) t.join();
        printed = quiet.Text();
    }
    for (int i = 0; i < kAtOnce; ++i) {
        // Losing the race to create the office must not be visible to a reporter: the request is
        // expected to join the office that another one has just made.
        EXPECT_EQ(answers[i].status, 200) << "registration " << i << ": " << answers[i].raw << printed;
    }

    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_internal_id = '1765432109'"), 1);
    EXPECT_EQ(orgsNamed("Hillside Clinic"), 1);
    // Every reporter holds its grant in that one organisation, and none in another.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login pl JOIN tab_organization o ON "
                    "o.organization_id = pl.organization_id JOIN tab_profile p ON p.profile_id = pl.profile_id "
                    "WHERE o.organization_name = 'Hillside Clinic' AND p.`key` = 'VIRPT'"),
              kAtOnce);
    // The LEFT JOIN keeps grants without an organisation, and IFNULL turns their name into an
    // empty text, so they are counted as strays too. An inner join would drop them unnoticed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login pl JOIN tab_login l ON l.login_id = pl.login_id "
                    "LEFT JOIN tab_organization o ON o.organization_id = pl.organization_id "
                    "WHERE l.email LIKE '%@hillside.test' AND IFNULL(o.organization_name, '') <> 'Hillside Clinic'"),
              0);
}

}  // namespace
