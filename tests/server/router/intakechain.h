// The routes that take members in, over the real chain: a fresh database (schema loaded), the
// application and domain services, the middleware with the token check and the route table,
// served on a loopback port; the eligibility exchange, the geocoder and the SMS service are
// loopback fakes, e-mail goes to an SMTP sink. Users, organisations and plans are written straight
// into the tables; tokens are signed for users as the login loads them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/applicationservice/service.h"
#include "application/third/eligibility/qarni/qarnimodel/request.h"
#include "application/third/maps/maps.h"
#include "domain/service/service.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "server/router/chainsupport.h"
#include "server/router/eligibilityroute/eligibilityroute.h"
#include "server/router/router.h"
#include "server/router/selfregisterroute/selfregisterroute.h"
#include "server/router/visitsroute/visitsroute.h"
#include "support/database.h"
#include "support/fakeserver.h"
#include "support/smtpsink.h"

namespace intakechain {

using chainsupport::Answer;
using chainsupport::LogCapture;
using chainsupport::Row;
using chainsupport::Sms;
using json = nlohmann::json;
using support::FakeReply;
using support::FakeRequest;

// "signing-key-for-tests!" in URL-safe Base64 with padding.
constexpr const char* kSigningKey = "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ==";
// The account at the end must equal Twilio.Account in SetUp, since the SMS fake is scripted under
// this path.
constexpr const char* kAccounts = "/2010-04-01/Accounts/AC1";
// SetUp puts both copy addresses into the Notification settings. Compare against these constants
// instead of literals, so that settings and expectations stay the same.
constexpr const char* kCopyPhone = "+13125550199";
constexpr const char* kCopyEmail = "monitor@rides.test";

// Wraps the appending escaper as a function that returns its result, so that calls can be nested
// as in SoapAnswer.
inline std::string EscapeXML(const std::string& s) {
    std::string out;
    qarnimodel::EscapeXMLText(out, s);
    return out;
}

// The exchange's answer: a 271 whose subscriber lives in the zip code.
inline std::string SoapAnswer(bool found, const std::string& zip = "60606") {
    // The three HL levels are nested, and the address sits in the innermost one. Only the zip code
    // varies; name, street, city and state are fixed.
    std::string x12 =
        "<Interchange><Division><Health_Care_Eligibility_Benefit_Response><ST_0010><ST01>271</ST01></ST_0010>"
        "<Loop_HL_0030><HL_0030><HL01>1</HL01></HL_0030><Loop_HL_0460><HL_0460><HL01>2</HL01></HL_0460>"
        "<Loop_HL_0890><HL_0890><HL01>3</HL01></HL_0890><Loop_NM1_0920><NM1_0920><NM103>DOE</NM103></NM1_0920>"
        "<N3_0950><N301>233 S Wacker Dr</N301></N3_0950><N4_0960><N401>Chicago</N401><N402>IL</N402><N403>" +
        zip +
        "</N403></N4_0960></Loop_NM1_0920></Loop_HL_0890></Loop_HL_0460></Loop_HL_0030>"
        "</Health_Care_Eligibility_Benefit_Response></Division></Interchange>";
    // The 271 travels as text inside the envelope and is escaped twice: "<ST01>" becomes
    // "&lt;ST01&gt;" and then "&amp;lt;ST01&amp;gt;". Parsing the envelope undoes one level, so
    // the text read from t271 is still escaped once. With found false only the benefits-found flag
    // changes; the 271 with its address is still sent.
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
           "<ns2:MemberEligibilityResponse xmlns:ns2=\"http://zrq.com/eligibility-ext\">"
           "<ns2:eligibility-benefits-query-results><ns2:vcml-271><ns2:t271>" +
           EscapeXML(EscapeXML(x12)) +
           "</ns2:t271></ns2:vcml-271><ns2:query-result-summary><ns2:benefits-found>" +
           (found ? "true" : "false") +
           "</ns2:benefits-found></ns2:query-result-summary></ns2:eligibility-benefits-query-results>"
           "</ns2:MemberEligibilityResponse></soapenv:Body></soapenv:Envelope>";
}

// A member record that passes the eligibility checks.
inline json MemberJSON(const std::string& member = "ABC123456") {
    // The default member number begins with "ABC", the alpha prefix that SetUp ties to plan 1. A
    // number with another prefix has no plan in the seeded tables.
    return {{"first", "John"},        {"last", "Doe"},          {"gender", "M"},
            {"type", "S"},            {"member", member},       {"birthdate", "1980-02-29T00:00:00Z"},
            {"email", "john@example.org"}, {"phonenumber", "3125550100"}, {"consent", true}};
}

// A provider-directory record with one key group (none when npi is empty).
inline json DirectoryJSON(const std::string& npi, const std::string& orgName) {
    // With an empty npi the mukId is just "muk-", so two such records share one id.
    json r = {{"mukId", "muk-" + npi}, {"orgName", orgName}, {"streetName1", "1 Clinic Way"},
              {"cityName", "Chicago"}, {"state", "IL"},      {"zipCode", "60606"}};
    // Without an npi the key is missing altogether, which is not the same as an empty list.
    if (!npi.empty()) r["fivePartKeyGroups"] = json::array({{{"providerNum", npi}, {"planCode", "P1"}}});
    return r;
}

// Gives each test empty tables, one plan, a system user and a newly built chain. Tests send
// requests with Do, change the exchange's answer with Eligible, and read the effects from the
// tables, Sent, sink and logs. The exchange alone is shared between tests; the other fakes belong
// to one test.
class IntakeChainTest : public chainsupport::ChainTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Rows of earlier tests must go first, because the seeds below use fixed keys such as
        // plan_id 1. A nullptr result means success.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization",
                                 "tab_organization_address", "tab_organization_contact", "tab_address", "tab_contact",
                                 "tab_visit", "tab_provider", "tab_provider_key", "tab_plan_alpha_prefix", "tab_plan",
                                 "tab_participating_zip_code"}),
                  nullptr);
        // Zip code 60606 participates and 60607 does not, so Eligible(true, "60607") gives a
        // member who has benefits but lives outside the participating area.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_plan (plan_id, plan_uuid, plan_name, plan_internal_id, plan_internal_status,"
                      " plan_entity_id, entity_id, payer_id, payer_name) VALUES"
                      " (1, 'plan-1', 'Lakeshore Health', 'H1', 1, 2, 3, 4200000001, 'lakeshore_il');"
                      "INSERT INTO tab_plan_alpha_prefix (plan_prefix_uuid, plan_id, alpha_prefix) VALUES"
                      " ('prefix-1', 1, 'ABC');"
                      "INSERT INTO tab_participating_zip_code (participating_zip_code_uuid, zipcode, participating)"
                      " VALUES ('z1', '60606', b'1'), ('z2', '60607', b'0');"),
                  nullptr);

        // The exchange outlives the test, so its log and its last answer would carry over. Both
        // are reset here, the answer to "eligible, living in 60606".
        exchange.ClearLog();
        Eligible(true);
        // The same point is returned whatever address is asked for, so coordinates cannot tell two
        // addresses apart in these tests.
        geocoder.On("GET", maps::kGeocodePath,
                    FakeReply{.body = R"({"results":[{"geometry":{"location":{"lat":41.87,"lng":-87.63}}}],"status":"OK"})"});
        chainsupport::ScriptSms(sms, kAccounts, mu, sent);

        seedKeeper();
        // The office comes before the user, whose role refers to it, and the user before the
        // configuration, which takes its UUID.
        office = seedOrg("Head Office", "qarna");
        system = seedUser("System", "system@rides.test", {{"AD", office}});

        auto c = chainsupport::BaseConfig();
        c->App.SystemUserUUID = system.uuid;
        // The path must match the one scripted in Eligible. The host and port stay the same for
        // the whole process, as the first test's eligibility client keeps being used.
        c->ZRQ.URL = exchange.URL() + "/zrq";
        c->Maps.ClientID = "gme-ride";
        c->Maps.SigningKey = kSigningKey;
        c->Maps.APIURL = geocoder.URL();
        c->Eligibility.DefaultNPI = "1999999984";
        c->Eligibility.DefaultProviderName = "Default Clinic";
        c->Twilio.Account = "AC1";
        c->Twilio.Token = "tok";
        c->Twilio.Sender = "+15550000000";
        c->Twilio.APIURL = sms.URL();
        c->Email = {"127.0.0.1", sink.Port(), "mailer", "pw", "Rides <noreply@rides.test>"};
        c->Notification.PortalURL = "https://portal.test/";
        c->Notification.CopyPhone = kCopyPhone;
        c->Notification.CopyEmail = kCopyEmail;
        // The domain, services and controllers below are built from cfg, so complete the settings
        // above this line.
        cfg = c;

        domain = chainsupport::DomainOf(Data(), nullptr, *cfg);
        auto mapper = std::make_shared<entitymapping::Mapper>();
        // Shares domain, mapper and cfg with the application service. The NiceMock cache answers
        // calls without an expectation with default values and prints no warning for them.
        auto smsClient = notificationservice::NewService(
            domain, mapper, cfg, std::make_shared<::testing::NiceMock<contract::MockCacheManager>>());
        app = std::make_shared<applicationservice::Service>(domain, mapper, smsClient, cfg);

        router::Handlers handlers;
        eligibilityroute::bindHandlers(handlers, std::make_shared<eligibilityroute::controller>(cfg, app));
        visitsroute::bindHandlers(handlers, std::make_shared<visitsroute::controller>(app, cfg, nullptr, nullptr));
        selfregisterroute::bindHandlers(handlers, std::make_shared<selfregisterroute::controller>(cfg, app));
        // Comes last, because it takes the handler table that the three route groups have filled.
        frame = std::make_unique<chainsupport::Frame>(cfg, handlers, /*frameworkLog=*/true);
    }
    // Ends the serving frame while the fakes, the sink and the services behind its routes still
    // exist.
    void TearDown() override { frame.reset(); }

    // Scripts the exchange's answer again. A test may call it between two requests to change the
    // outcome for the same member.
    void Eligible(bool found, const std::string& zip = "60606") {
        exchange.On("POST", "/zrq", FakeReply{.body = SoapAnswer(found, zip)});
    }

    Answer Do(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = "") {
        return frame->Do(method, path, token, body);
    }
    const LogCapture& logs() const { return frame->Logs(); }

    // A "provider" organisation imported from a directory record, as the system user.
    Row seedProvider(const std::string& npi, const std::string& orgName) {
        // The record goes through AddOrganization and not straight into the tables, so the service
        // itself stores what it derives from the reference. EXPECT is used because ASSERT cannot
        // return from a function with a result.
        auto sys = app->Users->GetByUUID(system.uuid, "");
        EXPECT_EQ(sys.err, nullptr);
        viewmodel::Organization org;
        org.Type.Key = "provider";
        org.Name = orgName;
        org.Author = sys.value;
        org.LastEditor = sys.value;
        org.Reference = DirectoryJSON(npi, orgName);
        auto created = app->Organization->AddOrganization(org, sys.value);
        EXPECT_FALSE(created.value.UUID.empty());
        // The test needs the numeric id for its SQL, so it is looked up by UUID; count simply
        // returns the first column as a number.
        return {count("SELECT organization_id FROM tab_organization WHERE organization_uuid = ?", {created.value.UUID}),
                created.value.UUID};
    }

    // The join on the type key leaves out organisations of other types that have the same name.
    int64_t orgsNamed(const std::string& name) {
        return count("SELECT COUNT(*) FROM tab_organization o JOIN tab_organization_type t ON "
                     "t.organization_type_id = o.organization_type_id WHERE t.organization_type_key = 'provider' AND "
                     "o.organization_name = ?",
                     {name});
    }

    std::vector<Sms> Sent() {
        // The SMS fake was given the same mutex and vector, so the copy is made under the lock and
        // the caller can read it freely.
        std::lock_guard lock(mu);
        return sent;
    }

    // The application services' eligibility client is made once per process, with the first
    // configuration: so is the exchange's fake.
    static support::FakeServer& Exchange() {
        // Held by a pointer that is never deleted, so the server stays up until the process ends,
        // whatever the order in which statics are destroyed.
        static auto* peer = new support::FakeServer();
        return *peer;
    }
    // A reference to the shared fake: what a test scripts here stays until the next SetUp resets
    // it.
    support::FakeServer& exchange = Exchange();
    support::FakeServer geocoder;
    support::FakeServer sms;
    support::SmtpSink sink;
    // Guards sent, which the SMS fake fills while the test runs.
    std::mutex mu;
    std::vector<Sms> sent;
    std::unique_ptr<chainsupport::Frame> frame;
    Row office;
    Row system;
};

}  // namespace intakechain
