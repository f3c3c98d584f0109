/*
 * Runs SQL over one MySQL connection and turns the replies into Result, Rows or errors. Exec and
 * Query both go through run, which takes a prepared handle from statement, binds the arguments
 * with ParamBinds and executes; the caller then reads the reply and either keeps the handle or
 * drops it. The list kept_ owns the handles in order of use and byText_ finds them by text, so the
 * two must change together. Failures pass through clientError or stmtError, which set broken_ and
 * lostBeforeRun_; a new statement clears the second, but nothing here clears the first. There is
 * no lock, and a reply must be read to its end before the next command, so calls on one session
 * must not overlap.
 */
#include "data/datamysql/session.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "data/datamysql/sqlerrors.h"

namespace datamysql {
namespace {

// Sets the client library up once per process. The once_flag makes threads that open their first
// sessions together wait for one set-up, which mysql_init would otherwise start by itself without
// that protection.
void libraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Tells the client library's own error codes, which lie in two ranges, from those the server
// sends. A code from either range marks the session broken, while an ordinary server error such as
// a duplicate key leaves it usable.
bool isClientError(unsigned n) {
    return (n >= CR_MIN_ERROR && n <= CR_MAX_ERROR) || (n >= CER_MIN_ERROR && n <= CER_MAX_ERROR);
}

// The server closed the connection (a lost socket, or the notice sent to a killed connection).
constexpr unsigned kConnectionKilled = 1927;
// The killed-connection code is a server code outside the client ranges, so isClientError alone
// would miss it.
bool isConnectionGone(unsigned n) {
    return n == CR_SERVER_GONE_ERROR || n == CR_SERVER_LOST || n == kConnectionKilled;
}

// The server no longer knows the statement (it needs preparing again, or its handle is gone):
// nothing has run, so it is prepared again and sent once more.
constexpr unsigned kNeedReprepare = 1615;
// Treated like kNeedReprepare in run, but only for a kept statement and only once.
constexpr unsigned kUnknownStatement = 1243;
// The server's limit of prepared statements over all connections is reached.
constexpr unsigned kTooManyStatements = 1461;

struct ResultFree {
    void operator()(MYSQL_RES* r) const { if (r) mysql_free_result(r); }
};
using ResPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

// Parameter buffers that live as long as the bind array.
struct ParamBinds {
    // Each bind points into the vectors below at its own index. They get their full size in the
    // constructor and must not grow afterwards, since a reallocation would leave the binds
    // pointing at freed memory.
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    std::vector<long long> ints;
    std::vector<double> doubles;

    explicit ParamBinds(const Params& args)
        : binds(args.size()), lengths(args.size()), ints(args.size()), doubles(args.size()) {
        for (size_t i = 0; i < args.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            // Zeroing matters because only the fields that a kind needs are set below; the library
            // would read leftovers in the others.
            std::memset(&b, 0, sizeof b);
            const Value& v = args[i];
            switch (v.kind()) {
                case Value::Kind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
                case Value::Kind::Int:
                    ints[i] = v.Int();
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &ints[i];
                    break;
                case Value::Kind::UInt:
                    // The cast keeps the 64 bits and is_unsigned tells the server how to read
                    // them: 18446744073709551615 is stored as -1 and still arrives as the large
                    // number.
                    ints[i] = static_cast<long long>(v.UInt());
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &ints[i];
                    b.is_unsigned = 1;
                    break;
                case Value::Kind::Double:
                    doubles[i] = v.Double();
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &doubles[i];
                    break;
                case Value::Kind::Text:
                    lengths[i] = v.Text().size();
                    b.buffer_type = MYSQL_TYPE_STRING;
                    b.buffer = const_cast<char*>(v.Text().data());
                    b.buffer_length = lengths[i];
                    b.length = &lengths[i];
                    break;
            }
        }
    }
};

// Builds the time from calendar fields read as UTC, which holds because Open sets the session's
// time zone to +00:00.
instant::Time timeFromMySQL(const MYSQL_TIME& t) {
    if (t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0 &&
        t.second_part == 0) {
        return instant::Time();
    }
    // Months and days of 0 (partly zero dates) count back into the month and year before.
    int64_t m0 = static_cast<int64_t>(t.month) - 1;
    // The -11 makes the division round down for a negative month index. Month 0 of 2024 gives m0 =
    // -1, so the year becomes 2024 + (-12 / 12) = 2023 and the month below becomes 11 + 1 = 12.
    int64_t year = static_cast<int64_t>(t.year) + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    unsigned month = static_cast<unsigned>(((m0 % 12) + 12) % 12) + 1;
    // Counts from the first of the month, so day 0 lands on the last day of the month before:
    // 2024-03-00 reads as 2024-02-29.
    int64_t days = instant::DaysFromCivil(year, month, 1) + static_cast<int64_t>(t.day) - 1;
    int64_t secs = days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
    // The fraction comes in microseconds and is passed on in nanoseconds, so 250000 becomes
    // 250000000.
    return instant::Time::Unix(secs, static_cast<int64_t>(t.second_part) * 1000, 0);
}

// Result buffers of one row.
struct ColumnBind {
    // Says which of the buffers below holds the column's value. The buffers are overwritten by
    // each fetch, so a row's values must be copied out before the next one.
    enum class As { Int, Double, Time, Bytes } as = As::Bytes;
    bool isUnsigned = false;
    long long i = 0;
    double d = 0;
    MYSQL_TIME t{};
    std::vector<char> bytes;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

}  // namespace

errors::Res<std::unique_ptr<Session>> Session::Open(const Settings& s) {
    libraryInit();
    MYSQL* m = mysql_init(nullptr);
    if (!m) return {nullptr, std::make_shared<NetworkError>(CR_OUT_OF_MEMORY, "mysql_init failed")};
    unsigned int off = 0;
    my_bool noReconnect = 0;
    unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &off);
    // A silent reconnect would leave kept_ full of handles that the new connection does not know.
    mysql_options(m, MYSQL_OPT_RECONNECT, &noReconnect);
    // Without this the library would use a Unix socket for the host "localhost" and ignore the
    // port.
    mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(m, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
    // A server that stops answering fails the statement at its deadline instead of holding the
    // caller (and its worker) for as long as the server hangs.
    auto seconds = [](std::chrono::seconds d) {
        // The clamp runs on 64 bits before the narrowing, so a zero or negative setting becomes 1
        // second and a huge one 86400, instead of wrapping.
        return static_cast<unsigned int>(std::clamp<int64_t>(d.count(), 1, 86400));
    };
    const unsigned int connectTimeout = seconds(s.ConnectTimeout);
    const unsigned int readTimeout = seconds(s.ReadTimeout);
    const unsigned int writeTimeout = seconds(s.WriteTimeout);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    unsigned long flags = s.MultiStatements ? CLIENT_MULTI_STATEMENTS : 0;
    if (!mysql_real_connect(m, s.Host.c_str(), s.User.c_str(), s.Pass.c_str(),
                            s.Database.empty() ? nullptr : s.Database.c_str(), s.Port, nullptr, flags)) {
        // The code and message live in the handle, so they are read before mysql_close frees it.
        errors::Err err = ErrorFromCode(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
        mysql_close(m);
        return {nullptr, err};
    }
    return {std::unique_ptr<Session>(new Session(m)), nullptr};
}

Session::~Session() {
    // Closing the connection frees every statement on the server and detaches them from it, so
    // that closing them afterwards only frees their memory, without a message each.
    mysql_close(mysql_);
    for (Kept& k : kept_) mysql_stmt_close(k.stmt);
}

// Returns a handle that stays owned by kept_, or null with err set. The handle is valid until its
// text is dropped, evicted or the session ends.
st_mysql_stmt* Session::statement(std::string_view query, bool& fresh, errors::Err& err) {
    if (auto found = byText_.find(query); found != byText_.end()) {
        // Moves the entry to the front as the most recently used. Splicing relinks the node
        // without copying it, so the iterator and the text view in byText_ stay valid.
        kept_.splice(kept_.begin(), kept_, found->second);
        fresh = false;
        return found->second->stmt;
    }
    fresh = true;
    for (int attempt = 0;; ++attempt) {
        MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
        if (!stmt) {
            err = clientError();
            return nullptr;
        }
        if (mysql_stmt_prepare(stmt, query.data(), query.size()) == 0) {
            // Evicts only after the new prepare has succeeded, so a bad text costs no kept
            // statement. With 64 kept, the one at the back is closed and the new one brings the
            // count to 64 again.
            if (kept_.size() >= kMaxKeptStatements) drop(kept_.back().text);
            kept_.push_front(Kept{std::string(query), stmt});
            // The key is a view of the text inside the list node, not of the caller's query, which
            // may be gone by the next lookup.
            byText_.emplace(kept_.front().text, kept_.begin());
            return stmt;
        }
        // Worth a second try only if there are kept handles to give back, and only on the first
        // attempt, so the loop ends after two prepares at most.
        const bool full = mysql_stmt_errno(stmt) == kTooManyStatements && !kept_.empty() && attempt == 0;
        if (!full) {
            // Preparing runs nothing, so a connection lost here counts as lost before the run.
            err = stmtError(stmt, true);
            mysql_stmt_close(stmt);
            return nullptr;
        }
        // The server holds as many statements as it allows: give back the ones kept here.
        mysql_stmt_close(stmt);
        // Empties the whole cache, so the other texts are prepared again when they are next used.
        dropAll();
    }
}

void Session::drop(std::string_view query) {
    auto found = byText_.find(query);
    if (found == byText_.end()) return;
    auto it = found->second;
    // The map entry goes first because its key views the text in the list node that is erased
    // below. The query argument may be a view of that same text, as in the eviction, so it must
    // not be used after the erase.
    byText_.erase(found);
    mysql_stmt_close(it->stmt);
    kept_.erase(it);
}

void Session::dropAll() {
    byText_.clear();
    for (Kept& k : kept_) mysql_stmt_close(k.stmt);
    kept_.clear();
}

unsigned long Session::ThreadID() const { return mysql_thread_id(mysql_); }

bool Session::LooksDead() const {
    if (broken_) return true;
    int fd = static_cast<int>(mysql_get_socket(mysql_));
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 makes this a check without waiting. It means something only between
    // statements, when no reply is due; a failed poll (-1) counts as dead too.
    int n = ::poll(&p, 1, 0);
    return n != 0;
}

// Leaves lostBeforeRun_ alone, because a failed text query may already have reached the server.
errors::Err Session::clientError() {
    unsigned n = mysql_errno(mysql_);
    if (isClientError(n) || isConnectionGone(n)) broken_ = true;
    return ErrorFromCode(n, mysql_sqlstate(mysql_), mysql_error(mysql_));
}

// The caller passes beforeRun as true only where the statement cannot have started. Read the error
// this way before closing the handle, which holds the code and message.
errors::Err Session::stmtError(void* p, bool beforeRun) {
    auto* stmt = static_cast<MYSQL_STMT*>(p);
    unsigned n = mysql_stmt_errno(stmt);
    if (isClientError(n) || isConnectionGone(n)) broken_ = true;
    if (beforeRun && isConnectionGone(n)) lostBeforeRun_ = true;
    return ErrorFromCode(n, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

errors::Err Session::Ping() {
    lostBeforeRun_ = false;
    if (mysql_ping(mysql_) == 0) return nullptr;
    errors::Err err = clientError();
    // A ping changes nothing on the server, so losing the connection during one leaves nothing
    // that may have run.
    if (isConnectionGone(mysql_errno(mysql_))) lostBeforeRun_ = true;
    return err;
}

errors::Err Session::Simple(std::string_view query) {
    lostBeforeRun_ = false;
    if (mysql_real_query(mysql_, query.data(), query.size()) != 0) return clientError();
    for (;;) {
        ResPtr res(mysql_store_result(mysql_));
        // A null result is normal for a statement without columns; with columns it means that
        // reading the rows failed.
        if (!res && mysql_field_count(mysql_) != 0) return clientError();
        int next = mysql_next_result(mysql_);
        // A positive value is an error, 0 means another result follows and -1 means the end. In a
        // text of several statements, those before the failing one have already run.
        if (next > 0) return clientError();
        if (next < 0) break;
    }
    return nullptr;
}

// Must be the next command after the statement in question, with its results read and freed, since
// the server lists the warnings of the latest statement. An empty list gives no error.
errors::Err Session::readWarnings() {
    static constexpr std::string_view kShow = "SHOW WARNINGS";
    if (mysql_real_query(mysql_, kShow.data(), kShow.size()) != 0) return clientError();
    ResPtr res(mysql_store_result(mysql_));
    if (!res) return clientError();
    std::vector<Warning> warnings;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        Warning w;
        if (mysql_num_fields(res.get()) >= 3) {
            w.Level = row[0] ? row[0] : "";
            w.Code = row[1] ? static_cast<unsigned>(std::strtoul(row[1], nullptr, 10)) : 0;
            w.Message = row[2] ? row[2] : "";
        }
        warnings.push_back(std::move(w));
    }
    if (warnings.empty()) return nullptr;
    return std::make_shared<WarningsError>(std::move(warnings));
}

// Returns an executed statement whose results the caller must read or free, or null with err set.
st_mysql_stmt* Session::run(std::string_view query, const Params& args, bool wantMaxLength, errors::Err& err) {
    for (int attempt = 0;; ++attempt) {
        bool fresh = false;
        MYSQL_STMT* stmt = statement(query, fresh, err);
        if (!stmt) return nullptr;
        unsigned long want = mysql_stmt_param_count(stmt);
        // Checked before binding, because the library reads as many binds as the statement has
        // parameters. The statement itself is sound and stays kept.
        if (want != args.size()) {
            err = errors::New("sql: expected " + std::to_string(want) + " arguments, got " +
                              std::to_string(args.size()));
            return nullptr;
        }
        my_bool maxLength = wantMaxLength ? 1 : 0;
        // Set on every run, since the same kept handle may serve Exec and then Query. Query needs
        // the longest length of each column to size its buffers; Exec does not ask for that extra
        // work.
        mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &maxLength);
        // Has to outlive the execute below, which reads the arguments through these pointers. The
        // next run binds new ones.
        ParamBinds binds(args);
        if (!args.empty() && mysql_stmt_bind_param(stmt, binds.binds.data())) {
            err = stmtError(stmt, false);
            drop(query);
            return nullptr;
        }
        if (mysql_stmt_execute(stmt) == 0) return stmt;
        const unsigned n = mysql_stmt_errno(stmt);
        // After the drop, the second pass prepares the text afresh, so the same error then is
        // reported instead of retried.
        if (!fresh && attempt == 0 && (n == kNeedReprepare || n == kUnknownStatement)) {
            drop(query);
            continue;
        }
        // A kept statement that could not even be sent has not run, as a prepare that fails.
        err = stmtError(stmt, !fresh && n == CR_SERVER_GONE_ERROR);
        // The server's refusal (a duplicate key, say) leaves the statement ready for its next run.
        if (isClientError(n) || isConnectionGone(n)) drop(query);
        return nullptr;
    }
}

errors::Res<Result> Session::Exec(std::string_view query, const Params& args) {
    lostBeforeRun_ = false;
    errors::Err err;
    MYSQL_STMT* stmt = run(query, args, false, err);
    if (!stmt) return {{}, err};
    Result r;
    // A statement that returns rows runs to its end; its rows are dropped.
    if (mysql_stmt_field_count(stmt) > 0) {
        if (mysql_stmt_store_result(stmt) != 0) {
            err = stmtError(stmt, false);
            drop(query);
            return {{}, err};
        }
    }
    // These figures and the warning count are read before moving on, because the next result
    // replaces them. For a CALL with several results they describe the first.
    r.RowsAffected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    // The library reports "no count" as all ones, which the cast turns into -1.
    if (r.RowsAffected == -1) r.RowsAffected = 0;
    r.LastInsertId = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    unsigned warnings = mysql_stmt_warning_count(stmt);
    while (mysql_stmt_more_results(stmt)) {
        if (mysql_stmt_next_result(stmt) > 0) {
            err = stmtError(stmt, false);
            drop(query);
            return {r, err};
        }
        if (mysql_stmt_field_count(stmt) > 0) {
            mysql_stmt_store_result(stmt);
            mysql_stmt_free_result(stmt);
        }
    }
    // Frees the rows but keeps the statement prepared, and leaves the connection free for SHOW
    // WARNINGS.
    mysql_stmt_free_result(stmt);
    if (warnings > 0) return {r, readWarnings()};
    return {r, nullptr};
}

errors::Res<Rows> Session::Query(std::string_view query, const Params& args) {
    lostBeforeRun_ = false;
    errors::Err err;
    MYSQL_STMT* stmt = run(query, args, true, err);
    if (!stmt) return {{}, err};
    // Any way out but the end of the reading closes the statement.
    bool done = false;
    // Holds done by reference, so the value at the moment of leaving counts. An early return
    // builds its error first and only then runs this destructor, so the message is read before the
    // handle is closed.
    struct Finish {
        Session* self;
        std::string_view query;
        MYSQL_STMT* stmt;
        bool& done;
        ~Finish() {
            if (done) {
                mysql_stmt_free_result(stmt);
            } else {
                self->drop(query);
            }
        }
    } finish{this, query, stmt, done};

    unsigned ncol = mysql_stmt_field_count(stmt);
    // The statement ran but has no columns, so the caller gets an empty Rows and no error.
    if (ncol == 0) {
        done = true;
        return {Rows(), nullptr};
    }
    // Has to come before the metadata is taken, because storing the rows is what fills in
    // max_length.
    if (mysql_stmt_store_result(stmt) != 0) return {{}, stmtError(stmt, false)};
    ResPtr meta(mysql_stmt_result_metadata(stmt));
    if (!meta) return {{}, stmtError(stmt, false)};
    MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

    std::vector<std::string> names(ncol);
    // Sized once and never grown, as the binds keep pointers into its elements.
    std::vector<ColumnBind> cols(ncol);
    std::vector<MYSQL_BIND> binds(ncol);
    for (unsigned i = 0; i < ncol; ++i) {
        const MYSQL_FIELD& f = fields[i];
        names[i] = f.name ? std::string(f.name, f.name_length) : std::string();
        ColumnBind& c = cols[i];
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        switch (f.type) {
            case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
                c.as = ColumnBind::As::Int;
                c.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.i;
                b.is_unsigned = c.isUnsigned;
                break;
            case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
                c.as = ColumnBind::As::Double;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.d;
                break;
            // A TIME column is not listed here; it falls to the default and is read as text.
            case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
                c.as = ColumnBind::As::Time;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &c.t;
                b.buffer_length = sizeof c.t;
                break;
            default:
                c.as = ColumnBind::As::Bytes;
                // Room for the longest value, at least 64, plus one byte: a longest value of 10
                // gives 65 bytes and one of 200 gives 201. The resize must precede taking the
                // pointer below.
                c.bytes.resize(std::max<unsigned long>(f.max_length, 64) + 1);
                b.buffer_type = (f.type == MYSQL_TYPE_BLOB || f.type == MYSQL_TYPE_TINY_BLOB ||
                                 f.type == MYSQL_TYPE_MEDIUM_BLOB || f.type == MYSQL_TYPE_LONG_BLOB)
                                    ? MYSQL_TYPE_BLOB
                                    : MYSQL_TYPE_STRING;
                b.buffer = c.bytes.data();
                b.buffer_length = c.bytes.size();
                break;
        }
        b.length = &c.length;
        b.is_null = &c.isNull;
        b.error = &c.error;
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return {{}, stmtError(stmt, false)};

    std::vector<std::vector<Cell>> rows;
    errors::Err fetchErr;
    for (;;) {
        // Besides 0, 1 and MYSQL_NO_DATA, this can report truncated data. That is handled as a
        // normal row, and the length check below picks out the value that did not fit.
        int f = mysql_stmt_fetch(stmt);
        if (f == MYSQL_NO_DATA) break;
        if (f == 1) {
            fetchErr = stmtError(stmt, false);
            break;
        }
        std::vector<Cell> row(ncol);
        for (unsigned i = 0; i < ncol; ++i) {
            ColumnBind& c = cols[i];
            // A new Cell is already Null, so a NULL column needs no more than skipping.
            if (c.isNull) continue;
            switch (c.as) {
                case ColumnBind::As::Int:
                    row[i] = c.isUnsigned ? Cell::OfUInt(static_cast<uint64_t>(c.i)) : Cell::OfInt(c.i);
                    break;
                case ColumnBind::As::Double: row[i] = Cell::OfDouble(c.d); break;
                case ColumnBind::As::Time: row[i] = Cell::OfTime(timeFromMySQL(c.t)); break;
                case ColumnBind::As::Bytes:
                    // The length is the value's full size even when the buffer took only part of
                    // it. A 70-byte value in a 65-byte buffer is therefore seen here and fetched
                    // again from offset 0.
                    if (c.length > c.bytes.size()) {
                        // Longer than the reported maximum: fetch the whole value.
                        std::string whole(c.length, '\0');
                        MYSQL_BIND one;
                        std::memset(&one, 0, sizeof one);
                        unsigned long len = 0;
                        one.buffer_type = binds[i].buffer_type;
                        one.buffer = whole.data();
                        one.buffer_length = whole.size();
                        one.length = &len;
                        mysql_stmt_fetch_column(stmt, &one, i, 0);
                        row[i] = Cell::OfBytes(std::move(whole));
                    } else {
                        // Built from the length, not up to a terminator, so zero bytes inside a
                        // blob survive.
                        row[i] = Cell::OfBytes(std::string(c.bytes.data(), c.length));
                    }
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    bool clean = !fetchErr;
    // A CALL sends further results after its rows. They are passed over, since only the first
    // result set is returned, but must be consumed before the connection can take another command.
    while (mysql_stmt_more_results(stmt)) {
        if (mysql_stmt_next_result(stmt) > 0) {
            clean = false;
            break;
        }
    }
    // Decides whether Finish keeps the statement or closes it. A fetch failure also closes it, yet
    // the rows read so far are returned with the error inside Rows: if the third fetch fails, the
    // caller gets two rows and must look at Err() once Next returns false.
    done = clean;
    return {Rows(std::move(names), std::move(rows), std::move(fetchErr)), nullptr};
}

}  // namespace datamysql
