// The database goes away under load and comes back: requests that need it answer 503 while it is
// down, without hanging, and succeed again once it is back, with the same service process.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fault/faults.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample {
    Clock::time_point start;
    faults::Answer answer;
    Clock::time_point end;  // when the answer was in (answer.took is in whole milliseconds)
};

// Threads that send the same request again and again until told to stop.
class Load {
public:
    Load(int threads, std::function<faults::Answer()> call) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, call] {
                while (!stop_.load()) {
                    Sample s{Clock::now(), call(), {}};
                    s.end = Clock::now();
                    std::lock_guard lock(mu_);
                    samples_.push_back(std::move(s));
                }
            });
        }
    }
    ~Load() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::vector<Sample> Samples() {
        std::lock_guard lock(mu_);
        return samples_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Sample> samples_;
    std::vector<std::thread> threads_;
};

struct StopCase {
    const char* name;
    int signal;
};

// The start of the first request after `from` that succeeded, waiting up to 10 s for one; the
// zero time when none did.
Clock::time_point FirstSuccessAfter(Load& load, Clock::time_point from) {
    while (Clock::now() < from + 10s) {
        std::this_thread::sleep_for(50ms);
        for (const auto& s : load.Samples()) {
            if (s.start >= from && s.answer.status == 200) return s.start;
        }
    }
    return {};
}

// Creates the test's own server; skips without the test Sentinel or MariaDB.
void CreateOrSkip(faults::LocalMariaDB& db) {
    if (!faults::HaveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    if (auto err = db.Create()) {
        if (err->Text() == "MariaDB is not installed") GTEST_SKIP() << err->Text();
        FAIL() << err->Text();
    }
}

class DatabaseFault : public ::testing::TestWithParam<StopCase> {};

TEST_P(DatabaseFault, LoginAnswers503WhileDownAndRecoversWithoutRestart) {
    faults::LocalMariaDB db;
    CreateOrSkip(db);
    if (IsSkipped() || HasFatalFailure()) return;
    faults::Service svc;
    ASSERT_EQ(svc.Start(svc.Config(db.Settings())), nullptr);
    ASSERT_EQ(faults::StaffLogin(svc).status, 200);

    Load logins(8, [&] { return faults::StaffLogin(svc); });
    Load health(1, [&] { return faults::Call("GET", svc.URL("/health/")); });
    std::this_thread::sleep_for(1s);

    auto stopping = Clock::now();
    db.Stop(GetParam().signal);
    auto down = Clock::now();
    std::this_thread::sleep_for(2s);
    auto restarting = Clock::now();
    ASSERT_EQ(db.Start(), nullptr);
    auto up = Clock::now();

    // The first good login after the restart, then a second more of load.
    const Clock::time_point recovered = FirstSuccessAfter(logins, up);
    ASSERT_NE(recovered, Clock::time_point{}) << "no login succeeded within 10 s of the restart\n" << svc.Log();
    std::this_thread::sleep_for(1s);
    logins.Stop();
    health.Stop();
    EXPECT_LT(recovered - up, 2s);

    int before = 0, whileDown = 0, after = 0;
    for (const auto& s : logins.Samples()) {
        const auto& a = s.answer;
        ASSERT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << errors::Text(a.err) << " " << a.body;
        if (s.end < stopping) {
            EXPECT_EQ(a.status, 200) << a.body;
            ++before;
        } else if (s.start > down && s.end < restarting) {
            EXPECT_EQ(a.status, 503);
            EXPECT_EQ(nlohmann::json::parse(a.body),
                      (nlohmann::json{{"error", true}, {"message", "Service temporarily unavailable"}}));
            EXPECT_LT(a.took, 1s);
            ++whileDown;
        } else if (s.start > recovered + 200ms) {
            EXPECT_EQ(a.status, 200) << a.body;
            ++after;
        }
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(whileDown, 0);
    EXPECT_GT(after, 0);
    for (const auto& s : health.Samples()) {
        EXPECT_EQ(s.answer.status, 200) << errors::Text(s.answer.err);
        EXPECT_LT(s.answer.took, 1s);
    }
    // The same process served throughout.
    EXPECT_EQ(::kill(svc.Pid(), 0), 0);
}

// A server that stops answering without closing anything: statements fail at the connection's
// read deadline and connecting anew at its connect deadline, so requests answer 503 within them
// instead of holding their workers for as long as the server hangs; the rest answers throughout.
class DatabaseHang : public ::testing::Test {};

TEST_F(DatabaseHang, RequestsFailAtTheirDeadlinesAndRecoverWhenTheServerGoesOn) {
    faults::LocalMariaDB db;
    CreateOrSkip(db);
    if (IsSkipped() || HasFatalFailure()) return;
    faults::Service svc;
    auto cfg = svc.Config(db.Settings());
    cfg["db"]["read-timeout"] = "1s";
    cfg["db"]["write-timeout"] = "1s";
    cfg["db"]["connect-timeout"] = "1s";
    ASSERT_EQ(svc.Start(cfg), nullptr);
    ASSERT_EQ(faults::StaffLogin(svc).status, 200);

    // More callers than the pool has connections, so that some wait for one or open new ones.
    Load logins(24, [&] { return faults::StaffLogin(svc, 10s); });
    Load health(1, [&] { return faults::Call("GET", svc.URL("/health/")); });
    std::this_thread::sleep_for(1s);

    auto paused = Clock::now();
    db.Pause();
    std::this_thread::sleep_for(5s);
    auto resuming = Clock::now();
    db.Resume();

    const Clock::time_point recovered = FirstSuccessAfter(logins, resuming);
    ASSERT_NE(recovered, Clock::time_point{}) << "no login succeeded within 10 s of the resume\n" << svc.Log();
    std::this_thread::sleep_for(1s);
    logins.Stop();
    health.Stop();

    int failedInTime = 0;
    for (const auto& s : logins.Samples()) {
        const auto& a = s.answer;
        ASSERT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << errors::Text(a.err) << " " << a.body;
        // A login that began while the server was frozen ends within the deadlines: at most a
        // read deadline on its connection and a connect deadline for a new one, plus a wait for
        // a connection that another caller's deadline frees.
        if (s.start > paused && s.end < resuming) {
            EXPECT_EQ(a.status, 503) << a.body;
            EXPECT_LT(a.took, 4s);
            ++failedInTime;
        }
        if (s.start > recovered + 200ms) {
            EXPECT_EQ(a.status, 200) << a.body;
        }
    }
    EXPECT_GT(failedInTime, 0) << "no login ended while the server was frozen";
    for (const auto& s : health.Samples()) {
        EXPECT_EQ(s.answer.status, 200) << errors::Text(s.answer.err);
        EXPECT_LT(s.answer.took, 1s);
    }
    EXPECT_EQ(::kill(svc.Pid(), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, DatabaseFault,
                         ::testing::Values(StopCase{"Shutdown", SIGTERM}, StopCase{"Crash", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
