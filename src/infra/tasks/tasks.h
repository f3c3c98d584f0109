// Background tasks: a fixed pool of worker threads for the work that a request starts and does
// not wait for (notifications after a booking, a status event or an SMS answer), and a timer for
// the few jobs that start a little later.
//
// A job gets its values by copy when it is handed over (Go and RunAfter decay-copy the callable
// and its arguments, as std::thread does), so nothing of the request it came from is shared with
// it. Every exception a job throws is caught and printed; nothing reports back to the caller.
// The process-wide runner is never stopped and nothing waits for it when the process ends: jobs
// still queued or running then are lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tasks {

using Job = std::function<void()>;

class Runner {
public:
    // Starts `workers` threads (at least one) and the timer thread. name appears in the lines
    // printed for a failed job.
    explicit Runner(std::size_t workers, std::string name = "task");
    // Drops the jobs not yet started (queued or waiting for their time) and joins the threads
    // once their running jobs end. The process-wide runner is never destroyed.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs f(args...) on a worker, with copies of f and args made here.
    template <class F, class... Args>
    void Go(F&& f, Args&&... args) {
        Submit(bind(std::forward<F>(f), std::forward<Args>(args)...));
    }

    // The same once delay has passed (a delay of zero or less: as soon as a worker is free).
    template <class F, class... Args>
    void RunAfter(std::chrono::steady_clock::duration delay, F&& f, Args&&... args) {
        SubmitAt(std::chrono::steady_clock::now() + delay, bind(std::forward<F>(f), std::forward<Args>(args)...));
    }

    void Submit(Job job);
    void SubmitAt(std::chrono::steady_clock::time_point when, Job job);

    // Blocks until no job is queued, waiting for its time or running. For tests; never call it
    // from a job of the same runner.
    void WaitIdle();

    std::size_t Workers() const { return workers_.size(); }

private:
    template <class F, class... Args>
    static Job bind(F&& f, Args&&... args) {
        return [f = std::decay_t<F>(std::forward<F>(f)),
                tup = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
            std::apply(f, tup);
        };
    }

    struct Timed {
        std::chrono::steady_clock::time_point when;
        unsigned long long seq;
        // Moved out of the queue's top, which is const, just before the pop.
        mutable Job job;
        bool operator>(const Timed& o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };

    void work();
    void time();
    void run(Job& job);

    std::string name_;
    std::mutex mu_;
    std::condition_variable ready_;   // a job was queued, or stop
    std::condition_variable timer_;   // a timed job was added, or stop
    std::condition_variable idle_;    // pending_ reached zero
    std::queue<Job> queue_;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<Timed>> timed_;
    unsigned long long seq_ = 0;
    // Jobs queued, waiting for their time or running.
    std::size_t pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::thread timerThread_;
};

// The process-wide runner of the request tasks: built on the first call with a fixed number of
// workers and kept until the process ends.
Runner& Default();

// Shorthands for Default().Go and Default().RunAfter.
template <class F, class... Args>
void Go(F&& f, Args&&... args) {
    Default().Go(std::forward<F>(f), std::forward<Args>(args)...);
}
template <class F, class... Args>
void RunAfter(std::chrono::steady_clock::duration delay, F&& f, Args&&... args) {
    Default().RunAfter(delay, std::forward<F>(f), std::forward<Args>(args)...);
}

// Workers of the process-wide runner.
inline constexpr std::size_t kDefaultWorkers = 8;

}  // namespace tasks
