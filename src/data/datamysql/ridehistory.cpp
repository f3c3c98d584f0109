/*
 * Runs queued jobs on a fixed set of threads that share one deque, guarded by mu_. Post adds at
 * the back and wakes one worker; run takes from the front and executes the job outside the lock.
 * The work_ condition tells workers of jobs or of stopping, while idle_ tells Drain that the queue
 * is empty and running_ is zero.
 */
#include "data/datamysql/ridehistory.h"

#include <exception>
#include <string>
#include <utility>

#include "infra/diag/diag.h"

namespace datamysql {

HistoryWorkers::HistoryWorkers(size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

HistoryWorkers::~HistoryWorkers() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        jobs_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

void HistoryWorkers::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    work_.notify_one();
}

// Must not be called from inside a job, since that job's own count in running_ would keep the wait
// from ending.
void HistoryWorkers::Drain() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

std::shared_ptr<HistoryWorkers> HistoryWorkers::Shared() {
    // Made once and never destroyed, so that ending the process joins nothing.
    static HistoryWorkers* workers = new HistoryWorkers(2);
    static std::shared_ptr<HistoryWorkers> shared(workers, [](HistoryWorkers*) {});
    return shared;
}

void HistoryWorkers::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Counted under the same lock as the removal, so Drain can't see an empty queue while
            // a job is in hand.
            ++running_;
        }
        try {
            job();
        } catch (const std::exception& e) {
            diag::Println("Error to save history: ", std::string(e.what()));
        } catch (...) {
            diag::Println("Error to save history: ", "unknown exception");
        }
        // Destroys what the job captured before it counts as ended, and outside the lock.
        job = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu_);
            --running_;
            if (jobs_.empty() && running_ == 0) idle_.notify_all();
        }
    }
}

}  // namespace datamysql
