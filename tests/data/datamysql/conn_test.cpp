/*
 * These tests run the data manager, its transactions and its connection limits against a real
 * server, and check which errors come back wrapped and which as they are. Setup makes the notes
 * table anew for each test, so a row count shows directly what was committed. Transactions begin
 * through the manager and are cast to the concrete transaction to reach their statements.
 * Connection counts are read only after the transactions have ended. Without a configured server
 * the tests are skipped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "data/datamysql/conn.h"
#include "data/datamysql/sqlerrors.h"
#include "dbfixture.h"

namespace datamysql {
namespace {

using datamysqltest::EmptyDatabaseTest;

class ConnTest : public EmptyDatabaseTest {
protected:
    // A skip or a failed assertion in the base SetUp returns only from that function, so the state
    // is tested here. Without the early return, DB() would dereference a null pointer.
    void SetUp() override {
        EmptyDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().RunScript("DROP TABLE IF EXISTS notes;"
                                 "CREATE TABLE notes (id BIGINT AUTO_INCREMENT PRIMARY KEY, body TEXT) ENGINE=InnoDB;"),
                  nullptr);
    }

    // Starts at -1, so a scan that fails cannot pass for an empty table.
    int64_t count(Executor& e) {
        int64_t n = -1;
        EXPECT_EQ(e.QueryRow("SELECT COUNT(*) FROM notes").Scan({&n}), nullptr);
        return n;
    }
};

TEST_F(ConnTest, TransactionsOfTheDataManager) {
    auto conn = DB().NewDataManager();
    ASSERT_EQ(conn.err, nullptr) << errors::Text(conn.err);

    auto tx = conn.value->Begin();
    ASSERT_EQ(tx.err, nullptr);
    auto* t = dynamic_cast<transaction*>(tx.value.get());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->TX()->Exec("INSERT INTO notes (body) VALUES (?)", {"kept"}).err, nullptr);
    ASSERT_EQ(tx.value->Commit(), nullptr);
    EXPECT_EQ(count(*conn.value->DB()), 1);

    // After the end, the transaction's statements and a second end fail with the wrapped
    // finished-transaction error.
    auto again = tx.value->Commit();
    ASSERT_NE(errors::As<errors::WrappedError>(again), nullptr);
    EXPECT_EQ(errors::GetOriginalError(again), ErrTxDone());
    EXPECT_EQ(errors::GetOriginalError(tx.value->Rollback()), ErrTxDone());
    EXPECT_EQ(errors::Text(t->TX()->Exec("INSERT INTO notes (body) VALUES ('late')").err),
              "sql: Transaction has already been committed or rolled back");

    // Rolled back, and dropped unfinished: nothing stays.
    auto rolled = conn.value->Begin();
    ASSERT_EQ(rolled.err, nullptr);
    ASSERT_EQ(dynamic_cast<transaction&>(*rolled.value).TX()->Exec("INSERT INTO notes (body) VALUES ('x')").err, nullptr);
    ASSERT_EQ(rolled.value->Rollback(), nullptr);
    {
        // The inner block ends the transaction's life with neither Commit nor Rollback called. Its
        // row 'y' must vanish, so the count below is still 1, the row 'kept'.
        auto dropped = conn.value->Begin();
        ASSERT_EQ(dropped.err, nullptr);
        ASSERT_EQ(dynamic_cast<transaction&>(*dropped.value).TX()->Exec("INSERT INTO notes (body) VALUES ('y')").err,
                  nullptr);
    }
    EXPECT_EQ(count(*conn.value->DB()), 1);
    // Zero shows that the dropped transaction gave its connection back too.
    EXPECT_EQ(conn.value->DB()->Stats().InUse, 0);

    // Close is reported unwrapped; a Begin afterwards gets the closed-pool error, wrapped.
    EXPECT_EQ(conn.value->Close(), nullptr);
    auto late = conn.value->Begin();
    ASSERT_NE(errors::As<errors::WrappedError>(late.err), nullptr);
    EXPECT_EQ(errors::GetOriginalError(late.err), ErrDBClosed());
    EXPECT_EQ(late.value, nullptr);
}

TEST_F(ConnTest, OpenSetsTheLimitsOfTheConfiguration) {
    config::Config cfg = DB().Config();
    // With one connection allowed and held by the transaction, the thread's count has to wait.
    // WaitCount turning nonzero proves that it is waiting, so ran can be checked without sleeping.
    cfg.DB.MaxOpenConns = 1;
    cfg.DB.MaxIdleConns = 5;
    auto conn = Open(cfg.DB);
    ASSERT_EQ(conn.err, nullptr);
    auto held = conn.value->Begin();
    ASSERT_EQ(held.err, nullptr);
    std::atomic<bool> ran{false};
    std::thread other([&] {
        EXPECT_GE(count(*conn.value->DB()), 0);
        ran = true;
    });
    while (conn.value->DB()->Stats().WaitCount == 0) std::this_thread::yield();
    EXPECT_FALSE(ran);
    ASSERT_EQ(held.value->Commit(), nullptr);
    other.join();
    EXPECT_TRUE(ran);
    auto st = conn.value->DB()->Stats();
    // The thread reused the connection that Commit released. One stays open and idle although five
    // may idle, because the open limit is lower.
    EXPECT_EQ(st.Open, 1);
    EXPECT_EQ(st.Idle, 1);
    conn.value->Close();
}

TEST_F(ConnTest, OpenReturnsTheLoginError) {
    config::Config cfg = DB().Config();
    cfg.DB.Pass = "wrong";
    auto conn = Open(cfg.DB);
    EXPECT_EQ(conn.value, nullptr);
    ASSERT_NE(errors::As<MySQLError>(conn.err), nullptr) << errors::Text(conn.err);
    // 1045 is the server's access denied error.
    EXPECT_EQ(errors::As<MySQLError>(conn.err)->Number, 1045u);
}

}  // namespace
}  // namespace datamysql
