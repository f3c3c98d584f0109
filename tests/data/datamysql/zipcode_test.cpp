/*
 * Checks the zip code repository on three fixed rows whose participating flag is 1, 0 and NULL.
 * SetUp empties and refills the table before it builds the repository, so each test starts from
 * the same rows. The tests read the full list, look up single codes and reach the repository
 * through the data manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/zipcode.h"
#include "support/database.h"

namespace datamysql {
namespace {

class ZipcodeRepoTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // Returning from the inherited SetUp does not stop this one, so a skip or failure there
        // has to be checked before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The script inserts fixed ids, which could collide with rows left in the table.
        ASSERT_EQ(DB().Truncate({"tab_participating_zip_code"}), nullptr);
        ASSERT_EQ(DB().RunScript("INSERT INTO tab_participating_zip_code (participating_zip_code_id,"
                                 " participating_zip_code_uuid, zipcode, participating) VALUES"
                                 " (1, 'z-1', '10001', b'1'), (2, 'z-2', '10002', b'0'), (3, 'z-3', '10003', NULL);"),
                  nullptr);
        repo_ = NewZipcodeRepo(Pool());
    }
    std::shared_ptr<contract::ZipcodeRepo> repo_;
};

TEST_F(ZipcodeRepoTest, GetAllReadsANullFlagAsFalse) {
    auto all = repo_->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    std::vector<std::string> got;
    for (const auto& z : all.value) {
        got.push_back(std::to_string(z.ID) + " " + z.UUID + " " + z.Zipcode + (z.Participating ? " yes" : " no"));
    }
    // Sorted so that the test does not depend on the order in which rows arrive.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1 z-1 10001 yes", "2 z-2 10002 no", "3 z-3 10003 no"}));
}

TEST_F(ZipcodeRepoTest, OnlyParticipatingZipcodesAreFound) {
    auto z = repo_->GetByParticipatingZipcode("10001");
    ASSERT_EQ(z.err, nullptr) << errors::Text(z.err);
    EXPECT_EQ(z.value.ID, 1);
    EXPECT_EQ(z.value.UUID, "z-1");
    EXPECT_EQ(z.value.Zipcode, "10001");
    EXPECT_TRUE(z.value.Participating);

    // Not taking part (0 or NULL), not stored, or not the stored text.
    for (const char* code : {"10002", "10003", "99999", "10001-1234", " 10001"}) {
        // The code is matched as it stands: neither the longer form nor the leading blank is
        // reduced to the stored 10001.
        auto none = repo_->GetByParticipatingZipcode(code);
        ASSERT_NE(none.err, nullptr) << code;
        // The error is a wrapper around the no-rows value, so comparing it directly fails and just
        // its original error matches.
        EXPECT_NE(none.err, ErrNoRows()) << code;
        EXPECT_EQ(errors::GetOriginalError(none.err), ErrNoRows()) << code;
        EXPECT_EQ(none.value.ID, 0) << code;
    }
}

TEST_F(ZipcodeRepoTest, DataManagerHoldsTheRepository) {
    auto z = Data()->Zipcodes()->GetByParticipatingZipcode("10001");
    ASSERT_EQ(z.err, nullptr) << errors::Text(z.err);
    EXPECT_EQ(z.value.ID, 1);
}

}  // namespace
}  // namespace datamysql
