/*
 * Checks the profile repository's reads against four seeded profiles that cover each combination
 * of active and visible. GetAll returns them unfiltered, GetByKey finds active ones whether
 * visible or not, and the two list methods also filter by visibility. Profiles are compared by key
 * in sorted order, because the tests rely on no row order. SetUp fills the profile table and the
 * table that links organisation types to profiles before it builds the repository. A single lookup
 * without a match gives an error that wraps ErrNoRows, a list without a match is simply empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/datamysql/profile.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

namespace datamysql {
namespace {

// Keys of the profiles, sorted, so that row order does not matter.
std::vector<std::string> keys(const std::vector<entity::Profile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.Key);
    std::sort(out.begin(), out.end());
    return out;
}

class ProfileRepoTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // Returning early in the base SetUp does not stop this function, so a skipped or failed
        // start is caught here.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_profile", "tab_organization_type_profile"}), nullptr);
        // Active and visible (AV), active and hidden (AH), inactive and visible (IV), inactive and
        // hidden (IH); type 7 may grant AV, AH and IV, type 8 only AV.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_profile (profile_id, `name`, description, `key`, active, visible,"
                      " create_time, update_time) VALUES"
                      " (1, 'Active visible', 'first', 'AV', b'1', b'1', '2024-01-02 03:04:05',"
                      "  '2024-02-03 04:05:06'),"
                      " (2, 'Active hidden', 'second', 'AH', b'1', b'0', '2024-01-02 03:04:05',"
                      "  '2024-02-03 04:05:06'),"
                      " (3, 'Inactive visible', 'third', 'IV', b'0', b'1', '2024-01-02 03:04:05',"
                      "  '2024-02-03 04:05:06'),"
                      " (4, 'Inactive hidden', 'fourth', 'IH', b'0', b'0', '2024-01-02 03:04:05',"
                      "  '2024-02-03 04:05:06');"
                      "INSERT INTO tab_organization_type_profile (organization_type_id, profile_id) VALUES"
                      " (7, 1), (7, 2), (7, 3), (8, 1);"),
                  nullptr);
        repo_ = NewProfileRepo(Pool());
    }
    std::shared_ptr<contract::ProfileRepo> repo_;
};

TEST_F(ProfileRepoTest, GetAllReadsEveryProfileWithItsFlags) {
    auto all = repo_->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    ASSERT_EQ(all.value.size(), 4u);
    std::vector<std::string> flags;
    for (const auto& p : all.value) {
        // Folds key and flags into one text, such as "AH active hidden", so one comparison covers
        // all four rows and a swap of the two flags would show.
        flags.push_back(p.Key + (p.Active ? " active" : " inactive") + (p.Visible ? " visible" : " hidden"));
        // The seeded tables give no value for these fields, so they must stay at false and empty.
        EXPECT_FALSE(p.Blocked);
        EXPECT_FALSE(p.Suspended);
        EXPECT_TRUE(p.Organization.UUID.empty());
    }
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<std::string>{"AH active hidden", "AV active visible", "IH inactive hidden",
                                               "IV inactive visible"}));
}

TEST_F(ProfileRepoTest, GetByKeyFindsOnlyActiveProfiles) {
    auto av = repo_->GetByKey("AV");
    ASSERT_EQ(av.err, nullptr) << errors::Text(av.err);
    EXPECT_EQ(av.value.ID, 1);
    EXPECT_EQ(av.value.Name, "Active visible");
    EXPECT_EQ(av.value.Description, "first");
    EXPECT_EQ(av.value.Created.UnixSeconds(), instant::Time::FromCivil(2024, 1, 2, 3, 4, 5).UnixSeconds());
    EXPECT_EQ(av.value.Updated.UnixSeconds(), instant::Time::FromCivil(2024, 2, 3, 4, 5, 6).UnixSeconds());
    EXPECT_TRUE(av.value.Active);
    EXPECT_TRUE(av.value.Visible);

    // A hidden profile can still be fetched by its key: visibility limits the lists, not this
    // lookup.
    auto ah = repo_->GetByKey("AH");
    ASSERT_EQ(ah.err, nullptr) << errors::Text(ah.err);
    EXPECT_FALSE(ah.value.Visible);

    // IV and IH exist but are inactive, XX does not exist. The caller gets the same wrapped error
    // and an empty profile for all three.
    for (const char* key : {"IV", "IH", "XX"}) {
        auto p = repo_->GetByKey(key);
        ASSERT_NE(p.err, nullptr) << key;
        EXPECT_NE(p.err, ErrNoRows()) << key;
        EXPECT_EQ(errors::GetOriginalError(p.err), ErrNoRows()) << key;
        EXPECT_EQ(p.value.ID, 0) << key;
    }
}

TEST_F(ProfileRepoTest, ListsFilterByActiveAndVisible) {
    struct Case {
        const char* name;
        errors::Res<std::vector<entity::Profile>> got;
        std::vector<std::string> want;
    };
    // The repository is called while this table is built, so each case already holds its result.
    // GetVisibles(false) gives AH but not IH, so hidden profiles must be active too. Type 7 is
    // linked to AV, AH and IV, yet only AV is both active and visible.
    const std::vector<Case> cases = {
        {"visible", repo_->GetVisibles(true), {"AV"}},
        {"hidden", repo_->GetVisibles(false), {"AH"}},
        {"type 7", repo_->GetByOrganizationType(7), {"AV"}},
        {"type 8", repo_->GetByOrganizationType(8), {"AV"}},
        {"unknown type", repo_->GetByOrganizationType(9), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.err, nullptr) << c.name << ": " << errors::Text(c.got.err);
        EXPECT_EQ(keys(c.got.value), c.want) << c.name;
    }
}

// The profiles the schema seeds carry no description; they read as an empty one.
TEST_F(ProfileRepoTest, AProfileWithoutDescriptionReads) {
    // Adds a fifth row to the seeded ones. It is active because GetByKey would not find it
    // otherwise.
    ASSERT_EQ(DB().RunScript("INSERT INTO tab_profile (profile_id, `name`, description, `key`, active, visible)"
                             " VALUES (9, 'Member', NULL, 'US', b'1', b'1');"),
              nullptr);
    auto p = repo_->GetByKey("US");
    ASSERT_EQ(p.err, nullptr) << errors::Text(p.err);
    EXPECT_EQ(p.value.Name, "Member");
    EXPECT_EQ(p.value.Description, "");
}

}  // namespace
}  // namespace datamysql
