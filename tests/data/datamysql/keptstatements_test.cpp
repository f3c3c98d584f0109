/*
 * These tests check that a session keeps its prepared statements and reuses them, by reading the
 * server's per-session count of prepares before and after some work. A helper with access to the
 * session's internals closes a statement on the server only, which forces the path where it must
 * be prepared again. Differences between readings matter, not absolute values, and both readings
 * must come from the same connection. The fixture makes the items table anew for each test.
 */
#include <errmsg.h>
#include <mysql.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "data/datamysql/sqlerrors.h"
#include "dbfixture.h"

namespace datamysql {

// Makes the server forget a statement that the session still keeps, as the server does when it
// loses or refuses a prepared statement behind the client's back.
struct SessionTestAccess {
    // The query must have run on this session before and still be kept. The session's own entry is
    // left untouched, so its next use sends an id that the server no longer knows.
    static void ForgetOnServer(Session& s, std::string_view query) {
        auto found = s.byText_.find(query);
        ASSERT_NE(found, s.byText_.end()) << "not kept: " << query;
        unsigned char id[4];
        const unsigned long stmtID = found->second->stmt->stmt_id;
        // The protocol wants the id as four bytes, lowest first: 258 becomes 2, 1, 0, 0.
        for (int i = 0; i < 4; ++i) id[i] = static_cast<unsigned char>(stmtID >> (8 * i));
        // COM_STMT_CLOSE has no answer.
        ASSERT_EQ(s.mysql_->methods->db_command(s.mysql_, COM_STMT_CLOSE, reinterpret_cast<const char*>(id),
                                                sizeof id, 1, nullptr),
                  0);
    }
};

namespace {

using datamysqltest::EmptyDatabaseTest;

constexpr std::string_view kAddOne = "SELECT ? + 1";
constexpr std::string_view kInsert = "INSERT INTO items (name) VALUES (?)";

class KeptStatementTest : public EmptyDatabaseTest {
protected:
    void SetUp() override {
        EmptyDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().RunScript("DROP TABLE IF EXISTS items;"
                                 "CREATE TABLE items (id BIGINT AUTO_INCREMENT PRIMARY KEY, "
                                 "name VARCHAR(64) UNIQUE) ENGINE=InnoDB;"),
                  nullptr);
    }

    // Returns null when the login fails, so callers assert the pointer before using it.
    std::unique_ptr<Session> open() {
        auto s = Session::Open(DB().Settings());
        EXPECT_EQ(s.err, nullptr) << errors::Text(s.err);
        return std::move(s.value);
    }

    // Statements that the server has prepared for this connection so far (this reading's own
    // statement is prepared at its first use only).
    static int64_t prepares(Executor& e) {
        // The status row has two columns, the variable's name and its value. The name is scanned
        // only because both columns need a target.
        std::string name;
        int64_t n = -1;
        EXPECT_EQ(e.QueryRow("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'").Scan({&name, &n}), nullptr);
        return n;
    }
    // Same reading for a bare session, whose Query gives rows that are wrapped in a Row here to
    // scan the single line.
    static int64_t prepares(Session& s) {
        auto rows = s.Query("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'", {});
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        Row row(std::move(rows.value));
        std::string name;
        int64_t n = -1;
        EXPECT_EQ(row.Scan({&name, &n}), nullptr);
        return n;
    }
    static int64_t addOne(Session& s, int64_t v) {
        auto rows = s.Query(kAddOne, {v});
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        Row row(std::move(rows.value));
        int64_t got = 0;
        EXPECT_EQ(row.Scan({&got}), nullptr);
        return got;
    }
};

TEST_F(KeptStatementTest, AStatementIsPreparedOnceOnItsConnectionAndReused) {
    auto s = open();
    ASSERT_TRUE(s);
    // This first reading already counts the prepare of its own statement, so the later difference
    // covers only the statements run in between.
    const int64_t before = prepares(*s);
    for (int64_t v = 0; v < 5; ++v) EXPECT_EQ(addOne(*s, v), v + 1);
    // The same text run as a write shares the statement.
    ASSERT_EQ(s->Exec(kAddOne, {int64_t{7}}).err, nullptr);
    EXPECT_EQ(prepares(*s) - before, 1);
    EXPECT_EQ(s->KeptStatements(), 2u);  // this and the status reading

    // Through the pool, also inside transactions on the same connection.
    auto pool = std::make_shared<Pool>(DB().Settings());
    // The counter belongs to one server session. A single connection makes both readings and the
    // inserts land on the same one.
    pool->SetMaxOpenConns(1);
    pool->SetMaxIdleConns(1);
    const int64_t start = prepares(*pool);
    // Three rounds insert p0 to p2 through the pool and t0 to t2 in transactions. That is six runs
    // of one text, one prepare and six rows.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pool->Exec(kInsert, {"p" + std::to_string(i)}).err, nullptr);
        auto tx = pool->Begin();
        ASSERT_EQ(tx.err, nullptr);
        ASSERT_EQ(tx.value->Exec(kInsert, {"t" + std::to_string(i)}).err, nullptr);
        ASSERT_EQ(tx.value->Commit(), nullptr);
    }
    EXPECT_EQ(prepares(*pool) - start, 1);
    int64_t n = 0;
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items").Scan({&n}), nullptr);
    EXPECT_EQ(n, 6);
}

TEST_F(KeptStatementTest, AStatementTheServerForgotIsPreparedAgainAndRunOnce) {
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(addOne(*s, 1), 2);
    ASSERT_EQ(s->Exec(kInsert, {"first"}).err, nullptr);
    const int64_t before = prepares(*s);

    // Both statements are forgotten after the reading, so exactly two new prepares are expected,
    // one for each text.
    SessionTestAccess::ForgetOnServer(*s, kAddOne);
    SessionTestAccess::ForgetOnServer(*s, kInsert);
    EXPECT_EQ(addOne(*s, 41), 42);
    auto ins = s->Exec(kInsert, {"second"});
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    // One affected row and an unbroken session show that the retry is invisible to the caller.
    EXPECT_EQ(ins.value.RowsAffected, 1);
    EXPECT_FALSE(s->Broken());
    EXPECT_EQ(prepares(*s) - before, 2);

    // Each write happened once, and the new statements are kept in turn.
    auto rows = s->Query("SELECT COUNT(*) FROM items WHERE name IN ('first', 'second')", {});
    ASSERT_EQ(rows.err, nullptr);
    Row row(std::move(rows.value));
    int64_t n = 0;
    ASSERT_EQ(row.Scan({&n}), nullptr);
    EXPECT_EQ(n, 2);
    // A fresh reading is needed, since the COUNT query above was itself prepared after the earlier
    // one.
    const int64_t after = prepares(*s);
    EXPECT_EQ(addOne(*s, 2), 3);
    EXPECT_EQ(prepares(*s), after);
}

TEST_F(KeptStatementTest, AStatementIsNeverUsedOnAnotherConnection) {
    auto pool = std::make_shared<Pool>(DB().Settings());
    pool->SetMaxOpenConns(2);
    pool->SetMaxIdleConns(2);
    // Holding both transactions open at once forces the pool to use two different connections.
    auto a = pool->Begin();
    auto b = pool->Begin();
    ASSERT_EQ(a.err, nullptr);
    ASSERT_EQ(b.err, nullptr);
    // Each reading goes through its own transaction, because the counters of the two connections
    // are separate.
    const int64_t beforeA = prepares(*a.value);
    const int64_t beforeB = prepares(*b.value);
    for (int i = 0; i < 3; ++i) {
        // Taking turns: each connection prepares the text for itself once.
        ASSERT_EQ(a.value->Exec(kInsert, {"a" + std::to_string(i)}).err, nullptr);
        ASSERT_EQ(b.value->Exec(kInsert, {"b" + std::to_string(i)}).err, nullptr);
    }
    EXPECT_EQ(prepares(*a.value) - beforeA, 1);
    EXPECT_EQ(prepares(*b.value) - beforeB, 1);
    ASSERT_EQ(a.value->Commit(), nullptr);
    ASSERT_EQ(b.value->Rollback(), nullptr);

    // Connections that replace older ones prepare it anew.
    pool->SetConnMaxLifetime(std::chrono::nanoseconds(1));
    unsigned long last = 0;
    for (int i = 0; i < 2; ++i) {
        auto tx = pool->Begin();
        ASSERT_EQ(tx.err, nullptr);
        int64_t id = 0;
        ASSERT_EQ(tx.value->QueryRow("SELECT CONNECTION_ID()").Scan({&id}), nullptr);
        // The second pass compares against the id of the first, which proves that the connection
        // was really replaced.
        EXPECT_NE(static_cast<unsigned long>(id), last);
        last = static_cast<unsigned long>(id);
        const int64_t start = prepares(*tx.value);
        ASSERT_EQ(tx.value->Exec(kInsert, {"new" + std::to_string(i)}).err, nullptr);
        EXPECT_EQ(prepares(*tx.value) - start, 1);
        ASSERT_EQ(tx.value->Commit(), nullptr);
    }
    int64_t n = 0;
    ASSERT_EQ(pool->QueryRow("SELECT COUNT(*) FROM items").Scan({&n}), nullptr);
    // Three committed rows from a and the two new ones make 5; b's three were rolled back.
    EXPECT_EQ(n, 5);
}

TEST_F(KeptStatementTest, TheLeastRecentlyUsedStatementGoesFirst) {
    auto s = open();
    ASSERT_TRUE(s);
    const size_t cap = Session::kMaxKeptStatements;
    // The number is part of the text, so each i gives a different statement to keep.
    auto text = [](size_t i) { return "SELECT " + std::to_string(i) + " + ?"; };
    auto runText = [&](size_t i) {
        auto rows = s->Query(text(i), {int64_t{1}});
        ASSERT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        Row row(std::move(rows.value));
        int64_t got = 0;
        ASSERT_EQ(row.Scan({&got}), nullptr);
        EXPECT_EQ(got, static_cast<int64_t>(i) + 1);
    };
    // Running ten texts more than fit pushes the oldest ones out, one for each text beyond the
    // limit.
    for (size_t i = 0; i < cap + 10; ++i) {
        runText(i);
        if (i == 20) runText(0);  // used again: stays among the recent ones for a while
    }
    EXPECT_EQ(s->KeptStatements(), cap);
    // This reading is a statement too and takes a place, pushing out another one. It must come
    // before the checks, or its own prepare would be counted in them.
    const int64_t before = prepares(*s);  // the status reading is kept from here on
    runText(cap + 9);                     // the most recent one is still kept
    EXPECT_EQ(prepares(*s) - before, 0);
    // Text 1 ran once near the start and was pushed out, so it is prepared again and takes the
    // place of another; the number kept stays at the limit.
    runText(1);  // long gone
    EXPECT_EQ(prepares(*s) - before, 1);
    EXPECT_EQ(s->KeptStatements(), cap);
}

TEST_F(KeptStatementTest, KeptStatementsSurviveFailuresAndSchemaChanges) {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Exec(kInsert, {"dup"}).err, nullptr);
    // The name column is unique, so the second 'dup' fails with 1062, the duplicate entry error.
    // That is a failure of the run, not of the statement, which stays kept.
    auto dup = s->Exec(kInsert, {"dup"});
    ASSERT_NE(errors::As<MySQLError>(dup.err), nullptr);
    EXPECT_EQ(errors::As<MySQLError>(dup.err)->Number, 1062u);
    EXPECT_EQ(errors::Text(s->Exec(kInsert, {}).err), "sql: expected 1 arguments, got 0");
    // Read after both failures: a difference of 0 means that neither made the session drop the
    // insert.
    const int64_t before = prepares(*s);
    ASSERT_EQ(s->Exec(kInsert, {"after"}).err, nullptr);
    EXPECT_EQ(prepares(*s) - before, 0);

    // Columns added or the table made anew under a kept statement: the server plans it again.
    constexpr std::string_view kName = "SELECT name FROM items WHERE name = ?";
    // Returns the error's text in place of a name, so one comparison covers both the found and the
    // missing row.
    auto nameOf = [&](const std::string& want) {
        auto rows = s->Query(kName, {want});
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        Row row(std::move(rows.value));
        std::string got;
        errors::Err err = row.Scan({&got});
        return err ? errors::Text(err) : got;
    };
    EXPECT_EQ(nameOf("after"), "after");
    // FIRST puts the new column in front and shifts the positions of the others, which a kept plan
    // must not rely on.
    ASSERT_EQ(s->Simple("ALTER TABLE items ADD COLUMN note VARCHAR(255) NULL FIRST"), nullptr);
    EXPECT_EQ(nameOf("after"), "after");
    ASSERT_EQ(s->Simple("DROP TABLE items"), nullptr);
    // The new table has its columns in another order and no rows, so the kept query must run and
    // find nothing instead of failing.
    ASSERT_EQ(s->Simple("CREATE TABLE items (name VARCHAR(64), id BIGINT AUTO_INCREMENT PRIMARY KEY)"), nullptr);
    EXPECT_EQ(nameOf("after"), "sql: no rows in result set");
    // The insert was prepared against the dropped table and must work on its successor.
    ASSERT_EQ(s->Exec(kInsert, {"again"}).err, nullptr);
    EXPECT_EQ(nameOf("again"), "again");
    EXPECT_FALSE(s->Broken());
}

}  // namespace
}  // namespace datamysql
