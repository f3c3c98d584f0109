/*
 * Checks how a WorkerPool built from a thread bound, a core count and an idle time starts, reuses
 * and retires its threads. Jobs that block on a Gate hold their workers in place, which makes the
 * thread count exact at the moment it is compared. States that give no signal, such as workers
 * going idle or ending, are polled with eventually.
 */
#include "server/web/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace web {
namespace {

using namespace std::chrono_literals;

// Holds the jobs that wait on it until it is opened.
class Gate {
public:
    // The job counts itself before it blocks, so AwaitWaiting can tell that it really occupies a
    // worker. Once the gate is open, later callers pass straight through.
    void Wait() {
        std::unique_lock lk(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
        --waiting_;
    }
    void Open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits until n jobs wait on the gate.
    bool AwaitWaiting(int n) {
        // Jobs and the test wait on the same condition variable for different things, which is why
        // both signals use notify_all. False means that fewer than n jobs arrived within 10
        // seconds.
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, 10s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// Polls every 2 ms and returns false once the limit has passed. The condition is tried at least
// once.
template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(WorkerPool, ThreadsFollowTheWorkAndTheSpareOnesRetire) {
    WorkerPool pool(16, 2, 100ms);
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) pool.Post([&] { gate.Wait(); ++done; });
    ASSERT_TRUE(gate.AwaitWaiting(6));
    EXPECT_EQ(pool.Threads(), 6u);  // one per job, no more
    gate.Open();
    // Waiting for done alone would not be enough: a job raises it before its worker is idle again,
    // and the next burst could then find too few idle workers and start new ones.
    ASSERT_TRUE(eventually([&] { return done == 6 && pool.Idle() == 6; }));

    // A second burst of the same size is served by the idle workers.
    Gate second;
    for (int i = 0; i < 6; ++i) pool.Post([&] { second.Wait(); ++done; });
    ASSERT_TRUE(second.AwaitWaiting(6));
    EXPECT_EQ(pool.Threads(), 6u);
    second.Open();

    // Idle for the idle time, the workers beyond the core set end; the core set stays.
    ASSERT_TRUE(eventually([&] { return pool.Threads() == 2; })) << pool.Threads();
    // Three times the idle time, long enough for the two core workers to retire if they were
    // treated like the others.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pool.Threads(), 2u);
    EXPECT_EQ(done, 12);

    // And new work starts threads again.
    Gate third;
    for (int i = 0; i < 4; ++i) pool.Post([&] { third.Wait(); ++done; });
    ASSERT_TRUE(third.AwaitWaiting(4));
    // The two core workers take two of the jobs and two new threads take the rest.
    EXPECT_EQ(pool.Threads(), 4u);
    third.Open();
    ASSERT_TRUE(eventually([&] { return done == 16; }));
}

TEST(WorkerPool, JobsOneAfterAnotherNeedOneThread) {
    WorkerPool pool(64, 1, 10s);
    for (int i = 0; i < 200; ++i) {
        std::atomic<bool> ran{false};
        pool.Post([&] { ran = true; });
        // Each round waits until the worker is idle again, not just until the job ran; a Post to a
        // still busy worker could rightly start a second thread.
        ASSERT_TRUE(eventually([&] { return ran && pool.Idle() == pool.Threads(); }));
    }
    EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, BlockedJobsLeaveTheRestOfTheBoundToOthers) {
    WorkerPool pool(4, 1, 10s);
    Gate slow;
    for (int i = 0; i < 3; ++i) pool.Post([&] { slow.Wait(); });
    // Three of the four possible threads are now blocked, so the 20 quick jobs must all get
    // through the one that is left.
    ASSERT_TRUE(slow.AwaitWaiting(3));
    std::atomic<int> quick{0};
    for (int i = 0; i < 20; ++i) pool.Post([&] { ++quick; });
    ASSERT_TRUE(eventually([&] { return quick == 20; }));
    EXPECT_EQ(pool.Threads(), 4u);
    slow.Open();
}

TEST(WorkerPool, JobsBeyondTheBoundWaitInOrderAndAllRunBeforeTheEnd) {
    std::vector<int> order;
    std::mutex mu;
    {
        // With a bound of 1 the gated job holds the only thread, so the 50 jobs have to queue. The
        // list and its mutex stand outside this block because jobs still use them while the pool
        // is being destroyed.
        WorkerPool pool(1, 1, 10s);
        Gate gate;
        pool.Post([&] { gate.Wait(); });
        ASSERT_TRUE(gate.AwaitWaiting(1));
        for (int i = 0; i < 50; ++i) {
            pool.Post([&, i] {
                std::lock_guard lk(mu);
                order.push_back(i);
            });
        }
        EXPECT_EQ(pool.Threads(), 1u);
        gate.Open();
    }  // the destructor finishes the queued jobs
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, AFailingJobDoesNotEndItsWorker) {
    WorkerPool pool(1, 1, 10s);
    std::atomic<int> ran{0};
    // An exception that left a thread's function would end the whole process, so the pool has to
    // catch it and go on with the next job on the same thread.
    pool.Post([] { throw std::runtime_error("boom"); });
    pool.Post([&] { ++ran; });
    pool.Post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
    EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, ManyPostersAndRetiringWorkersAgree) {
    // Posting from several threads while spare workers retire: every job runs once and the
    // count never passes the bound.
    std::atomic<int> ran{0};
    std::atomic<size_t> most{0};
    {
        // An idle time of 1 ms against the posters' pauses of 3 ms makes workers retire and start
        // again throughout the run.
        WorkerPool pool(8, 1, 1ms);
        std::vector<std::thread> posters;
        for (int p = 0; p < 4; ++p) {
            posters.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    pool.Post([&] {
                        ++ran;
                        if (ran % 7 == 0) std::this_thread::sleep_for(100us);
                    });
                    size_t n = pool.Threads();
                    size_t seen = most.load();
                    // Raises most to n unless it is already as high. A failed exchange reloads
                    // seen: with n 5 and seen 3, another thread storing 6 ends the loop.
                    while (n > seen && !most.compare_exchange_weak(seen, n)) {
                    }
                    if (i % 50 == 0) std::this_thread::sleep_for(3ms);
                }
            });
        }
        for (auto& t : posters) t.join();
    }
    // 4 posters with 500 jobs each; the pool's destructor has finished the queue by now.
    EXPECT_EQ(ran, 2000);
    EXPECT_LE(most.load(), 8u);
}

}  // namespace
}  // namespace web
