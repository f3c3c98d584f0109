// The self-registration route over the real chain, with the SMS fake and an SMTP sink.
#include "server/router/selfregisterroute/selfregisterroute.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "server/router/intakechain.h"
#include "support/passwords.h"

namespace {

using intakechain::json;

constexpr const char* kPath = "/v1/selfregister/";
constexpr const char* kEmailText =
    "You have registered as a Visit Reporter for KWV ZELK.\nLogin: https://portal.test\nReset PW: "
    "https://portal.test/forgot";
constexpr const char* kSmsText =
    "You have registered as a Visit Reporter for KWV ZELK. Login: https://portal.test  Reset PW: "
    "https://portal.test/forgot";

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

class SelfRegisterTest : public intakechain::IntakeChainTest {
protected:
    static json Body(const std::string& npi = "1987654321", const std::string& orgName = "Lakeview Clinic") {
        return {{"first", "Nina"},
                {"last", "Nurse"},
                {"email", "nina@clinic.test"},
                {"phonenumber", "+1 (773) 555-0142"},
                {"pass", crypto::EncodeBase64("Secret#2024x")},
                {"provider", {{"internal_id", npi}, {"org_name", orgName}}}};
    }
    intakechain::Answer Post(const json& body) {
        diag::Capture quiet;
        return Do("POST", kPath, "", body.dump());
    }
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
    EXPECT_EQ(answer.body["phonenumber"], "7735550142");
    ASSERT_EQ(answer.body["profiles"].size(), 1u) << answer.raw;
    EXPECT_EQ(answer.body["profiles"][0]["key"], "VIRPT");
    EXPECT_EQ(answer.body["profiles"][0]["organization"]["name"], "Lakeview Clinic");

    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 1);
    EXPECT_EQ(text("SELECT u.user_uuid FROM tab_organization o JOIN tab_user u ON u.user_id = o.created_user "
                   "WHERE o.organization_name = 'Lakeview Clinic'"),
              system.uuid);
    EXPECT_EQ(text("SELECT p.provider_internal_id FROM tab_provider p JOIN tab_organization o ON "
                   "o.organization_reference_id = p.provider_id WHERE o.organization_name = 'Lakeview Clinic'"),
              "1987654321");
    EXPECT_TRUE(support::IsArgon2idOf(
        text("SELECT `password` FROM tab_login WHERE email = 'nina@clinic.test' AND phone_number = '7735550142'"),
        "Secret#2024x"));

    auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"nina@clinic.test"});
    EXPECT_EQ(support::SmtpSink::Header(mails[0].data, "Subject"), "Registration sucessful");
    EXPECT_EQ(support::SmtpSink::DecodedBody(mails[0].data), kEmailText);
    EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{intakechain::kCopyEmail});
    auto texts = Sent();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].to, "7735550142");
    EXPECT_EQ(texts[0].body, kSmsText);
    EXPECT_EQ(texts[1].to, intakechain::kCopyPhone);
}

TEST_F(SelfRegisterTest, AKnownOfficeIsJoined) {
    auto known = seedProvider("1234567893", "Known Clinic");
    auto answer = Post(Body("1234567893", "Another Name"));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["profiles"][0]["organization"]["id"], known.uuid);
    EXPECT_EQ(orgsNamed("Another Name"), 0);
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
        EXPECT_EQ(answer.body.contains("data"), c.withData) << answer.raw;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE email = 'nina@clinic.test'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization"), 1);  // the head office alone
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(SelfRegisterTest, AnExistingMembersIdentityIsNeitherTakenOverNorShown) {
    auto member = seedUser("Mary Member", "mary@example.org", {{"US", intakechain::Row{}}}, "ABC555111");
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
    EXPECT_EQ(answer.body.value("member", ""), "") << answer.raw;
    EXPECT_FALSE(answer.body.contains("birthdate")) << answer.raw;
    EXPECT_EQ(answer.raw.find("mary@example.org"), std::string::npos);

    // The member's row, login and grants are as they were.
    EXPECT_EQ(text("SELECT `name` FROM tab_user WHERE user_uuid = ?", {member.uuid}), "Mary Member");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'ABC555111'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE user_id = ? AND email = 'mary@example.org'", {member.id}), 1);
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
    sink.RefuseRecipient("nina@clinic.test");
    auto answer = Post(Body());
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_TRUE(sink.Messages().empty());  // no copy of a message that was not sent
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_TRUE(logged("Application Error: Could not send email notification to user email : nina@clinic.test"));
    EXPECT_FALSE(logged("Could not send sms notification"));
}

TEST_F(SelfRegisterTest, AFailedCopyIsNotReportedAsTheUsersMessage) {
    sink.RefuseRecipient(intakechain::kCopyEmail);
    auto answer = Post(Body());
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(sink.Messages().size(), 1u);
    EXPECT_FALSE(logged("Could not send email notification"));
}


TEST_F(SelfRegisterTest, AnAddressThatALoginHoldsIsRefusedBeforeAnythingIsStored) {
    seedUser("Sam Staff", "sam@clinic.test", {{"SP", office}});
    const json inUse = json::array({{{"field_name", "email"}, {"message", "Email is already in use"}}});
    const std::string before = peopleRows();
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
    seedProvider("1234567893", "Known Clinic");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        json body = Body("1234567893", "Known Clinic");
        body["email"] = "twin" + std::to_string(round) + "@clinic.test";
        json upper = body;
        upper["email"] = "TWIN" + std::to_string(round) + "@clinic.test";
        diag::Capture quiet;  // one for both requests: captures do not nest
        auto one = std::async(std::launch::async, [&] { return Do("POST", kPath, "", body.dump()).status; });
        auto two = std::async(std::launch::async, [&] { return Do("POST", kPath, "", upper.dump()).status; });
        std::multiset<int> statuses = {one.get(), two.get()};
        EXPECT_EQ(statuses, (std::multiset<int>{200, 422}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE email = ?", {body["email"].get<std::string>()}), 1);
    }
}

}  // namespace
