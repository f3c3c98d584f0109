/*
 * Checks a pool of workers that runs jobs at once or after a delay. Tests hand over jobs with Go
 * or RunAfter and mostly call WaitIdle before reading the results, which is what makes plain
 * variables readable afterwards. Others cover exceptions, the limit on parallel jobs, destruction
 * with jobs still waiting, and the pool shared by the process.
 */
#include "infra/tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>
#include <memory>
#include <stdexcept>
#include <string>

#include "infra/diag/diag.h"

namespace tasks {
namespace {

using namespace std::chrono_literals;

TEST(Runner, JobsGetCopiesOfTheirValues) {
    Runner r(2);
    std::mutex mu;
    std::vector<std::string> seen;
    std::string text = "first";
    // A gate keeps the job from running before the caller changes its own value.
    std::promise<void> gate;
    // The job captures this by value; a shared_future can be copied, a plain future only moved.
    std::shared_future<void> open = gate.get_future().share();
    r.Go(
        [&mu, &seen, open](std::string v) {
            open.wait();
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back(v);
        },
        text);
    // The gate is still closed, so the job has not read its value yet; seeing "first" proves the
    // copy was made in Go.
    text = "changed";
    gate.set_value();
    r.WaitIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "first");
}

TEST(Runner, CopiesAreReleasedBeforeTheJobCountsAsDone) {
    Runner r(1);
    auto value = std::make_shared<int>(7);
    std::weak_ptr<int> watch = value;
    r.Go([](std::shared_ptr<int> p) { (void)*p; }, value);
    // Drops the test's own reference, so only the runner's copies keep the value alive. If one
    // outlived the end of WaitIdle, watch would not be expired.
    value.reset();
    r.WaitIdle();
    EXPECT_TRUE(watch.expired());
}

TEST(Runner, ExceptionsArePrintedAndTheWorkersGoOn) {
    diag::Capture cap;
    Runner r(1, "notification");
    std::atomic<int> ran{0};
    r.Go([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception and has no text, so it is reported as unknown.
    r.Go([] { throw 42; });
    r.Go([&ran] { ++ran; });
    r.WaitIdle();
    // With a single worker, this job can only run if that worker survived both exceptions.
    EXPECT_EQ(ran.load(), 1);
    auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error in background notification: boom");
    EXPECT_EQ(lines[1], "Error in background notification: unknown exception");
}

TEST(Runner, NeverRunsMoreJobsAtOnceThanItHasWorkers) {
    Runner r(3);
    std::atomic<int> running{0}, most{0}, done{0};
    for (int i = 0; i < 30; ++i)
        r.Go([&] {
            int now = ++running;
            int m = most.load();
            // Raises most to now. A failed exchange loads the current value into m, so the loop
            // ends when another job has already recorded as much.
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
            ++done;
        });
    r.WaitIdle();
    EXPECT_EQ(done.load(), 30);
    EXPECT_LE(most.load(), 3);
    // The lower bound shows that jobs do overlap; a runner working one by one would pass the upper
    // bound too.
    EXPECT_GE(most.load(), 2);
}

TEST(Runner, WaitIdleWaitsForRunningQueuedAndDelayedJobs) {
    Runner r(1);
    std::atomic<int> done{0};
    r.Go([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
    });
    r.Go([&] { ++done; });
    // Not yet due when WaitIdle starts, but it counts as unfinished, so 3 is expected.
    r.RunAfter(50ms, [&] { ++done; });
    r.WaitIdle();
    EXPECT_EQ(done.load(), 3);
}

TEST(Runner, WaitIdleOnAnIdleRunnerReturnsAtOnce) {
    Runner r(1);
    r.WaitIdle();
    SUCCEED();
}

TEST(Runner, RunAfterWaitsItsDelayAndKeepsTheOrderOfTheTimes) {
    Runner r(1);
    std::mutex mu;
    std::vector<int> order;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firstAt;
    r.RunAfter(80ms, [&] {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(2);
    });
    r.RunAfter(40ms, [&] {
        std::lock_guard<std::mutex> lock(mu);
        firstAt = std::chrono::steady_clock::now();
        order.push_back(1);
    });
    // A negative delay is due at once. The jobs are added as 2, 1, 0 and must run as 0, 1, 2.
    r.RunAfter(-5ms, [&] {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(0);
    });
    r.WaitIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Only the lower bound is checked, since a busy machine may run the job later.
    EXPECT_GE(firstAt - start, 40ms);
}

TEST(Runner, ADelayedJobDoesNotHoldUpTheOthers) {
    Runner r(1);
    std::atomic<bool> late{false}, early{false};
    r.RunAfter(1s, [&] { late = true; });
    r.Go([&] { early = true; });
    // Polls for at least a second if needed instead of using WaitIdle, which would also wait for
    // the delayed job.
    for (int i = 0; i < 200 && !early; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(early.load());
    EXPECT_FALSE(late.load());
}

TEST(Runner, DestroyingDropsTheJobsNotYetStarted) {
    std::atomic<int> ran{0};
    {
        Runner r(1);
        // Not due for 10 seconds; the runner's destruction drops it, so ran stays 0.
        r.RunAfter(10s, [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST(Runner, ZeroWorkersMeansOne) {
    Runner r(0);
    EXPECT_EQ(r.Workers(), 1u);
    std::atomic<bool> ran{false};
    r.Go([&] { ran = true; });
    r.WaitIdle();
    EXPECT_TRUE(ran.load());
}

TEST(Default, IsOneFixedPoolForTheProcess) {
    EXPECT_EQ(&Default(), &Default());
    EXPECT_EQ(Default().Workers(), kDefaultWorkers);
    std::atomic<int> ran{0};
    Go([&ran](int n) { ran += n; }, 2);
    RunAfter(10ms, [&ran] { ++ran; });
    Default().WaitIdle();
    // The argument adds 2 and the delayed job adds 1.
    EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace tasks
