/*
 * Checks that the sub-mappers of a Mapper hold the address of the Mapper they sit in, and that
 * New() hands concurrent and later callers one shared instance.
 */
#include "application/entitymapping/mapper.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace entitymapping {
namespace {

TEST(MapperTest, SubMappersPointBackAtTheirOwner) {
    Mapper m;
    EXPECT_EQ(m.User.mapper, &m);
    EXPECT_EQ(m.Ride.mapper, &m);
    EXPECT_EQ(m.Visit.mapper, &m);
    EXPECT_EQ(m.Address.mapper, &m);
    EXPECT_EQ(m.Provider.mapper, &m);
    EXPECT_EQ(m.Notification.mapper, &m);
    EXPECT_EQ(m.Profile.mapper, &m);
    EXPECT_EQ(m.Organization.mapper, &m);
    EXPECT_EQ(m.Zipcode.mapper, &m);
    EXPECT_EQ(m.Plan.mapper, &m);
    EXPECT_EQ(m.PasswordReset.mapper, &m);
}

TEST(MapperTest, NewBuildsOneMapperForConcurrentCallers) {
    // Sized before the threads start, so each one writes its own element and no reallocation or
    // lock comes into play; the joins below must finish before the results are read.
    std::vector<const Mapper*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = New().get(); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const Mapper* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(New().get(), seen[0]);
    EXPECT_EQ(New()->User.mapper, seen[0]);
}

}  // namespace
}  // namespace entitymapping
