// The eligibility route over the real chain, with the exchange and the geocoder as fakes.
#include "server/router/eligibilityroute/eligibilityroute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/diag/diag.h"
#include "server/router/intakechain.h"
#include "support/passwords.h"

namespace {

using intakechain::DirectoryJSON;
using intakechain::json;
using intakechain::MemberJSON;

constexpr const char* kPath = "/v1/portal/eligibility";

// Drives the route as a logged-in user. SetUp seeds a staff user and a visit reporter, Post sends
// a body with that user's token, and the tests then compare the answer with the rows in the
// database and the requests the fake exchange received.
class EligibilityRouteTest : public intakechain::IntakeChainTest {
protected:
    void SetUp() override {
        IntakeChainTest::SetUp();
        // Returning from the base SetUp does not leave this one, so a skip or a fatal failure
        // there has to be asked for before more rows are seeded.
        if (IsSkipped() || HasFatalFailure()) return;
        // The profile key decides how the route answers: with "SP" an intake gives 200 and a body,
        // with "VIRPT" it gives 204 and none.
        staff = seedUser("Sam Staff", "sam@rides.test", {{"SP", office}});
        clinic = seedOrg("Reporting Clinic", "provider");
        reporter = seedUser("Rita Reporter", "rita@rides.test", {{"VIRPT", clinic}});
    }

    // The email picks the caller, since the token is made for it. The user must therefore be
    // seeded before the call.
    intakechain::Answer Post(const std::string& email, const json& body) {
        diag::Capture quiet;  // the exchange's client prints its call
        return Do("POST", kPath, TokenFor(email), body.dump());
    }

    // The NPI and the organisation name go into the directory record, so a test chooses here
    // whether the provider is already stored or has to be imported. The 0000000000 and XYZ000
    // members are decoys: a route that read them would fail the checks on the NPI and the
    // subscriber id.
    static json Body(const std::string& npi, const std::string& orgName, const json& member = MemberJSON()) {
        // The members besides "user" and "raw_provider" change nothing.
        return {{"tracking_id", "t-1"},
                {"payer", {{"payer_id", "999"}}},
                {"provider", {{"provider_npi", "0000000000"}}},
                {"subscriber", {{"subscriber_id", "XYZ000"}}},
                {"user", member},
                {"raw_provider", DirectoryJSON(npi, orgName)}};
    }

    // Filled anew by SetUp for each test. The tests need the UUIDs to say who created a row and
    // which organisation holds a grant.
    intakechain::Row staff;
    intakechain::Row clinic;
    intakechain::Row reporter;
};

// Both cases run against the same database and both must end with one organisation of the name:
// the first because the seeded one is reused, the second because the count goes from 0 to 1.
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
        // The checks below read strings out of the body and would throw on an error answer, so a
        // wrong status ends the test here with the raw answer printed.
        ASSERT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body["member"], "ABC123456");
        EXPECT_FALSE(answer.body["useruuid"].get<std::string>().empty());
        ASSERT_TRUE(answer.body["addresses"].is_array());
        // The address is looked for in the last entry of the list, and as a part of the text, so
        // the rest of the line may vary.
        EXPECT_NE(answer.body["addresses"].back()["address"].get<std::string>().find("233 S Wacker Dr"),
                  std::string::npos);
        EXPECT_EQ(orgsNamed(c.orgName), c.orgsAfter);
        // The exchange is asked for the visit's provider.
        auto asked = exchange.Requests("POST", "/zrq");
        // Nothing here clears the fake's log between the cases, so the newest request is the one
        // to compare with this case's NPI.
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked.back().body.find(c.npi), std::string::npos);
    }
    // The join proves that the import wrote a provider row and linked the organisation to it by
    // its reference id. A count by name alone would miss a broken link.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider p JOIN tab_organization o ON "
                    "o.organization_reference_id = p.provider_id WHERE o.organization_name = 'Lakeview Clinic'"),
              1);
    // The imported organisation is recorded as created by the user who posted, which is the staff
    // user in both cases.
    EXPECT_EQ(text("SELECT u.user_uuid FROM tab_organization o JOIN tab_user u ON u.user_id = o.created_user "
                   "WHERE o.organization_name = 'Lakeview Clinic'"),
              staff.uuid);
}

TEST_F(EligibilityRouteTest, AVisitReporterGetsNoContent) {
    auto answer = Post("rita@rides.test", Body("1987654321", "Lakeview Clinic"));
    EXPECT_EQ(answer.status, 204) << answer.raw;
    EXPECT_EQ(answer.raw, "");
    // The empty answer is not a refusal: the member was stored all the same.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'ABC123456'"), 1);
}

// The provider is imported before the member is judged, so each refusal leaves the new
// organisation behind but no member.
TEST_F(EligibilityRouteTest, RefusalsAnswerTheirStatusAndKeepTheImport) {
    struct Case {
        const char* name;
        // What the exchange is made to answer for the case: whether the member has benefits, and
        // the home zip code. The second case is eligible and fails on 60607 alone.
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
        // Has to come before the post, because the route asks the exchange while it handles the
        // request.
        Eligible(c.eligible, c.zip);
        // Every case gets a name and an NPI of its own: the first is "Clinic 1" with 1987654311,
        // the second "Clinic 2" with 1987654312. The count of 1 below can then come from this
        // case's import alone.
        const std::string org = "Clinic " + std::to_string(++n);
        auto answer = Post("sam@rides.test", Body("19876543" + std::to_string(10 + n), org, c.member));
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        EXPECT_EQ(answer.body["message"], c.message);
        // Refusals that concern no single field leave "data" out altogether instead of sending an
        // empty list.
        if (c.firstField.empty()) {
            EXPECT_FALSE(answer.body.contains("data"));
        } else {
            ASSERT_TRUE(answer.body["data"].is_array()) << answer.raw;
            EXPECT_EQ(answer.body["data"][0]["field_name"], c.firstField);
        }
        EXPECT_EQ(orgsNamed(org), 1);  // the import stays
    }
    // Checked once after all the cases. The users from SetUp have no subscriber id, so a single
    // stored member would show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id IS NOT NULL"), 0);
}

// Unlike the refusals above, this one comes before the import and before the exchange is asked, so
// neither leaves a trace.
TEST_F(EligibilityRouteTest, ADirectoryRecordWithoutKeyGroupsIsRefusedBeforeAnyLookup) {
    // Null and an empty list are different JSON values and must be refused alike.
    for (const json& groups : {json(nullptr), json::array()}) {
        SCOPED_TRACE(groups.dump());
        json body = Body("", "No Key Clinic");
        // Replaces the groups that Body built, so the rest of the directory record stays valid and
        // the refusal can only concern them.
        body["raw_provider"]["fivePartKeyGroups"] = groups;
        auto answer = Post("sam@rides.test", body);
        EXPECT_EQ(answer.status, 422) << answer.raw;
        EXPECT_EQ(answer.body["message"], "Eligibility validation failed");
        EXPECT_EQ(answer.body["data"][0]["field_name"], "raw_provider.fivePartKeyGroups");
    }
    EXPECT_EQ(orgsNamed("No Key Clinic"), 0);
    EXPECT_TRUE(exchange.Requests("POST", "/zrq").empty());
}

// An empty token is answered with 400, and the provider in the body is not imported.
TEST_F(EligibilityRouteTest, NeedsTheToken) {
    auto answer = Do("POST", kPath, "", Body("1987654321", "Lakeview Clinic").dump());
    EXPECT_EQ(answer.status, 400) << answer.raw;
    EXPECT_EQ(orgsNamed("Lakeview Clinic"), 0);
}


// ---- what intake takes from the body, and whom it may take in ----

class IntakeRights : public EligibilityRouteTest {
protected:
    // The keys and organisation UUIDs granted to the login of the subscriber id, as "KEY@uuid".
    std::vector<std::string> grants(const std::string& subscriber) {
        std::vector<std::string> out;
        // The LEFT JOIN keeps a grant that has no organisation, and IFNULL turns its UUID into an
        // empty text, so such a grant reads "US@". The sort gives the list a fixed order, so that
        // tests can compare it whole.
        auto rows = Pool()->Query(
            "SELECT CONCAT(p.`key`, '@', IFNULL(o.organization_uuid, '')) FROM tab_user u JOIN tab_login l ON "
            "l.user_id = u.user_id JOIN tab_profile_login pl ON pl.login_id = l.login_id JOIN tab_profile p ON "
            "p.profile_id = pl.profile_id LEFT JOIN tab_organization o ON o.organization_id = pl.organization_id "
            "WHERE u.subscriber_id = ? ORDER BY 1",
            {subscriber});
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(rows.err, nullptr);
        while (rows.value.Next()) {
            std::string g;
            EXPECT_EQ(rows.value.Scan({&g}), nullptr);
            out.push_back(g);
        }
        return out;
    }
    // A member record that asks for rights, a password and a place of its own.
    json Greedy(const std::string& subscriber = "ABC123456", const std::string& email = "john@example.org") {
        // Starts from a valid record, so the intake succeeds and the tests can see which of the
        // extra wishes were ignored.
        json m = MemberJSON(subscriber);
        m["email"] = email;
        // Asks for the "AD" profile in the office. If the body were obeyed, grants() would list
        // "AD@" with the office's UUID.
        m["profiles"] = json::array({{{"key", "AD"}, {"organization", {{"id", office.uuid}}}}});
        m["organizations"] = json::array({{{"id", office.uuid}}});
        m["pass"] = "Q2iem6DfPRVrn7T=";  // "Chosen4Pass"
        m["test"] = true;
        m["contacts"] = json::array({{{"type", {{"key", "sms"}}}, {"contact", "+15550009999"}}});
        return m;
    }
    // How many logins of the member hold a stored hash that the password matches.
    int64_t passwordIs(const std::string& subscriber, const std::string& pass) {
        // A login without a password reads as an empty text, which matches no password, not even
        // the empty one.
        const std::string stored = text("SELECT IFNULL(l.`password`, '') FROM tab_user u JOIN tab_login l ON "
                                        "l.user_id = u.user_id WHERE u.subscriber_id = ?",
                                        {subscriber});
        // The hash is salted, so it cannot be compared as text: the password has to be checked
        // against it.
        return support::IsArgon2idOf(stored, pass) ? 1 : 0;
    }
};

TEST_F(IntakeRights, ANewMemberHoldsTheMemberProfileAloneWhateverTheBodyAsks) {
    // A visit reporter (anyone can become one) and a staff user alike. The reporter's clinic
    // holds the grant (the organisation the body names does not); staff who reach everyone grant
    // in none.
    struct Case {
        const char* caller;
        // The addresses differ because the first member is stored by the time the second is
        // posted, and an address held by another login is refused.
        std::string subscriber, email;
        int status;
        std::string grant;
    } cases[] = {{"rita@rides.test", "ABC123456", "john@example.org", 204, "US@" + clinic.uuid},
                 {"sam@rides.test", "ABC123457", "jane@example.org", 200, "US@"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        auto answer = Post(c.caller, Body("1234567893", "Known Clinic", Greedy(c.subscriber, c.email)));
        ASSERT_EQ(answer.status, c.status) << answer.raw;
        // Compares the whole list, so a further grant fails as surely as a wrong one.
        EXPECT_EQ(grants(c.subscriber), std::vector<std::string>{c.grant});
        // Tried in three forms, since the sent password could have been stored decoded, as the
        // encoded text itself, or as an empty one.
        EXPECT_EQ(passwordIs(c.subscriber, "Chosen4Pass"), 0);
        EXPECT_EQ(passwordIs(c.subscriber, "Q2iem6DfPRVrn7T="), 0);
        EXPECT_EQ(passwordIs(c.subscriber, ""), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = ? AND user_test = 0", {c.subscriber}), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact WHERE contact = '+15550009999'"), 0);
        // Tries the rights as well as the password: a login with the chosen password for the "SP"
        // profile must find nobody, which shows as an empty ID.
        auto login = app->Users->FullLogin("email", c.email, "Chosen4Pass", "SP");
        EXPECT_EQ(login.value.ID, "");
        // The reporter's 204 has no body to look into.
        if (c.status == 200) {
            ASSERT_EQ(answer.body["profiles"].size(), 1u) << answer.raw;
            EXPECT_EQ(answer.body["profiles"][0]["key"], "US");
        }
    }
}

TEST_F(IntakeRights, ANewMemberTakenInByAClinicStaysWithinItsReach) {
    // Clinic staff and the clinic's visit reporter take a new member in, then take it in again
    // (by subscriber id, then by UUID) and read it: the member is the clinic's from its first
    // intake on, not a stranger that the second one refuses.
    const intakechain::Row known = seedProvider("1234567893", "Known Clinic");
    // Both belong to the clinic that Body names, one as staff and one as visit reporter, so the
    // member must end up in the same clinic whichever of them takes it in.
    seedUser("Cleo Clinic", "cleo@rides.test", {{"SP", known}});
    seedUser("Ravi Reporter", "ravi@rides.test", {{"VIRPT", known}});
    struct Case {
        const char* caller;
        std::string subscriber;
        int status;
    } cases[] = {{"cleo@rides.test", "ABC200001", 200}, {"ravi@rides.test", "ABC200002", 204}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        const json member = Greedy(c.subscriber, std::string("m") + c.subscriber + "@example.org");
        auto first = Post(c.caller, Body("1234567893", "Known Clinic", member));
        ASSERT_EQ(first.status, c.status) << first.raw;
        EXPECT_EQ(grants(c.subscriber), std::vector<std::string>{"US@" + known.uuid});
        // The same record again, without a UUID: the member is now found by its subscriber id and
        // must lie within the caller's reach.
        auto again = Post(c.caller, Body("1234567893", "Known Clinic", member));
        EXPECT_EQ(again.status, c.status) << again.raw;
        const std::string uuid = text("SELECT user_uuid FROM tab_user WHERE subscriber_id = ?", {c.subscriber});
        json byUUID = member;
        // The third intake names the stored UUID and so takes the other way to find the member.
        byUUID["useruuid"] = uuid;
        auto third = Post(c.caller, Body("1234567893", "Known Clinic", byUUID));
        EXPECT_EQ(third.status, c.status) << third.raw;
        // Three intakes leave one grant and, below, one user: repeating an intake adds neither.
        EXPECT_EQ(grants(c.subscriber), std::vector<std::string>{"US@" + known.uuid});
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = ?", {c.subscriber}), 1);
    }
    // Another clinic's staff does not reach it.
    const intakechain::Row other = seedProvider("1112223334", "Other Clinic");
    seedUser("Olga Other", "olga@rides.test", {{"SP", other}});
    // Taken after the last user is seeded, so a difference afterwards can only come from the
    // refused intake.
    const std::string before = peopleRows();
    auto elsewhere = Post("olga@rides.test", Body("1112223334", "Other Clinic", MemberJSON("ABC200001")));
    EXPECT_EQ(elsewhere.status, 404) << elsewhere.raw;
    EXPECT_EQ(peopleRows(), before);
}

TEST_F(IntakeRights, AStoredMemberKeepsItsGrantsOrganisationsAndPassword) {
    // Hides the fixture's clinic of the same name: in this test clinic.uuid is that of Known
    // Clinic.
    const intakechain::Row clinic = seedProvider("1234567893", "Known Clinic");
    const intakechain::Row stored = seedUser("John Doe", "john@example.org", {{"US", clinic}}, "ABC123456");
    for (bool byUUID : {false, true}) {
        SCOPED_TRACE(byUUID ? "by UUID" : "by subscriber id");
        json m = Greedy();
        if (byUUID) m["useruuid"] = stored.uuid;
        auto answer = Post("sam@rides.test", Body("1234567893", "Known Clinic", m));
        // The caller is the office's staff user, whose intake of a new member would grant "US@".
        // The stored grant with the clinic's UUID must survive that.
        ASSERT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body["useruuid"], stored.uuid);
        EXPECT_EQ(grants("ABC123456"), std::vector<std::string>{"US@" + clinic.uuid});
        // "pw" is the password the seeded login has, so a match shows that the hash was not
        // replaced by the one in the body.
        EXPECT_EQ(passwordIs("ABC123456", "pw"), 1);
    }
    // A UUID that names nobody finds the stored member by its subscriber id: no takeover either.
    json m = Greedy();
    m["useruuid"] = uuid::New();
    auto answer = Post("sam@rides.test", Body("1234567893", "Known Clinic", m));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["useruuid"], stored.uuid);
    EXPECT_EQ(grants("ABC123456"), std::vector<std::string>{"US@" + clinic.uuid});
    EXPECT_EQ(passwordIs("ABC123456", "pw"), 1);
    // The unknown UUID must not have led to a second member with the same subscriber id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id IS NOT NULL"), 1);
}

TEST_F(IntakeRights, AStoredMemberOutOfTheCallersReachIsNotFoundAndNotWritten) {
    const intakechain::Row clinicA = seedProvider("1234567893", "Clinic A");
    const intakechain::Row clinicB = seedProvider("1112223334", "Clinic B");
    const intakechain::Row amy = seedUser("Amy A", "amy@rides.test", {{"SP", clinicA}});
    seedUser("Ben B", "ben@rides.test", {{"SP", clinicB}});
    seedUser("Bea Reporter", "bea@rides.test", {{"VIRPT", clinicB}});
    // The grant names no organisation, so it ties John to neither clinic. What puts him in Clinic
    // A's reach is the visit seeded next.
    const intakechain::Row john = seedUser("John Doe", "john.doe@example.org", {{"US", {}}}, "ABC123456");
    // The visit is tied to the provider and not to the organisation, hence the lookup of the
    // reference id.
    seedVisit(john, count("SELECT organization_reference_id FROM tab_organization WHERE organization_id = ?",
                          {clinicA.id}),
              amy);

    json byUUID = MemberJSON();
    byUUID["useruuid"] = john.uuid;
    const std::string before = peopleRows();
    // Staff and reporter of Clinic B each try without and with the UUID, four posts in all.
    // Knowing the UUID must not open what the subscriber id does not.
    for (const char* caller : {"ben@rides.test", "bea@rides.test"}) {
        for (const json& member : {MemberJSON(), byUUID}) {
            SCOPED_TRACE(std::string(caller) + " " + member.dump());
            auto answer = Post(caller, Body("1112223334", "Clinic B", member));
            EXPECT_EQ(answer.status, 404) << answer.raw;
            EXPECT_EQ(answer.body["message"], "Not Found");
        }
    }
    EXPECT_EQ(peopleRows(), before);
    // The refusal comes before the exchange is asked about the member.
    EXPECT_TRUE(exchange.Requests("POST", "/zrq").empty());

    // Clinic A, where the member has its visit, takes it in.
    auto answer = Post("amy@rides.test", Body("1234567893", "Clinic A", byUUID));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["useruuid"], john.uuid);
}

TEST_F(IntakeRights, AnAddressThatAnotherLoginHoldsIsRefused) {
    seedProvider("1234567893", "Known Clinic");
    seedUser("Jon Staff", "JOHN@example.org", {{"SP", office}});
    const intakechain::Row stored = seedUser("Mary Roe", "mary@example.org", {{"US", {}}}, "ABC777000");
    const std::string before = peopleRows();
    json known = MemberJSON("ABC777000");
    known["useruuid"] = stored.uuid;
    // The first record would make a new member, the second would give the stored Mary an address
    // that Jon's login holds. Both ways of writing must meet the same refusal.
    for (const json& member : {MemberJSON(), known}) {
        SCOPED_TRACE(member.dump());
        auto answer = Post("sam@rides.test", Body("1234567893", "Known Clinic", member));
        EXPECT_EQ(answer.status, 422) << answer.raw;
        EXPECT_EQ(answer.body["message"], "Eligibility validation failed");
        // Compares the whole list, so the address must be the one and only complaint.
        EXPECT_EQ(answer.body["data"], json::array({{{"field_name", "email"}, {"message", "Email is already in use"}}}));
    }
    // Mary keeps her own address and no member was added.
    EXPECT_EQ(peopleRows(), before);
}

}  // namespace
