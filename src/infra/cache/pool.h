// A bounded pool of connections to one server.
//
// At most `size` connections exist at a time; a caller waits up to `waitTimeout` for one to come
// free. Connections idle for `idleTimeout` are closed: the idle list is looked over every
// `idleCheckFrequency`, when a connection is taken, and a connection found too old when it is
// taken is never handed out. Invalidate retires every connection made before it (after a master
// switch). No lock is held while dialling or while a connection is in use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "infra/cache/conn.h"
#include "infra/errors/errors.h"

namespace cache {

struct PoolOptions {
    size_t size = 10;
    std::chrono::nanoseconds waitTimeout = std::chrono::seconds(4);
    std::chrono::nanoseconds idleTimeout = std::chrono::minutes(5);
    std::chrono::nanoseconds idleCheckFrequency = std::chrono::minutes(1);
};

class Pool {
public:
    using Clock = std::chrono::steady_clock;
    using Dialer = std::function<errors::Res<std::unique_ptr<Conn>>()>;

    // A connection taken from the pool; it goes back when the lease ends.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        Conn* operator->() const { return conn_.get(); }
        Conn& operator*() const { return *conn_; }
        explicit operator bool() const { return conn_ != nullptr; }
        // Closes the connection instead of giving it back.
        void Discard() { discard_ = true; }

    private:
        friend class Pool;
        Lease(Pool* pool, std::unique_ptr<Conn> conn, uint64_t generation)
            : pool_(pool), conn_(std::move(conn)), generation_(generation) {}
        void release();

        Pool* pool_ = nullptr;
        std::unique_ptr<Conn> conn_;
        uint64_t generation_ = 0;
        bool discard_ = false;
    };

    Pool(PoolOptions options, Dialer dial);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A connection: an idle one when there is one, a new one when fewer than `size` exist,
    // otherwise the first that comes free within `waitTimeout` ("redis: connection pool timeout").
    // The pool must outlive its leases.
    errors::Res<Lease> Get();
    // Retires every connection that exists now: idle ones are closed, leased ones are closed when
    // they come back.
    void Invalidate();
    // Closes the idle connections; later Gets fail with "redis: client is closed".
    void Close();

    // Connections that exist (idle, leased or being dialled) and idle ones.
    size_t Open() const;
    size_t Idle() const;

private:
    struct IdleConn {
        std::unique_ptr<Conn> conn;
        uint64_t generation;
        Clock::time_point since;
    };

    void put(std::unique_ptr<Conn> conn, uint64_t generation, bool discard);
    void reapLocked(Clock::time_point now, std::vector<std::unique_ptr<Conn>>& doomed);

    const PoolOptions options_;
    const Dialer dial_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<IdleConn> idle_;
    size_t open_ = 0;
    uint64_t generation_ = 0;
    bool closed_ = false;
    Clock::time_point nextReap_;
};

}  // namespace cache
