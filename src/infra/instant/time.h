// The system's one time type: an instant with nanosecond precision and its own zone offset.
//
// The zero value is 0001-01-01T00:00:00Z and means "not set" everywhere (records, database
// readers, JSON). Years 1 to 9999 are supported, which a 64-bit nanosecond clock cannot hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "infra/errors/errors.h"

namespace instant {

// Seconds of 0001-01-01T00:00:00Z counted from 1970-01-01T00:00:00Z.
inline constexpr int64_t kZeroUnix = -62135596800LL;

struct Civil {
    int year = 1;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int32_t nanosecond = 0;
    int weekday = 1;  // 0 = Sunday
    int yday = 1;     // 1..366
};

class Time {
public:
    Time() = default;

    // The current instant with the machine's local offset.
    static Time Now();
    // The current instant in UTC.
    static Time NowUTC();
    // An instant from Unix seconds and nanoseconds, shown with the given offset (seconds east of UTC).
    static Time Unix(int64_t seconds, int64_t nanoseconds = 0, int32_t offset = 0);
    // The instant of civil date and clock time read at the given offset.
    static Time FromCivil(int year, int month, int day, int hour, int minute, int second,
                          int32_t nanosecond = 0, int32_t offset = 0);
    static Time FromSysTime(std::chrono::system_clock::time_point tp, int32_t offset = 0);

    bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
    int64_t UnixSeconds() const { return sec_; }
    int64_t UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }
    int32_t Nanosecond() const { return nsec_; }
    // Offset of the shown zone, in seconds east of UTC.
    int32_t Offset() const { return offset_; }

    // The same instant shown at another offset.
    Time In(int32_t offset) const;
    Time UTC() const { return In(0); }
    // The same instant shown in the machine's local zone.
    Time Local() const;

    // Civil fields at the time's own offset.
    Civil ToCivil() const;

    // RFC 3339 with up to nine fraction digits, trailing zeros dropped ("2006-01-02T15:04:05.5-06:00");
    // "Z" for offset zero.
    std::string RFC3339Nano() const;
    // RFC 3339 to the second.
    std::string RFC3339() const;
    // "2006-01-02 15:04:05" at the own offset (the database's DATETIME text form).
    std::string DateTimeText() const;

    // Strict RFC 3339: upper-case 'T' and 'Z', offsets as +hh:mm/-hh:mm, up to nine fraction
    // digits; the written offset is kept.
    static errors::Res<Time> ParseRFC3339(std::string_view text);

    Time Add(std::chrono::nanoseconds d) const;
    // this - other in nanoseconds, clamped to the range of a 64-bit count.
    std::chrono::nanoseconds Sub(const Time& other) const;

    bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
    bool After(const Time& o) const { return o.Before(*this); }
    // Same instant, whatever the offsets.
    bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
    // Same instant and same offset.
    bool operator==(const Time& o) const = default;

private:
    int64_t sec_ = kZeroUnix;
    int32_t nsec_ = 0;
    int32_t offset_ = 0;
};

// Days from 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// Offset of the machine's local zone at the given Unix second.
int32_t LocalOffset(int64_t unix_seconds);

}  // namespace instant
