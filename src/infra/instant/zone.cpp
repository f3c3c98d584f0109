/*
 * Finds the offset a named zone has at an instant and turns that zone's civil time into an
 * instant. Load binds a Zone to an entry of the date library's tz database, and the other methods
 * query that entry. A Zone without an entry acts as offset 0.
 */
#include "infra/instant/zone.h"

#include <date/tz.h>

#include <exception>
#include <mutex>

namespace instant {

errors::Res<Zone> Zone::Load(std::string_view name) {
    Zone z;
    try {
        z.tz_ = date::locate_zone(name);
    } catch (const std::exception& e) {
        return {Zone{}, errors::Errorf("unknown time zone %.*s: %s", static_cast<int>(name.size()),
                                       name.data(), e.what())};
    }
    z.name_ = std::string(name);
    return {z, nullptr};
}

int32_t Zone::OffsetAt(int64_t unix_seconds) const {
    if (!tz_) return 0;
    auto info = tz_->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}});
    return static_cast<int32_t>(info.offset.count());
}

Time Zone::In(const Time& t) const {
    if (t.IsZero()) return t;
    return t.In(OffsetAt(t.UnixSeconds()));
}

Time Zone::FromCivil(int year, int month, int day, int hour, int minute, int second) const {
    if (!tz_) return Time::FromCivil(year, month, day, hour, minute, second);
    auto local = date::local_days{date::year{year} / month / day} + std::chrono::hours{hour} +
                 std::chrono::minutes{minute} + std::chrono::seconds{second};
    auto info = tz_->get_info(local);
    date::sys_seconds sys;
    // A repeated time takes the offset in force before the change, which gives the earlier
    // instant. A skipped time becomes the moment of the change: 02:30 in a gap from 02:00 to 03:00
    // is shown as 03:00.
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:
            sys = date::sys_seconds{local.time_since_epoch() - info.first.offset};
            break;
        case date::local_info::nonexistent:
        default:
            sys = info.second.begin;
            break;
    }
    int64_t s = sys.time_since_epoch().count();
    return Time::Unix(s, 0, OffsetAt(s));
}

Time Zone::Now() const { return In(Time::NowUTC()); }

errors::Res<Zone> Chicago() {
    static std::once_flag once;
    static errors::Res<Zone> kept;
    // Concurrent first callers wait here until the one load has finished.
    std::call_once(once, [] { kept = Zone::Load(kChicagoName); });
    return kept;
}

}  // namespace instant
