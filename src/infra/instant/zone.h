// Named zones of the system's tz database, and the one zone the service shows times in.
//
// A zone is looked up once and kept; a database or zone that cannot be found is an error, never a
// silent fallback to another offset. The start-up asks for Chicago() once, so a machine without
// the tz database refuses to start instead of sending wrong times.
#pragma once

#include <string>
#include <string_view>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace date {
class time_zone;
}

namespace instant {

class Zone {
public:
    Zone() = default;

    // The zone of that IANA name ("America/Chicago") from the system's tz database.
    static errors::Res<Zone> Load(std::string_view name);

    // Offset in seconds east of UTC in force at the given Unix second.
    int32_t OffsetAt(int64_t unix_seconds) const;
    // The same instant shown at the offset this zone has at that instant. The zero time stays
    // the zero time (it means "not set").
    Time In(const Time& t) const;
    // Civil time of this zone read as an instant (the earlier one where the clock repeats, the
    // instant after the gap where it skips).
    Time FromCivil(int year, int month, int day, int hour, int minute, int second) const;
    // The current instant shown in this zone.
    Time Now() const;

    const std::string& Name() const { return name_; }
    bool Valid() const { return tz_ != nullptr; }

private:
    const date::time_zone* tz_ = nullptr;
    std::string name_;
};

inline constexpr const char* kChicagoName = "America/Chicago";

// "America/Chicago", loaded on first use and kept; the error of the first failed load is kept too.
errors::Res<Zone> Chicago();

}  // namespace instant
