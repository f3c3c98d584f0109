/*
 * Checks rides, visits, members and sign-ups, collecting the problems as field and message pairs
 * instead of stopping at the first; an empty list means acceptance. The ride and visit validators
 * with a wider scope run a narrower one and append its entries, and the name and password checks
 * are shared between validators. Time rules measure from the now that the caller passes in, so one
 * call judges its times against a single instant. The order of entries follows the order of the
 * checks.
 */
#include "server/validation/validation.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace validation {
namespace {

using namespace std::chrono_literals;

// This is a span of 24 hours, not a calendar day; comparisons built on it move with the time of
// day in now.
constexpr auto kDay = 24h;
constexpr auto kVisitWindowAhead = 180 * 24h;
// The length limits are compared with std::string sizes, so they count bytes.
constexpr size_t kMaxNameLength = 50;
constexpr size_t kMaxEmailLength = 150;
constexpr size_t kMinPasswordLength = 8;

// The valid e-mail address of the HTML standard.
const RE2& emailPattern() {
    // Compiled on the first call and reused afterwards. A domain label has at most 63 characters:
    // one at each end and up to 61 between, with no hyphen at either end. The dotted part may be
    // missing, so "a@b" matches.
    static const RE2 re(
        "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$");
    return re;
}

const RE2& uuidV4Pattern() {
    // Takes lower-case hex only. The third group must start with 4, the version, and the fourth
    // with 8, 9, a or b, the variant.
    static const RE2 re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return re;
}

bool isLetter(char c) { return characterIsUpperCase(c) || characterIsLowerCase(c); }

// A whole decimal number of at least 1 (an optional sign, digits, within 64 bits).
bool isPositiveWholeNumber(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    // Catches both the empty text and a lone sign, neither of which has a digit.
    if (i == s.size()) return false;
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!characterIsNumber(s[i])) return false;
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        // Judged before the step so that the value cannot wrap around.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // A negative number is parsed to its end but still refused, as is zero. "+7" and "007" are
    // accepted.
    return !negative && v >= 1;
}

bool sameDay(const instant::Time& a, const instant::Time& b) {
    instant::Civil x = a.ToCivil();
    instant::Civil y = b.ToCivil();
    // The three parts are compared together, since the day number alone would match 5 March with 5
    // April.
    return x.day == y.day && x.month == y.month && x.year == y.year;
}

// Entries are appended without looking for duplicates, so one field may carry several messages.
void add(Errors& out, std::string field, std::string message) {
    out.emplace_back(std::move(field), std::move(message));
}

void printLocation(const viewmodel::Location& location) {
    auto text = jsoncodec::Marshal(location);
    std::string line = "\n";
    // A failed encoding is printed as its error text; it adds no entry and does not affect the
    // validation result.
    line += text.err ? errors::Text(text.err) : text.value;
    line += "\n\n";
    diag::Write(line);
}

void checkName(Errors& out, const std::string& value, const char* field, const std::string& label) {
    if (value.empty()) add(out, field, label + " is required");
    // An empty value counts as alphabetic, so a missing name yields only the "is required" entry.
    // Blanks, hyphens and accented letters are refused, because only A to Z and a to z count as
    // letters.
    if (!isAlphabetic(value)) add(out, field, label + " contains non-alphabetic characters");
    if (value.size() > kMaxNameLength) add(out, field, label + " is too long");
}

// The password rule of self-registration and of portal users; orgName is checked when not null.
void checkPassword(Errors& out, const viewmodel::User& user, const std::string* orgName) {
    const std::string& pass = user.Pass;
    if (pass.size() < kMinPasswordLength) {
        add(out, "password", "Password must be at least " + std::to_string(kMinPasswordLength) + " characters.");
    }
    // The emptiness test is needed because find locates an empty string at position 0, which would
    // refuse any password. The search is case-sensitive: "Mary" is found in "Mary2024" but not in
    // "mary2024".
    if (!user.First.empty() && pass.find(user.First) != std::string::npos) {
        add(out, "password", "Password cannot include your First Name.");
    }
    if (!user.Last.empty() && pass.find(user.Last) != std::string::npos) {
        add(out, "password", "Password cannot include your Last Name.");
    }
    if (orgName && !orgName->empty() && pass.find(*orgName) != std::string::npos) {
        add(out, "password", "Password cannot include your Organization Name.");
    }
    bool upper = false, lower = false, digit = false;
    for (char c : pass) {
        upper = upper || characterIsUpperCase(c);
        lower = lower || characterIsLowerCase(c);
        digit = digit || characterIsNumber(c);
    }
    // One missing kind brings the heading and the full list of three, so the "password-tab"
    // entries state the rule and do not tell which kind was missing.
    if (!upper || !lower || !digit) {
        add(out, "password", "Password must contain one of EACH :");
        add(out, "password-tab", "an uppercase letter");
        add(out, "password-tab", "a lowercase letter");
        add(out, "password-tab", "a number");
    }
}

// Step #4: the pickup and return times by trip type.
void checkTripTimes(Errors& out, const viewmodel::RideRequest& ride, bool today, const instant::Time& now) {
    using std::chrono::seconds;
    const auto& pickup = ride.PickupTime;
    const auto& visit = ride.VisitTime;
    const std::string& key = ride.TripType.Key;
    const instant::Time minus8h = now.Add(-8h);
    const instant::Time plus10m = now.Add(10min);
    const instant::Time plus30m = now.Add(30min);
    // Dereferences visit, so call it only behind a test that visit is set. For a visit at 10:00
    // and a Duration of 1200 seconds it gives 9:10: 20 minutes of driving and 30 minutes of
    // margin.
    auto latestPickup = [&] { return visit->Add(-seconds(ride.Duration)).Add(-30min); };
    const char* kPickup = "pickup_time";
    const char* kChoose = "Step #4 - Choose a Pickup Time";

    if (key == "to_visit") {
        // Returning the void call leaves the function, so a missing pickup gives this single entry
        // and the comparisons below never dereference an empty value.
        if (!pickup) return add(out, kPickup, kChoose);
        if (visit && pickup->After(*visit)) add(out, kPickup, "Step #4 - Pickup Time must occur before Visit Time");
        // Not exclusive with the check above. With a latest pickup of 9:10 and a visit at 10:00, a
        // pickup at 9:20 gets this entry alone, while 10:05 gets both.
        if (visit && pickup->After(latestPickup()))
            add(out, kPickup, "Step #4 - Pickup Time less than required time before Visit Time");
        if (today && pickup->Before(minus8h)) add(out, kPickup, "Step #4 - Visit cannot occour in the past");
    } else if (key == "roundtrip") {
        // Unlike the other branches, a missing pickup does not leave the function here, because
        // the return time must still be judged.
        if (!pickup) {
            add(out, kPickup, kChoose);
        } else {
            if (visit && pickup->After(*visit))
                add(out, kPickup, "Step #4 - Pickup Time must occur before Visit Time");
            if (visit && pickup->After(latestPickup()))
                add(out, kPickup, "Step #4 - Pickup Time less than required time before Visit Time");
            if (today && pickup->Before(plus10m))
                add(out, kPickup, "Step #4 - Pickup Time must be at least 10 minutes from now");
        }
        const auto& ret = ride.ReturnTime;
        if (!ret) return add(out, "return_time", kChoose);
        // Both limits apply only to a visit dated today. A return 9 hours in the past is before
        // both and gives two entries.
        if (today) {
            if (ret->Before(minus8h))
                add(out, "return_time", "Step #4 - Return Time is more than 8 hours after Visit Time");
            if (ret->Before(plus10m))
                add(out, "return_time", "Step #4 - Return Time must be at least 10 minutes from now");
        }
    } else if (key == "from_visit") {
        if (!pickup) return add(out, kPickup, kChoose);
        if (today && pickup->Before(plus10m)) add(out, kPickup, "Step #4 - Time must be more than 10 minutes from now");
        if (visit && pickup->Before(*visit))
            add(out, kPickup, "Step #4 - Pickup Time less than required time after Visit Time");
        // This limit applies on whatever day the visit is. At 9:00 for a visit today, a pickup at
        // 9:05 also fails the 10-minute check, while 9:20 fails only this one.
        if (pickup->Before(plus30m))
            add(out, kPickup, "Step #4 - Pickup Time less than Minimum Load Time before Visit Time");
    } else if (key == "roundtrip_call") {
        if (!pickup) return add(out, kPickup, kChoose);
        if (visit && pickup->After(*visit)) add(out, kPickup, "Step #4 - Pickup Time must occur before Visit Time");
        if (visit && pickup->After(latestPickup()))
            add(out, kPickup, "Step #4 - Pickup Time less than required time after Visit Time");
        if (today && pickup->Before(minus8h)) add(out, kPickup, "Step #4 - Visit cannot occur in the past ");
    } else if (key == "from_visit_call") {
        // Nothing to check: the member calls for the ride.
    } else {
        add(out, "trip_type.key", "Step #4 - Choose a Trip Type");
    }
}

}  // namespace

// Plain ASCII ranges, independent of the locale. Bytes of multi-byte UTF-8 characters fall outside
// them whether char is signed or not.
bool characterIsUpperCase(char c) { return c >= 'A' && c <= 'Z'; }
bool characterIsLowerCase(char c) { return c >= 'a' && c <= 'z'; }
bool characterIsNumber(char c) { return c >= '0' && c <= '9'; }

// An empty text gives true, as in isNumeric, so callers that need content must test for it
// themselves.
bool isAlphabetic(std::string_view s) {
    for (char c : s) {
        if (!isLetter(c)) return false;
    }
    return true;
}

bool isNumeric(std::string_view s) {
    for (char c : s) {
        if (!characterIsNumber(c)) return false;
    }
    return true;
}

bool isEmailValid(std::string_view s) { return RE2::FullMatch(s, emailPattern()); }

bool isUUIDv4(std::string_view s) { return RE2::FullMatch(s, uuidV4Pattern()); }

bool isMemberNumberValid(std::string_view s) {
    // The size test comes first because substr(3) throws on a shorter text. Three letters alone
    // pass, since the empty rest counts as numeric: "ABC" and "ABC123" are valid, "AB1" is not.
    return s.size() >= 3 && isAlphabetic(s.substr(0, 3)) && isNumeric(s.substr(3));
}

// Asks for at least one digit and one letter and ignores other characters, so "a-1" passes while
// "12", "abc" and the empty text do not.
bool isMixedIDValid(std::string_view s) {
    bool digit = false, letter = false;
    for (char c : s) {
        digit = digit || characterIsNumber(c);
        letter = letter || isLetter(c);
    }
    return digit && letter;
}

Errors ValidateRide(const viewmodel::RideRequest& requestRide, const viewmodel::User& user,
                    const instant::Time& now) {
    Errors out;
    if (!isUUIDv4(user.ID)) add(out, "user_uuid", "Step #1 - Choose a Member");

    printLocation(requestRide.Origin);
    const std::string& origin = requestRide.Origin.ID;
    // Two forms of id are accepted: mixed ones such as "a1", and whole numbers of at least 1 such
    // as "12". An empty id fails both tests.
    if (!isMixedIDValid(origin) && !isPositiveWholeNumber(origin)) {
        add(out, "origin.id", "Step #1 - Choose a Pickup Address");
    }
    if (!requestRide.UserConsent) add(out, "user_consent", "Step #1 - Member must consent to Terms of Use");

    printLocation(requestRide.Destination);
    const std::string& destination = requestRide.Destination.ID;
    if (!isMixedIDValid(destination) && !isPositiveWholeNumber(destination)) {
        add(out, "destination.id", "Step #2 - Choose a Provider");
    }

    const auto& visitDate = requestRide.VisitDate;
    // Stays false when no date was chosen, which also switches off the checks in checkTripTimes
    // that depend on today.
    bool today = visitDate && sameDay(*visitDate, now);

    if (!visitDate) {
        add(out, "visit_date", "Step #3 - Choose a Date for the Visit");
    } else {
        if (visitDate->Before(now.Add(-kDay)))
            add(out, "visit_date", "Step #3 - Visit cannot occur more than one day before today");
        if (visitDate->After(now.Add(kVisitWindowAhead)))
            add(out, "visit_date", "Step #3 - Visit cannot occur more than 180 days after today");
        // The time is asked for only once a date exists, so a form without a date gets the date
        // entry and none for "visit_time".
        if (!requestRide.VisitTime) {
            add(out, "visit_time", "Step #3 - Choose a Time for the Visit");
        } else if (today && requestRide.VisitTime->Before(now.Add(-8h))) {
            add(out, "visit_time", "Step #3 - Visit is more than 8 hours in the past");
        }
    }

    // Runs even after earlier failures. It tests for a missing visit time itself, so an incomplete
    // step 3 does not hide problems in step 4.
    checkTripTimes(out, requestRide, today, now);
    return out;
}

Errors ValidateVisitRide(const viewmodel::RideRequest& requestRide, const viewmodel::User& user,
                         const instant::Time& now) {
    Errors out;
    // Only a value that is present but empty gives an entry; an absent e-mail or phone number adds
    // none here.
    if (user.Email && user.Email->empty()) add(out, "email", "Step #1 - Email is mandatory");
    if (user.PhoneNumber && user.PhoneNumber->empty()) add(out, "phonenumber", "Step #1 - Phonenumber is mandatory");
    Errors ride = ValidateRide(requestRide, user, now);
    out.insert(out.end(), ride.begin(), ride.end());
    return out;
}

Errors ValidateVisit(const viewmodel::Visit& visit, const viewmodel::User& /*user*/, const instant::Time& now) {
    Errors out;
    if (visit.Provider.ProviderUUID.empty()) add(out, "provider.id", "Step #1 - Provider is required");
    // Judges the member carried by the visit; the separate user argument plays no part.
    Errors member = ValidateEligibility(visit.User, now);
    out.insert(out.end(), member.begin(), member.end());

    const instant::Time& when = visit.VisitDatetime;
    // The zero time means that nothing was chosen. Handling it first yields one clear entry
    // instead of comparing it with the date limits.
    if (when.IsZero()) {
        add(out, "visit_datetime", "Step #3 - Choose a Date for the Visit");
    } else {
        if (when.Before(now.Add(-kDay)))
            add(out, "visit_datetime", "Step #3 - Visit cannot occur more than one day before today");
        if (when.After(now.Add(kVisitWindowAhead)))
            add(out, "visit_datetime", "Step #3 - Visit cannot occur more than 180 days after today");
        if (sameDay(when, now) && when.Before(now.Add(-8h)))
            add(out, "visit_datetime", "Step #3 - Visit is more than 8 hours in the past");
    }
    return out;
}

Errors ValidateEligibility(const viewmodel::User& user, const instant::Time& now) {
    Errors out;
    checkName(out, user.First, "first", "First Name");
    checkName(out, user.Last, "last", "Last Name");
    // The address is optional for a member: absent and empty both pass, and only a text that is
    // present must match the pattern.
    if (user.Email && !user.Email->empty() && !isEmailValid(*user.Email)) add(out, "email", "Email is invalid");
    if (user.Email && user.Email->size() > kMaxEmailLength) add(out, "email", "Email is too long");
    if (!user.Gender || user.Gender->empty()) add(out, "gender", "Member Gender is required");
    if (!user.Type || user.Type->empty()) add(out, "type", "Member Type is required");
    if (!user.Member || !isMemberNumberValid(*user.Member)) add(out, "member", "Member# is invalid");
    if (!user.BirthDate) {
        add(out, "birthdate", "Choose a Birth Date");
    } else if (user.BirthDate->After(now.Add(-kDay))) {
        add(out, "birthdate", "Choose a valid Birth Date");
    }
    if (!user.Consent) add(out, "consent", "Must be 'Checked'");
    return out;
}

Errors ValidateSelfregistration(const viewmodel::User& user) {
    Errors out;
    static const viewmodel::ProviderResp kNoProvider;
    // An absent provider is replaced by a default-made one, so the checks below need no separate
    // case for it. The static object outlives the reference bound to it.
    const viewmodel::ProviderResp& provider = user.Provider.has_value() ? *user.Provider : kNoProvider;
    if (provider.OrganizatioName.empty()) add(out, "provider.org_name", "Provider Organization Name is required");
    if (provider.InternalID.size() != 10 || !isNumeric(provider.InternalID)) {
        add(out, "provider.internal_id", "Provider NPI must be a 10 digit number");
    }
    checkName(out, user.First, "first", "First Name");
    checkName(out, user.Last, "last", "Last Name");
    if (!user.Email) {
        add(out, "email", "Email is required");
    } else {
        if (user.Email->empty()) add(out, "email", "Email is required");
        // Also runs on an empty address, which therefore gets both "is required" and "is invalid".
        if (!isEmailValid(*user.Email)) add(out, "email", "Email is invalid");
        if (user.Email->size() > kMaxEmailLength) add(out, "email", "Email is too long");
    }
    if (!user.PhoneNumber || user.PhoneNumber->empty()) add(out, "phonenumber", "Phone number is required");
    // The null pointer skips the organization name comparison in the password check.
    checkPassword(out, user, nullptr);
    return out;
}

Errors ValidatePassword(const viewmodel::User& user) {
    Errors out;
    // Only the first organization's name is compared with the password. The pointer borrows from
    // user and is used only during the call; without organizations it is null.
    const std::string* orgName = user.Organizations.empty() ? nullptr : &user.Organizations.front().Name;
    checkPassword(out, user, orgName);
    return out;
}

}  // namespace validation
