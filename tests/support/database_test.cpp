/*
 * Tests the database support itself against a live server: that the shared fixture hands out a
 * loaded schema, and that a TestDatabase can be filled, emptied and is gone after its lifetime.
 * Results are checked through information_schema.
 */
#include <gtest/gtest.h>

#include "support/database.h"

namespace support {
namespace {

// n starts at -1, which no count can be, so a failed query is not mistaken for an empty table.
int64_t countOf(datamysql::Executor& e, const char* sql, const datamysql::Params& args) {
    int64_t n = -1;
    EXPECT_EQ(e.QueryRow(sql, args).Scan({&n}), nullptr);
    return n;
}

class SchemaFixture : public DatabaseTest {};

TEST_F(SchemaFixture, HandsOutADatabaseWithTheSchema) {
    const char* byKind =
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = ? AND TABLE_NAME LIKE ?";
    // An underscore in LIKE matches any character; the backslash makes it literal, so "tab_x"
    // matches and "table" does not.
    EXPECT_GT(countOf(*Pool(), byKind, {DB().Name(), "BASE TABLE", "tab\\_%"}), 0);
    EXPECT_GT(countOf(*Pool(), byKind, {DB().Name(), "VIEW", "viw\\_%"}), 0);
    auto tx = Data()->Begin();
    ASSERT_EQ(tx.err, nullptr);
    EXPECT_EQ(tx.value->Rollback(), nullptr);
}

TEST(TestDatabase, IsDroppedWhenItGoesAway) {
    if (!ServerSettings()) GTEST_SKIP() << "no test database server";
    std::string name;
    {
        auto db = TestDatabase::CreateEmpty();
        ASSERT_EQ(db.err, nullptr) << errors::Text(db.err);
        // Copied out because the object is gone when the name is looked up below.
        name = db.value->Name();
        ASSERT_EQ(db.value->RunScript("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1), (2);"), nullptr);
        ASSERT_EQ(db.value->Truncate({"t"}), nullptr);
        auto pool = db.value->NewPool();
        ASSERT_EQ(pool.err, nullptr);
        EXPECT_EQ(countOf(*pool.value, "SELECT COUNT(*) FROM t", {}), 0);
        auto other = TestDatabase::CreateEmpty();
        ASSERT_EQ(other.err, nullptr);
        EXPECT_NE(other.value->Name(), name);
    }
    // These settings name no database, so the session opens even though the tested one was
    // dropped.
    auto check = datamysql::Session::Open(*ServerSettings());
    ASSERT_EQ(check.err, nullptr);
    auto rows = check.value->Query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
    ASSERT_EQ(rows.err, nullptr);
    datamysql::Row row(std::move(rows.value));
    int64_t n = -1;
    ASSERT_EQ(row.Scan({&n}), nullptr);
    EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace support
