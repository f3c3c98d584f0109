/*
 * Runs jobs on worker threads that share one first-in, first-out queue, while a timer thread moves
 * jobs from a time-ordered heap into that queue when they fall due. One mutex guards both queues,
 * the stop flag and the count of unfinished jobs. A job is counted when it is handed over and
 * uncounted only after it has run or been dropped.
 */
#include "infra/tasks/tasks.h"

#include <exception>

#include "infra/diag/diag.h"

namespace tasks {

Runner::Runner(std::size_t workers, std::string name) : name_(std::move(name)) {
    if (workers == 0) workers = 1;
    workers_.reserve(workers);
    // The threads use the other members at once, so those must be declared before workers_ and
    // timerThread_.
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    timerThread_ = std::thread([this] { time(); });
}

Runner::~Runner() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        // Must precede the clearing, which empties the sizes: with 4 jobs waiting and 2 running, 6
        // becomes 2.
        pending_ -= queue_.size() + timed_.size();
        queue_ = {};
        timed_ = {};
    }
    ready_.notify_all();
    timer_.notify_all();
    for (auto& t : workers_) t.join();
    timerThread_.join();
    idle_.notify_all();
}

void Runner::Submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        queue_.push(std::move(job));
        ++pending_;
    }
    ready_.notify_one();
}

void Runner::SubmitAt(std::chrono::steady_clock::time_point when, Job job) {
    if (when <= std::chrono::steady_clock::now()) {
        Submit(std::move(job));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        // seq_ breaks ties, so jobs due at the same moment start in the order they came.
        timed_.push(Timed{when, seq_++, std::move(job)});
        ++pending_;
    }
    timer_.notify_one();
}

void Runner::WaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

// An exception leaving a thread's function would end the process.
void Runner::run(Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        diag::Println("Error in background " + name_ + ":", e.what());
    } catch (...) {
        diag::Println("Error in background " + name_ + ":", "unknown exception");
    }
}

void Runner::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop();
        }
        run(job);
        // The job's copies go before the runner counts it done.
        job = nullptr;
        bool idle;
        {
            std::lock_guard<std::mutex> lock(mu_);
            idle = --pending_ == 0;
        }
        if (idle) idle_.notify_all();
    }
}

void Runner::time() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (stop_) return;
        if (timed_.empty()) {
            timer_.wait(lock);
            continue;
        }
        // A copy, since the heap can change while the wait has the mutex released.
        auto when = timed_.top().when;
        if (std::chrono::steady_clock::now() < when) {
            timer_.wait_until(lock, when);
            continue;
        }
        // pending_ stays as it is, because SubmitAt already counted this job.
        queue_.push(std::move(timed_.top().job));
        timed_.pop();
        ready_.notify_one();
    }
}

Runner& Default() {
    // Never destroyed: nothing waits for the request tasks when the process ends.
    static Runner* runner = new Runner(kDefaultWorkers);
    return *runner;
}

}  // namespace tasks
