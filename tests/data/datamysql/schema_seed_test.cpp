// The lookup rows that the schema seeds can be read by the repositories as loaded.
#include <gtest/gtest.h>

#include "support/database.h"

namespace datamysql {
namespace {

class SeededLookupsTest : public support::DatabaseTest {};

TEST_F(SeededLookupsTest, OrganizationTypesReadOnAFreshSchema) {
    auto repo = Data()->Organization();
    ASSERT_NE(repo, nullptr);
    auto all = repo->GetAllTypes();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    EXPECT_EQ(all.value.size(), 5u);
    auto plan = repo->GetTypeByKey("plan");
    ASSERT_EQ(plan.err, nullptr) << errors::Text(plan.err);
    EXPECT_EQ(plan.value.Key, "plan");
}

}  // namespace
}  // namespace datamysql
