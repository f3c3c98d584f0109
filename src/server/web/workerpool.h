// A bounded pool of worker threads for request handlers, so that a handler that blocks (database,
// outside services) never holds an I/O thread.
//
// Its size follows the work. A job is handed to the worker that went idle last; when none is idle
// a thread is started, up to the bound, but only while the jobs waiting outnumber the threads
// already on their way to them (started, called, or back from a job), so that a burst starts no
// more threads than it has jobs. Workers
// beyond the core set end once they have been idle for the idle time; the most recently idle
// worker is always called first, so that under a steady load the ones not needed do go idle.
// Jobs beyond the bound wait in order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

// The cores this process may run on (its CPU affinity), at least one.
size_t UsableCores();

class WorkerPool {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTime{10'000};

    // core 0: as many as the cores the process may use; never above maxThreads.
    explicit WorkerPool(size_t maxThreads, size_t coreThreads = 0,
                        std::chrono::milliseconds idleTime = kDefaultIdleTime);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> job);
    // Worker threads that run now.
    size_t Threads() const;
    // Workers that wait for a job.
    size_t Idle() const;
    size_t Core() const { return core_; }

private:
    struct Worker {
        std::condition_variable wake;
        bool called = false;
        std::thread thread;
    };
    void work(Worker& me);

    const size_t max_;
    const size_t core_;
    const std::chrono::milliseconds idleTime_;
    mutable std::mutex mu_;
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;        // every slot made, kept while the pool lives
    std::vector<Worker*> spare_;       // slots whose thread retired
    std::vector<Worker*> idle_;        // the most recently idle last
    size_t running_ = 0;
    std::vector<std::thread> ended_;   // workers that retired, joined later
    size_t underway_ = 0;              // started or called, not yet looking at the queue
    std::atomic<size_t> returning_{0};  // done with a job, not yet looking at the queue
    bool stop_ = false;
};

}  // namespace web
