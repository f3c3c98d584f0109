/*
 * Drives the MySQL connection pool against a running server: the open and idle limits, replacement
 * of old or dead connections, transactions, closing, and the kinds of connect errors. PoolTest
 * recreates the items table before each test, and the tests build pools of their own, so limits
 * and counters are not shared. Two views are compared: the pool's Stats and the server's own
 * connection ids, which show whether a connection was reused or replaced. A transaction holds one
 * connection from Begin until it commits, rolls back or is dropped, and several tests use that to
 * keep a slot occupied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "data/datamysql/sqlerrors.h"
#include "dbfixture.h"

namespace datamysql {

// The checkout the pool's retry uses for its last try, on a new connection.
struct PoolTestAccess {
    // The session returned here counts as open until it is handed back through Release, so a
    // caller that keeps it also keeps a slot of the pool.
    static errors::Res<std::unique_ptr<Session>> AcquireFresh(Pool& p) { return p.acquire(true); }
    static void Release(Pool& p, std::unique_ptr<Session> s) { p.release(std::move(s)); }
};

namespace {

using datamysqltest::EmptyDatabaseTest;

class PoolTest : public EmptyDatabaseTest {
protected:
    void SetUp() override {
        EmptyDatabaseTest::SetUp();
        // The base fixture may have skipped the test or failed, and DB() must not be used then.
        if (IsSkipped() || HasFatalFailure()) return;
        // The table is dropped first so that rows and ids of an earlier test do not remain. InnoDB
        // matters here: the rollback tests need an engine with transactions.
        ASSERT_EQ(DB().RunScript("DROP TABLE IF EXISTS items;"
                                 "CREATE TABLE items (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64)) ENGINE=InnoDB;"),
                  nullptr);
    }

    // An open limit of 0 does not stop checkouts, as the tests with newPool(0, ...) show, while an
    // idle limit of 0 keeps no connection at all.
    std::shared_ptr<Pool> newPool(int64_t maxOpen, int64_t maxIdle) {
        auto p = std::make_shared<Pool>(DB().Settings());
        p->SetMaxIdleConns(maxIdle);
        p->SetMaxOpenConns(maxOpen);
        return p;
    }

    // Connections of the server that use the given database.
    int64_t serverConnections(const std::string& db) {
        // The count runs on a session outside the pool under test, and the query leaves that
        // session out by its own id. The result is therefore just the other connections to the
        // database, or -1 when the session or query fails.
        auto s = Session::Open(DB().Settings());
        EXPECT_EQ(s.err, nullptr);
        if (s.err) return -1;
        auto rows = s.value->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID()",
                                   {db});
        Row row(std::move(rows.value));
        int64_t n = -1;
        EXPECT_EQ(rows.err ? rows.err : row.Scan({&n}), nullptr);
        return n;
    }

    // Takes an Executor so that it works on a pool and on a transaction. On a pool each call is a
    // checkout of its own, so two calls with equal results mean that the connection was kept and
    // reused; a failed read gives 0.
    static unsigned long connectionID(Executor& e) {
        int64_t id = 0;
        EXPECT_EQ(e.QueryRow("SELECT CONNECTION_ID()").Scan({&id}), nullptr);
        return static_cast<unsigned long>(id);
    }
};

TEST_F(PoolTest, OpenLimitMakesCallersWait) {
    // A database of its own, so that only this pool's connections use it.
    auto own = support::TestDatabase::CreateEmpty();
    ASSERT_EQ(own.err, nullptr);
    auto pool = std::make_shared<Pool>(own.value->Settings());
    pool->SetMaxIdleConns(5);
    pool->SetMaxOpenConns(2);  // the idle limit is lowered to the open limit
    // These two transactions hold both permitted connections until they end, so the third caller
    // below has nothing to take.
    auto t1 = pool->Begin();
    auto t2 = pool->Begin();
    ASSERT_EQ(t1.err, nullptr);
    ASSERT_EQ(t2.err, nullptr);
    EXPECT_EQ(serverConnections(own.value->Name()), 2);

    std::atomic<bool> done{false};
    std::atomic<int64_t> openWhileRunning{0};
    std::thread waiter([&] {
        int64_t one = 0;
        EXPECT_EQ(pool->QueryRow("SELECT 1").Scan({&one}), nullptr);
        done = true;
    });
    // A bounded wait: a pool that opens a third connection never makes the caller wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends at whichever comes first: a wait was counted, the third caller finished, or 10
    // seconds passed. The highest open count seen on the way is kept, so a third connection that
    // exists only briefly can still be noticed.
    while (pool->Stats().WaitCount == 0 && !done && std::chrono::steady_clock::now() < deadline) {
        openWhileRunning = std::max<int64_t>(openWhileRunning, pool->Stats().Open);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool waited = pool->Stats().WaitCount > 0;
    EXPECT_TRUE(waited) << "the third caller did not wait for one of the two connections"
                        << (done ? " but ran at once" : " within 10 s");
    EXPECT_FALSE(done) << "the third caller ran while both connections were in use";
    EXPECT_LE(std::max<int64_t>(openWhileRunning, pool->Stats().Open), 2);
    EXPECT_EQ(serverConnections(own.value->Name()), 2);
    // Ending the first transaction frees the connection the waiter needs, so it must come before
    // the join; otherwise both threads would wait for each other.
    ASSERT_EQ(t1.value->Commit(), nullptr);
    waiter.join();
    EXPECT_TRUE(done);
    ASSERT_EQ(t2.value->Rollback(), nullptr);

    auto st = pool->Stats();
    // Both connections fit within the idle limit, which was lowered from 5 to 2, so neither is
    // closed.
    EXPECT_EQ(st.Open, 2);
    EXPECT_EQ(st.Idle, 2);
    EXPECT_EQ(st.InUse, 0);
}

TEST_F(PoolTest, ConcurrentUseStaysWithinTheLimits) {
    auto pool = newPool(3, 2);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Samples the pool while the callers run: never more than the open limit.
    std::atomic<bool> running{true};
    std::atomic<int64_t> mostOpen{0}, mostInUse{0};
    std::thread monitor([&] {
        while (running) {
            auto st = pool->Stats();
            // The monitor thread is the only writer of the two maxima, so reading, comparing and
            // storing in separate steps loses no update.
            mostOpen = std::max<int64_t>(mostOpen, st.Open);
            mostInUse = std::max<int64_t>(mostInUse, st.InUse);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                auto ins = pool->Exec("INSERT INTO items (name) VALUES (?)", {"t" + std::to_string(t)});
                if (ins.err) ++failures;
                int64_t n = 0;
                // Each thread inserts under a name of its own, so its count is predictable
                // whichever connection serves it: thread 3 in round i = 4 must find 5 rows named
                // t3. A lost or repeated insert shows up as a failure.
                if (pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = ?", {"t" + std::to_string(t)}).Scan({&n}) ||
                    n != i + 1) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // The monitor loops until this flag falls, so it is cleared after the callers are done and
    // before the monitor is joined.
    running = false;
    monitor.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(mostOpen, 3);
    EXPECT_LE(mostInUse, 3);
    // Shows that the sampling caught the pool at work, so the upper bounds above were really put
    // to the test.
    EXPECT_GE(mostInUse, 1);
    auto st = pool->Stats();
    EXPECT_LE(st.Open, 2);  // what stays open is only what may stay idle
    EXPECT_EQ(st.InUse, 0);
    EXPECT_LE(st.Idle, 2);
    int64_t total = 0;
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items").Scan({&total}), nullptr);
    EXPECT_EQ(total, 8 * 15);
}

TEST_F(PoolTest, NoIdleConnectionsWhenTheIdleLimitIsZero) {
    auto pool = newPool(0, 0);
    // With nothing kept idle, each call opens a connection and closes it afterwards, so the server
    // hands out two different ids.
    const unsigned long a = connectionID(*pool);
    const unsigned long b = connectionID(*pool);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool->Stats().Open, 0);
    auto kept = newPool(0, 1);
    EXPECT_EQ(connectionID(*kept), connectionID(*kept));
    EXPECT_EQ(kept->Stats().Idle, 1);
}

TEST_F(PoolTest, ConnectionsOlderThanTheLifetimeAreReplaced) {
    auto pool = newPool(0, 2);
    // After one nanosecond any connection is too old by its next checkout, so the second call gets
    // a new one. The one-hour limit set later on the same pool makes reuse possible again.
    pool->SetConnMaxLifetime(std::chrono::nanoseconds(1));
    const unsigned long a = connectionID(*pool);
    EXPECT_NE(a, connectionID(*pool));
    pool->SetConnMaxLifetime(std::chrono::hours(1));
    const unsigned long c = connectionID(*pool);
    EXPECT_EQ(c, connectionID(*pool));
}

TEST_F(PoolTest, AConnectionClosedByTheServerIsReplaced) {
    auto pool = newPool(2, 2);
    const unsigned long victim = connectionID(*pool);
    ASSERT_EQ(pool->Stats().Idle, 1);
    auto admin = Session::Open(DB().Settings());
    ASSERT_EQ(admin.err, nullptr);
    // The KILL comes from a separate session, because the pool's one idle connection is the victim
    // and would be picked to run the statement itself.
    ASSERT_EQ(admin.value->Exec("KILL ?", {static_cast<int64_t>(victim)}).err, nullptr);

    // Whether the pool notices on checkout or when the statement cannot be sent, the caller sees
    // no failure and the statement runs once.
    auto ins = pool->Exec("INSERT INTO items (name) VALUES (?)", {"after-kill"});
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    int64_t n = 0;
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'after-kill'").Scan({&n}), nullptr);
    // Exactly one row: 0 would mean the insert was lost, 2 that a retry ran it a second time.
    EXPECT_EQ(n, 1);
    EXPECT_NE(connectionID(*pool), victim);
    EXPECT_LE(pool->Stats().Open, 2);
}

TEST_F(PoolTest, ANewConnectionIsMadeWhenIdleOnesFillTheOpenLimit) {
    // The last try of a statement whose pooled connections failed wants a new connection; with
    // the open limit taken by an idle connection it must not wait for ever.
    auto pool = newPool(1, 1);
    const unsigned long idle = connectionID(*pool);
    ASSERT_EQ(pool->Stats().Idle, 1);
    auto fresh = std::async(std::launch::async, [&] { return PoolTestAccess::AcquireFresh(*pool); });
    if (fresh.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Closing the pool before waiting lets the blocked checkout return. A future from
        // std::async waits for its task when destroyed, so without this the failing test would
        // hang instead of reporting.
        pool->Close();  // wakes the waiter
        fresh.wait();
        FAIL() << "the checkout of a new connection waited for a slot that an idle connection held";
    }
    auto got = fresh.get();
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_NE(got.value->ThreadID(), idle);
    // The idle connection was closed to make room: the open count stays at 1 although a new
    // connection was made.
    EXPECT_EQ(pool->Stats().Open, 1);
    PoolTestAccess::Release(*pool, std::move(got.value));
    EXPECT_EQ(pool->Stats().Idle, 1);
}

TEST_F(PoolTest, AKilledTransactionIsNotResumedElsewhere) {
    auto pool = newPool(2, 2);
    auto tx = pool->Begin();
    ASSERT_EQ(tx.err, nullptr);
    ASSERT_EQ(tx.value->Exec("INSERT INTO items (name) VALUES ('in-tx')").err, nullptr);
    const unsigned long victim = connectionID(*tx.value);
    auto admin = Session::Open(DB().Settings());
    ASSERT_EQ(admin.err, nullptr);
    ASSERT_EQ(admin.value->Exec("KILL ?", {static_cast<int64_t>(victim)}).err, nullptr);
    // A retry on another connection would be wrong inside a transaction: the first insert is gone
    // with the killed session, and the second would then be stored on its own. The statement and
    // the commit must both fail, and the count below stays 0.
    auto later = tx.value->Exec("INSERT INTO items (name) VALUES ('in-tx')");
    EXPECT_NE(later.err, nullptr);
    EXPECT_NE(tx.value->Commit(), nullptr);
    int64_t n = -1;
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'in-tx'").Scan({&n}), nullptr);
    EXPECT_EQ(n, 0);
    // The dead connection no longer counts as in use, so it does not take up a slot for good.
    EXPECT_EQ(pool->Stats().InUse, 0);
}

TEST_F(PoolTest, TransactionsCommitRollBackAndEnd) {
    auto pool = newPool(4, 2);
    // Rolled back: nothing stays, and the transaction is finished.
    auto tx = pool->Begin();
    ASSERT_EQ(tx.err, nullptr);
    const unsigned long id = connectionID(*tx.value);
    ASSERT_EQ(tx.value->Exec("INSERT INTO items (name) VALUES (?)", {"rolled"}).err, nullptr);
    EXPECT_EQ(connectionID(*tx.value), id);  // every statement runs on the transaction's connection
    int64_t outside = -1, inside = -1;
    // The pool has to use a second connection here, as the transaction keeps the first. It does
    // not see the uncommitted row, so outside is 0 while inside is 1.
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'rolled'").Scan({&outside}), nullptr);
    ASSERT_EQ(tx.value->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'rolled'").Scan({&inside}), nullptr);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(inside, 1);
    ASSERT_EQ(tx.value->Rollback(), nullptr);
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'rolled'").Scan({&outside}), nullptr);
    EXPECT_EQ(outside, 0);

    const std::string done = "sql: Transaction has already been committed or rolled back";
    EXPECT_EQ(errors::Text(tx.value->Exec("INSERT INTO items (name) VALUES ('x')").err), done);
    EXPECT_EQ(errors::Text(tx.value->Query("SELECT 1").err), done);
    int64_t x;
    // QueryRow has no error result of its own; the finished transaction is reported when the row
    // is scanned.
    EXPECT_EQ(tx.value->QueryRow("SELECT 1").Scan({&x}), ErrTxDone());
    EXPECT_EQ(tx.value->Commit(), ErrTxDone());
    EXPECT_EQ(tx.value->Rollback(), ErrTxDone());

    // Committed: the rows stay.
    auto tx2 = pool->Begin();
    ASSERT_EQ(tx2.err, nullptr);
    ASSERT_EQ(tx2.value->Exec("INSERT INTO items (name) VALUES (?)", {"kept"}).err, nullptr);
    ASSERT_EQ(tx2.value->Commit(), nullptr);
    EXPECT_EQ(errors::Text(tx2.value->Exec("SELECT 1").err), done);
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'kept'").Scan({&outside}), nullptr);
    EXPECT_EQ(outside, 1);

    // Dropped unfinished: rolled back, and its connection is back in the pool.
    {
        // The scope ends without Commit or Rollback, so what is tested is the transaction's
        // destructor.
        auto tx3 = pool->Begin();
        ASSERT_EQ(tx3.err, nullptr);
        ASSERT_EQ(tx3.value->Exec("INSERT INTO items (name) VALUES (?)", {"dropped"}).err, nullptr);
    }
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items WHERE name = 'dropped'").Scan({&outside}), nullptr);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(pool->Stats().InUse, 0);
}

TEST_F(PoolTest, CloseEndsThePoolButNotTheStatementsUnderWay) {
    auto pool = newPool(3, 3);
    auto tx = pool->Begin();
    ASSERT_EQ(tx.err, nullptr);
    // The transaction occupies the first connection, so Ping opens a second and leaves it idle.
    // Close then has one of each kind to deal with: it ends the idle one at once and leaves the
    // other open.
    ASSERT_EQ(pool->Ping(), nullptr);
    ASSERT_EQ(pool->Stats().Idle, 1);
    EXPECT_EQ(pool->Close(), nullptr);
    EXPECT_EQ(pool->Stats().Idle, 0);
    EXPECT_EQ(pool->Stats().Open, 1);

    EXPECT_EQ(pool->Exec("SELECT 1").err, ErrDBClosed());
    EXPECT_EQ(errors::Text(pool->Query("SELECT 1").err), "sql: database is closed");
    EXPECT_EQ(pool->Begin().err, ErrDBClosed());
    EXPECT_EQ(pool->Ping(), ErrDBClosed());

    // The transaction's connection still works and closes when it is given back.
    ASSERT_EQ(tx.value->Exec("INSERT INTO items (name) VALUES ('late')").err, nullptr);
    ASSERT_EQ(tx.value->Commit(), nullptr);
    EXPECT_EQ(pool->Stats().Open, 0);
    // Closing a pool that is already closed is not an error.
    EXPECT_EQ(pool->Close(), nullptr);
}

TEST(PoolConnect, FailuresHaveTheirKinds) {
    auto server = support::ServerSettings();
    if (!server) GTEST_SKIP() << "no test database server";
    Settings wrongPass = *server;
    wrongPass.Pass = "not-the-password";
    // Building a pool does not connect yet; the wrong password is first reported by Ping.
    auto pool = std::make_shared<Pool>(wrongPass);
    errors::Err err = pool->Ping();
    ASSERT_NE(errors::As<MySQLError>(err), nullptr) << errors::Text(err);
    // 1045 is the server's code for denied access, and 1049 below its code for an unknown
    // database. Both are answers from the server, hence MySQLError and not NetworkError.
    EXPECT_EQ(errors::As<MySQLError>(err)->Number, 1045u);
    EXPECT_EQ(pool->Stats().Open, 0);

    Settings noDB = *server;
    noDB.Database = "no_such_database_here";
    err = std::make_shared<Pool>(noDB)->Ping();
    ASSERT_NE(errors::As<MySQLError>(err), nullptr) << errors::Text(err);
    EXPECT_EQ(errors::As<MySQLError>(err)->Number, 1049u);

    // A port where nothing listens: a client error of the network kind.
    auto probe = Session::Open(*server);
    // Proves that the server can be reached with the unchanged settings, so the failure below
    // comes from the port alone.
    ASSERT_EQ(probe.err, nullptr);
    Settings closed = *server;
    closed.Port = 1;
    err = std::make_shared<Pool>(closed)->Ping();
    auto* net = errors::As<NetworkError>(err);
    ASSERT_NE(net, nullptr) << errors::Text(err);
    // These are the client library's two codes for a connection that could not be made. No server
    // answered, so the error must not also pass as a MySQLError.
    EXPECT_TRUE(net->Number == 2002 || net->Number == 2003) << net->Number;
    EXPECT_EQ(errors::As<MySQLError>(err), nullptr);
}

}  // namespace
}  // namespace datamysql
