/*
 * Runs real statements against a MySQL server through a pool and checks how parameters are
 * written, how columns are read back and how failures are reported. The fixture rebuilds one wide
 * table, kinds, before each of its tests, so a test sees no rows but its own. Most tests insert a
 * row with Exec, take LastInsertId from the result and select that row with QueryRow or Query,
 * whose Scan fills typed targets by position. The in-use count of the pool is checked after
 * failures, because an error path that kept its connection would drain the pool. The last test
 * needs no server and covers plain value helpers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "data/datamysql/conventions.h"
#include "data/datamysql/sqlerrors.h"
#include "dbfixture.h"

namespace datamysql {
namespace {

using datamysqltest::EmptyDatabaseTest;

// Gives each test an empty kinds table with one column per value type. Nearly all columns may be
// NULL, so an insert can name just the columns it is about.
class StatementTest : public EmptyDatabaseTest {
protected:
    void SetUp() override {
        EmptyDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only, so it has to
        // be asked for here before DB() is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The script drops the table first, which also restarts the ids. The unique name serves
        // the duplicate-key and upsert tests, and DECIMAL(6,2) and TIMESTAMP(3) are narrow on
        // purpose of the rounding checks below.
        ASSERT_EQ(DB().RunScript(R"(
            DROP TABLE IF EXISTS kinds;
            CREATE TABLE kinds (
              id BIGINT AUTO_INCREMENT PRIMARY KEY,
              name VARCHAR(64) NULL UNIQUE,
              i BIGINT NULL, u BIGINT UNSIGNED NULL, small TINYINT NULL,
              d DOUBLE NULL, f FLOAT NULL, amount DECIMAL(6,2) NULL,
              txt VARCHAR(255) NULL, bin MEDIUMBLOB NULL,
              dt DATETIME(6) NULL, day DATE NULL, ts TIMESTAMP(3) NULL DEFAULT NULL,
              flag BIT(1) NULL, counter INT NOT NULL DEFAULT 0
            ) ENGINE=InnoDB;)"),
                  nullptr);
    }
};

TEST_F(StatementTest, IntegersAndNumbersRoundTrip) {
    struct Case {
        const char* name;
        Value param;
        const char* column;
    };
    // The two ends of the signed range show that no step on the way narrows the value or passes it
    // through a double, which is exact only up to 2^53.
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{42}, kMin, kMax}) {
        auto ins = pool_->Exec("INSERT INTO kinds (i) VALUES (?)", {v});
        ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
        int64_t got = 0;
        ASSERT_EQ(pool_->QueryRow("SELECT i FROM kinds WHERE id = ?", {ins.value.LastInsertId}).Scan({&got}), nullptr);
        EXPECT_EQ(got, v);
    }
    // Unsigned values above the signed range read as text but not as a signed integer.
    auto ins = pool_->Exec("INSERT INTO kinds (u) VALUES (?)", {std::numeric_limits<uint64_t>::max()});
    // The stored value is 18446744073709551615, about twice the largest int64_t
    // (9223372036854775807). The text read must give all its digits, and the signed read must fail
    // instead of wrapping to -1.
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    std::string text;
    int64_t asSigned = 0;
    ASSERT_EQ(pool_->QueryRow("SELECT u FROM kinds WHERE id = ?", {ins.value.LastInsertId}).Scan({&text}), nullptr);
    EXPECT_EQ(text, "18446744073709551615");
    auto err = pool_->QueryRow("SELECT u FROM kinds WHERE id = ?", {ins.value.LastInsertId}).Scan({&asSigned});
    ASSERT_NE(err, nullptr);
    // rfind with start position 0 can match only at the front, so this is a starts-with test. It
    // pins the column index and name and leaves the rest of the message open.
    EXPECT_EQ(err->Text().rfind("sql: Scan error on column index 0, name \"u\"", 0), 0u) << err->Text();

    // The comparison is exact. 0.1 has no finite binary form, so it comes back equal only if the
    // double travels without losing a digit.
    for (double v : {0.0, 0.1, -2.5, 1e300, 123456.789}) {
        auto r = pool_->Exec("INSERT INTO kinds (d) VALUES (?)", {v});
        ASSERT_EQ(r.err, nullptr);
        double got = -1;
        ASSERT_EQ(pool_->QueryRow("SELECT d FROM kinds WHERE id = ?", {r.value.LastInsertId}).Scan({&got}), nullptr);
        EXPECT_EQ(got, v);
    }
    // Decimals arrive as text and read as numbers or text; small integers as integers.
    auto dec = pool_->Exec("INSERT INTO kinds (amount, small, f) VALUES (?, ?, ?)", {12.5, -7, 1.5f});
    // An insert that loses digits would come back as an error, so a null error also shows that
    // 12.5 fits two decimals. The amount column is selected twice to read one value as a number
    // and as text, where the column's scale pads it to 12.50.
    ASSERT_EQ(dec.err, nullptr) << errors::Text(dec.err);
    double amount = 0, f = 0;
    std::string amountText;
    int32_t small = 0;
    ASSERT_EQ(pool_->QueryRow("SELECT amount, amount, small, f FROM kinds WHERE id = ?", {dec.value.LastInsertId})
                  .Scan({&amount, &amountText, &small, &f}),
              nullptr);
    EXPECT_EQ(amount, 12.5);
    EXPECT_EQ(amountText, "12.50");
    EXPECT_EQ(small, -7);
    EXPECT_EQ(f, 1.5);
}

TEST_F(StatementTest, TextsTravelApartFromTheStatement) {
    // The NUL is added as a single char because a literal handed to std::string ends at its first
    // NUL. Quotes, semicolon, comment marker and backslash would each change the statement if the
    // text were pasted into it.
    const std::string tricky = std::string("it's \"quoted\"; DROP TABLE kinds; -- \\ ") + '\0' + "after NUL";
    const std::string unicode = "Ünïcödé ✓ 😀";
    for (const std::string& v : {tricky, unicode, std::string()}) {
        auto ins = pool_->Exec("INSERT INTO kinds (txt, bin) VALUES (?, ?)", {v, v});
        ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
        std::string txt, bin;
        // LENGTH counts bytes, as std::string::size does, so the two agree for multi-byte text
        // too: the check mark counts 3 and the emoji 4.
        int64_t len = 0;
        ASSERT_EQ(pool_->QueryRow("SELECT txt, bin, LENGTH(bin) FROM kinds WHERE id = ?", {ins.value.LastInsertId})
                      .Scan({&txt, &bin, &len}),
                  nullptr);
        EXPECT_EQ(txt, v);
        EXPECT_EQ(bin, v);
        EXPECT_EQ(len, static_cast<int64_t>(v.size()));
    }
    // A long value (beyond any small buffer) reads whole.
    std::string big(70000, 'x');
    // The odd last byte makes a lost or wrongly filled tail visible. At 70000 bytes the value is
    // also past the 65535 that a plain BLOB holds, hence the MEDIUMBLOB column.
    big[69999] = 'y';
    auto ins = pool_->Exec("INSERT INTO kinds (bin) VALUES (?)", {big});
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    std::string got;
    ASSERT_EQ(pool_->QueryRow("SELECT bin FROM kinds WHERE id = ?", {ins.value.LastInsertId}).Scan({&got}), nullptr);
    EXPECT_EQ(got, big);
}

TEST_F(StatementTest, NullsReadIntoOptionalsAsAbsentAndIntoPlainTargetsAsEmpty) {
    auto ins = pool_->Exec("INSERT INTO kinds (txt, i, d, dt, flag) VALUES (?, ?, ?, ?, ?)",
                           {nullptr, std::optional<int64_t>(), Value(), std::optional<instant::Time>(), nullptr});
    // Three spellings of NULL went in: nullptr, an empty optional and a default-made Value.
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    const Value id = ins.value.LastInsertId;

    // IS NULL yields 1 or 0, so the sum counts the NULL columns. Asking the server proves the
    // write by itself, before the reads below test what Scan makes of NULL.
    int64_t nulls = 0;
    ASSERT_EQ(pool_->QueryRow("SELECT (txt IS NULL) + (i IS NULL) + (d IS NULL) + (dt IS NULL) + (flag IS NULL) "
                              "FROM kinds WHERE id = ?",
                              {id})
                  .Scan({&nulls}),
              nullptr);
    EXPECT_EQ(nulls, 5);

    // All five targets start with a value, so one that Scan leaves untouched fails the test.
    std::optional<std::string> txt = "x";
    std::optional<int64_t> i = 1;
    std::optional<double> d = 1;
    std::optional<instant::Time> dt = instant::Time::NowUTC();
    std::optional<bool> flag = true;
    // Comparing NULL with b'1' gives NULL, not 0, so the flag arrives as absent like the other
    // columns.
    ASSERT_EQ(pool_->QueryRow("SELECT txt, i, d, dt, (flag = b'1') FROM kinds WHERE id = ?", {id})
                  .Scan({&txt, &i, &d, &dt, &flag}),
              nullptr);
    // An optional in a condition tells whether it holds a value, not what the value is: a present
    // 0 or false would fail here too.
    EXPECT_FALSE(txt || i || d || dt || flag);

    // Targets that held a value before are emptied, not left as they were.
    std::string s = "x";
    int64_t n = 1;
    // Column i is selected twice, since the 64-bit and the 32-bit target must both be reset.
    int32_t small = 1;
    double x = 1;
    instant::Time t = instant::Time::NowUTC();
    bool b = true;
    ASSERT_EQ(pool_->QueryRow("SELECT txt, i, i, d, dt, (flag = b'1') FROM kinds WHERE id = ?", {id})
                  .Scan({&s, &n, &small, &x, &t, &b}),
              nullptr);
    EXPECT_EQ(s, "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(x, 0);
    EXPECT_TRUE(t.IsZero());
    EXPECT_FALSE(b);

    // A value that does not convert still fails the read.
    auto err = pool_->QueryRow("SELECT 'twelve' FROM kinds WHERE id = ?", {id}).Scan({&n});
    // The selected expression has no alias, so the server names the column after the literal; that
    // is why twelve shows up as name and as text in the message.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text(), "sql: Scan error on column index 0, name \"twelve\": converting text \"twelve\" to int64 is unsupported");
}

TEST_F(StatementTest, FlagsAreOneAndZero) {
    auto on = pool_->Exec("INSERT INTO kinds (flag, i) VALUES (?, ?)", {true, false});
    ASSERT_EQ(on.err, nullptr) << errors::Text(on.err);
    // Each target starts with the opposite of what is expected, so a Scan that writes nothing
    // cannot pass.
    bool flag = false, fromInt = true;
    int64_t raw = -1;
    // A BIT column arrives as raw bytes. Comparing it with b'1' in the statement turns it into the
    // integer 1 or 0, which a bool target accepts.
    ASSERT_EQ(pool_->QueryRow("SELECT (flag = b'1'), i, i FROM kinds WHERE id = ?", {on.value.LastInsertId})
                  .Scan({&flag, &fromInt, &raw}),
              nullptr);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(fromInt);
    EXPECT_EQ(raw, 0);

    // Only 0 and 1 are truth values: neither 2 nor the raw byte of a BIT column is.
    bool b = false;
    auto err = pool_->QueryRow("SELECT 2").Scan({&b});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text().rfind("sql: Scan error on column index 0", 0), 0u);
    // This row's flag is set, so the column holds the byte 0x01 and not the digit 1. The read
    // fails, which is why queries for a flag need the comparison used above.
    err = pool_->QueryRow("SELECT flag FROM kinds WHERE id = ?", {on.value.LastInsertId}).Scan({&b});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text().rfind("sql: Scan error on column index 0, name \"flag\"", 0), 0u);
}

TEST_F(StatementTest, TimesAreWrittenAndReadAsUTC) {
    // A time in another zone is stored as its UTC wall-clock value and read back as UTC.
    const instant::Time chicago = instant::Time::FromCivil(2021, 3, 4, 22, 30, 15, 123456000, -6 * 3600);
    const instant::Time utcFrac = instant::Time::FromCivil(1999, 12, 31, 23, 59, 59, 500000000, 0);
    const instant::Time whole = instant::Time::FromCivil(2020, 2, 29, 0, 0, 0, 0, 0);
    struct Case {
        instant::Time in;
        const char* stored;
    };
    // 22:30:15 at six hours behind UTC is 04:30:15 on the next day, so the first case moves the
    // date as well. The others cover the last second of a year and a leap day, with the fraction
    // padded to the six digits of DATETIME(6).
    const Case cases[] = {
        {chicago, "2021-03-05 04:30:15.123456"},
        {utcFrac, "1999-12-31 23:59:59.500000"},
        {whole, "2020-02-29 00:00:00.000000"},
    };
    for (const Case& c : cases) {
        auto ins = pool_->Exec("INSERT INTO kinds (dt, ts) VALUES (?, ?)", {c.in, c.in});
        ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
        std::string stored;
        instant::Time dt, ts;
        ASSERT_EQ(pool_->QueryRow("SELECT CAST(dt AS CHAR), dt, ts FROM kinds WHERE id = ?", {ins.value.LastInsertId})
                      .Scan({&stored, &dt, &ts}),
                  nullptr);
        EXPECT_EQ(stored, c.stored);
        EXPECT_TRUE(dt.Equal(c.in)) << dt.RFC3339Nano();
        EXPECT_EQ(dt.Offset(), 0);
        // TIMESTAMP(3) keeps milliseconds, so .123456 comes back as .123 and only the millisecond
        // counts can be compared. MySQL rounds times without a warning, so the insert itself still
        // reports no error.
        EXPECT_EQ(ts.UnixMilli(), c.in.UnixMilli()) << ts.RFC3339Nano();
    }
    // The session runs in UTC, so the server's own clock agrees with ours.
    instant::Time now;
    ASSERT_EQ(pool_->QueryRow("SELECT NOW()").Scan({&now}), nullptr);
    // NOW() carries no zone. Read as UTC it is right only if the session runs in UTC; otherwise
    // the gap would be the zone offset, far above the 120 seconds granted for clock drift and
    // delay.
    EXPECT_LT(std::llabs(now.UnixSeconds() - instant::Time::NowUTC().UnixSeconds()), 120);
    std::string zone;
    ASSERT_EQ(pool_->QueryRow("SELECT @@session.time_zone").Scan({&zone}), nullptr);
    EXPECT_EQ(zone, "+00:00");
}

TEST_F(StatementTest, TheZeroTimeIsTheZeroDate) {
    EXPECT_EQ(Value(instant::Time()).Text(), "0000-00-00");
    // 04:05:06.7 at one hour ahead of UTC becomes 03:05:06.7, and the trailing zeros of the
    // fraction are dropped.
    EXPECT_EQ(Value(instant::Time::FromCivil(2001, 2, 3, 4, 5, 6, 700000000, 3600)).Text(), "2001-02-03 03:05:06.7");
    auto ins = pool_->Exec("INSERT INTO kinds (dt, day) VALUES (?, ?)", {instant::Time(), instant::Time()});
    ASSERT_EQ(ins.err, nullptr) << errors::Text(ins.err);
    instant::Time dt = instant::Time::NowUTC(), day = instant::Time::NowUTC();
    std::string text;
    // NULL also reads into a plain time as the zero time, so the two times alone could not tell it
    // from the zero date. The text of the day column settles that the date itself was stored.
    ASSERT_EQ(pool_->QueryRow("SELECT dt, day, CAST(day AS CHAR) FROM kinds WHERE id = ?", {ins.value.LastInsertId})
                  .Scan({&dt, &day, &text}),
              nullptr);
    EXPECT_TRUE(dt.IsZero());
    EXPECT_TRUE(day.IsZero());
    EXPECT_EQ(text, "0000-00-00");
    // A date column reads as midnight UTC.
    instant::Time d;
    ASSERT_EQ(pool_->QueryRow("SELECT DATE('2024-07-01')").Scan({&d}), nullptr);
    EXPECT_EQ(d.RFC3339Nano(), "2024-07-01T00:00:00Z");
}

TEST_F(StatementTest, SingleRowReads) {
    ASSERT_EQ(pool_->Exec("INSERT INTO kinds (name, i) VALUES ('a', 1), ('b', 2), ('c', 3)").err, nullptr);
    // Only the first row counts.
    int64_t i = 0;
    // Descending order yields 3, 2, 1, so the first row gives 3. The two rows left unread are no
    // error.
    ASSERT_EQ(pool_->QueryRow("SELECT i FROM kinds WHERE name IN (?, ?, ?) ORDER BY i DESC", {"a", "b", "c"}).Scan({&i}),
              nullptr);
    EXPECT_EQ(i, 3);
    // No row: the one no-rows error, by identity.
    auto err = pool_->QueryRow("SELECT i FROM kinds WHERE name = ?", {"zz"}).Scan({&i});
    // Compares the error object itself, so the lookup must return it unwrapped. Once WRAP has put
    // a layer around it, plain equality no longer serves and IsNoRows has to look inside.
    EXPECT_EQ(err, ErrNoRows());
    EXPECT_EQ(errors::Text(err), "sql: no rows in result set");
    EXPECT_TRUE(IsNoRows(WRAP(err)));
    // Discarded columns and a wrong number of targets.
    std::string name;
    ASSERT_EQ(pool_->QueryRow("SELECT name, i FROM kinds WHERE name = 'b'").Scan({&name, &discard}), nullptr);
    EXPECT_EQ(name, "b");
    err = pool_->QueryRow("SELECT name, i FROM kinds WHERE name = 'b'").Scan({&name});
    // The count of targets must match the count of columns exactly; a column that is not wanted
    // needs discard in its place.
    EXPECT_EQ(errors::Text(err), "sql: expected 2 destination arguments in Scan, not 1");
}

TEST_F(StatementTest, ErrorsHaveTheirKinds) {
    // A server error keeps its number and message.
    auto bad = pool_->Exec("INSERT INTO no_such_table (x) VALUES (?)", {1});
    // As looks for the given error type and yields null when it is not there, so the result is
    // tested before its fields are read. 1146 is MySQL's number for a missing table.
    auto* my = errors::As<MySQLError>(bad.err);
    ASSERT_NE(my, nullptr) << errors::Text(bad.err);
    EXPECT_EQ(my->Number, 1146u);
    EXPECT_EQ(bad.err->Text(), "Error 1146: " + my->Message);
    EXPECT_NE(my->Message.find("no_such_table"), std::string::npos);

    ASSERT_EQ(pool_->Exec("INSERT INTO kinds (name) VALUES (?)", {"dup"}).err, nullptr);
    auto dup = pool_->Exec("INSERT INTO kinds (name) VALUES (?)", {"dup"});
    ASSERT_NE(errors::As<MySQLError>(dup.err), nullptr);
    // 1062 is the server's duplicate-key number, raised by the unique name.
    EXPECT_EQ(errors::As<MySQLError>(dup.err)->Number, 1062u);

    auto query = pool_->Query("SELEC 1");
    ASSERT_NE(errors::As<MySQLError>(query.err), nullptr);
    EXPECT_EQ(errors::As<MySQLError>(query.err)->Number, 1064u);
    // QueryRow has no error result of its own: a failed statement is held in the row and comes out
    // of Scan.
    auto row = pool_->QueryRow("SELECT nope FROM kinds");
    int64_t x;
    ASSERT_NE(errors::As<MySQLError>(row.Scan({&x})), nullptr);

    // A wrong number of parameters is refused before anything runs.
    auto count = pool_->Exec("INSERT INTO kinds (i, d) VALUES (?, ?)", {1});
    EXPECT_EQ(errors::Text(count.err), "sql: expected 2 arguments, got 1");

    // The pool is still healthy after every failure.
    EXPECT_EQ(pool_->Stats().InUse, 0);
    ASSERT_EQ(pool_->QueryRow("SELECT 1").Scan({&x}), nullptr);
}

TEST_F(StatementTest, WritesWithWarningsFailButHappen) {
    // Rounding a decimal is a note, even in strict mode; the write has happened.
    auto r = pool_->Exec("INSERT INTO kinds (name, amount) VALUES (?, ?)", {"rounded", 1.23456});
    // Error and value are both filled here: 1.23456 was stored as 1.23 and the row exists. A
    // caller that took the error for nothing written and repeated the insert would write twice.
    ASSERT_NE(r.err, nullptr);
    auto* w = errors::As<WarningsError>(r.err);
    ASSERT_NE(w, nullptr) << errors::Text(r.err);
    ASSERT_EQ(w->Warnings.size(), 1u);
    EXPECT_EQ(w->Warnings[0].Level, "Note");
    EXPECT_EQ(w->Warnings[0].Code, 1265u);
    EXPECT_EQ(r.err->Text(), "Note 1265: " + w->Warnings[0].Message);
    EXPECT_EQ(r.value.RowsAffected, 1);
    EXPECT_GT(r.value.LastInsertId, 0);
    double amount = 0;
    ASSERT_EQ(pool_->QueryRow("SELECT amount FROM kinds WHERE name = 'rounded'").Scan({&amount}), nullptr);
    EXPECT_EQ(amount, 1.23);
    // Several warnings: one line each.
    auto two = pool_->Exec("INSERT INTO kinds (amount) VALUES (?), (?)", {1.111, 2.222});
    // Both rows lose a digit (1.111 to 1.11 and 2.222 to 2.22), so one statement yields two
    // warnings, joined by a line break in the error text.
    ASSERT_NE(errors::As<WarningsError>(two.err), nullptr);
    EXPECT_EQ(errors::As<WarningsError>(two.err)->Warnings.size(), 2u);
    EXPECT_NE(two.err->Text().find('\n'), std::string::npos);
    EXPECT_EQ(pool_->Stats().InUse, 0);
}

TEST_F(StatementTest, InsertIdsAndChangedRows) {
    auto first = pool_->Exec("INSERT INTO kinds (name, counter) VALUES (?, ?)", {"row", 1});
    ASSERT_EQ(first.err, nullptr);
    EXPECT_EQ(first.value.RowsAffected, 1);
    const int64_t id = first.value.LastInsertId;
    EXPECT_GT(id, 0);

    // Changed rows, not matched rows.
    auto same = pool_->Exec("UPDATE kinds SET counter = ? WHERE name = ?", {1, "row"});
    ASSERT_EQ(same.err, nullptr);
    // The row matches but counter is 1 already, so the count is 0. A caller cannot tell this from
    // a missing row by RowsAffected alone, as the third update shows.
    EXPECT_EQ(same.value.RowsAffected, 0);
    auto changed = pool_->Exec("UPDATE kinds SET counter = ? WHERE name = ?", {2, "row"});
    ASSERT_EQ(changed.err, nullptr);
    EXPECT_EQ(changed.value.RowsAffected, 1);
    auto none = pool_->Exec("UPDATE kinds SET counter = 5 WHERE name = ?", {"missing"});
    ASSERT_EQ(none.err, nullptr);
    EXPECT_EQ(none.value.RowsAffected, 0);

    // ON DUPLICATE KEY UPDATE: a changed row reports its own id, an unchanged one reports 0.
    auto odkuChanged = pool_->Exec("INSERT INTO kinds (name, counter) VALUES (?, ?) "
                                   "ON DUPLICATE KEY UPDATE counter = VALUES(counter)",
                                   {"row", 3});
    ASSERT_EQ(odkuChanged.err, nullptr) << errors::Text(odkuChanged.err);
    // MySQL counts 1 for an inserted row, 2 for an existing row that the upsert changed and 0 for
    // one left as it was. Here counter went from 2 to 3.
    EXPECT_EQ(odkuChanged.value.RowsAffected, 2);
    EXPECT_EQ(odkuChanged.value.LastInsertId, id);
    auto odkuSame = pool_->Exec("INSERT INTO kinds (name, counter) VALUES (?, ?) "
                                "ON DUPLICATE KEY UPDATE counter = VALUES(counter)",
                                {"row", 3});
    ASSERT_EQ(odkuSame.err, nullptr);
    EXPECT_EQ(odkuSame.value.RowsAffected, 0);
    // With nothing changed there is no id to use, so a caller that needs the row's id after such
    // an upsert must look it up another way.
    EXPECT_EQ(odkuSame.value.LastInsertId, 0);
    // INSERT ... SELECT that inserts nothing.
    auto empty = pool_->Exec("INSERT INTO kinds (name) SELECT name FROM kinds WHERE name = ?", {"missing"});
    ASSERT_EQ(empty.err, nullptr);
    EXPECT_EQ(empty.value.RowsAffected, 0);
    EXPECT_EQ(empty.value.LastInsertId, 0);
}

TEST_F(StatementTest, ListReaderStopsOnAFailedRowAndFreesTheConnection) {
    // Row r3 holds a text that is no number.
    ASSERT_EQ(pool_->Exec("INSERT INTO kinds (name, txt) VALUES ('r1', '1'), ('r2', '2'), ('r3', 'three'), ('r4', '4')").err,
              nullptr);
    // The row reader: it converts one text column to int64_t and wraps its own failure, which
    // makes the inner of the two layers checked below.
    auto parse = [](Scanner& s) -> errors::Res<std::string> {
        int64_t n = 0;
        if (auto err = s.Scan({&n})) return {{}, WRAP(err)};
        return {std::to_string(n), nullptr};
    };
    auto all = ReadSet<std::string>(pool_->Query("SELECT txt FROM kinds WHERE name IN ('r1','r2','r4') ORDER BY name"),
                                    parse);
    ASSERT_EQ(all.err, nullptr);
    EXPECT_EQ(all.value, (std::vector<std::string>{"1", "2", "4"}));

    // Rows r1 and r2 convert before r3 fails, yet the result is empty: a failed list gives no
    // partial rows.
    auto failed = ReadSet<std::string>(pool_->Query("SELECT txt FROM kinds WHERE name LIKE ? ORDER BY name", {"r%"}), parse);
    ASSERT_NE(failed.err, nullptr);
    EXPECT_TRUE(failed.value.empty());
    // Wrapped by the row reader and once more by the list reader.
    auto* outer = errors::As<errors::WrappedError>(failed.err);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(errors::As<errors::WrappedError>(outer->Wrapped()), nullptr);
    EXPECT_EQ(errors::Text(errors::GetOriginalError(failed.err)).rfind("sql: Scan error on column index 0", 0), 0u);
    // Row r4 was still unread when the reader stopped, so the rows must be closed for the
    // connection to return to the pool.
    EXPECT_EQ(pool_->Stats().InUse, 0);

    // An empty set is a normal result for a list, unlike a single-row read, which reports the
    // no-rows error.
    auto none = ReadSet<std::string>(pool_->Query("SELECT txt FROM kinds WHERE name = ?", {"nothing"}), parse);
    EXPECT_EQ(none.err, nullptr);
    EXPECT_TRUE(none.value.empty());
    // ReadSet takes the query's result with its error still inside, so callers need no test
    // between Query and ReadSet.
    auto queryFailed = ReadSet<std::string>(pool_->Query("SELECT txt FROM missing_table"), parse);
    ASSERT_NE(errors::As<errors::WrappedError>(queryFailed.err), nullptr);
    EXPECT_NE(errors::As<MySQLError>(errors::GetOriginalError(queryFailed.err)), nullptr);
}

TEST_F(StatementTest, InListsHaveOnePlaceholderPerElement) {
    // MySQL rejects an empty IN (), while IN (NULL) is valid and matches nothing, so an empty list
    // needs no separate branch at the caller.
    EXPECT_EQ(Placeholders(0), "NULL");
    EXPECT_EQ(Placeholders(1), "?");
    EXPECT_EQ(Placeholders(3), "?, ?, ?");
    ASSERT_EQ(pool_->Exec("INSERT INTO kinds (name) VALUES ('p'), ('q'), ('r')").err, nullptr);
    for (const Params& names : {Params{}, Params{"q"}, Params{"p", "r", "zz"}}) {
        int64_t n = -1;
        ASSERT_EQ(pool_->QueryRow("SELECT COUNT(*) FROM kinds WHERE name IN (" + Placeholders(names.size()) + ")", names)
                      .Scan({&n}),
                  nullptr);
        // The name zz has no row, so three names find two; with none or one name the count equals
        // the list size.
        EXPECT_EQ(n, static_cast<int64_t>(names.size() == 3 ? 2 : names.size()));
    }
}

TEST(Conventions, UUIDsAndOptionalValues) {
    const std::string a = NewUUID(), b = NewUUID();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit. The
    // variant's top bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;

    // These helpers choose between a value and NULL at the call site. Zero and negative ids both
    // become NULL, so an id that was not set is never written as 0.
    EXPECT_TRUE(NullIfEmpty("").IsNull());
    EXPECT_EQ(NullIfEmpty("x"), Value("x"));
    EXPECT_TRUE(NullIfNotPositive(0).IsNull());
    EXPECT_TRUE(NullIfNotPositive(-3).IsNull());
    EXPECT_EQ(NullIfNotPositive(7), Value(7));
    EXPECT_TRUE(NullIfZero(instant::Time()).IsNull());
    EXPECT_FALSE(NullIfZero(instant::Time::NowUTC()).IsNull());
    // Truth values are plain 1 and 0 as parameters, so a bool can be bound to an integer column as
    // well as to a BIT.
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_EQ(Value(false), Value(0));
}

}  // namespace
}  // namespace datamysql
