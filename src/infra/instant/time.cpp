/*
 * Converts between instants, calendar fields and RFC 3339 text. An instant is a count of Unix
 * seconds plus nanoseconds, with an offset that changes only how it is shown. The factories, Add
 * and the parser all end in Time::Unix, which brings the nanoseconds into range; the formatters
 * start from ToCivil, which applies the offset before it splits the count into fields. Both
 * directions rest on DaysFromCivil and CivilFromDays. Apart from the per-thread cache in
 * LocalOffset, nothing computed here is kept between calls.
 */
#include "infra/instant/time.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "infra/textfmt/textfmt.h"

namespace instant {

// The year is taken to start in March, so the leap day comes last and January and February belong
// to the year before. An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01.
// For that date y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468
// gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division truncates toward zero, so a negative year is shifted down first to get the
    // floor: year -1 falls in era -1 with yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed within the era, so that dividing by 365 gives the year of the
    // era: doe 135080 becomes 134991, and yoe 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

int32_t LocalOffset(int64_t unix_seconds) {
    // localtime_r takes the C library's zone lock on every call. The offset can change only at a
    // whole second or when TZ changes, so each thread keeps the answer for the last second and
    // TZ text it asked about.
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local int32_t cachedOffset = 0;
    thread_local std::string cachedTZ;
    thread_local bool cachedTZSet = false;
    const char* tz = std::getenv("TZ");
    // A set TZ matches only a cached set TZ of the same text, and an unset one only a cached unset
    // one.
    bool sameTZ = tz ? (cachedTZSet && cachedTZ == tz) : !cachedTZSet;
    if (unix_seconds == cachedSecond && sameTZ) return cachedOffset;
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // A second that the C library cannot convert counts as offset 0, and that answer is cached as
    // well.
    int32_t offset = localtime_r(&t, &tm) ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
    cachedSecond = unix_seconds;
    cachedOffset = offset;
    cachedTZSet = tz != nullptr;
    cachedTZ = tz ? tz : "";
    return offset;
}

Time Time::Unix(int64_t seconds, int64_t nanoseconds, int32_t offset) {
    seconds += nanoseconds / 1000000000;
    nanoseconds %= 1000000000;
    // The remainder of a negative count is negative, so a second is borrowed: Unix(0, -1) becomes
    // second -1 with 999999999 ns. Before, Equal and the fraction text rely on nsec_ staying
    // within 0..999999999.
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        seconds -= 1;
    }
    Time t;
    t.sec_ = seconds;
    t.nsec_ = static_cast<int32_t>(nanoseconds);
    t.offset_ = offset;
    return t;
}

Time Time::FromSysTime(std::chrono::system_clock::time_point tp, int32_t offset) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    return Unix(0, ns, offset);
}

Time Time::Now() {
    Time t = FromSysTime(std::chrono::system_clock::now());
    // The offset depends on the instant, so the time is built at offset 0 first and only its shown
    // offset is set afterwards.
    t.offset_ = LocalOffset(t.sec_);
    return t;
}

Time Time::NowUTC() { return FromSysTime(std::chrono::system_clock::now()); }

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanosecond,
                     int32_t offset) {
    int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The fields are clock time at the offset, so the offset is subtracted to reach UTC: 15:04:05
    // at -21600 is 21:04:05 UTC. Fields are not range-checked here; hour 24 simply runs into the
    // next day.
    int64_t secs = days * 86400 + hour * 3600LL + minute * 60LL + second - offset;
    return Unix(secs, nanosecond, offset);
}

Time Time::In(int32_t offset) const {
    Time t = *this;
    t.offset_ = offset;
    return t;
}

Time Time::Local() const { return In(LocalOffset(sec_)); }

Civil Time::ToCivil() const {
    int64_t local = sec_ + offset_;
    int64_t days = local / 86400;
    int64_t rem = local % 86400;
    // Floors the split for times before 1970: local second -1 gives day -1 and 86399, which is
    // 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    Civil c;
    c.year = static_cast<int>(y);
    c.month = static_cast<int>(m);
    c.day = static_cast<int>(d);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>((rem % 3600) / 60);
    c.second = static_cast<int>(rem % 60);
    c.nanosecond = nsec_;
    int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
    if (wd < 0) wd += 7;
    c.weekday = static_cast<int>(wd);
    c.yday = static_cast<int>(days - DaysFromCivil(y, 1, 1) + 1);
    return c;
}

namespace {
// Appends v as exactly n digits (v is below 10^n).
void appendDigits(std::string& out, int v, int n) {
    char buf[10];
    for (int i = n - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<size_t>(n));
}

void appendOffset(std::string& out, int32_t offset) {
    if (offset == 0) {
        out += 'Z';
        return;
    }
    int32_t a = offset < 0 ? -offset : offset;
    out += offset < 0 ? '-' : '+';
    // Whole minutes are shown, as RFC 3339 has no field for offset seconds; -21600 becomes
    // "-06:00".
    appendDigits(out, (a / 3600) % 100, 2);
    out += ':';
    appendDigits(out, (a % 3600) / 60, 2);
}

// "2006-01-02T15:04:05" of the civil time; years outside 0..9999 in printf's own form.
void appendDateTime(std::string& out, const Civil& c) {
    // appendDigits writes a fixed number of digits and no sign, so it can take only years that fit
    // in four digits.
    if (c.year < 0 || c.year > 9999) {
        out += textfmt::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
        return;
    }
    appendDigits(out, c.year, 4);
    out += '-';
    appendDigits(out, c.month, 2);
    out += '-';
    appendDigits(out, c.day, 2);
    out += 'T';
    appendDigits(out, c.hour, 2);
    out += ':';
    appendDigits(out, c.minute, 2);
    out += ':';
    appendDigits(out, c.second, 2);
}
}  // namespace

std::string Time::RFC3339() const {
    std::string out;
    out.reserve(25);
    appendDateTime(out, ToCivil());
    appendOffset(out, offset_);
    return out;
}

std::string Time::RFC3339Nano() const {
    std::string out;
    out.reserve(35);
    appendDateTime(out, ToCivil());
    // A zero fraction is left out with its point. For any other value at least one non-zero digit
    // stops the trimming below, so 5000000 ns is written as ".005".
    if (nsec_ != 0) {
        out += '.';
        size_t at = out.size();
        appendDigits(out, nsec_, 9);
        while (out.size() > at && out.back() == '0') out.pop_back();
    }
    appendOffset(out, offset_);
    return out;
}

std::string Time::DateTimeText() const {
    Civil c = ToCivil();
    return textfmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                            c.second);
}

errors::Res<Time> Time::ParseRFC3339(std::string_view s) {
    auto fail = [&]() {
        return errors::Res<Time>{Time{}, errors::New("parsing time " + textfmt::Quote(s) +
                                                     " as \"2006-01-02T15:04:05Z07:00\": cannot parse")};
    };
    size_t i = 0;
    // Reads exactly n digits at i. On failure neither i nor out changes, and the length check
    // keeps the read inside s.
    auto digits = [&](size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += n;
        return true;
    };
    auto lit = [&](char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!digits(4, y) || !lit('-') || !digits(2, mo) || !lit('-') || !digits(2, d) || !lit('T') ||
        !digits(2, h) || !lit(':') || !digits(2, mi) || !lit(':') || !digits(2, se))
        return fail();
    int32_t nsec = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        int64_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits after the ninth are counted but not added, so v cannot overflow however long
            // the fraction is; the length check below then refuses it.
            if (i - start < 9) v = v * 10 + (s[i] - '0');
            ++i;
        }
        size_t n = i - start;
        if (n == 0 || n > 9) return fail();
        // Scales the fraction to nanoseconds: ".5" gives v 5 with n 1, and eight multiplications
        // make it 500000000.
        for (size_t k = n; k < 9; ++k) v *= 10;
        nsec = static_cast<int32_t>(v);
    }
    int32_t offset = 0;
    if (lit('Z')) {
        offset = 0;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!digits(2, oh) || !lit(':') || !digits(2, om)) return fail();
        if (oh > 23 || om > 59) return fail();
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return fail();
    }
    if (i != s.size()) return fail();
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes mdays. Second 60 is refused, so leap seconds do
    // not parse.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return fail();
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int maxd = mdays[mo - 1] - ((mo == 2 && !leap) ? 1 : 0);
    if (d > maxd) return fail();
    return {FromCivil(y, mo, d, h, mi, se, nsec, offset), nullptr};
}

Time Time::Add(std::chrono::nanoseconds dur) const {
    int64_t ns = dur.count();
    // The duration is split before adding, so the nanosecond sum stays small and Unix carries it:
    // 500000000 ns plus 700 ms is one more second and 200000000 ns.
    return Unix(sec_ + ns / 1000000000, nsec_ + ns % 1000000000, offset_);
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
    // Clamped to the range of a 64-bit nanosecond count.
    constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
    int64_t ds = sec_ - o.sec_;
    if (ds > kMaxSec) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::max());
    if (ds < -kMaxSec) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
    // kMaxSec stays a full second below the limit, which leaves room for the nanosecond
    // difference, so this sum cannot overflow.
    return std::chrono::nanoseconds(ds * 1000000000 + (nsec_ - o.nsec_));
}

}  // namespace instant
