/*
 * Draws a thousand identifiers from New() and checks the length, layout and alphabet of each, then
 * that no two are equal.
 */
#include "infra/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace uuid {
namespace {

TEST(UUID, NewIsARandomVersion4UUIDInCanonicalLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = New();
        ASSERT_EQ(id.size(), 36u) << id;
        for (size_t j = 0; j < id.size(); ++j) {
            const char c = id[j];
            // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                ASSERT_EQ(c, '-') << id;
            } else {
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;                                   // version
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
        seen.insert(id);
    }
    // The set drops duplicates, so one repeat would leave 999.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace uuid
