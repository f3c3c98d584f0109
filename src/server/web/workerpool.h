// A bounded pool of worker threads for request handlers, so that a handler that blocks (database,
// outside services) never holds an I/O thread. Threads are started on demand up to the bound and
// then kept; jobs beyond the bound wait in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

class WorkerPool {
public:
    explicit WorkerPool(size_t maxThreads);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> job);
    size_t Threads() const;

private:
    void Work();
    const size_t max_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stop_ = false;
};

}  // namespace web
