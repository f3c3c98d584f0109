/*
 * Lends connections out as leases and takes them back through put, which keeps or closes them.
 * open_ counts idle, leased and dialling connections against the size limit, so each path that
 * drops one must lower it. Each connection carries the generation it was dialled under, and
 * raising generation_ makes all older ones unfit for reuse. mu_ guards this state.
 */
#include "infra/cache/pool.h"

namespace cache {

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)), generation_(other.generation_), discard_(other.discard_) {
    other.pool_ = nullptr;
}

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The connection held so far goes back first; without the self-assignment test a lease
        // would give away its own.
        release();
        pool_ = other.pool_;
        conn_ = std::move(other.conn_);
        generation_ = other.generation_;
        discard_ = other.discard_;
        other.pool_ = nullptr;
    }
    return *this;
}

Pool::Lease::~Lease() { release(); }

void Pool::Lease::release() {
    if (pool_ != nullptr && conn_ != nullptr) pool_->put(std::move(conn_), generation_, discard_);
    pool_ = nullptr;
    conn_.reset();
}

Pool::Pool(PoolOptions options, Dialer dial)
    : options_(options), dial_(std::move(dial)), nextReap_(Clock::now() + options.idleCheckFrequency) {}

Pool::~Pool() { Close(); }

errors::Res<Pool::Lease> Pool::Get() {
    // Connections closed by this call; declared first so they are closed after the lock is let go.
    std::vector<std::unique_ptr<Conn>> doomed;
    std::unique_lock<std::mutex> lock(mu_);
    const auto deadline = Clock::now() + options_.waitTimeout;
    reapLocked(Clock::now(), doomed);
    for (;;) {
        if (closed_) return {{}, errors::New("redis: client is closed")};
        const auto now = Clock::now();
        while (!idle_.empty()) {
            // Taking the newest first lets surplus connections at the front age until they are
            // closed.
            IdleConn c = std::move(idle_.back());
            idle_.pop_back();
            if (c.generation == generation_ && now - c.since < options_.idleTimeout) {
                return {Lease(this, std::move(c.conn), c.generation), nullptr};
            }
            doomed.push_back(std::move(c.conn));
            --open_;
        }
        if (open_ < options_.size) break;
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            // A slot or connection freed right at the deadline is still used: the loop goes round
            // again and fails only if nothing is available.
            if (!closed_ && idle_.empty() && open_ >= options_.size) {
                return {{}, errors::New("redis: connection pool timeout")};
            }
        }
    }
    // The slot is reserved before unlocking, so callers dialling at the same time cannot exceed
    // the limit.
    ++open_;
    // Read before the dial: if Invalidate raises it from 4 to 5 meanwhile, the new connection
    // carries 4 and is closed when it comes back.
    const uint64_t generation = generation_;
    lock.unlock();
    auto [conn, err] = dial_();
    if (err || !conn) {
        lock.lock();
        --open_;
        // The slot given back lets one waiter try its own dial.
        cv_.notify_one();
        return {{}, err ? err : errors::New("redis: no connection")};
    }
    return {Lease(this, std::move(conn), generation), nullptr};
}

void Pool::put(std::unique_ptr<Conn> conn, uint64_t generation, bool discard) {
    // Declared before the lock, so the connection is closed after the mutex is released.
    std::unique_ptr<Conn> doomed;
    std::lock_guard<std::mutex> lock(mu_);
    if (discard || closed_ || generation != generation_ || conn->Broken()) {
        doomed = std::move(conn);
        --open_;
    } else {
        idle_.push_back({std::move(conn), generation, Clock::now()});
    }
    cv_.notify_one();
}

void Pool::Invalidate() {
    std::vector<IdleConn> doomed;
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    // Leased connections stay counted until put: with 3 idle and 2 leased, open_ drops from 5 to
    // 2.
    open_ -= idle_.size();
    doomed.swap(idle_);
    cv_.notify_all();
}

void Pool::Close() {
    std::vector<IdleConn> doomed;
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    doomed.swap(idle_);
    // Wakes all waiters so that they see closed_ and fail.
    cv_.notify_all();
}

// The caller holds mu_ and destroys doomed after unlocking. Only Get calls this, so an unused pool
// closes nothing by age.
void Pool::reapLocked(Clock::time_point now, std::vector<std::unique_ptr<Conn>>& doomed) {
    if (now < nextReap_) return;
    nextReap_ = now + options_.idleCheckFrequency;
    std::vector<IdleConn> keep;
    for (auto& c : idle_) {
        if (now - c.since >= options_.idleTimeout) {
            doomed.push_back(std::move(c.conn));
            --open_;
        } else {
            keep.push_back(std::move(c));
        }
    }
    idle_.swap(keep);
}

size_t Pool::Open() const {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
}

size_t Pool::Idle() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_.size();
}

}  // namespace cache
