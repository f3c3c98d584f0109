/*
 * Runs the plan repository's lookups against a MySQL test database and compares the entities they
 * return with seeded rows. A plan is read once for each of its prefixes, so a lookup by plan id or
 * UUID gives a list, while one by prefix text or prefix UUID gives a single entity. SetUp refills
 * both tables and builds the repository on the fixture's pool, so no test depends on another's
 * rows. The two shapes report a missing row differently: the list is empty without an error, the
 * single lookup returns an error that wraps ErrNoRows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/datamysql/plan.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

namespace datamysql {
namespace {

class PlanRepoTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only, so it has to
        // be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_plan", "tab_plan_alpha_prefix"}), nullptr);
        // Plan 1 with two prefixes, plan 2 without any, plan 3 with a NULL name.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_plan (plan_id, plan_uuid, plan_name, plan_internal_id, plan_internal_status,"
                      " plan_entity_id, entity_id, payer_id, payer_name, active, created, updated) VALUES"
                      " (1, 'p-1', 'Plan One', 'INT1', 1, 11, 12, 13, 'Payer One', 1,"
                      "  '2024-01-02 03:04:05', '2024-02-03 04:05:06'),"
                      " (2, 'p-2', 'Plan Two', 'INT2', 0, 21, 22, 23, 'Payer Two', 0,"
                      "  '2024-01-02 03:04:05', '2024-02-03 04:05:06'),"
                      " (3, 'p-3', NULL, 'INT3', 0, 31, 32, 33, 'Payer Three', 1,"
                      "  '2024-01-02 03:04:05', '2024-02-03 04:05:06');"
                      "INSERT INTO tab_plan_alpha_prefix (plan_prefix_id, plan_prefix_uuid, plan_id, alpha_prefix)"
                      " VALUES (101, 'x-101', 1, 'ABC'), (102, 'x-102', 1, 'ABD'), (301, 'x-301', 3, 'NUL');"),
                  nullptr);
        repo_ = NewPlanRepo(Pool());
    }
    std::shared_ptr<contract::PlanRepo> repo_;
};

// Compares plan columns only, so it fits either of plan 1's two rows; the prefix columns differ
// between them and are left to the callers.
void expectPlanOne(const entity::Plan& p) {
    EXPECT_EQ(p.ID, 1);
    EXPECT_EQ(p.UUID, "p-1");
    EXPECT_EQ(p.Name, "Plan One");
    EXPECT_EQ(p.InternalID, "INT1");
    EXPECT_TRUE(p.Status);
    EXPECT_EQ(p.PlanEntityID, 11);
    EXPECT_EQ(p.EntityID, 12);
    EXPECT_EQ(p.PayerID, 13);
    EXPECT_EQ(p.PayerName, "Payer One");
    EXPECT_TRUE(p.Active);
    EXPECT_EQ(p.Created.UnixSeconds(), instant::Time::FromCivil(2024, 1, 2, 3, 4, 5).UnixSeconds());
    EXPECT_EQ(p.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 2, 3, 4, 5, 6).UnixSeconds());
}

TEST_F(PlanRepoTest, PlanReadsOncePerPrefix) {
    // The unary plus turns each lambda into a plain function pointer. Without it the two closures
    // have different types and the list's element type cannot be deduced.
    for (auto get : {+[](contract::PlanRepo& r) { return r.GetByID(1); },
                     +[](contract::PlanRepo& r) { return r.GetByUUID("p-1"); }}) {
        auto plans = get(*repo_);
        ASSERT_EQ(plans.err, nullptr) << errors::Text(plans.err);
        ASSERT_EQ(plans.value.size(), 2u);
        std::vector<std::string> prefixes;
        for (const auto& p : plans.value) {
            expectPlanOne(p);
            prefixes.push_back(std::to_string(p.PrefixID) + " " + p.PrefixUUID + " " + p.AlphaPrefix);
        }
        // The two rows may arrive in either order.
        std::sort(prefixes.begin(), prefixes.end());
        EXPECT_EQ(prefixes, (std::vector<std::string>{"101 x-101 ABC", "102 x-102 ABD"}));
    }
}

TEST_F(PlanRepoTest, PlanWithoutPrefixesIsAnEmptyList) {
    // Plan 2 exists without prefixes and plan 99 does not exist; both give the same empty list, so
    // a caller cannot tell them apart.
    for (auto plans : {repo_->GetByID(2), repo_->GetByUUID("p-2"), repo_->GetByID(99), repo_->GetByUUID("none")}) {
        EXPECT_EQ(plans.err, nullptr) << errors::Text(plans.err);
        EXPECT_TRUE(plans.value.empty());
    }
}

TEST_F(PlanRepoTest, SingleLookupsFindThePrefixRow) {
    auto byPrefix = repo_->GetByAlphaPrefix("ABD");
    ASSERT_EQ(byPrefix.err, nullptr) << errors::Text(byPrefix.err);
    expectPlanOne(byPrefix.value);
    EXPECT_EQ(byPrefix.value.PrefixID, 102);

    auto byUUID = repo_->GetByPrefixUUID("x-101");
    ASSERT_EQ(byUUID.err, nullptr) << errors::Text(byUUID.err);
    expectPlanOne(byUUID.value);
    EXPECT_EQ(byUUID.value.AlphaPrefix, "ABC");
}

TEST_F(PlanRepoTest, SingleLookupWithoutRowIsTheWrappedNoRowsError) {
    for (auto plan : {repo_->GetByAlphaPrefix("ZZZ"), repo_->GetByPrefixUUID("x-999")}) {
        ASSERT_NE(plan.err, nullptr);
        EXPECT_NE(plan.err, ErrNoRows());  // wrapped
        // Callers must unwrap the error before they compare it with ErrNoRows.
        EXPECT_EQ(errors::GetOriginalError(plan.err), ErrNoRows());
        EXPECT_EQ(plan.value.ID, 0);
        EXPECT_TRUE(plan.value.UUID.empty());
    }
}

TEST_F(PlanRepoTest, NullColumnReadsAsEmpty) {
    auto list = repo_->GetByID(3);
    ASSERT_EQ(list.err, nullptr) << errors::Text(list.err);
    // One entry, because plan 3 has the single prefix row 301.
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0].Name, "");
    EXPECT_EQ(list.value[0].PayerName, "Payer Three");
    auto one = repo_->GetByAlphaPrefix("NUL");
    ASSERT_EQ(one.err, nullptr) << errors::Text(one.err);
    EXPECT_EQ(one.value.ID, 3);
    EXPECT_EQ(one.value.Name, "");
}

}  // namespace
}  // namespace datamysql
