/*
 * Checks the rules for rides, visits, members, passwords and self-registrations by comparing
 * complete lists of field and message, so an extra error or a changed order fails as well. Most
 * tests start from a valid record, change one thing in a copy and state the errors that change
 * must cause. Times are built from one fixed "now" that is passed to the time-dependent
 * validators, which keeps limits such as 8 hours or 180 days exact to the second. Rows come in
 * pairs around a limit, one just inside and one just outside.
 */
#include "server/validation/validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "infra/diag/diag.h"

namespace validation {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Noon at UTC-5, the local zone of these tests.
const int32_t kLocal = -5 * 3600;
// 17:00 UTC on 15 March 2024. The cases about time zones below depend on this hour: at UTC+9 the
// date is already 16 March.
const instant::Time kNow = instant::Time::FromCivil(2024, 3, 15, 12, 0, 0, 0, kLocal);

// Turns errors into pairs of field and message that can be compared and printed. The order is kept
// and a field may occur twice, which a map would lose. It also checks that no error carries nested
// ones, since those would drop out of the comparison.
Entries entries(const Errors& errs) {
    Entries out;
    for (const auto& e : errs) {
        EXPECT_TRUE(e.Errors.empty());
        out.emplace_back(e.Field, e.Message);
    }
    return out;
}

// Returns a changed copy and leaves the caller's record alone, because base is taken by value. The
// type_identity_t keeps the second parameter out of template deduction; without it a lambda could
// not be passed, as it is not itself a std::function.
template <class T>
T with(T base, const std::type_identity_t<std::function<void(T&)>>& change) {
    change(base);
    return base;
}

// A member who passes the eligibility rules. E-mail and phone number are left unset, which those
// rules and the ride rules allow.
viewmodel::User member() {
    viewmodel::User u;
    u.ID = "3f2b8c1e-9d4a-4b7e-a1c2-0123456789ab";
    u.First = "John";
    u.Last = "Smith";
    u.Gender = "M";
    u.Type = "S";
    u.Member = "ABC123";
    u.BirthDate = instant::Time::FromCivil(1980, 1, 1, 0, 0, 0);
    u.Consent = true;
    return u;
}

// A valid booking of the trip type for a visit at the given time.
viewmodel::RideRequest ride(const std::string& trip, const instant::Time& visit) {
    viewmodel::RideRequest r;
    r.Origin.ID = "42";
    r.Destination.ID = "a1";
    r.UserConsent = true;
    r.VisitDate = visit;
    r.VisitTime = visit;
    // Seconds, so the ride takes 15 minutes. The latest pickup for a ride to the visit is 45
    // minutes before it: these 15 minutes plus another 30. Rows below rely on that sum.
    r.Duration = 900;
    r.TripType.Key = trip;
    // A ride home starts an hour after the visit, and a ride there an hour before it, which is
    // earlier than the 45 minutes needed. A from_visit_call booking gets no pickup time, since it
    // needs none.
    if (trip == "from_visit") {
        r.PickupTime = visit.Add(1h);
    } else if (trip != "from_visit_call") {
        r.PickupTime = visit.Add(-1h);
    }
    if (trip == "roundtrip") r.ReturnTime = visit.Add(2h);
    return r;
}

// Noon on 17 March, so the rules that hold just for visits today do not apply. These constants are
// computed from kNow and have to stay below it, as objects in one source file are initialised in
// order.
const instant::Time kLaterDay = kNow.Add(48h);
// 16:00 on the same local day, far enough ahead that a pickup an hour earlier is still well in the
// future.
const instant::Time kToday = kNow.Add(4h);

// ValidateRide prints as it works, so the capture takes in that output for the length of the call
// and keeps it out of the test log.
Entries rideEntries(const viewmodel::RideRequest& r, const viewmodel::User& u = member()) {
    diag::Capture quiet;
    return entries(ValidateRide(r, u, kNow));
}

TEST(CharacterTests, Table) {
    // The empty string passes the alphabetic and numeric tests, having no character that breaks
    // the rule, so a required field needs its own test for emptiness. The member number accepts
    // "ABC" and "abc123", but not "AB1" with two letters or "ABC12X" with a letter after the
    // digits. The mixed test wants a digit together with something else and tolerates blanks and
    // signs: "ABC 12" and "-1x" pass, "0123" and "ABC" do not.
    struct Row {
        std::string s;
        bool alphabetic, numeric, member, mixed;
    } rows[] = {
        {"", true, true, false, false},
        {"John", true, false, false, false},
        {"Mary Ann", false, false, false, false},
        {"O'Brien", false, false, false, false},
        {"Jos\xc3\xa9", false, false, false, false},  // e with acute accent
        {"\xff", false, false, false, false},         // not UTF-8
        {"0123", false, true, false, false},
        {"\xd9\xa3", false, false, false, false},  // ARABIC-INDIC DIGIT THREE is no digit here
        {"ABC", true, false, true, false},
        {"abc123", false, false, true, true},
        {"AB1", false, false, false, true},
        {"AB", true, false, false, false},
        {"ABC12X", false, false, false, true},
        {"ABC 12", false, false, false, true},
        {"a1", false, false, false, true},
        {"-1x", false, false, false, true},
    };
    for (const auto& r : rows) {
        // Adds the tested string to a failure message, as four checks share this loop body.
        SCOPED_TRACE(r.s);
        EXPECT_EQ(isAlphabetic(r.s), r.alphabetic);
        EXPECT_EQ(isNumeric(r.s), r.numeric);
        EXPECT_EQ(isMemberNumberValid(r.s), r.member);
        EXPECT_EQ(isMixedIDValid(r.s), r.mixed);
    }
}

TEST(CharacterTests, EmailAndUUID) {
    // A domain without a dot is enough, and many signs are allowed before the @.
    for (const char* ok : {"a@b", "john.smith+rides@example.org", "o'brien@x-y.example.com", "!#$%&'*+/=?^_`{|}~-@a.b"}) {
        EXPECT_TRUE(isEmailValid(ok)) << ok;
    }
    // Besides missing parts, these cover a second @, a blank, domain labels that are empty or that
    // begin or end with a hyphen, a trailing line feed, and a letter outside ASCII.
    for (const char* bad : {"", "a", "a@", "@b", "a@b@c", "a b@c", "a@-b", "a@b-", "a@b..c", "a@b.c\n", "\xc3\xa9@b"}) {
        EXPECT_FALSE(isEmailValid(bad)) << bad;
    }
    // A domain label may have 63 characters. The second address adds one more and must fail.
    std::string label63(63, 'a');
    EXPECT_TRUE(isEmailValid("x@" + label63 + ".org"));
    EXPECT_FALSE(isEmailValid("x@" + label63 + "a.org"));

    // The refused forms differ from this one in a single respect each: upper-case letters, version
    // digit 1 instead of 4, c where 8, 9, a or b is due, missing hyphens, and one digit too many.
    // The empty string is refused as well.
    EXPECT_TRUE(isUUIDv4("3f2b8c1e-9d4a-4b7e-a1c2-0123456789ab"));
    for (const char* bad : {"3F2B8C1E-9D4A-4B7E-A1C2-0123456789AB", "3f2b8c1e-9d4a-1b7e-a1c2-0123456789ab",
                            "3f2b8c1e-9d4a-4b7e-c1c2-0123456789ab", "3f2b8c1e9d4a4b7ea1c20123456789ab",
                            "3f2b8c1e-9d4a-4b7e-a1c2-0123456789ab0", ""}) {
        EXPECT_FALSE(isUUIDv4(bad)) << bad;
    }
}

// Proves that the bookings made by ride() are valid on both days. The tables below change one
// field at a time and rely on this, or their errors could come from the starting record.
TEST(ValidateRide, ValidBookingsOfEveryTripType) {
    for (const char* trip : {"to_visit", "roundtrip", "from_visit", "roundtrip_call", "from_visit_call"}) {
        EXPECT_EQ(rideEntries(ride(trip, kLaterDay)), Entries{}) << trip << " on a later day";
        EXPECT_EQ(rideEntries(ride(trip, kToday)), Entries{}) << trip << " today";
    }
}

TEST(ValidateRide, PrintsOriginAndDestinationBetweenBlankLines) {
    diag::Capture out;
    ValidateRide(ride("to_visit", kLaterDay), member(), kNow);
    // Origin and destination are each printed as JSON with a blank line before and after, and
    // empty members are left out. The text is compared byte for byte, so the number of line feeds
    // matters.
    EXPECT_EQ(out.Text(), "\n{\"id\":\"42\"}\n\n\n{\"id\":\"a1\"}\n\n");
}

TEST(ValidateRide, Table) {
    const auto toVisit = ride("to_visit", kLaterDay);
    // A short name for the visit's time, since many pickup times below are given as an offset from
    // it.
    const auto V = kLaterDay;
    // An empty list in want means that the booking is accepted. In the row with every field
    // missing, no visit time or pickup time is reported: the first is judged once there is a date,
    // the second once the trip type is known.
    struct Row {
        const char* name;
        viewmodel::RideRequest ride;
        viewmodel::User user;
        Entries want;
    } rows[] = {
        {"every field missing", {}, {},
         {{"user_uuid", "Step #1 - Choose a Member"},
          {"origin.id", "Step #1 - Choose a Pickup Address"},
          {"user_consent", "Step #1 - Member must consent to Terms of Use"},
          {"destination.id", "Step #2 - Choose a Provider"},
          {"visit_date", "Step #3 - Choose a Date for the Visit"},
          {"trip_type.key", "Step #4 - Choose a Trip Type"}}},
        {"member UUID in upper case", toVisit, with(member(), [](auto& u) { u.ID = "3F2B8C1E-9D4A-4B7E-A1C2-0123456789AB"; }),
         {{"user_uuid", "Step #1 - Choose a Member"}}},
        {"member UUID of version 1", toVisit, with(member(), [](auto& u) { u.ID = "3f2b8c1e-9d4a-1b7e-a1c2-0123456789ab"; }),
         {{"user_uuid", "Step #1 - Choose a Member"}}},
        {"origin 0", with(toVisit, [](auto& r) { r.Origin.ID = "0"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin -3", with(toVisit, [](auto& r) { r.Origin.ID = "-3"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin abc", with(toVisit, [](auto& r) { r.Origin.ID = "abc"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin 1.5", with(toVisit, [](auto& r) { r.Origin.ID = "1.5"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin beyond 64 bits", with(toVisit, [](auto& r) { r.Origin.ID = "99999999999999999999"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin whose digits wrap past 64 bits", with(toVisit, [](auto& r) { r.Origin.ID = "18446744073709551617"; }),
         member(), {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin one past the largest", with(toVisit, [](auto& r) { r.Origin.ID = "9223372036854775808"; }), member(),
         {{"origin.id", "Step #1 - Choose a Pickup Address"}}},
        {"origin the largest", with(toVisit, [](auto& r) { r.Origin.ID = "9223372036854775807"; }), member(), {}},
        {"origin 1, +7 and a1 pass", with(toVisit, [](auto& r) {
             // The origin must be a positive number that fits 64 signed bits, and a plus sign is
             // accepted. The row with 18446744073709551617, which is 2 to the 64th plus 1, guards
             // against unchecked arithmetic, where the number would wrap to 1 and pass. The
             // destination is looser: a1 is accepted, while 0 is refused.
             r.Origin.ID = "+7";
             r.Destination.ID = "1";
         }),
         member(), {}},
        {"destination 0", with(toVisit, [](auto& r) { r.Destination.ID = "0"; }), member(),
         {{"destination.id", "Step #2 - Choose a Provider"}}},
        {"no consent", with(toVisit, [](auto& r) { r.UserConsent = false; }), member(),
         {{"user_consent", "Step #1 - Member must consent to Terms of Use"}}},
        {"visit date exactly one day ago", ride("from_visit_call", kNow.Add(-24h)), member(), {}},
        {"visit date just over one day ago", ride("from_visit_call", kNow.Add(-24h - 1s)), member(),
         {{"visit_date", "Step #3 - Visit cannot occur more than one day before today"}}},
        {"visit date 180 days ahead", ride("from_visit_call", kNow.Add(180 * 24h)), member(), {}},
        {"visit date just past 180 days", ride("from_visit_call", kNow.Add(180 * 24h + 1s)), member(),
         {{"visit_date", "Step #3 - Visit cannot occur more than 180 days after today"}}},
        {"no visit time", with(toVisit, [](auto& r) { r.VisitTime.reset(); }), member(),
         {{"visit_time", "Step #3 - Choose a Time for the Visit"}}},
        {"visit time today 8 hours ago", with(ride("from_visit_call", kNow), [](auto& r) { r.VisitTime = kNow.Add(-8h); }),
         member(), {}},
        {"visit time today just over 8 hours ago",
         with(ride("from_visit_call", kNow), [](auto& r) { r.VisitTime = kNow.Add(-8h - 1s); }), member(),
         {{"visit_time", "Step #3 - Visit is more than 8 hours in the past"}}},
        {"visit date sent with a zone where it is tomorrow",
         with(ride("from_visit_call", kNow.In(9 * 3600)), [](auto& r) { r.VisitTime = kNow.Add(-9h); }), member(), {}},
        {"visit date sent with the local zone",
         with(ride("from_visit_call", kNow), [](auto& r) { r.VisitTime = kNow.Add(-9h); }), member(),
         {{"visit_time", "Step #3 - Visit is more than 8 hours in the past"}}},

        // to_visit
        {"to_visit without pickup", with(toVisit, [](auto& r) { r.PickupTime.reset(); }), member(),
         {{"pickup_time", "Step #4 - Choose a Pickup Time"}}},
        {"to_visit pickup after the visit", with(toVisit, [&](auto& r) { r.PickupTime = V.Add(1min); }), member(),
         {{"pickup_time", "Step #4 - Pickup Time must occur before Visit Time"},
          {"pickup_time", "Step #4 - Pickup Time less than required time before Visit Time"}}},
        {"to_visit pickup 20 minutes before, 900 s ride", with(toVisit, [&](auto& r) { r.PickupTime = V.Add(-20min); }),
         member(), {{"pickup_time", "Step #4 - Pickup Time less than required time before Visit Time"}}},
        {"to_visit pickup at the latest pickup", with(toVisit, [&](auto& r) { r.PickupTime = V.Add(-45min); }),
         member(), {}},
        {"to_visit pickup 50 minutes before", with(toVisit, [&](auto& r) { r.PickupTime = V.Add(-50min); }), member(), {}},
        {"to_visit without visit time: no comparison with it",
         with(toVisit, [&](auto& r) {
             // The pickup is placed an hour after the visit date's time on purpose. With no visit
             // time there is nothing to compare it with, so the missing time is the one error
             // reported.
             r.VisitTime.reset();
             r.PickupTime = V.Add(1h);
         }),
         member(), {{"visit_time", "Step #3 - Choose a Time for the Visit"}}},
        {"to_visit today, pickup just over 8 hours ago",
         with(ride("to_visit", kToday), [](auto& r) { r.PickupTime = kNow.Add(-8h - 1s); }), member(),
         {{"pickup_time", "Step #4 - Visit cannot occour in the past"}}},
        {"to_visit on a later day, pickup long before", with(toVisit, [&](auto& r) { r.PickupTime = kNow.Add(-10h); }),
         member(), {}},

        // roundtrip
        {"roundtrip on a later day without return", with(ride("roundtrip", V), [](auto& r) { r.ReturnTime.reset(); }),
         member(), {{"return_time", "Step #4 - Choose a Pickup Time"}}},
        {"roundtrip on a later day, return in the past", with(ride("roundtrip", V), [](auto& r) { r.ReturnTime = kNow.Add(-9h); }),
         member(), {}},
        {"roundtrip without pickup or return",
         with(ride("roundtrip", V), [](auto& r) {
             // Pickup and return are checked independently, so both absences are reported, with
             // the same message but under different fields.
             r.PickupTime.reset();
             r.ReturnTime.reset();
         }),
         member(), {{"pickup_time", "Step #4 - Choose a Pickup Time"}, {"return_time", "Step #4 - Choose a Pickup Time"}}},
        {"roundtrip pickup after the visit", with(ride("roundtrip", V), [&](auto& r) { r.PickupTime = V.Add(1s); }),
         member(),
         {{"pickup_time", "Step #4 - Pickup Time must occur before Visit Time"},
          {"pickup_time", "Step #4 - Pickup Time less than required time before Visit Time"}}},
        {"roundtrip today, pickup in 10 minutes", with(ride("roundtrip", kToday), [](auto& r) { r.PickupTime = kNow.Add(10min); }),
         member(), {}},
        {"roundtrip today, pickup in 9 minutes", with(ride("roundtrip", kToday), [](auto& r) { r.PickupTime = kNow.Add(9min); }),
         member(), {{"pickup_time", "Step #4 - Pickup Time must be at least 10 minutes from now"}}},
        {"roundtrip today, return in 10 minutes", with(ride("roundtrip", kToday), [](auto& r) { r.ReturnTime = kNow.Add(10min); }),
         member(), {}},
        {"roundtrip today, return in 9 minutes", with(ride("roundtrip", kToday), [](auto& r) { r.ReturnTime = kNow.Add(9min); }),
         member(), {{"return_time", "Step #4 - Return Time must be at least 10 minutes from now"}}},
        {"roundtrip today, return just over 8 hours ago",
         with(ride("roundtrip", kToday), [](auto& r) { r.ReturnTime = kNow.Add(-8h - 1s); }), member(),
         {{"return_time", "Step #4 - Return Time is more than 8 hours after Visit Time"},
          {"return_time", "Step #4 - Return Time must be at least 10 minutes from now"}}},

        // from_visit
        {"from_visit without pickup", with(ride("from_visit", V), [](auto& r) { r.PickupTime.reset(); }), member(),
         {{"pickup_time", "Step #4 - Choose a Pickup Time"}}},
        {"from_visit pickup before the visit", with(ride("from_visit", V), [&](auto& r) { r.PickupTime = V.Add(-1s); }),
         member(), {{"pickup_time", "Step #4 - Pickup Time less than required time after Visit Time"}}},
        {"from_visit today, visit passed, pickup in 5 minutes",
         with(ride("from_visit", kNow.Add(-1h)), [](auto& r) { r.PickupTime = kNow.Add(5min); }), member(),
         {{"pickup_time", "Step #4 - Time must be more than 10 minutes from now"},
          {"pickup_time", "Step #4 - Pickup Time less than Minimum Load Time before Visit Time"}}},
        {"from_visit today, visit passed, pickup in 20 minutes",
         with(ride("from_visit", kNow.Add(-1h)), [](auto& r) { r.PickupTime = kNow.Add(20min); }), member(),
         {{"pickup_time", "Step #4 - Pickup Time less than Minimum Load Time before Visit Time"}}},
        {"from_visit today, visit passed, pickup in 30 minutes",
         with(ride("from_visit", kNow.Add(-1h)), [](auto& r) { r.PickupTime = kNow.Add(30min); }), member(), {}},
        {"from_visit on another day is held to the 30 minutes too",
         with(ride("from_visit", kNow.Add(-24h)), [](auto& r) {
             // The visit is already over, so the 30 minutes of load time count from now: a pickup
             // at 12:05 is before 12:30 and fails. Had the visit been earlier today, the message
             // about 10 minutes would come first as well.
             r.VisitTime = kNow.Add(-24h);
             r.PickupTime = kNow.Add(5min);  // the 10 minutes hold only today
         }),
         member(), {{"pickup_time", "Step #4 - Pickup Time less than Minimum Load Time before Visit Time"}}},

        // roundtrip_call
        {"roundtrip_call without pickup", with(ride("roundtrip_call", V), [](auto& r) { r.PickupTime.reset(); }),
         member(), {{"pickup_time", "Step #4 - Choose a Pickup Time"}}},
        {"roundtrip_call pickup after the latest pickup",
         with(ride("roundtrip_call", V), [&](auto& r) { r.PickupTime = V.Add(-44min); }), member(),
         {{"pickup_time", "Step #4 - Pickup Time less than required time after Visit Time"}}},
        {"roundtrip_call pickup after the visit", with(ride("roundtrip_call", V), [&](auto& r) { r.PickupTime = V.Add(1h); }),
         member(),
         {{"pickup_time", "Step #4 - Pickup Time must occur before Visit Time"},
          {"pickup_time", "Step #4 - Pickup Time less than required time after Visit Time"}}},
        {"roundtrip_call today, pickup just over 8 hours ago",
         with(ride("roundtrip_call", kToday), [](auto& r) { r.PickupTime = kNow.Add(-8h - 1s); }), member(),
         {{"pickup_time", "Step #4 - Visit cannot occur in the past "}}},

        // other trip types
        {"from_visit_call needs no pickup", ride("from_visit_call", V), member(), {}},
        {"unknown trip type", with(toVisit, [](auto& r) { r.TripType.Key = "To_Visit"; }), member(),
         {{"trip_type.key", "Step #4 - Choose a Trip Type"}}},

        {"several failing together keep their order",
         with(toVisit, [&](auto& r) {
             // An early failure does not end the check. The visit date is two days back, yet the
             // pickup is still compared with the visit time, which was left at 17 March. An hour
             // after the visit, it breaks both the rule to be before it and the 45-minute rule.
             r.Origin.ID = "x";
             r.UserConsent = false;
             r.VisitDate = kNow.Add(-48h);
             r.PickupTime = V.Add(1h);
         }),
         with(member(), [](auto& u) { u.ID = ""; }),
         {{"user_uuid", "Step #1 - Choose a Member"},
          {"origin.id", "Step #1 - Choose a Pickup Address"},
          {"user_consent", "Step #1 - Member must consent to Terms of Use"},
          {"visit_date", "Step #3 - Visit cannot occur more than one day before today"},
          {"pickup_time", "Step #4 - Pickup Time must occur before Visit Time"},
          {"pickup_time", "Step #4 - Pickup Time less than required time before Visit Time"}}},
    };
    // The limits themselves are allowed and one second beyond them is not, as the rows for one
    // day, 180 days and 8 hours show. The 8 hours are applied when the visit date is today, read
    // in the zone it was sent with: the same instant sent at UTC+9 reads 02:00 on 16 March, so a
    // visit time 9 hours ago is let through.
    for (const auto& r : rows) {
        EXPECT_EQ(rideEntries(r.ride, r.user), r.want) << r.name;
    }
}

TEST(ValidateVisitRide, PresentButEmptyContactsComeFirst) {
    // The booking is valid, so errors in the first two rows could come from the contact fields
    // alone.
    auto good = ride("to_visit", kLaterDay);
    struct Row {
        const char* name;
        viewmodel::User user;
        viewmodel::RideRequest ride;
        Entries want;
    } rows[] = {
        {"absent e-mail and phone pass", member(), good, {}},
        {"present e-mail and phone pass", with(member(), [](auto& u) {
             // Both fields are optional values with three states: absent, empty and filled. Absent
             // and filled pass here; present but empty is an error.
             u.Email = "a@b.org";
             u.PhoneNumber = "+15551234567";
         }),
         good, {}},
        {"empty e-mail and phone", with(member(), [](auto& u) {
             // Empty strings, not absent ones. Their errors must stand before the missing consent,
             // which comes from the ride rules.
             u.Email = "";
             u.PhoneNumber = "";
         }),
         with(good, [](auto& r) { r.UserConsent = false; }),
         {{"email", "Step #1 - Email is mandatory"},
          {"phonenumber", "Step #1 - Phonenumber is mandatory"},
          {"user_consent", "Step #1 - Member must consent to Terms of Use"}}},
    };
    for (const auto& r : rows) {
        // A capture for each row, so that anything printed during validation stays out of the test
        // log.
        diag::Capture quiet;
        EXPECT_EQ(entries(ValidateVisitRide(r.ride, r.user, kNow)), r.want) << r.name;
    }
}

TEST(ValidateEligibility, Table) {
    // Starts each case from a valid member, so a row names just the field it breaks.
    auto m = [](const std::function<void(viewmodel::User&)>& change) { return with(member(), change); };
    // 142 letters and the 8 characters of "@b.co.uk" make 150, the longest address allowed. One
    // more letter in front makes 151 and must fail.
    std::string email150 = std::string(142, 'a') + "@b.co.uk";
    // Guards the sum: if the address is edited to another length, the rows about the limit would
    // no longer test it.
    ASSERT_EQ(email150.size(), 150u);
    // An e-mail address that is absent or empty is fine here, in contrast to self-registration. An
    // absent member number is an error with the same message as a malformed one. A name that is
    // empty gets the one message that it is required, while a filled one can be both too long and
    // wrongly spelt.
    struct Row {
        const char* name;
        viewmodel::User user;
        Entries want;
    } rows[] = {
        {"valid member", member(), {}},
        {"empty record", viewmodel::User{},
         {{"first", "First Name is required"},
          {"last", "Last Name is required"},
          {"gender", "Member Gender is required"},
          {"type", "Member Type is required"},
          {"member", "Member# is invalid"},
          {"birthdate", "Choose a Birth Date"},
          {"consent", "Must be 'Checked'"}}},
        {"first name with a blank", m([](auto& u) { u.First = "Mary Ann"; }),
         {{"first", "First Name contains non-alphabetic characters"}}},
        {"first name with an apostrophe", m([](auto& u) { u.First = "O'Brien"; }),
         {{"first", "First Name contains non-alphabetic characters"}}},
        {"first name not UTF-8", m([](auto& u) { u.First = "Jo\xffn"; }),
         {{"first", "First Name contains non-alphabetic characters"}}},
        {"first name of 50 letters", m([](auto& u) { u.First = std::string(50, 'a'); }), {}},
        {"first name of 51 letters", m([](auto& u) { u.First = std::string(51, 'a'); }),
         {{"first", "First Name is too long"}}},
        {"first name of 26 accented letters (52 bytes)", m([](auto& u) {
             // 26 letters of two bytes each come to 52 bytes. The length limit of 50 counts bytes,
             // so this name is too long as well as not alphabetic in the ASCII sense.
             u.First.clear();
             for (int i = 0; i < 26; ++i) u.First += "\xc3\xa9";
         }),
         {{"first", "First Name contains non-alphabetic characters"}, {"first", "First Name is too long"}}},
        {"last name empty", m([](auto& u) { u.Last = ""; }), {{"last", "Last Name is required"}}},
        {"last name long and odd", m([](auto& u) { u.Last = std::string(51, '-'); }),
         {{"last", "Last Name contains non-alphabetic characters"}, {"last", "Last Name is too long"}}},
        {"empty e-mail passes", m([](auto& u) { u.Email = ""; }), {}},
        {"invalid e-mail", m([](auto& u) { u.Email = "john@"; }), {{"email", "Email is invalid"}}},
        {"e-mail of 150 bytes", m([&](auto& u) { u.Email = email150; }), {}},
        {"e-mail of 151 bytes", m([&](auto& u) { u.Email = "a" + email150; }), {{"email", "Email is too long"}}},
        {"empty gender and type", m([](auto& u) {
             // Two fields emptied together, so the row also fixes that gender is reported before
             // type.
             u.Gender = "";
             u.Type = "";
         }),
         {{"gender", "Member Gender is required"}, {"type", "Member Type is required"}}},
        {"member ABC", m([](auto& u) { u.Member = "ABC"; }), {}},
        {"member AB1", m([](auto& u) { u.Member = "AB1"; }), {{"member", "Member# is invalid"}}},
        {"member AB", m([](auto& u) { u.Member = "AB"; }), {{"member", "Member# is invalid"}}},
        {"member ABC12X", m([](auto& u) { u.Member = "ABC12X"; }), {{"member", "Member# is invalid"}}},
        {"member absent", m([](auto& u) { u.Member.reset(); }), {{"member", "Member# is invalid"}}},
        {"born 23 hours ago", m([](auto& u) { u.BirthDate = kNow.Add(-23h); }),
         {{"birthdate", "Choose a valid Birth Date"}}},
        {"born 25 hours ago", m([](auto& u) { u.BirthDate = kNow.Add(-25h); }), {}},
        {"born exactly 24 hours ago", m([](auto& u) { u.BirthDate = kNow.Add(-24h); }), {}},
        {"no consent", m([](auto& u) { u.Consent = false; }), {{"consent", "Must be 'Checked'"}}},
    };
    // The birth date must lie at least 24 hours back: exactly 24 hours passes and 23 hours does
    // not.
    for (const auto& r : rows) {
        EXPECT_EQ(entries(ValidateEligibility(r.user, kNow)), r.want) << r.name;
    }
}

TEST(ValidateVisit, Table) {
    // A valid visit. The lambda below copies it for each row, so changes in one row cannot reach
    // another.
    viewmodel::Visit base;
    base.Provider.ProviderUUID = "5a0c3f3e-8f43-4f7b-9a55-2f6a8d9e1b20";
    base.User = member();
    base.VisitDatetime = kLaterDay;
    auto v = [&](const std::function<void(viewmodel::Visit&)>& change) { return with(base, change); };
    // The empty visit shows the order of the checks: the provider first, then the eligibility
    // errors of the visit's member under the same field names as in the table above, and the date
    // last.
    struct Row {
        const char* name;
        viewmodel::Visit visit;
        Entries want;
    } rows[] = {
        {"valid visit", base, {}},
        {"empty visit", viewmodel::Visit{},
         {{"provider.id", "Step #1 - Provider is required"},
          {"first", "First Name is required"},
          {"last", "Last Name is required"},
          {"gender", "Member Gender is required"},
          {"type", "Member Type is required"},
          {"member", "Member# is invalid"},
          {"birthdate", "Choose a Birth Date"},
          {"consent", "Must be 'Checked'"},
          {"visit_datetime", "Step #3 - Choose a Date for the Visit"}}},
        {"one day ago", v([](auto& x) { x.VisitDatetime = kNow.Add(-24h); }), {}},
        {"just over one day ago", v([](auto& x) { x.VisitDatetime = kNow.Add(-24h - 1s); }),
         {{"visit_datetime", "Step #3 - Visit cannot occur more than one day before today"}}},
        {"180 days ahead", v([](auto& x) { x.VisitDatetime = kNow.Add(180 * 24h); }), {}},
        {"just past 180 days", v([](auto& x) { x.VisitDatetime = kNow.Add(180 * 24h + 1s); }),
         {{"visit_datetime", "Step #3 - Visit cannot occur more than 180 days after today"}}},
        {"today 8 hours ago", v([](auto& x) { x.VisitDatetime = kNow.Add(-8h); }), {}},
        {"today just over 8 hours ago", v([](auto& x) { x.VisitDatetime = kNow.Add(-8h - 1s); }),
         {{"visit_datetime", "Step #3 - Visit is more than 8 hours in the past"}}},
        {"9 hours ago, sent in a zone where that was yesterday",
         v([](auto& x) { x.VisitDatetime = kNow.Add(-9h).In(-12 * 3600); }), {}},
        {"member with an invalid e-mail", v([](auto& x) { x.User.Email = "x"; }), {{"email", "Email is invalid"}}},
    };
    // In the last row but one, 9 hours ago is 03:00 local time but 20:00 on 14 March at UTC-12.
    // Read in that zone the visit was not today, so the 8-hour limit is not applied, and the
    // one-day limit is still kept.
    for (const auto& r : rows) {
        // The second argument is an empty user, yet the valid visit gives no errors. The member is
        // therefore judged from the visit itself, not from this argument.
        EXPECT_EQ(entries(ValidateVisit(r.visit, viewmodel::User{}, kNow)), r.want) << r.name;
    }
}

// The whole block is reported whichever kind of character is missing; the single missing one is
// not picked out. The first entry is a heading, and the other three use a field name of their own.
const Entries kClasses = {{"password", "Password must contain one of EACH :"},
                          {"password-tab", "an uppercase letter"},
                          {"password-tab", "a lowercase letter"},
                          {"password-tab", "a number"}};

// Joins two expected lists in order. The first is taken by value, so shared constants such as
// kClasses stay unchanged.
Entries plus(Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ValidatePassword, Table) {
    // The defaults supply names that the strong password does not contain, so most rows need to
    // give just the password.
    auto user = [](std::string pass, std::string first = "John", std::string last = "Smith",
                   std::string org = "Acme") {
        viewmodel::User u;
        u.First = std::move(first);
        u.Last = std::move(last);
        u.Pass = std::move(pass);
        viewmodel::Organization o;
        o.Name = std::move(org);
        u.Organizations = {o};
        return u;
    };
    const Entries tooShort = {{"password", "Password must be at least 8 characters."}};
    // The length is counted in bytes: two accented capitals and "aB1X" are six characters but
    // eight bytes, and pass. Such a capital does not count as an upper-case letter. Some literals
    // are written in two pieces because a hex escape takes in every hex digit that follows it, and
    // a, b and B are hex digits.
    struct Row {
        const char* name;
        viewmodel::User user;
        Entries want;
    } rows[] = {
        {"strong", user("Abcdefg1"), {}},
        {"eight lower-case letters", user("abcdefgh"), kClasses},
        {"no lower-case letter", user("ABCDEFG1"), kClasses},
        {"no digit", user("Abcdefgh"), kClasses},
        {"seven characters", user("Abcdef1"), tooShort},
        {"empty", user(""), plus(tooShort, kClasses)},
        {"eight bytes in six characters", user("\xc3\x84\xc3\x84" "aB1X"), {}},
        {"accented capital is no upper-case letter", user("\xc3\x84" "bcdefg1"), kClasses},
        {"contains the first name", user("Johnny12X"), {{"password", "Password cannot include your First Name."}}},
        {"first name in other case passes", user("johnny12X"), {}},
        {"contains the last name", user("xSmith123"), {{"password", "Password cannot include your Last Name."}}},
        {"contains the organisation name", user("Acme1234x"),
         {{"password", "Password cannot include your Organization Name."}}},
        {"empty names are not looked for", user("Abcdefg1", "", "", ""), {}},
        {"all at once", user("JoSmAc", "Jo", "Sm", "Ac"),
         plus({{"password", "Password must be at least 8 characters."},
               {"password", "Password cannot include your First Name."},
               {"password", "Password cannot include your Last Name."},
               {"password", "Password cannot include your Organization Name."}},
              kClasses)},
    };
    // Names are looked for with their case: "Johnny12X" contains John and fails, while "johnny12X"
    // passes. Empty names have to be skipped, since an empty string is found in any password.
    // "JoSmAc" breaks every rule and fixes the order: length, first name, last name, organisation,
    // then the character kinds it lacks, here a digit.
    for (const auto& r : rows) {
        EXPECT_EQ(entries(ValidatePassword(r.user)), r.want) << r.name;
    }
    // A user without any organisation must pass too; there is no first entry whose name could be
    // read.
    viewmodel::User noOrg;
    noOrg.Pass = "Abcdefg1";
    EXPECT_EQ(entries(ValidatePassword(noOrg)), Entries{});
}

TEST(ValidateSelfregistration, Table) {
    // A registration that passes, used as the start of the rows below. The password contains the
    // organisation's name, which ValidatePassword would refuse.
    viewmodel::User base;
    viewmodel::ProviderResp provider;
    provider.OrganizatioName = "Clinic";
    provider.InternalID = "1234567890";
    // Assigned after the provider is filled in, because the user's optional provider receives a
    // copy.
    base.Provider = provider;
    base.First = "John";
    base.Last = "Smith";
    base.Email = "john@example.org";
    base.PhoneNumber = "+15551234567";
    base.Pass = "Secret12X";
    // The vector starts out empty, so an entry must exist before its name can be set.
    base.Organizations.resize(1);
    base.Organizations[0].Name = "Secret";  // the organisation name is no part of this rule
    auto s = [&](const std::function<void(viewmodel::User&)>& change) { return with(base, change); };
    // A user without a provider gets both provider errors, just as if its fields were empty. The
    // number must have exactly 10 digits, so 9, 11 and a mix with letters fail alike. An absent
    // e-mail is reported once as required, an empty one also as invalid, while an absent and an
    // empty phone number give the same single error.
    struct Row {
        const char* name;
        viewmodel::User user;
        Entries want;
    } rows[] = {
        {"valid", base, {}},
        {"no provider", s([](auto& u) { u.Provider.reset(); }),
         {{"provider.org_name", "Provider Organization Name is required"},
          {"provider.internal_id", "Provider NPI must be a 10 digit number"}}},
        {"NPI of 9 digits", s([](auto& u) { u.Provider->InternalID = "123456789"; }),
         {{"provider.internal_id", "Provider NPI must be a 10 digit number"}}},
        {"NPI of 11 digits", s([](auto& u) { u.Provider->InternalID = "12345678901"; }),
         {{"provider.internal_id", "Provider NPI must be a 10 digit number"}}},
        {"NPI with letters", s([](auto& u) { u.Provider->InternalID = "12345abcde"; }),
         {{"provider.internal_id", "Provider NPI must be a 10 digit number"}}},
        {"names", s([](auto& u) {
             // Two different faults in the two names, to show that they are judged separately and
             // reported with the first name in front.
             u.First = "";
             u.Last = "O'Brien";
         }),
         {{"first", "First Name is required"}, {"last", "Last Name contains non-alphabetic characters"}}},
        {"no e-mail", s([](auto& u) { u.Email.reset(); }), {{"email", "Email is required"}}},
        {"empty e-mail", s([](auto& u) { u.Email = ""; }),
         {{"email", "Email is required"}, {"email", "Email is invalid"}}},
        {"invalid e-mail", s([](auto& u) { u.Email = "john"; }), {{"email", "Email is invalid"}}},
        {"e-mail too long", s([](auto& u) { u.Email = std::string(140, 'a') + "@example.org"; }),
         {{"email", "Email is too long"}}},
        {"no phone number", s([](auto& u) { u.PhoneNumber.reset(); }),
         {{"phonenumber", "Phone number is required"}}},
        {"empty phone number", s([](auto& u) { u.PhoneNumber = ""; }),
         {{"phonenumber", "Phone number is required"}}},
        {"weak password", s([](auto& u) { u.Pass = "john"; }),
         plus({{"password", "Password must be at least 8 characters."}}, kClasses)},
        {"password with the first name", s([](auto& u) { u.Pass = "John1234x"; }),
         {{"password", "Password cannot include your First Name."}}},
        {"everything missing", viewmodel::User{},
         plus({{"provider.org_name", "Provider Organization Name is required"},
               {"provider.internal_id", "Provider NPI must be a 10 digit number"},
               {"first", "First Name is required"},
               {"last", "Last Name is required"},
               {"email", "Email is required"},
               {"phonenumber", "Phone number is required"},
               {"password", "Password must be at least 8 characters."}},
              kClasses)},
    };
    // The address that is too long has 140 letters and the 12 characters of "@example.org", 152 in
    // all against a limit of 150. The weak password "john" is not reported for containing the
    // first name, because the search keeps to the case and the name is John; being short and
    // lacking a capital and a digit is what fails it.
    for (const auto& r : rows) {
        EXPECT_EQ(entries(ValidateSelfregistration(r.user)), r.want) << r.name;
    }
}

}  // namespace
}  // namespace validation
