#include "infra/instant/zone.h"

#include <gtest/gtest.h>

namespace instant {
namespace {

TEST(Zone, ChicagoOffsetsAcrossDaylightSaving) {
    auto z = Chicago();
    ASSERT_EQ(z.err, nullptr) << errors::Text(z.err);
    struct Row {
        Time utc;
        std::string shown;
    } rows[] = {
        // Winter: CST, six hours behind.
        {Time::FromCivil(2026, 1, 15, 18, 30, 0), "2026-01-15T12:30:00-06:00"},
        // Summer: CDT, five hours behind.
        {Time::FromCivil(2026, 7, 4, 18, 30, 0), "2026-07-04T13:30:00-05:00"},
        // Both sides of the spring change (2026-03-08 08:00 UTC).
        {Time::FromCivil(2026, 3, 8, 7, 59, 59), "2026-03-08T01:59:59-06:00"},
        {Time::FromCivil(2026, 3, 8, 8, 0, 0), "2026-03-08T03:00:00-05:00"},
        // Both sides of the autumn change (2026-11-01 07:00 UTC).
        {Time::FromCivil(2026, 11, 1, 6, 59, 59), "2026-11-01T01:59:59-05:00"},
        {Time::FromCivil(2026, 11, 1, 7, 0, 0), "2026-11-01T01:00:00-06:00"},
    };
    for (const auto& r : rows) {
        Time shown = z.value.In(r.utc);
        EXPECT_EQ(shown.RFC3339(), r.shown);
        EXPECT_TRUE(shown.Equal(r.utc));
    }
}

TEST(Zone, ZeroTimeStaysNotSet) {
    auto z = Chicago();
    ASSERT_EQ(z.err, nullptr);
    EXPECT_TRUE(z.value.In(Time{}).IsZero());
}

TEST(Zone, CivilTimeReadInTheZone) {
    auto z = Chicago();
    ASSERT_EQ(z.err, nullptr);
    EXPECT_EQ(z.value.FromCivil(2026, 12, 26, 9, 0, 0).UTC().RFC3339(), "2026-12-26T15:00:00Z");
    // 02:30 does not exist on the spring change day: the instant after the gap.
    EXPECT_EQ(z.value.FromCivil(2026, 3, 8, 2, 30, 0).RFC3339(), "2026-03-08T03:00:00-05:00");
    // 01:30 happens twice on the autumn change day: the earlier one.
    EXPECT_EQ(z.value.FromCivil(2026, 11, 1, 1, 30, 0).RFC3339(), "2026-11-01T01:30:00-05:00");
}

TEST(Zone, UnknownZoneIsAnError) {
    auto z = Zone::Load("Nowhere/Atlantis");
    ASSERT_NE(z.err, nullptr);
    EXPECT_FALSE(z.value.Valid());
}

}  // namespace
}  // namespace instant
