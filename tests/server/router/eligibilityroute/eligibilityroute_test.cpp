// The eligibility route over the real chain, with the exchange and the geocoder as fakes.
#include "server/router/eligibilityroute/eligibilityroute.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/diag/diag.h"
#include "server/router/intakechain.h"

namespace {

using intakechain::DirectoryJSON;
using intakechain::json;
using intakechain::MemberJSON;

constexpr const char* kPath = "/v1/portal/eligibility";

class EligibilityRouteTest : public intakechain::IntakeChainTest {
protected:
    void SetUp() override {
        IntakeChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        staff = seedUser("Sam Staff", "sam@rides.test", {{"SP", office}});
        clinic = seedOrg("Reporting Clinic", "provider");
        reporter = seedUser("Rita Reporter", "rita@rides.test", {{"VIRPT", clinic}});
    }

    intakechain::Answer Post(const std::string& email, const json& body) {
        diag::Capture quiet;  // the exchange's client prints its call
        return Do("POST", kPath, TokenFor(email), body.dump());
    }

    static json Body(const std::string& npi, const std::string& orgName, const json& member = MemberJSON()) {
        // The members besides "user" and "raw_provider" change nothing.
        return {{"tracking_id", "t-1"},
                {"payer", {{"payer_id", "999"}}},
                {"provider", {{"provider_npi", "0000000000"}}},
                {"subscriber", {{"subscriber_id", "XYZ000"}}},
                {"user", member},
                {"raw_provider", DirectoryJSON(npi, orgName)}};
    }

    intakechain::Row staff;
    intakechain::Row clinic;
    intakechain::Row reporter;
};

TEST_F(EligibilityRouteTest, TakesTheMemberInWithTheKnownOrImportedProvider) {
    seedProvider("1234567893", "Known Clinic");
    struct Case {
        const char* name;
        std::string npi;
        std::string orgName;
        int64_t orgsAfter;
    } cases[] = {
        {"known NPI: no organisation is made", "1234567893", "Known Clinic", 1},
        {"new NPI: a provider organisation is imported", "1987654321", "Lakeview Clinic", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = Post("sam@rides.test", Body(c.npi, c.orgName));
        ASSERT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body["member"], "ABC123456");
        EXPECT_FALSE(answer.body["useruuid"].get<std::string>().empty());
        ASSERT_TRUE(answer.body["addresses"].is_array());
        EXPECT_NE(answer.body["addresses"].back()["address"].get<std::string>().find("233 S Wacker Dr"),
                  std::string::npos);
        EXPECT_EQ(orgsNamed(c.orgName), c.orgsAfter);
        // The exchange is asked for the visit's provider.
        auto asked = exchange.Requests("POST", "/zrq");
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked.back().body.find(c.npi), std::string::npos);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider p JOIN tab_organization o ON "
                    "o.organization_reference_id = p.provider_id WHERE o.organization_name = 'Lakeview Clinic'"),
              1);
    EXPECT_EQ(text("SELECT u.user_uuid FROM tab_organization o JOIN tab_user u ON u.user_id = o.created_user "
                   "WHERE o.organization_name = 'Lakeview Clinic'"),
              staff.uuid);
}

TEST_F(EligibilityRouteTest, AVisitReporterGetsNoContent) {
    auto answer = Post("rita@rides.test", Body("1987654321", "Lakeview Clinic"));
    EXPECT_EQ(answer.status, 204) << answer.raw;
    EXPECT_EQ(answer.raw, "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'ABC123456'"), 1);
}

TEST_F(EligibilityRouteTest, RefusalsAnswerTheirStatusAndKeepTheImport) {
    struct Case {
        const char* name;
        bool eligible;
        std::string zip;
        json member;
        int status;
        std::string message;
        std::string firstField;  // "" for none
    } cases[] = {
        {"not eligible", false, "60606", MemberJSON(), 503, "No benefits found for the member", ""},
        {"zip code not participating", true, "60607", MemberJSON(), 503,
         "Member's Home zipcode, 60607, is not currently eligible for participation in this program", ""},
        {"invalid member record", true, "60606", MemberJSON("12"), 422, "Eligibility validation failed", "member"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eligible(c.eligible, c.zip);
        const std::string org = "Clinic " + std::to_string(++n);
        auto answer = Post("sam@rides.test", Body("19876543" + std::to_string(10 + n), org, c.member));
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        EXPECT_EQ(answer.body["message"], c.message);
        if (c.firstField.empty()) {
            EXPECT_FALSE(answer.body.contains("data"));
        } else {
            ASSERT_TRUE(answer.body["data"].is_array()) << answer.raw;
            EXPECT_EQ(answer.body["data"][0]["field_name"], c.firstField);
        }
        EXPECT_EQ(orgsNamed(org), 1);  // the import stays
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id IS NOT NULL"), 0);
}

TEST_F(EligibilityRouteTest, ADirectoryRecordWithoutKeyGroupsIsRefusedBeforeAnyLookup) {
    for (const json& groups : {json(nullptr), json::array()}) {
        SCOPED_TRACE(groups.dump());
        json body = Body("", "No Key Clinic");
        body["raw_provider"]["fivePartKeyGroups"] = groups;
        auto answer = Post("sam@rides.test", body);
        EXPECT_EQ(answer.status, 422) << answer.raw;
        EXPECT_EQ(answer.body["message"], "Eligibility validation failed");
        EXPECT_EQ(answer.body["data"][0]["field_name"], "raw_provider.fivePartKeyGroups");
    }
    EXPECT_EQ(orgsNamed("No Key Clinic"), 0);
    EXPECT_TRUE(exchange.Requests("POST", "/zrq").empty());
}

TEST_F(EligibilityRouteTest, NeedsTheToken) {
    auto answer = Do("POST", kPath, "", Body("1987654321", "Lakeview Clinic").dump());
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 0);
}

}  // namespace
