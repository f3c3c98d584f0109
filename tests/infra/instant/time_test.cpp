#include "infra/instant/time.h"

#include <gtest/gtest.h>

namespace instant {
namespace {

TEST(Time, ZeroValueMeansNotSet) {
    Time t;
    EXPECT_TRUE(t.IsZero());
    EXPECT_EQ(t.RFC3339Nano(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(t.UnixSeconds(), kZeroUnix);
    EXPECT_FALSE(Time::Unix(0).IsZero());
    // The same instant shown at another offset is still "not set".
    EXPECT_TRUE(t.In(-6 * 3600).IsZero());
}

TEST(Time, FormatsWithOwnOffset) {
    Time t = Time::FromCivil(2026, 12, 21, 9, 5, 7, 500000000, -6 * 3600);
    EXPECT_EQ(t.RFC3339Nano(), "2026-12-21T09:05:07.5-06:00");
    EXPECT_EQ(t.RFC3339(), "2026-12-21T09:05:07-06:00");
    EXPECT_EQ(t.UTC().RFC3339Nano(), "2026-12-21T15:05:07.5Z");
    EXPECT_EQ(t.DateTimeText(), "2026-12-21 09:05:07");
    EXPECT_EQ(Time::Unix(0, 123).RFC3339Nano(), "1970-01-01T00:00:00.000000123Z");
    EXPECT_EQ(Time::Unix(-1).RFC3339(), "1969-12-31T23:59:59Z");
}

TEST(Time, ParsesStrictRFC3339) {
    struct Row {
        std::string in;
        bool ok;
        std::string back;
    } rows[] = {
        {"2026-02-03T04:05:06Z", true, "2026-02-03T04:05:06Z"},
        {"2026-02-03T04:05:06.123456789-05:30", true, "2026-02-03T04:05:06.123456789-05:30"},
        {"2024-02-29T00:00:00+00:00", true, "2024-02-29T00:00:00Z"},
        {"0001-01-01T00:00:00Z", true, "0001-01-01T00:00:00Z"},
        {"2026-02-03t04:05:06Z", false, ""},
        {"2026-02-03T04:05:06z", false, ""},
        {"2026-02-03T04:05:06", false, ""},
        {"2026-02-03T04:05:06.Z", false, ""},
        {"2026-02-03T04:05:06.1234567890Z", false, ""},
        {"2025-02-29T00:00:00Z", false, ""},
        {"2026-02-03 04:05:06Z", false, ""},
        {"2026-02-03T04:05:06+0500", false, ""},
        {"", false, ""},
    };
    for (const auto& r : rows) {
        auto res = Time::ParseRFC3339(r.in);
        EXPECT_EQ(res.err == nullptr, r.ok) << r.in;
        if (r.ok && !res.err) {
            EXPECT_EQ(res.value.RFC3339Nano(), r.back);
        }
    }
    EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z").value.IsZero());
}

TEST(Time, CivilAndArithmetic) {
    Time t = Time::FromCivil(2000, 3, 1, 0, 0, 0);
    Civil c = t.ToCivil();
    EXPECT_EQ(c.weekday, 3);  // Wednesday
    EXPECT_EQ(c.yday, 61);
    Time later = t.Add(std::chrono::hours(24) + std::chrono::nanoseconds(5));
    EXPECT_EQ(later.Sub(t).count(), 86400LL * 1000000000LL + 5);
    EXPECT_TRUE(t.Before(later));
    EXPECT_TRUE(t.Equal(t.In(3600)));
    EXPECT_FALSE(t == t.In(3600));
}

}  // namespace
}  // namespace instant
