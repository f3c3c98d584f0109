// One connection to the server and the running of statements on it.
//
// Every statement with a result or parameters is prepared and sent in the binary protocol, with
// its parameters apart from its text. Prepared statements are kept on their connection, keyed by
// their text, and run again from there: the server parses and plans each text once per
// connection. They are never handed to another connection and close with their connection; one
// that the server no longer knows is prepared again. Results are freed on every path, and a
// statement whose run failed in an unusual way is closed, so that the connection is never left out
// of sync. Each session runs in UTC and refuses local-infile loading.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "data/datamysql/rows.h"
#include "data/datamysql/value.h"
#include "infra/errors/errors.h"

struct st_mysql;
struct st_mysql_stmt;

namespace datamysql {

// How to reach the server.
struct Settings {
    std::string Host;
    unsigned Port = 0;
    std::string User;
    std::string Pass;
    std::string Database;
    // Lets one text run several statements (schema scripts of the tests only).
    bool MultiStatements = false;
    // How long connecting and logging in, and each wait for the server to answer or to take
    // what is written, may take before the connection fails (whole seconds, at least one).
    std::chrono::seconds ConnectTimeout{10};
    std::chrono::seconds ReadTimeout{30};
    std::chrono::seconds WriteTimeout{30};
};

// What a write reports: the id made by an insert and the number of rows changed.
struct Result {
    int64_t LastInsertId = 0;
    int64_t RowsAffected = 0;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;
    // Prepared statements kept per connection; past it the least recently used one is closed.
    static constexpr size_t kMaxKeptStatements = 64;

    // Connects and logs in.
    static errors::Res<std::unique_ptr<Session>> Open(const Settings& settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A statement without rows. A statement that the server answers with warnings fails with a
    // WarningsError; its result is still filled in.
    errors::Res<Result> Exec(std::string_view query, const Params& args);
    // A statement with rows; all rows are read before it returns.
    errors::Res<Rows> Query(std::string_view query, const Params& args);
    // Checks that the server still answers.
    errors::Err Ping();
    // A statement in the text protocol, without parameters; any results are discarded.
    errors::Err Simple(std::string_view query);

    // True after a failure of the connection or the client: the session must not be reused.
    bool Broken() const { return broken_; }
    // True when the last statement failed before the server could run it, because the connection
    // was already gone; it is then safe to send it again on another connection.
    bool LostBeforeRun() const { return lostBeforeRun_; }
    // True when an idle connection has something to read (the server closed it or sent an error).
    bool LooksDead() const;
    // The server's id of this connection.
    unsigned long ThreadID() const;

    Clock::time_point CreatedAt() const { return createdAt_; }
    // The number of prepared statements kept on this connection.
    size_t KeptStatements() const { return kept_.size(); }

private:
    friend struct SessionTestAccess;  // tests make the server forget a kept statement
    struct Kept {
        std::string text;
        st_mysql_stmt* stmt;
    };
    // Hashes and compares texts without copying the text that is looked up.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    explicit Session(st_mysql* mysql) : mysql_(mysql), createdAt_(Clock::now()) {}
    errors::Err clientError();
    errors::Err stmtError(void* stmt, bool beforeRun);
    errors::Err readWarnings();
    // Finds the kept statement of the text or prepares and keeps a new one; fresh tells which.
    st_mysql_stmt* statement(std::string_view query, bool& fresh, errors::Err& err);
    // Prepares, binds and executes; on failure the statement is no longer kept.
    st_mysql_stmt* run(std::string_view query, const Params& args, bool wantMaxLength, errors::Err& err);
    // Closes the kept statement of the text.
    void drop(std::string_view query);
    void dropAll();

    st_mysql* mysql_;
    std::list<Kept> kept_;  // most recently used first
    std::unordered_map<std::string_view, std::list<Kept>::iterator, TextHash, std::equal_to<>> byText_;
    Clock::time_point createdAt_;
    bool broken_ = false;
    bool lostBeforeRun_ = false;
};

}  // namespace datamysql
