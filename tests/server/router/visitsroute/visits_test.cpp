// The visit routes over the real chain, with the exchange and the geocoder as fakes.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "infra/diag/diag.h"
#include "server/router/intakechain.h"
#include "server/router/visitsroute/visitsroute.h"

namespace {

using intakechain::DirectoryJSON;
using intakechain::json;
using intakechain::MemberJSON;

// The trailing slash matters, because the tests append a visit's UUID directly to it.
constexpr const char* kPath = "/v1/portal/visits/";

// The time a day from now, in UTC.
std::string Tomorrow() {
    // Computed at run time so that the visit lies in the future whenever the test runs. gmtime_r
    // gives UTC, which the literal Z in the format promises; the text takes 20 characters and the
    // terminator, well within the buffer.
    std::time_t t = std::time(nullptr) + 24 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Sets up one staff user and two reporters, each bound to a different clinic. That contrast
// carries the tests: the same request or visit is tried by someone who reaches it and someone who
// does not.
class VisitsRouteTest : public intakechain::IntakeChainTest {
protected:
    void SetUp() override {
        IntakeChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        staff = seedUser("Sam Staff", "sam@rides.test", {{"SP", office}});
        // The clinics come before their reporters, whose VIRPT grant needs the clinic's row. Their
        // numbers are reused in the request bodies to name a provider that already exists.
        known = seedProvider("1234567893", "Known Clinic");
        other = seedProvider("1112223334", "Other Clinic");
        seedUser("Rita Reporter", "rita@rides.test", {{"VIRPT", known}});
        seedUser("Otto Reporter", "otto@rides.test", {{"VIRPT", other}});
    }

    // The default member is the same person in every body, which lets one test take her in at two
    // clinics. An empty npi gives a provider without usable key groups.
    static json Body(const std::string& npi, const std::string& orgName, const json& member = MemberJSON()) {
        return {{"visit_status", {{"key", "accepted"}}},
                {"visit_datetime", Tomorrow()},
                {"visit_duration", 60},
                {"notes", "Check-up"},
                {"trip_type", {{"key", "roundtrip"}, {"value", "Round trip"}}},
                {"user", member},
                {"raw_provider", DirectoryJSON(npi, orgName)}};
    }

    intakechain::Answer As(const std::string& email, const std::string& method, const std::string& path,
                           const json& body = nullptr) {
        diag::Capture quiet;  // the exchange's client prints its call
        // A null body is sent as an empty string, since dumping it would send the text "null". The
        // capture above lives until the return, so it covers the whole call.
        return Do(method, path, TokenFor(email), body.is_null() ? "" : body.dump());
    }

    int64_t visits() { return count("SELECT COUNT(*) FROM tab_visit"); }

    intakechain::Row staff;
    intakechain::Row known;
    intakechain::Row other;
};

TEST_F(VisitsRouteTest, StaffCreateAVisitWithItsImportedProviderAndTheMembersNewHome) {
    auto answer = As("sam@rides.test", "POST", kPath, Body("1987654321", "Lakeview Clinic"));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_FALSE(answer.body["visit_uuid"].get<std::string>().empty());
    // The body asked for "roundtrip", yet the visit is created with "no_trip"; the stored row is
    // checked for the same key below.
    EXPECT_EQ(answer.body["trip_type"]["key"], "no_trip");
    EXPECT_EQ(answer.body["trip_type"]["value"], "No Trip");
    EXPECT_EQ(answer.body["created_user"]["useruuid"], staff.uuid);
    EXPECT_NE(answer.body["pickup"]["address"].get<std::string>().find("233 S Wacker Dr"), std::string::npos)
        << answer.raw;

    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 1);
    EXPECT_EQ(text("SELECT u.user_uuid FROM tab_organization o JOIN tab_user u ON u.user_id = o.created_user "
                   "WHERE o.organization_name = 'Lakeview Clinic'"),
              staff.uuid);
    // These are inner joins, so a visit lacking its member, trip type or provider would give 0 and
    // not just an empty column.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit v JOIN tab_user u ON u.user_id = v.user_id "
                    "JOIN tab_trip_type t ON t.trip_type_id = v.trip_type_id JOIN tab_provider p ON "
                    "p.provider_id = v.provider_id WHERE u.subscriber_id = 'ABC123456' AND "
                    "t.trip_type_key = 'no_trip' AND p.provider_internal_id = '1987654321'"),
              1);

    // Read back, alone and in the list.
    const std::string id = answer.body["visit_uuid"];
    auto one = As("sam@rides.test", "GET", kPath + id);
    ASSERT_EQ(one.status, 200) << one.raw;
    EXPECT_EQ(one.body["visit_uuid"], id);
    EXPECT_EQ(one.body["user"]["member"], "ABC123456");
    EXPECT_EQ(one.body["provider"]["internal_id"], "1987654321");
    auto all = As("sam@rides.test", "GET", kPath);
    ASSERT_EQ(all.status, 200) << all.raw;
    ASSERT_EQ(all.body.size(), 1u);
    EXPECT_EQ(all.body[0]["visit_uuid"], id);
}

TEST_F(VisitsRouteTest, AVisitReporterGetsNoContentAndSeesOnlyItsProvidersVisits) {
    auto made = As("rita@rides.test", "POST", kPath, Body("1234567893", "Known Clinic"));
    EXPECT_EQ(made.status, 204) << made.raw;
    EXPECT_EQ(made.raw, "");
    EXPECT_EQ(orgsNamed("Known Clinic"), 1);  // the known provider, not imported again
    // The reporter's answer has no body to take the id from, so it is read from the table. That is
    // only unambiguous with exactly one visit, hence the ASSERT.
    ASSERT_EQ(visits(), 1);
    const std::string id = text("SELECT visit_uuid FROM tab_visit");

    auto own = As("rita@rides.test", "GET", kPath);
    ASSERT_EQ(own.status, 200) << own.raw;
    ASSERT_EQ(own.body.size(), 1u);
    EXPECT_EQ(As("rita@rides.test", "GET", kPath + id).status, 200);

    // A visit out of reach looks as if it did not exist: the list is an empty array with 200, and
    // the direct request gets the 404 of an unknown page.
    auto none = As("otto@rides.test", "GET", kPath);
    EXPECT_EQ(none.status, 200) << none.raw;
    EXPECT_EQ(none.body, json::array());
    auto hidden = As("otto@rides.test", "GET", kPath + id);
    EXPECT_EQ(hidden.status, 404) << hidden.raw;
    EXPECT_EQ(hidden.body["message"], "Not Found");
}

TEST_F(VisitsRouteTest, RefusalsStoreNoVisitAndKeepTheImport) {
    json noDate = Body("1987654399", "Clinic Undated");
    noDate.erase("visit_datetime");
    json noGroups = Body("", "Clinic Without Keys");
    // The orgs column shows how far each request got: 1 means the clinic was imported before the
    // refusal and stays, 0 means the provider without key groups was refused before any import.
    struct Case {
        const char* name;
        json body;
        bool eligible;
        int status;
        std::string message;
        std::string firstField;  // "" for none
        int64_t orgs;            // provider organisations of the body's name afterwards
    } cases[] = {
        {"visit validation", noDate, true, 422, "visit validation failed", "visit_datetime", 1},
        {"member not eligible", Body("1987654398", "Clinic Ineligible"), false, 503,
         "No benefits found for the member", "", 1},
        {"no key groups", noGroups, true, 422, "visit validation failed", "raw_provider.fivePartKeyGroups", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so the ineligible answer of the second does not carry over into
        // the third.
        Eligible(c.eligible);
        auto answer = As("sam@rides.test", "POST", kPath, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        EXPECT_EQ(answer.body["message"], c.message);
        if (c.firstField.empty()) {
            EXPECT_FALSE(answer.body.contains("data"));
        } else {
            // A fatal check, because the next line indexes into the array.
            ASSERT_TRUE(answer.body["data"].is_array()) << answer.raw;
            EXPECT_EQ(answer.body["data"][0]["field_name"], c.firstField);
        }
        EXPECT_EQ(orgsNamed(c.body["raw_provider"]["orgName"]), c.orgs);
    }
    EXPECT_EQ(visits(), 0);
    // Only the refusal after intake was reached asked the exchange.
    EXPECT_EQ(exchange.Requests("POST", "/zrq").size(), 1u);
}

TEST_F(VisitsRouteTest, ABodyThatCannotBeBoundIsInvalidParameters) {
    auto answer = As("sam@rides.test", "POST", kPath, json{{"visit_datetime", "next tuesday"}});
    EXPECT_EQ(answer.status, 422) << answer.raw;
    EXPECT_EQ(answer.body["message"], "invalid parameters");
    EXPECT_EQ(visits(), 0);
}


TEST_F(VisitsRouteTest, AMemberKnownAtAnotherClinicIsNotFoundThere) {
    // Rita's visit makes the member known at the first clinic, which is the precondition for
    // Otto's refusal.
    ASSERT_EQ(As("rita@rides.test", "POST", kPath, Body("1234567893", "Known Clinic")).status, 204);
    const std::string before = peopleRows();
    auto elsewhere = As("otto@rides.test", "POST", kPath, Body("1112223334", "Other Clinic"));
    EXPECT_EQ(elsewhere.status, 404) << elsewhere.raw;
    EXPECT_EQ(elsewhere.body["message"], "Not Found");
    // Comparing the people rows before and after shows that the refused intake changed none of
    // them, beyond its status.
    EXPECT_EQ(peopleRows(), before);
    // Staff who reach every member take it in anywhere.
    auto staffVisit = As("sam@rides.test", "POST", kPath, Body("1112223334", "Other Clinic"));
    EXPECT_EQ(staffVisit.status, 200) << staffVisit.raw;
    // Rita's and Sam's visits; Otto's refused one added nothing.
    EXPECT_EQ(visits(), 2);
}

}  // namespace
