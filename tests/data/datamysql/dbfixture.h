// An empty database per test suite, for the tests of the statement layer and the pool.
#pragma once

#include <gtest/gtest.h>

#include "data/datamysql/pool.h"
#include "support/database.h"

namespace datamysqltest {

class EmptyDatabaseTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!support::ServerSettings()) return;
        auto db = support::TestDatabase::CreateEmpty();
        // The text is kept for SetUp, which then fails each test of the suite with the reason
        // instead of running it without a database.
        if (db.err) {
            error_ = errors::Text(db.err);
            return;
        }
        db_ = std::move(db.value);
    }
    static void TearDownTestSuite() { db_.reset(); }

protected:
    void SetUp() override {
        if (!support::ServerSettings()) GTEST_SKIP() << "no test database server";
        ASSERT_TRUE(db_) << error_;
        auto pool = db_->NewPool();
        ASSERT_EQ(pool.err, nullptr) << errors::Text(pool.err);
        pool_ = pool.value;
    }
    void TearDown() override {
        // The pool is null when SetUp skipped or failed before creating it.
        if (pool_) pool_->Close();
    }
    // Valid only once SetUp has passed its check of db_.
    static support::TestDatabase& DB() { return *db_; }

    std::shared_ptr<datamysql::Pool> pool_;

private:
    // One database serves the whole suite, so tables outlive a test and derived fixtures must drop
    // their own.
    static inline std::unique_ptr<support::TestDatabase> db_;
    static inline std::string error_;
};

}  // namespace datamysqltest
