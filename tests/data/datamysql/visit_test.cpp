/*
 * Runs the visit repository against a test database: visits are stored with Create and read back
 * by uuid, by id or as a list. Most tests start from the complete visit of newVisit, change what
 * they are about, and check the returned entity, the stored row or the captured diagnostic lines.
 * Reads take the viewing user, so a stored visit can still be not found for that user. The
 * inherited SetUp has to run first, since the pool, the staff member and the providers the tests
 * refer to come from it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/datamysql/conventions.h"
#include "data/datamysql/ridefixture.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/visit.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

using datamysqltest::RideGraphTest;

// The single reads return the no-rows error inside a wrapper, so the original error is compared;
// comparing the error itself would miss it. A null error gives false, so a success does not pass
// for "not found".
bool isNoRows(const errors::Err& err) { return err && errors::GetOriginalError(err) == ErrNoRows(); }

class VisitRepoTest : public RideGraphTest {
protected:
    void SetUp() override {
        RideGraphTest::SetUp();
        // A skip or fatal failure in the inherited SetUp ends that function but not this one.
        // Without the check the repository would be built on a pool that may not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        repo = std::make_shared<visitRepo>(Pool());
    }

    // A visit as the booking service hands it to Create.
    entity::Visit newVisit(const Person& member, int64_t providerID) {
        entity::Visit v;
        // Member and creator are named by uuid alone. Their ids are filled in by Create, which the
        // first test checks on the returned visit.
        v.User.UUID = member.uuid;
        v.CreatedUser.UUID = staff.uuid;
        // The trip type is given by key and its name comes from the lookup table. The status is
        // left unset, because Create gives a new visit the status "accepted".
        v.TripType.Key = "roundtrip";
        // Times may come with a fraction; the columns keep whole seconds.
        v.VisitDatetime = instant::Time::Unix(instant::Time::FromCivil(2026, 4, 2, 10, 30, 0).UnixSeconds(), 750000000);
        v.PickupDatetime = instant::Time::FromCivil(2026, 4, 2, 9, 45, 0);
        v.Notes = std::string("wheelchair");
        v.VisitDuration = 45;
        v.ExternalID = "EXT-9";
        v.Pickup.ID = "pick-9";
        v.PickupAddressID = 21;
        v.DestinationAddressID = 22;
        // Create also takes 0 here: the visibility test stores a visit without a provider that
        // way.
        v.Provider.ProviderID = providerID;
        return v;
    }

    // A set makes comparisons independent of the list's order, but it also hides duplicates, so a
    // caller that cares about them must compare the sizes as well.
    static std::set<std::string> uuids(const std::vector<entity::Visit>& visits) {
        std::set<std::string> out;
        for (const auto& v : visits) out.insert(v.UUID);
        return out;
    }

    std::shared_ptr<visitRepo> repo;
};

// Checks two results of one Create: the entity it returns, with ids and names filled in, and then
// the stored row as the reads join it with member, creator, trip type and provider.
TEST_F(VisitRepoTest, CreateStoresTheVisitAndReadsItBack) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    // Has to exist before the call, so that what Create prints is caught. A successful Create
    // prints nothing.
    diag::Capture cap;
    auto created = repo->Create(newVisit(member, provA.id));
    ASSERT_EQ(created.err, nullptr) << errors::Text(created.err);
    EXPECT_TRUE(cap.Lines().empty()) << cap.Text();
    const entity::Visit& c = created.value;
    EXPECT_GT(c.ID, 0);
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(c.UUID.size(), 36u);
    EXPECT_EQ(c.Status.Key, "accepted");
    EXPECT_EQ(c.Status.Value, "Accepted");
    EXPECT_EQ(c.User.ID, member.id);
    EXPECT_EQ(c.User.Name, "Mia Member");
    EXPECT_EQ(c.CreatedUser.ID, staff.id);
    EXPECT_EQ(c.TripType.Value, "Round trip");

    auto got = repo->GetByUUID(c.UUID, admin());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const entity::Visit& v = got.value;
    EXPECT_EQ(v.ID, c.ID);
    EXPECT_EQ(v.Status.ID, c.Status.ID);
    EXPECT_EQ(v.User.UUID, member.uuid);
    EXPECT_EQ(v.User.Member, "M-1");
    // The input was 10:30:00 plus 0.75 seconds. Reading back exactly 10:30:00 shows that the
    // fraction is cut off; rounding would have given 10:30:01.
    EXPECT_EQ(v.VisitDatetime, instant::Time::FromCivil(2026, 4, 2, 10, 30, 0));
    EXPECT_EQ(v.PickupDatetime, instant::Time::FromCivil(2026, 4, 2, 9, 45, 0));
    EXPECT_EQ(v.Notes, std::optional<std::string>("wheelchair"));
    EXPECT_EQ(v.VisitDuration, 45);
    EXPECT_EQ(v.CreatedUser.UUID, staff.uuid);
    EXPECT_EQ(v.CreatedUser.Name, "Stan Staff");
    EXPECT_FALSE(v.Created.IsZero());
    EXPECT_EQ(v.ExternalID, "EXT-9");
    EXPECT_EQ(v.TripType.Key, "roundtrip");
    EXPECT_EQ(v.Pickup.ID, "pick-9");
    EXPECT_EQ(v.PickupAddressID, 21);
    EXPECT_EQ(v.DestinationAddressID, 22);
    EXPECT_EQ(v.Provider.ProviderID, provA.id);
    // The input named the provider by its numeric id alone, so uuid, keys and name come from the
    // provider's own row.
    EXPECT_EQ(v.Provider.ProviderUUID, provA.uuid);
    EXPECT_EQ(v.Provider.InternalID, "NPI-A");
    EXPECT_EQ(v.Provider.MukID, "MUK-A");
    EXPECT_EQ(v.Provider.Name, "Clinic A");

    auto byID = repo->GetByID(c.ID, admin());
    ASSERT_EQ(byID.err, nullptr) << errors::Text(byID.err);
    EXPECT_EQ(byID.value.UUID, c.UUID);
}

// Each case changes at most one field of a complete visit and looks at both sides: stored is
// tested on the row, check on what the read makes of it. The two can differ: a return date is
// written to its column, yet the read leaves ReturnDate empty.
TEST_F(VisitRepoTest, OptionalAndDefaultedValues) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    struct Case {
        const char* name;
        // Edits the visit in place before it is stored; empty where the unchanged visit already is
        // the case.
        std::function<void(entity::Visit&)> change;
        std::function<void(const entity::Visit&)> check;
        const char* stored;  // a condition on the stored row
    };
    // Reading does not tell absent from empty: durations 0 and -5 are both stored as NULL and read
    // as 0, and missing notes are stored as NULL but read as an empty string. A zero pick-up time,
    // in contrast, is stored as a value and not as NULL.
    const std::vector<Case> cases = {
        {"duration 0", [](entity::Visit& v) { v.VisitDuration = 0; },
         [](const entity::Visit& v) { EXPECT_EQ(v.VisitDuration, 0); }, "visit_duration IS NULL"},
        {"negative duration", [](entity::Visit& v) { v.VisitDuration = -5; },
         [](const entity::Visit& v) { EXPECT_EQ(v.VisitDuration, 0); }, "visit_duration IS NULL"},
        {"no notes", [](entity::Visit& v) { v.Notes.reset(); },
         [](const entity::Visit& v) { EXPECT_EQ(v.Notes, std::optional<std::string>("")); }, "notes IS NULL"},
        {"return date", [](entity::Visit& v) { v.ReturnDate = instant::Time::FromCivil(2026, 4, 2, 14, 0, 0); },
         [](const entity::Visit& v) { EXPECT_FALSE(v.ReturnDate.has_value()); },
         "return_date = '2026-04-02 14:00:00'"},
        {"no return date", [](entity::Visit&) {}, [](const entity::Visit& v) { EXPECT_FALSE(v.ReturnDate); },
         "return_date IS NULL"},
        {"no pick-up id", [](entity::Visit& v) { v.Pickup.ID = ""; },
         [](const entity::Visit& v) { EXPECT_EQ(v.Pickup.ID, ""); }, "pickup_id = ''"},
        {"zero pick-up time", [](entity::Visit& v) { v.PickupDatetime = instant::Time(); },
         [](const entity::Visit& v) { EXPECT_TRUE(v.PickupDatetime.IsZero()); }, "pickup_datetime IS NOT NULL"},
        {"gender and birth date not recorded", [](entity::Visit&) {},
         [](const entity::Visit& v) {
             // A member without a recorded gender reads as "U" and one without a birth date as the
             // zero time. The case is about the member's row, so its condition on the visit is one
             // that holds for any row.
             EXPECT_EQ(v.User.Gender, "U");
             EXPECT_TRUE(v.User.BirthDate.IsZero());
         },
         "1 = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entity::Visit in = newVisit(member, provA.id);
        c.change(in);
        auto created = repo->Create(in);
        ASSERT_EQ(created.err, nullptr) << errors::Text(created.err);
        // The condition is a constant from the table above and becomes part of the statement,
        // while the id is bound. A count of 1 means that the row exists and meets the condition.
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM tab_visit WHERE visit_id = ? AND ") + c.stored,
                        {created.value.ID}),
                  1);
        auto got = repo->GetByUUID(created.value.UUID, admin());
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        c.check(got.value);
    }

    // The counterpart of the last case: once recorded, the gender is read as stored and the birth
    // date as midnight of that day.
    exec("UPDATE tab_user SET gender = 'F', birth_date = '1980-05-06' WHERE user_id = ?", {member.id});
    auto created = repo->Create(newVisit(member, provA.id));
    ASSERT_EQ(created.err, nullptr);
    auto got = repo->GetByID(created.value.ID, admin());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.User.Gender, "F");
    EXPECT_EQ(got.value.User.BirthDate, instant::Time::FromCivil(1980, 5, 6, 0, 0, 0));
}

// Each failure has to leave exactly one diagnostic line with the error's text, and neither may
// leave a row.
TEST_F(VisitRepoTest, CreateFailuresArePrintedAndReturnedUnchanged) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    {
        entity::Visit v = newVisit(member, provA.id);
        v.Status.Key = "accepted";
        // No trip type has an empty key, so the lookup before the insert finds nothing. The status
        // key set above does not change that.
        v.TripType.Key = "";
        diag::Capture cap;
        auto created = repo->Create(v);
        // Compared directly and not through isNoRows: unlike the single reads, Create returns the
        // error without a wrapper.
        EXPECT_EQ(created.err, ErrNoRows());
        EXPECT_EQ(cap.Lines(),
                  std::vector<std::string>{"data.Visit: Error getting base data:  sql: no rows in result set"});
    }
    {
        entity::Visit v = newVisit(member, provA.id);
        // This relies on the server's strict SQL mode. Without it MySQL cuts an overlong text with
        // a warning, and Create would succeed.
        v.ExternalID = std::string(300, 'x');  // longer than the column
        diag::Capture cap;
        auto created = repo->Create(v);
        ASSERT_NE(created.err, nullptr);
        ASSERT_NE(errors::As<MySQLError>(created.err), nullptr) << errors::Text(created.err);
        // The wording of a server error differs between servers and versions, so the expected line
        // is built from the returned error. The two spaces before it are part of the line.
        EXPECT_EQ(cap.Lines(),
                  std::vector<std::string>{"data.Visit: Error inserting visit:  " + errors::Text(created.err)});
    }
    // Counts the whole table, so the test needs it empty at the start.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit"), 0);
}

// The list and the single reads follow different rules: the visit of the inactive member is left
// out of GetAll but can still be read by uuid or id. The visit without a provider is found by
// neither, even for an admin.
TEST_F(VisitRepoTest, ReadsWithinEachViewersVisibility) {
    Person m1 = seedPerson("Mia Member", "M-1", "+15551112222", "");
    // Seeded with a final 0, unlike Mia. His visit is the one the list has to leave out.
    Person gone = seedPerson("Gus Gone", "M-3", "+15559990000", "", 0);
    auto a = repo->Create(newVisit(m1, provA.id));
    auto b = repo->Create(newVisit(m1, provB.id));
    auto inactive = repo->Create(newVisit(gone, provA.id));
    auto orphan = repo->Create(newVisit(m1, 0));  // no provider: stored, never found
    ASSERT_TRUE(!a.err && !b.err && !inactive.err && !orphan.err);
    // A roundtrip visit with two rides is still one visit.
    Visit va{a.value.ID, a.value.UUID};
    seedRide(m1, va);
    seedRide(m1, va, {.tripType = "from_visit"});

    using S = std::set<std::string>;
    struct Case {
        const char* name;
        entity::User user;
        S all;
        S byUUID;  // of the visits a, b, inactive and orphan, the ones found one by one
    };
    const std::string ua = a.value.UUID, ub = b.value.UUID, ui = inactive.value.UUID;
    // Visits a and inactive are with provider A, b is with provider B. The parent group sees the
    // first two though it is not their provider's own organisation, because the filter matches the
    // parent's uuid as well.
    const std::vector<Case> cases = {
        {"admin", admin(), {ua, ub}, {ua, ub, ui}},
        {"SP of the parent group", viewer("SP", "provider", group.uuid), {ua}, {ua, ui}},
        {"SP of provider B", viewer("SP", "provider", provB.org.uuid), {ub}, {ub}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto all = repo->GetAll(c.user);
        ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
        EXPECT_EQ(uuids(all.value), c.all);
        // The set above would hide a visit listed once per ride. Visit a has two rides, so such a
        // list would have 3 entries for the admin instead of 2.
        EXPECT_EQ(all.value.size(), c.all.size());
        S found;
        // Visits the viewer should not see are tried as well, so one that gets through lands in
        // found and breaks the comparison.
        for (const auto* v : {&a.value, &b.value, &inactive.value, &orphan.value}) {
            auto one = repo->GetByUUID(v->UUID, c.user);
            auto byID = repo->GetByID(v->ID, c.user);
            EXPECT_EQ(one.err == nullptr, byID.err == nullptr);
            // A visit outside the viewer's visibility must look the same as one that does not
            // exist, so no other error is accepted.
            if (one.err) {
                EXPECT_TRUE(isNoRows(one.err)) << errors::Text(one.err);
            } else {
                found.insert(one.value.UUID);
            }
        }
        EXPECT_EQ(found, c.byUUID);
    }

    // A US profile in a plan gives no filter. The reads then return the error of the profile walk,
    // not an empty list or a no-rows error.
    const entity::User member = viewer("US", "plan", "P");
    EXPECT_EQ(errors::Text(repo->GetAll(member).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByUUID(ua, member).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByID(a.value.ID, entity::User{}).err), "User has no profile to search");
}

// A single lookup that finds nothing hands back the no-rows error wrapped once, by the row reader.
TEST_F(VisitRepoTest, MissingVisitIsTheNoRowsErrorWrappedOnce) {
    // Neither key belongs to a stored visit: the id is far above those of the few rows a test
    // makes, and the uuid is new.
    for (const auto& r : {repo->GetByID(987654, admin()), repo->GetByUUID(NewUUID(), admin())}) {
        const auto* wrapped = errors::As<errors::WrappedError>(r.err);
        ASSERT_NE(wrapped, nullptr) << errors::Text(r.err);
        // The wrapper's content must be the no-rows value itself; a second wrapper in between
        // would fail here.
        EXPECT_EQ(wrapped->Wrapped(), ErrNoRows()) << errors::Text(r.err);
        EXPECT_EQ(r.value.ID, 0);
    }
}

}  // namespace
}  // namespace datamysql
