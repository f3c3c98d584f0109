#include "server/web/workerpool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace web {

size_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

size_t coreFor(size_t max, size_t core) {
    if (core == 0) core = UsableCores();
    return std::min(core, max);
}

}  // namespace

WorkerPool::WorkerPool(size_t maxThreads, size_t coreThreads, std::chrono::milliseconds idleTime)
    : max_(maxThreads == 0 ? 1 : maxThreads), core_(coreFor(max_, coreThreads)), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
        for (Worker& w : workers_) w.wake.notify_one();
        ended.swap(ended_);
    }
    // No worker retires or starts once stop_ is set, so the threads no longer change.
    for (Worker& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    for (auto& t : ended) t.join();
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& t : ended_) t.join();
}

void WorkerPool::Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lk(mu_);
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        w->called = true;
        ++underway_;
        lk.unlock();
        // Outside the lock, so that the worker does not wake into a held lock. Workers are
        // never freed while the pool lives, so the call reaches a live one even if this worker
        // has since run the job and retired (its successor on the slot sees a spurious wake).
        w->wake.notify_one();
        return;
    }
    if (running_ >= max_ || jobs_.size() <= underway_ + returning_.load(std::memory_order_relaxed)) return;
    Worker* w;
    if (spare_.empty()) {
        w = &workers_.emplace_back();
    } else {
        w = spare_.back();
        spare_.pop_back();
    }
    w->called = false;
    ++underway_;
    ++running_;
    try {
        w->thread = std::thread([this, w] { work(*w); });
    } catch (const std::system_error&) {
        // No thread to be had now: the job waits for a worker that is running.
        spare_.push_back(w);
        --underway_;
        --running_;
    }
}

size_t WorkerPool::Threads() const {
    std::lock_guard<std::mutex> lk(mu_);
    return running_;
}

size_t WorkerPool::Idle() const {
    std::lock_guard<std::mutex> lk(mu_);
    return idle_.size();
}

void WorkerPool::work(Worker& me) {
    std::unique_lock<std::mutex> lk(mu_);
    --underway_;
    for (;;) {
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            try {
                job();
            } catch (...) {
                // Jobs catch their own failures; nothing may end a worker.
            }
            // On its way back to the queue: a job posted meanwhile needs no new thread for it.
            returning_.fetch_add(1, std::memory_order_relaxed);
            job = nullptr;  // its captures go before the lock is taken again
            lk.lock();
            returning_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stop_) return;
        idle_.push_back(&me);
        const bool woken = me.wake.wait_for(lk, idleTime_, [&] { return me.called || stop_; });
        if (me.called) {
            me.called = false;
            --underway_;
            continue;
        }
        idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
        if (woken || running_ <= core_) continue;  // stopping, or one of the core set
        // Idle for the idle time and beyond the core set: retire. Workers that retired before
        // have ended or are about to; this one is joined by the next to retire or at the end.
        std::vector<std::thread> earlier;
        earlier.swap(ended_);
        ended_.push_back(std::move(me.thread));
        spare_.push_back(&me);
        --running_;
        lk.unlock();
        for (auto& t : earlier) t.join();
        return;
    }
}

}  // namespace web
