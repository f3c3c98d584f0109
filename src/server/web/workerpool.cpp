#include "server/web/workerpool.h"

#include <exception>

namespace web {

WorkerPool::WorkerPool(size_t maxThreads) : max_(maxThreads == 0 ? 1 : maxThreads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lk(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_) {
        threads_.emplace_back([this] { Work(); });
        return;
    }
    lk.unlock();
    cv_.notify_one();
}

size_t WorkerPool::Threads() const {
    std::lock_guard<std::mutex> lk(mu_);
    return threads_.size();
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
        if (jobs_.empty()) {
            if (stop_) return;
            ++idle_;
            cv_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
            --idle_;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        try {
            job();
        } catch (...) {
            // Jobs catch their own failures; nothing may end a worker.
        }
        lk.lock();
    }
}

}  // namespace web
