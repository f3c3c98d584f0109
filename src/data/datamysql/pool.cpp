/*
 * Lends database sessions to statements and transactions and keeps the counts that enforce the
 * open and idle limits. A statement goes through withRetry, which acquires a session, runs the
 * statement and releases the session, while Begin hands its session to a Tx that keeps it until it
 * is finished or destroyed. One mutex guards the idle queue and the counters; open_ covers idle
 * sessions, sessions in use and those still connecting, so whoever discards a session must lower
 * it and wake a waiter. Tx has its own mutex and busy flag, which let one statement at a time use
 * its session.
 */
#include "data/datamysql/pool.h"

#include <vector>

#include "data/datamysql/sqlerrors.h"

namespace datamysql {
namespace {
// Tries on pooled connections before one on a new connection.
constexpr int kPooledTries = 2;
}  // namespace

Pool::Pool(Settings settings) : settings_(std::move(settings)) {}

Pool::~Pool() { Close(); }

// An age exactly equal to the limit still passes, and a limit of 0 switches the check off.
bool Pool::expired(const Session& s) const {
    return maxLifetime_.count() > 0 && Session::Clock::now() - s.CreatedAt() > maxLifetime_;
}

// The caller holds mu_. With maxIdle_ 2 and maxOpen_ 1 the result is 1, since more idle sessions
// than open ones are impossible.
int64_t Pool::maxIdleLocked() const {
    if (maxIdle_ <= 0) return 0;
    if (maxOpen_ > 0 && maxIdle_ > maxOpen_) return maxOpen_;
    return maxIdle_;
}

void Pool::SetConnMaxLifetime(std::chrono::nanoseconds d) {
    // Declared outside the locked block, so the sessions are destroyed, and their connections
    // closed, after mu_ is released. Sessions in use are not touched here; release checks their
    // age.
    std::vector<std::unique_ptr<Session>> drop;
    {
        std::lock_guard lock(mu_);
        maxLifetime_ = d.count() > 0 ? d : std::chrono::nanoseconds(0);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(**it)) {
                drop.push_back(std::move(*it));
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
        freed_.notify_all();
    }
}

void Pool::SetMaxIdleConns(int64_t n) {
    std::vector<std::unique_ptr<Session>> drop;
    {
        std::lock_guard lock(mu_);
        maxIdle_ = n > 0 ? n : 0;
        if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
        while (static_cast<int64_t>(idle_.size()) > maxIdleLocked()) {
            // The front holds the session that has been idle longest, because release appends at
            // the back and acquire takes from there.
            drop.push_back(std::move(idle_.front()));
            idle_.pop_front();
            --open_;
        }
        freed_.notify_all();
    }
}

void Pool::SetMaxOpenConns(int64_t n) {
    {
        std::lock_guard lock(mu_);
        maxOpen_ = n > 0 ? n : 0;
        if (!(maxOpen_ > 0 && maxIdle_ > maxOpen_)) {
            freed_.notify_all();
            return;
        }
    }
    // mu_ is not recursive, so the block above must end before this call locks it again. Lowering
    // the open limit closes surplus idle sessions only; those in use stay until released.
    SetMaxIdleConns(n);
}

errors::Res<std::unique_ptr<Session>> Pool::acquire(bool fresh) {
    std::unique_lock lock(mu_);
    bool counted = false;
    for (;;) {
        if (closed_) return {nullptr, ErrDBClosed()};
        if (!fresh && !idle_.empty()) {
            // Taking the most recently returned session lets the others age at the front.
            std::unique_ptr<Session> s = std::move(idle_.back());
            idle_.pop_back();
            if (expired(*s)) {
                --open_;
                freed_.notify_one();
                lock.unlock();
                s.reset();
                lock.lock();
                continue;
            }
            // The check runs without the lock so that other callers are not held up. The session
            // still counts in open_, so its slot cannot be given away meanwhile.
            lock.unlock();
            if (s->LooksDead()) {
                s.reset();
                lock.lock();
                --open_;
                freed_.notify_one();
                continue;
            }
            return {std::move(s), nullptr};
        }
        if (fresh && maxOpen_ > 0 && open_ >= maxOpen_ && !idle_.empty()) {
            // A new connection is wanted but the open limit is reached by idle ones: close one
            // to make room, or the caller would wait for a slot that idle connections never free.
            std::unique_ptr<Session> s = std::move(idle_.front());
            idle_.pop_front();
            --open_;
            lock.unlock();
            s.reset();
            lock.lock();
            continue;
        }
        if (maxOpen_ <= 0 || open_ < maxOpen_) {
            // The slot is reserved before the lock is dropped; otherwise several callers could
            // pass the limit test together while they connect. A failed open gives the slot back
            // and wakes a waiter.
            ++open_;
            lock.unlock();
            auto opened = Session::Open(settings_);
            if (opened.err) {
                lock.lock();
                --open_;
                freed_.notify_one();
            }
            return opened;
        }
        // A checkout counts once in the statistics, however often it wakes and has to wait again.
        if (!counted) {
            ++waitCount_;
            counted = true;
        }
        ++waiting_;
        // A wake-up promises nothing, so the loop starts over and tests closed_, the idle queue
        // and the limit again.
        freed_.wait(lock);
        --waiting_;
    }
}

void Pool::release(std::unique_ptr<Session> s) {
    if (!s) return;
    std::unique_lock lock(mu_);
    // A connection beyond the idle limit is kept only for a caller that waits for one, so that
    // once nobody waits no more than the limit stay idle.
    const int64_t idle = static_cast<int64_t>(idle_.size());
    // For example, with an idle limit of 2 and 2 sessions idle, a third is kept when 3 callers
    // wait and closed when none does.
    bool keep = !closed_ && !s->Broken() && !expired(*s) && (idle < maxIdleLocked() || idle < waiting_);
    if (keep) {
        idle_.push_back(std::move(s));
        freed_.notify_one();
        return;
    }
    --open_;
    freed_.notify_one();
    lock.unlock();
    s.reset();
}

template <class F>
auto Pool::withRetry(F run) -> decltype(run(std::declval<Session&>())) {
    decltype(run(std::declval<Session&>())) out;
    // With kPooledTries at 2, attempts 0 and 1 may use idle sessions and attempt 2 insists on a
    // new one, so a queue full of stale connections cannot use up all tries.
    for (int attempt = 0; attempt <= kPooledTries; ++attempt) {
        auto got = acquire(attempt == kPooledTries);
        if (got.err) {
            out.err = got.err;
            return out;
        }
        out = run(*got.value);
        // Must be read before release, which takes the session away. Only a loss before the
        // statement ran permits a repeat, since repeating an executed INSERT could store the row
        // twice.
        bool again = got.value->LostBeforeRun();
        release(std::move(got.value));
        if (!again) break;
    }
    return out;
}

errors::Err Pool::Ping() {
    auto r = withRetry([](Session& s) -> errors::Res<bool> { return {true, s.Ping()}; });
    return r.err;
}

errors::Res<Result> Pool::Exec(std::string_view query, const Params& args) {
    return withRetry([&](Session& s) { return s.Exec(query, args); });
}

errors::Res<Rows> Pool::Query(std::string_view query, const Params& args) {
    return withRetry([&](Session& s) { return s.Query(query, args); });
}

Row Pool::QueryRow(std::string_view query, const Params& args) {
    auto r = Query(query, args);
    if (r.err) return Row(r.err);
    return Row(std::move(r.value));
}

errors::Res<std::shared_ptr<Tx>> Pool::Begin() {
    for (int attempt = 0; attempt <= kPooledTries; ++attempt) {
        auto got = acquire(attempt == kPooledTries);
        if (got.err) return {nullptr, got.err};
        if (auto err = got.value->Simple("START TRANSACTION")) {
            // A broken session is also reason enough to retry here, unlike in withRetry, because
            // an opened but unused transaction has changed no data.
            bool again = got.value->LostBeforeRun() || got.value->Broken();
            release(std::move(got.value));
            if (again && attempt < kPooledTries) continue;
            return {nullptr, err};
        }
        // The transaction shares ownership of the pool, so the pool outlives it; this requires
        // that the Pool itself is held by a shared_ptr.
        return {std::make_shared<Tx>(shared_from_this(), std::move(got.value)), nullptr};
    }
    return {nullptr, ErrDBClosed()};
}

errors::Err Pool::Close() {
    std::deque<std::unique_ptr<Session>> drop;
    {
        std::lock_guard lock(mu_);
        if (closed_) return nullptr;
        closed_ = true;
        // Only idle sessions leave the count now; each session in use is subtracted when release
        // sees closed_. Waiters are woken so that they return ErrDBClosed() instead of sleeping
        // on.
        open_ -= static_cast<int64_t>(idle_.size());
        drop.swap(idle_);
        freed_.notify_all();
    }
    return nullptr;
}

PoolStats Pool::Stats() const {
    std::lock_guard lock(mu_);
    PoolStats st;
    st.Open = open_;
    st.Idle = static_cast<int64_t>(idle_.size());
    // Includes sessions that are still connecting, as their slot is already counted in open_.
    st.InUse = open_ - st.Idle;
    st.WaitCount = waitCount_;
    return st;
}

// --- Tx ---

Tx::Tx(std::shared_ptr<Pool> pool, std::unique_ptr<Session> session)
    : pool_(std::move(pool)), session_(std::move(session)) {}

// The rollback's result is dropped because a destructor has nobody to report it to; release then
// decides whether the session can be reused.
Tx::~Tx() {
    if (!done_ && session_) {
        session_->Simple("ROLLBACK");
        pool_->release(std::move(session_));
    }
}

Session* Tx::take(errors::Err& err) {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !busy_; });
    // Tested after the wait, because the statement waited for may have been the COMMIT or
    // ROLLBACK. A non-null result obliges the caller to call give, or finish in its place.
    if (done_) {
        err = ErrTxDone();
        return nullptr;
    }
    busy_ = true;
    return session_.get();
}

void Tx::give() {
    std::lock_guard lock(mu_);
    busy_ = false;
    idle_.notify_one();
}

errors::Res<Result> Tx::Exec(std::string_view query, const Params& args) {
    errors::Err err;
    Session* s = take(err);
    if (!s) return {{}, err};
    auto r = s->Exec(query, args);
    give();
    return r;
}

errors::Res<Rows> Tx::Query(std::string_view query, const Params& args) {
    errors::Err err;
    Session* s = take(err);
    if (!s) return {{}, err};
    auto r = s->Query(query, args);
    give();
    return r;
}

Row Tx::QueryRow(std::string_view query, const Params& args) {
    auto r = Query(query, args);
    if (r.err) return Row(r.err);
    return Row(std::move(r.value));
}

errors::Err Tx::finish(std::string_view statement) {
    errors::Err err;
    Session* s = take(err);
    if (!s) return err;
    err = s->Simple(statement);
    std::unique_ptr<Session> back;
    {
        std::lock_guard lock(mu_);
        // Set even when the statement failed, so a failed COMMIT cannot be tried again on this
        // object and the session still returns to the pool.
        done_ = true;
        busy_ = false;
        back = std::move(session_);
        // All waiters must wake: they will find done_ set and leave without calling give, so none
        // of them would wake the next.
        idle_.notify_all();
    }
    pool_->release(std::move(back));
    return err;
}

errors::Err Tx::Commit() { return finish("COMMIT"); }
errors::Err Tx::Rollback() { return finish("ROLLBACK"); }

}  // namespace datamysql
