// The connection pool, its transactions and the executor through which repositories run statements.
//
// The pool hands each statement a free connection and takes it back when the statement's result
// has been read; it is safe for concurrent use and holds no lock while talking to the server.
// Idle connections that the server has closed are found on checkout and replaced; a statement is
// sent again on another connection only when it failed before the server could run it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "data/datamysql/rows.h"
#include "data/datamysql/session.h"
#include "data/datamysql/value.h"
#include "infra/errors/errors.h"

namespace datamysql {

// Runs statements on the pool or inside a transaction.
class Executor {
public:
    virtual ~Executor() = default;
    // A statement without rows.
    virtual errors::Res<Result> Exec(std::string_view query, const Params& args = {}) = 0;
    // A statement with any number of rows.
    virtual errors::Res<Rows> Query(std::string_view query, const Params& args = {}) = 0;
    // A statement of which only the first row is wanted; its error shows when the row is scanned.
    virtual Row QueryRow(std::string_view query, const Params& args = {}) = 0;
};

class Tx;

struct PoolStats {
    int64_t Open = 0;   // connections open, idle and in use
    int64_t Idle = 0;
    int64_t InUse = 0;
    int64_t WaitCount = 0;  // checkouts that had to wait for a connection
};

class Pool : public Executor, public std::enable_shared_from_this<Pool> {
public:
    // Makes no connection yet.
    explicit Pool(Settings settings);
    ~Pool() override;

    // Takes one connection (connecting and logging in when none is idle) and gives it back.
    errors::Err Ping();

    // 0 or below: no age limit.
    void SetConnMaxLifetime(std::chrono::nanoseconds d);
    // 0 or below: no idle connection is held. Lowered to the open limit when that is above 0.
    void SetMaxIdleConns(int64_t n);
    // 0 or below: no limit.
    void SetMaxOpenConns(int64_t n);

    errors::Res<Result> Exec(std::string_view query, const Params& args = {}) override;
    errors::Res<Rows> Query(std::string_view query, const Params& args = {}) override;
    Row QueryRow(std::string_view query, const Params& args = {}) override;

    // Starts a transaction on one connection with the server's default isolation.
    errors::Res<std::shared_ptr<Tx>> Begin();

    // Closes idle connections at once; connections in use close when they are given back. Later
    // statements fail with ErrDBClosed().
    errors::Err Close();

    PoolStats Stats() const;

private:
    friend class Tx;
    friend struct PoolTestAccess;  // tests reach the checkout directly
    // fresh: a new connection, never an idle one (the retry after pooled connections failed).
    errors::Res<std::unique_ptr<Session>> acquire(bool fresh);
    void release(std::unique_ptr<Session> s);
    bool expired(const Session& s) const;
    int64_t maxIdleLocked() const;
    template <class F>
    auto withRetry(F run) -> decltype(run(std::declval<Session&>()));

    const Settings settings_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::deque<std::unique_ptr<Session>> idle_;
    int64_t open_ = 0;
    int64_t waiting_ = 0;
    int64_t waitCount_ = 0;
    int64_t maxOpen_ = 0;
    int64_t maxIdle_ = 2;
    std::chrono::nanoseconds maxLifetime_{0};
    bool closed_ = false;
};

// One open transaction, pinned to one connection until Commit or Rollback. A transaction that is
// dropped unfinished is rolled back.
class Tx : public Executor {
public:
    Tx(std::shared_ptr<Pool> pool, std::unique_ptr<Session> session);
    ~Tx() override;

    errors::Res<Result> Exec(std::string_view query, const Params& args = {}) override;
    errors::Res<Rows> Query(std::string_view query, const Params& args = {}) override;
    Row QueryRow(std::string_view query, const Params& args = {}) override;

    // After either, every statement fails with ErrTxDone().
    errors::Err Commit();
    errors::Err Rollback();

private:
    // Waits until no other statement of the transaction runs, then takes the connection.
    Session* take(errors::Err& err);
    void give();
    errors::Err finish(std::string_view statement);

    std::shared_ptr<Pool> pool_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::unique_ptr<Session> session_;
    bool busy_ = false;
    bool done_ = false;
};

}  // namespace datamysql
