// Member intake over MariaDB, with the eligibility exchange and the geocoder as loopback fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "application/applicationservice/userservice.h"
#include "application/third/eligibility/qarni/qarnimodel/request.h"
#include "application/third/maps/maps.h"
#include "infra/diag/diag.h"
#include "infra/instant/zone.h"
#include "mocks/domain/contract/datamanager_mock.h"
#include "support/database.h"
#include "support/passwords.h"
#include "support/fakeserver.h"

namespace applicationservice {
namespace {

using support::FakeReply;
using support::FakeRequest;

// "signing-key-for-tests!" in URL-safe Base64 with padding.
constexpr const char* kSigningKey = "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ==";

// Turns the escaping function, which writes into a string given to it, into one that can be used
// inside an expression.
std::string Escape(const std::string& s) {
    std::string out;
    qarnimodel::EscapeXMLText(out, s);
    return out;
}

// The exchange's answer; the 271 arrives HTML-escaped inside the XML text.
std::string SoapAnswer(const std::string& found, const std::string& x12) {
    // The 271 is escaped twice: "<" becomes "&lt;" and then "&amp;lt;". Parsing the envelope
    // undoes the outer layer, and the text it yields must be unescaped once more before it is XML
    // again. With a single Escape the client would find its text already unescaped.
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
           "<ns2:MemberEligibilityResponse xmlns:ns2=\"http://zrq.com/eligibility-ext\">"
           "<ns2:eligibility-benefits-query-results><ns2:vcml-271><ns2:t271>" +
           Escape(Escape(x12)) +
           "</ns2:t271></ns2:vcml-271><ns2:query-result-summary><ns2:benefits-found>" + found +
           "</ns2:benefits-found></ns2:query-result-summary></ns2:eligibility-benefits-query-results>"
           "</ns2:MemberEligibilityResponse></soapenv:Body></soapenv:Envelope>";
}

// A 271 whose subscriber lives at street, city, state and zip; loops lists the loops present.
std::string X12(const std::string& street, const std::string& city, const std::string& state, const std::string& zip,
                const std::set<std::string>& drop = {}) {
    // The loops are built from the innermost outwards, each placed into the next, so dropping one
    // also drops what it contains: without "hl_0460" the subscriber and the name are gone as well.
    // Street, city and zip are escaped here; the state goes in as given, so it must need no
    // escaping.
    std::string nm = "<Loop_NM1_0920><NM1_0920><NM103>DOE</NM103></NM1_0920><N3_0950><N301>" + Escape(street) +
                     "</N301></N3_0950><N4_0960><N401>" + Escape(city) + "</N401><N402>" + state + "</N402><N403>" +
                     Escape(zip) + "</N403></N4_0960></Loop_NM1_0920>";
    std::string sub = "<Loop_HL_0890><HL_0890><HL01>3</HL01></HL_0890>" + (drop.count("nm1_0920") ? "" : nm) +
                      "</Loop_HL_0890>";
    std::string recv = "<Loop_HL_0460><HL_0460><HL01>2</HL01></HL_0460>" + (drop.count("hl_0890") ? "" : sub) +
                       "</Loop_HL_0460>";
    std::string src = "<Loop_HL_0030><HL_0030><HL01>1</HL01></HL_0030>" + (drop.count("hl_0460") ? "" : recv) +
                      "</Loop_HL_0030>";
    return "<Interchange><Division><Health_Care_Eligibility_Benefit_Response><ST_0010><ST01>271</ST01></ST_0010>" +
           (drop.count("hl_0030") ? "" : src) +
           "</Health_Care_Eligibility_Benefit_Response></Division></Interchange>";
}

// The zip code with blanks around it (a no-break space among them) and its four-digit extension.
const std::string kHome271 = X12("233 S Wacker Dr", "Chicago", "IL", "\xC2\xA0 60606-6306  ");

// Only the key is filled in; the tests tell profiles apart by it, "SP" for the staff user and "US"
// for a member.
entity::Profile Profile(const std::string& key) {
    entity::Profile p;
    p.Key = key;
    return p;
}

// A request that passes validation as it stands, so a test changes only the field it is about. The
// member id begins with ABC, the prefix of the one plan that SetUp stores; an id with another
// prefix finds no plan.
viewmodel::User Request(const std::string& member = "ABC123456") {
    viewmodel::User u;
    u.First = "John";
    u.Last = "Doe";
    u.Gender = "M";
    u.Type = "S";
    u.Member = member;
    u.BirthDate = instant::Time::Unix(320630400);  // 1980-02-29
    u.Email = "john@example.org";
    u.PhoneNumber = "3125550100";
    u.Consent = true;
    return u;
}

// The text between open and close, in the subscriber's part of the request when the tag is a
// name's (the provider's name comes first).
std::string Between(const std::string& whole, const std::string& open, const std::string& close) {
    // The search for close starts behind open, so a plain "<" is enough to end the value at the
    // next tag: "<elig:first>" gives "John". For the two name tags the request must contain
    // "<elig:subscriber-info>", otherwise substr throws.
    std::string s = whole;
    if (open == "<elig:first>" || open == "<elig:last>") s = s.substr(s.find("<elig:subscriber-info>"));
    auto a = s.find(open);
    // The marker contains "<" and so can never equal a value that was cut off at "<".
    if (a == std::string::npos) return "<missing>";
    a += open.size();
    return s.substr(a, s.find(close, a) - a);
}

// Runs the intake with the real domain service on the test database, while the two outside
// services are fake HTTP servers. Intake builds the user service, which asks the exchange, stores
// the member, asks the geocoder and stores the address; the tests then look at the result, the
// tables and the requests the fakes recorded. SetUp may be called again inside a test to start
// over with an empty store.
class MemberIntakeTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or a fatal failure in the base class returns only from its own SetUp, so it has
        // to be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Emptying the tables makes the row counts exact: with only the staff user created below,
        // tab_user starts at 1, also when a test calls SetUp once more.
        ASSERT_EQ(DB().Truncate({"tab_contact", "tab_address", "tab_profile_login", "tab_login", "tab_user",
                                 "tab_plan_alpha_prefix", "tab_plan", "tab_participating_zip_code"}),
                  nullptr);
        // The plan is found through the first three characters of the member id, so ABC123456
        // leads to plan 1 and its payer. Of the two zip codes 60606 takes part and 60607 does not;
        // a zip code without a row is refused as well.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_plan (plan_id, plan_uuid, plan_name, plan_internal_id, plan_internal_status,"
                      " plan_entity_id, entity_id, payer_id, payer_name) VALUES"
                      " (1, 'plan-1', 'Lakeshore Health', 'H1', 1, 2, 3, 4200000001, 'lakeshore_il');"
                      "INSERT INTO tab_plan_alpha_prefix (plan_prefix_uuid, plan_id, alpha_prefix) VALUES"
                      " ('prefix-1', 1, 'ABC');"
                      "INSERT INTO tab_participating_zip_code (participating_zip_code_uuid, zipcode, participating)"
                      " VALUES ('z1', '60606', b'1'), ('z2', '60607', b'0');"),
                  nullptr);

        // The path must be the one under which Eligible registers its answer.
        cfg->ZRQ.URL = exchange.URL() + "/zrq";
        cfg->Maps.ClientID = "gme-ride";
        cfg->Maps.SigningKey = kSigningKey;
        cfg->Maps.APIURL = geocoder.URL();
        // Sent to the exchange when the caller names no provider, or one on file without an NPI.
        cfg->Eligibility.DefaultNPI = "1999999984";
        cfg->Eligibility.DefaultProviderName = "Default Clinic";
        domain = std::make_shared<service::Service>(Data(), nullptr, support::kTestPasswordCost);
        // The defaults describe a successful intake. A test that needs another answer calls
        // Eligible or Geocodes again, and the later answer for the same path is the one that
        // counts.
        Eligible(kHome271);
        Geocodes(R"({"results":[{"geometry":{"location":{"lat":41.8788761,"lng":-87.6359155}}}],"status":"OK"})");

        // The acting staff user.
        entity::User staff;
        // The acting user needs a row of its own, because its UUID is given as the creator of
        // stored addresses. It is also the one user left when an intake stores nobody.
        staff.Name = "Sam Staff";
        staff.Email = "sam@example.org";
        staff.Pass = "pw";
        staff.Profiles.push_back(Profile("SP"));
        auto created = domain->Users->Create(staff);
        ASSERT_EQ(created.err, nullptr) << errors::Text(created.err);
        author.ID = created.value.UUID;
        author.Name = staff.Name;
        // An administrator's token: it reaches every member.
        author.Profiles.resize(1);
        author.Profiles[0].Key = "AD";
    }

    void Eligible(const std::string& x12, const std::string& found = "true") {
        exchange.On("POST", "/zrq", FakeReply{.body = SoapAnswer(found, x12)});
    }
    void Geocodes(const std::string& body) { geocoder.On("GET", maps::kGeocodePath, FakeReply{.body = body}); }

    // Built anew for each call from the shared cfg, so a setting that a test changes after SetUp
    // takes effect in its next intake, whether it is read on construction or on use.
    userService Users() {
        auto q = std::make_shared<qarni::Service>();
        q->ZRQ = std::make_shared<qarni::zrqService>(cfg);
        return userService(domain, mapper, q, cfg);
    }

    // Without a second argument the provider is empty, which leads to the default NPI and name.
    errors::Res<viewmodel::User> Intake(const viewmodel::User& u, const viewmodel::ProviderResp& p = {}) {
        diag::Capture quiet;  // the exchange's client prints its call
        return Users().CheckAndCreateMember(u, p, author);
    }

    // A stored member with one home address.
    entity::User StoredMember(const std::string& name, const std::string& member, const std::string& phone,
                              const std::string& email = "stored@example.org") {
        entity::User m;
        m.Name = name;
        m.Member = member;
        // Gender and type differ from those of Request(), M and S, so the exchange's log shows
        // whether the stored or the requested data was sent.
        m.Gender = "F";
        m.Type = "D";
        m.BirthDate = instant::Time::Unix(0);
        m.Email = email;
        m.PhoneNumber = phone;
        m.Profiles.push_back(Profile("US"));
        auto created = domain->Users->Create(m);
        EXPECT_EQ(created.err, nullptr) << errors::Text(created.err);
        entity::Address a;
        a.AddressType.Key = "home";
        a.Origin.Key = "provider";
        a.Name = "Old";
        a.Address = "Old home";
        // The address needs the user as stored, with its ids, so it can only be saved after
        // Create.
        a.User = created.value;
        a.CreatedUser.UUID = author.ID;
        auto saved = domain->Users->SaveAddress(a);
        EXPECT_EQ(saved.err, nullptr) << errors::Text(saved.err);
        // The user is read again because the record from Create was made before the address
        // existed; the tests need the address with its UUID.
        auto reread = domain->Users->GetByUUID(created.value.UUID, "US");
        EXPECT_EQ(reread.err, nullptr);
        return reread.value;
    }

    int64_t Count(const std::string& sql) {
        // Starts at -1, so a query that fails cannot pass for a count of zero.
        int64_t n = -1;
        EXPECT_EQ(Pool()->QueryRow(sql, {}).Scan({&n}), nullptr) << sql;
        return n;
    }

    // The failure's message; the list is empty for every failure but validation.
    static std::string Message(const errors::Res<viewmodel::User>& res) {
        // An error of another type is returned as marked text rather than ending the test, so the
        // caller's comparison fails and shows what came instead. It also checks that no user
        // record was handed out along with the failure.
        auto v = errors::As<viewmodel::ValidationError>(res.err);
        if (!v) return "<not a ValidationError: " + errors::Text(res.err) + ">";
        EXPECT_TRUE(v->Errors.empty()) << v->Message;
        EXPECT_EQ(res.value.ID, "");
        return v->Message;
    }

    // SetUp does not clear the request logs of these servers. A test that calls SetUp in a loop
    // sees the requests of all its rounds unless it clears the log.
    support::FakeServer exchange;
    support::FakeServer geocoder;
    std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
    std::shared_ptr<service::Service> domain;
    std::shared_ptr<const entitymapping::Mapper> mapper = std::make_shared<entitymapping::Mapper>();
    viewmodel::User author;
};

TEST_F(MemberIntakeTest, AnEligibleNewMemberIsCreatedWithItsGeocodedHomeAddress) {
    auto res = Intake(Request());
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    const auto& m = res.value;
    EXPECT_FALSE(m.ID.empty());
    // The ten digits 3125550100 are stored with +1 in front.
    EXPECT_EQ(m.PhoneNumber.value_or(""), "+13125550100");
    EXPECT_FALSE(m.Test);
    ASSERT_EQ(m.Profiles.size(), 1u);
    EXPECT_EQ(m.Profiles[0].Key, "US");
    ASSERT_EQ(m.Addresses.size(), 1u);
    EXPECT_EQ(m.Addresses[0].Name, "233 S Wacker Dr, Chicago");
    // The 271 carried the zip code as "60606-6306" between blanks, one of them a no-break space.
    // The blanks and the extension are gone, and the five digits left are also what the table of
    // participating zip codes is searched for.
    EXPECT_EQ(m.Addresses[0].Address, "233 S Wacker Dr, Chicago (60606)");
    EXPECT_EQ(m.Addresses[0].AddressType, "home");
    EXPECT_DOUBLE_EQ(m.Addresses[0].Latitude, 41.8788761);
    EXPECT_DOUBLE_EQ(m.Addresses[0].Longitude, -87.6359155);
    // Checks the tables and not just the returned record: one active address, belonging to a
    // member that is not marked as a test user.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_address a INNER JOIN tab_user u ON u.user_id = a.user_id"
                    " WHERE a.active = 1 AND u.user_test = 0 AND u.subscriber_id = 'ABC123456'"),
              1);

    // What the exchange was asked.
    auto calls = exchange.Requests();
    ASSERT_EQ(calls.size(), 1u);
    const std::string& body = calls[0].body;
    const std::string tracking = Between(body, "<tracking-id>", "</tracking-id>");
    // Seven digits without a leading zero, the form rangeIn(1000000, 9999999) gives in the last
    // test.
    EXPECT_TRUE(std::regex_match(tracking, std::regex("[1-9][0-9]{6}"))) << tracking;
    // The payer's id and name come from the plan's row, found by the prefix ABC; nothing in the
    // request mentions them.
    EXPECT_EQ(Between(body, "<elig:payer-id>", "<"), "4200000001");
    EXPECT_EQ(Between(body, "<elig:payer-name>", "<"), "lakeshore_il");
    EXPECT_EQ(Between(body, "<elig:provider-npi>", "<"), "1999999984");
    EXPECT_EQ(Between(body, "<organization>", "<"), "Default Clinic");
    EXPECT_EQ(Between(body, "<elig:subscriber-id>", "<"), "ABC123456");
    EXPECT_EQ(Between(body, "<elig:first>", "<"), "John");
    EXPECT_EQ(Between(body, "<elig:last>", "<"), "Doe");
    EXPECT_EQ(Between(body, "<elig:service-type-code>", "<"), "30");
    // The date of service is today in Chicago (either side of a midnight passed meanwhile).
    auto chicago = instant::Chicago();
    ASSERT_EQ(chicago.err, nullptr);
    const std::string day = Between(body, "<elig:date-of-service>", "<");
    const std::string today = qarnimodel::DateText(chicago.value.Now());
    // If the request went out at 23:59 and this line runs at 00:01, today is already the next day,
    // but five minutes earlier is still the day that was sent.
    const std::string before = qarnimodel::DateText(chicago.value.In(instant::Time::Now().Add(-std::chrono::minutes(5))));
    EXPECT_TRUE(day == today || day == before) << day;

    // What the geocoder was asked: the address text with the state and zip code, nothing else.
    auto geo = geocoder.Requests();
    ASSERT_EQ(geo.size(), 1u);
    auto q = geo[0].Query();
    // The address text already holds the zip code in brackets; state and zip code are added behind
    // it, so 60606 appears twice.
    EXPECT_EQ(q["address"], std::vector<std::string>{"233 S Wacker Dr, Chicago (60606) IL, 60606"});
    EXPECT_EQ(q.size(), 3u);  // address, client, signature
}

TEST_F(MemberIntakeTest, AKnownMemberIsAskedForWithItsStoredDataAndGetsTheRequestedContactData) {
    entity::User stored = StoredMember("Mary Ann Smith", "ABC777", "+13125550199");
    ASSERT_EQ(stored.Addresses.size(), 1u);
    // A second member with an address of its own, to show that the intake of the first does not
    // touch it.
    entity::User other = StoredMember("Olga Other", "ABC888", "+13125550111", "olga@example.org");
    ASSERT_EQ(other.Addresses.size(), 1u);

    auto req = Request();
    // The ID makes this an intake for a known member. The request still says John Doe, M and S,
    // and none of that may reach the exchange; only its phone number and e-mail are used.
    req.ID = stored.UUID;
    req.PhoneNumber = "3125550142";
    req.Email = "mary@example.org";
    viewmodel::Address oldHome;
    oldHome.UUID = stored.Addresses[0].UUID;
    oldHome.AddressType = "home";
    viewmodel::Address foreign;  // another member's home address: not this intake's to remove
    foreign.UUID = other.Addresses[0].UUID;
    foreign.AddressType = "home";
    // Both addresses are named in the request as home addresses to replace, but only the one that
    // belongs to the stored member may be deactivated.
    req.Addresses = {oldHome, foreign};

    auto res = Intake(req);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.ID, stored.UUID);
    EXPECT_EQ(res.value.Email.value_or(""), "mary@example.org");
    EXPECT_EQ(res.value.PhoneNumber.value_or(""), "+13125550142");
    // The addresses as loaded, then the new one.
    ASSERT_EQ(res.value.Addresses.size(), 2u);
    // The old address is still in the returned list, because the list was loaded before the
    // removal; the count below shows that it is no longer active in the table.
    EXPECT_EQ(res.value.Addresses[0].UUID, stored.Addresses[0].UUID);
    EXPECT_EQ(res.value.Addresses[1].Address, "233 S Wacker Dr, Chicago (60606)");

    const std::string body = exchange.Requests().at(0).body;
    EXPECT_EQ(Between(body, "<elig:subscriber-id>", "<"), "ABC777");
    EXPECT_EQ(Between(body, "<elig:first>", "<"), "Mary");
    EXPECT_EQ(Between(body, "<elig:last>", "<"), "Ann");  // the second piece, not the last
    EXPECT_EQ(Between(body, "<elig:gender-code>", "<"), "F");
    EXPECT_EQ(Between(body, "<elig:patient-type>", "<"), "D");

    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_address WHERE active = 1 AND address_uuid = '" + oldHome.UUID + "'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_address WHERE active = 1 AND address_uuid = '" + foreign.UUID + "'"), 1);
    // Both new contact values must be in the same login row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_login WHERE email = 'mary@example.org' AND phone_number = '+13125550142'"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user"), 3);  // staff and the two members: nobody new
}

TEST_F(MemberIntakeTest, RequestedPhoneNumbersOfAKnownMember) {
    // Ten plain digits get +1 and a number that begins with +1 is taken as it is. Eleven digits
    // without the plus, an empty number and one with punctuation leave the stored number alone. An
    // empty e-mail likewise keeps the stored one, and the two are decided separately.
    struct Case {
        std::string requested;
        std::string email;
        std::string wantPhone;
        std::string wantEmail;
    } cases[] = {
        {"3125550142", "", "+13125550142", "stored@example.org"},
        {"+13125550143", "new@example.org", "+13125550143", "new@example.org"},
        {"13125550144", "", "+13125550199", "stored@example.org"},
        {"", "", "+13125550199", "stored@example.org"},
        {"(312) 555-0145", "", "+13125550199", "stored@example.org"},
    };
    for (const auto& c : cases) {
        // Empties the store, so that each round can create the same member with the same phone
        // number and start from +13125550199. It also makes a new acting user and domain service.
        SetUp();
        entity::User stored = StoredMember("Mary Smith", "ABC777", "+13125550199");
        auto req = Request();
        req.ID = stored.UUID;
        req.PhoneNumber = c.requested;
        req.Email = c.email;
        auto res = Intake(req);
        ASSERT_EQ(res.err, nullptr) << c.requested << ": " << errors::Text(res.err);
        // Read from the store again, so that the check covers what was saved and not only what the
        // intake returned.
        auto reread = domain->Users->GetByUUID(stored.UUID, "US");
        EXPECT_EQ(reread.value.PhoneNumber, c.wantPhone) << c.requested;
        EXPECT_EQ(reread.value.Email, c.wantEmail) << c.requested;
        exchange.ClearLog();
    }
}

TEST_F(MemberIntakeTest, ANewMembersPhoneNumberInAnotherFormIsStoredAsItCame) {
    auto req = Request();
    // Not ten plain digits, so no +1 is added and the text is stored unchanged. For a known member
    // the same form is ignored, as there is a stored number to keep.
    req.PhoneNumber = "(312) 555-0100";
    auto res = Intake(req);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.PhoneNumber.value_or(""), "(312) 555-0100");
}

TEST_F(MemberIntakeTest, AnInvalidMemberRecordGivesItsEntriesAndAsksNobody) {
    auto req = Request();
    req.Consent = false;
    req.Member = "12";
    auto res = Intake(req);
    // Message cannot be used here: it expects an empty list, and validation is the failure that
    // fills it. The entries come in a fixed order, member before consent.
    auto v = errors::As<viewmodel::ValidationError>(res.err);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Message, "Eligibility validation failed");
    ASSERT_EQ(v->Errors.size(), 2u);
    EXPECT_EQ(v->Errors[0].Field, "member");
    EXPECT_EQ(v->Errors[1].Field, "consent");
    // Validation comes before the first outside call, so a bad record costs no request to either
    // service.
    EXPECT_TRUE(exchange.Requests().empty());
    EXPECT_TRUE(geocoder.Requests().empty());
}

// Failures before the member is stored change nothing.
TEST_F(MemberIntakeTest, FailuresBeforeStoringLeaveTheStoreAsItWas) {
    // The cases follow the intake's steps: the benefits flag, reading the 271, then the zip code.
    // In the first one the 271 itself is good, so the flag alone decides. " 6060 " shows that
    // blanks are removed before the lookup and the message. When a loop is dropped, the message
    // names the outermost one missing, since reading stops there.
    struct Case {
        const char* name;
        std::string x12;
        std::string found;
        std::string message;
    } cases[] = {
        {"no benefits", kHome271, "false", "No benefits found for the member"},
        {"zip code not taking part", X12("1 Main St", "Chicago", "IL", "60607"), "true",
         "Member's Home zipcode, 60607, is not currently eligible for participation in this program"},
        {"unknown zip code, four characters with blanks", X12("1 Main St", "Chicago", "IL", " 6060 "), "true",
         "Member's Home zipcode, 6060, is not currently eligible for participation in this program"},
        {"271 not readable", "<Other/>", "true",
         "Error unmarshaling 271 response: expected element type <Interchange> but have <Other>"},
        {"no information source", X12("a", "b", "IL", "60606", {"hl_0030"}), "true",
         "Error reading 271 response: it has no Loop_HL_0030"},
        {"no information receiver", X12("a", "b", "IL", "60606", {"hl_0460"}), "true",
         "Error reading 271 response: it has no Loop_HL_0460"},
        {"no subscriber", X12("a", "b", "IL", "60606", {"hl_0890"}), "true",
         "Error reading 271 response: it has no Loop_HL_0890"},
        {"no subscriber name", X12("a", "b", "IL", "60606", {"nm1_0920"}), "true",
         "Error reading 271 response: it has no Loop_NM1_0920"},
    };
    for (const auto& c : cases) {
        // Replaces the exchange's answer for this round. The store needs no reset between rounds,
        // because none of them may change it.
        Eligible(c.x12, c.found);
        auto res = Intake(Request());
        EXPECT_EQ(Message(res), c.message) << c.name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user"), 1) << c.name;  // the staff user alone
        // The geocoder is asked only after the member is stored, so these failures must not reach
        // it.
        EXPECT_TRUE(geocoder.Requests().empty()) << c.name;
    }
}

TEST_F(MemberIntakeTest, TheZipCodeTestCanBeSwitchedOff) {
    Eligible(X12("1 Main St", "Chicago", "IL", "60607"));
    // 60607 is on file as not taking part and would be refused; with the switch set the intake
    // goes on and stores the address with that zip code.
    cfg->App.DisableZipValidation = true;
    auto res = Intake(Request());
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.Addresses.at(0).Address, "1 Main St, Chicago (60607)");
}

TEST_F(MemberIntakeTest, StoredMembersThatCannotBeAskedFor) {
    // These fail on the stored record, before the exchange is asked. "AB" is too short to give a
    // prefix, "XYZ1" gives XYZ, for which there is no plan, and "Cher" has a plan through ABC but
    // no second word to send as the last name.
    struct Case {
        const char* name;
        std::string storedName;
        std::string member;
        std::string message;
    } cases[] = {
        {"subscriber id too short", "Mary Smith", "AB", "Error finding Plan: the subscriber id has fewer than three characters"},
        {"no plan for the prefix", "Mary Smith", "XYZ1",
         "Error finding Plan: datamysql.planRepo.parseEntity => sql: no rows in result set"},
        {"one-word name", "Cher", "ABC1", "Error reading the member's name: it has no last name"},
    };
    for (const auto& c : cases) {
        // The stored members share a phone number and an e-mail, so each round starts from an
        // empty store.
        SetUp();
        entity::User stored = StoredMember(c.storedName, c.member, "+13125550199");
        auto req = Request();
        req.ID = stored.UUID;
        auto res = Intake(req);
        EXPECT_EQ(Message(res), c.message) << c.name;
        EXPECT_TRUE(exchange.Requests().empty()) << c.name;
    }
}

TEST_F(MemberIntakeTest, AProviderThatIsNotOnFile) {
    viewmodel::ProviderResp p;
    // Both ids are given and the error speaks of the NPI, which shows that the NPI is tried first
    // and that a failed lookup does not fall back to the UUID.
    p.InternalID = "1234567893";
    p.ProviderUUID = "also-given";
    auto res = Intake(Request(), p);
    // rfind with position 0 tests for a prefix; the rest of the message comes from the lookup and
    // is left open.
    EXPECT_EQ(Message(res).rfind("Error finding provider by NPI: ", 0), 0u);
    p.InternalID.clear();
    res = Intake(Request(), p);
    EXPECT_EQ(Message(res).rfind("Error finding provider by UUID: ", 0), 0u);
}

TEST_F(MemberIntakeTest, AGeocoderThatFindsNothingLeavesTheLocationAtZero) {
    // An answer without results is no failure: the address is still stored, with 0 for both
    // coordinates.
    Geocodes(R"({"results":[],"status":"ZERO_RESULTS"})");
    auto res = Intake(Request());
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.Addresses.at(0).Latitude, 0);
    EXPECT_EQ(res.value.Addresses.at(0).Longitude, 0);
    // The backticks are needed because LONG is a reserved word in MariaDB.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_address WHERE active = 1 AND lat = 0 AND `long` = 0"), 1);
}

// The member is created before the geocoder is asked and stays created; the failure's text
// carries neither the client id nor the signature.
TEST_F(MemberIntakeTest, MapServiceFailures) {
    Geocodes(R"({"error_message":"The signature is invalid.","results":[],"status":"REQUEST_DENIED"})");
    auto denied = Intake(Request());
    EXPECT_EQ(Message(denied), "Error getting geocode info: maps: REQUEST_DENIED - The signature is invalid.");
    // The member remains, but the address is saved only after the geocoder has answered, so there
    // is none.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'ABC123456'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_address"), 0);

    std::string gone;
    {
        // The server ends with this block, which leaves a URL on which nothing listens any more,
        // and the connection fails at once.
        support::FakeServer closed;
        gone = closed.URL();
    }
    cfg->Maps.APIURL = gone;
    auto unreachable = Intake(Request());
    const std::string text = Message(unreachable);
    // The URL in the text stops at the path. The query, which carries the client id and the
    // signature, has to be cut off before the error is passed on.
    EXPECT_EQ(text.rfind("Error getting geocode info: Get \"" + gone + "/maps/api/geocode/json\": ", 0), 0u) << text;
    EXPECT_EQ(text.find("gme-ride"), std::string::npos) << text;
    EXPECT_EQ(text.find("signature"), std::string::npos) << text;

    // Without the two padding characters 30 are left, which is not a multiple of four, so decoding
    // fails at the end of the input, byte 30. The key is decoded when the map client is set up,
    // before a request is made.
    cfg->Maps.SigningKey = "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ";  // not padded
    auto badKey = Intake(Request());
    EXPECT_EQ(Message(badKey), "Error instanciating google maps: maps: URL-signing key: illegal base64 data at input byte 30");
}

// Which provider the exchange is told of; the store is a double here and the exchange answers
// "no benefits", so nothing follows the request.
TEST(MemberIntakeProvider, NPIFirstThenUUIDElseTheDefaults) {
    using ::testing::_;
    using ::testing::Return;
    // wantNPI and wantName go together: a provider on file without an NPI is replaced by the
    // defaults for both, although its name is known. In the first case the NPI decides and the
    // UUID beside it is not looked up.
    struct Case {
        const char* name;
        std::string npi, uuid;         // of the caller's provider
        std::string foundNPI;          // of the provider on file
        std::string wantNPI, wantName;
    } cases[] = {
        {"NPI given, also a UUID", "1234567893", "p-uuid", "1234567893", "1234567893", "Lakeside Clinic"},
        {"UUID only, provider with an NPI", "", "p-uuid", "1234567893", "1234567893", "Lakeside Clinic"},
        {"UUID only, provider without an NPI", "", "p-uuid", "", "1999999984", "Default Clinic"},
        {"no provider", "", "", "", "1999999984", "Default Clinic"},
    };
    for (const auto& c : cases) {
        // A new mock for each case; its expectations are verified when it is destroyed at the end
        // of the round, so a lookup that was not made fails in its own case.
        auto dm = std::make_shared<::testing::NiceMock<contract::MockDataManager>>();
        entity::Provider onFile;
        onFile.ProviderID = 5;
        onFile.InternalID = c.foundNPI;
        onFile.OrganizatioName = "Lakeside Clinic";
        const errors::Res<entity::Provider> found{onFile, nullptr};
        if (c.npi.empty()) {
            EXPECT_CALL(*dm->provider, GetByNPI(_, _)).Times(0);
        } else {
            EXPECT_CALL(*dm->provider, GetByNPI(c.npi, _)).WillOnce(Return(found));
        }
        // The lookup by UUID is expected only when there is no NPI and a UUID is given; with
        // neither, both lookups are forbidden.
        if (!c.npi.empty() || c.uuid.empty()) {
            EXPECT_CALL(*dm->provider, GetByUUID(_, _)).Times(0);
        } else {
            EXPECT_CALL(*dm->provider, GetByUUID(c.uuid, _)).WillOnce(Return(found));
        }
        support::FakeServer exchange;
        // Answering "false" ends the intake right after the request, so the mocked store needs no
        // answers for creating a member.
        exchange.On("POST", "/zrq", FakeReply{.body = SoapAnswer("false", "")});
        auto cfg = std::make_shared<config::Config>();
        cfg->ZRQ.URL = exchange.URL() + "/zrq";
        cfg->Eligibility.DefaultNPI = "1999999984";
        cfg->Eligibility.DefaultProviderName = "Default Clinic";
        auto q = std::make_shared<qarni::Service>();
        q->ZRQ = std::make_shared<qarni::zrqService>(cfg);
        userService users(std::make_shared<service::Service>(dm, nullptr, support::kTestPasswordCost), std::make_shared<entitymapping::Mapper>(), q,
                          cfg);
        viewmodel::ProviderResp p;
        p.InternalID = c.npi;
        p.ProviderUUID = c.uuid;
        diag::Capture quiet;
        auto res = users.CheckAndCreateMember(Request(), p, viewmodel::User{});
        auto v = errors::As<viewmodel::ValidationError>(res.err);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->Message, "No benefits found for the member") << c.name;
        // Must be an ASSERT, as the next line reads the first request.
        ASSERT_EQ(exchange.Requests().size(), 1u) << c.name;
        const std::string body = exchange.Requests()[0].body;
        EXPECT_EQ(Between(body, "<elig:provider-npi>", "<"), c.wantNPI) << c.name;
        EXPECT_EQ(Between(body, "<organization>", "<"), c.wantName) << c.name;
    }
}

// The lower bound can be drawn and the upper one cannot, so the bounds 1000000 and 9999999 give
// seven digits in each draw.
TEST(RangeIn, SevenDigitsNeverTheUpperBound) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto s = rangeIn(1000000, 9999999);
        ASSERT_EQ(s.size(), 7u) << s;
        auto n = std::stoll(s);
        ASSERT_GE(n, 1000000);
        ASSERT_LT(n, 9999999);
        seen.insert(s);
    }
    // With about nine million values, 2000 draws are expected to repeat less than once, so room
    // for nine repeats keeps the test steady while a generator that returns few values still
    // fails.
    EXPECT_GT(seen.size(), 1990u);
    std::set<std::string> two;
    // With only 5 and 6 possible, 200 draws miss one of them with a chance too small to matter; a
    // 7 would show that the upper bound is included.
    for (int i = 0; i < 200; ++i) two.insert(rangeIn(5, 7));
    EXPECT_EQ(two, (std::set<std::string>{"5", "6"}));
}

}  // namespace
}  // namespace applicationservice
