// The background writers of ride history.
//
// History rows are written after a ride has been saved or updated, beside the request that did
// it: the request does not wait. A fixed number of worker threads takes the jobs in order of
// arrival; a job never lets an exception out and reports its failures only as printed lines.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace datamysql {

class HistoryWorkers {
public:
    // Starts the given number of worker threads (at least one).
    explicit HistoryWorkers(size_t threads = 2);
    // Lets the running jobs end, drops the ones still waiting and joins the threads.
    ~HistoryWorkers();
    HistoryWorkers(const HistoryWorkers&) = delete;
    HistoryWorkers& operator=(const HistoryWorkers&) = delete;

    // Queues a job. An exception thrown by it is caught and printed.
    void Post(std::function<void()> job);
    // Waits until every job queued so far (and those they queue) has ended.
    void Drain();

    // The workers that the service's ride repositories share. They are never stopped: the process
    // does not wait for history still being written when it ends.
    static std::shared_ptr<HistoryWorkers> Shared();

private:
    void run();

    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace datamysql
