#include <gtest/gtest.h>

#include "data/data.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

namespace data {
namespace {

// The first Connect decides for the whole process: a failure is kept and returned again, and a
// later call does not try again, even with settings that would work.
TEST(Connect, KeepsTheFirstFailure) {
    if (!support::ServerSettings()) GTEST_SKIP() << "no test database server";
    auto db = support::TestDatabase::CreateEmpty();
    ASSERT_EQ(db.err, nullptr) << errors::Text(db.err);

    config::Config wrong = db.value->Config();
    wrong.DB.Pass = "not-the-password";
    auto first = Connect(wrong);
    EXPECT_EQ(first.value, nullptr);
    auto* wrapped = errors::As<errors::WrappedError>(first.err);
    ASSERT_NE(wrapped, nullptr) << errors::Text(first.err);
    EXPECT_EQ(wrapped->Path().rfind("datamysql.Instance", 0), 0u) << wrapped->Path();
    auto* login = errors::As<datamysql::MySQLError>(errors::GetOriginalError(first.err));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->Number, 1045u);
    EXPECT_EQ(first.err->Text().find("not-the-password"), std::string::npos);

    auto second = Connect(db.value->Config());
    EXPECT_EQ(second.value, nullptr);
    EXPECT_EQ(second.err, first.err);
}

}  // namespace
}  // namespace data
