// Bulk creation over the real storage layer: one failing user undoes the whole batch.
#include <gtest/gtest.h>

#include "domain/service/service.h"
#include "infra/diag/diag.h"
#include "support/database.h"
#include "support/passwords.h"

namespace service {
namespace {

// The profile key decides the outcome in these tests: "SP" and "US" go through, while
// "NO-SUCH-PROFILE" makes the creation fail. The password follows the name, so "Ann Batch" gets
// "pw-Ann Batch".
entity::User member(const std::string& name, const std::string& email, const std::string& profile) {
    entity::User u;
    u.Name = name;
    u.Email = email;
    u.Pass = "pw-" + name;
    entity::Profile p;
    p.Key = profile;
    u.Profiles.push_back(p);
    return u;
}

// The tests compare absolute row counts, so each one needs the user tables empty when it starts.
class CreateBulkDBTest : public support::DatabaseTest {};

TEST_F(CreateBulkDBTest, AFailingUserRollsBackTheUsersCreatedBeforeIt) {
    Service svc(Data(), nullptr, support::kTestPasswordCost);
    std::vector<entity::User> batch = {
        member("First One", "first@example.org", "SP"),
        member("Second One", "second@example.org", "NO-SUCH-PROFILE"),
        member("Third One", "third@example.org", "SP"),
    };
    // Declared ahead of the call so that the lines reported while the batch runs are there to
    // read.
    diag::Capture out;
    auto res = svc.Users->CreateBulk(batch);
    EXPECT_NE(res.err, nullptr);
    EXPECT_TRUE(res.value.empty());
    auto lines = out.Lines();
    // Two lines for three users: the batch stops at the second, and the third is never reported.
    // The check is fatal because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Email first@example.org created");
    // The line names the record the failed creation handed back, which may be empty.
    EXPECT_EQ(lines[1].rfind("Email ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" got error: "), std::string::npos) << lines[1];

    for (const char* table : {"tab_user", "tab_login", "tab_profile_login", "tab_contact"}) {
        // Starts at -1 so that a scan that wrote nothing cannot pass for an empty table.
        int64_t n = -1;
        ASSERT_EQ(Pool()->QueryRow(std::string("SELECT COUNT(*) FROM ") + table, {}).Scan({&n}), nullptr);
        EXPECT_EQ(n, 0) << table;
    }
}

TEST_F(CreateBulkDBTest, AWholeBatchIsCommitted) {
    Service svc(Data(), nullptr, support::kTestPasswordCost);
    auto res = svc.Users->CreateBulk({member("Ann Batch", "ann@example.org", "SP"),
                                      member("Bob Batch", "bob@example.org", "US")});
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    ASSERT_EQ(res.value.size(), 2u);
    EXPECT_GT(res.value[0].ID, 0);
    EXPECT_GT(res.value[1].ID, 0);
    int64_t n = -1;
    // Counts the stored rows through the pool, since the returned IDs alone would not show that
    // the batch was kept.
    ASSERT_EQ(Pool()->QueryRow("SELECT COUNT(*) FROM tab_user", {}).Scan({&n}), nullptr);
    EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace service
