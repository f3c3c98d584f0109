/*
 * Checks the helpers that guard the start and end of the service: endAsErr, which reports an error
 * and ends the process, atInterruption, which runs an action on SIGINT, and checkTimeZone, which
 * turns a failed zone load into a readable error. Since the first two end the process, their tests
 * run in a child, and the parent judges its exit code and standard error. Small writers stand in
 * for the log, recording text in memory or tagging it.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace startup {
namespace {

namespace fs = std::filesystem;

// Collects what it is given.
struct Recorder : logger::Writer {
    void Write(std::string_view t) override { text += t; }
    std::string text;
};

// Standard error with a tag before each piece, so a death test can tell the writers apart.
struct Tagged : logger::Writer {
    explicit Tagged(std::string t) : tag(std::move(t)) {}
    void Write(std::string_view t) override {
        // The tag and text go out in one Write, so the tag stays directly before its piece.
        std::string s = "[" + tag + "]" + std::string(t);
        StderrWriter().Write(s);
    }
    std::string tag;
};

class StartupDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the test binary afresh for each child instead of only forking,
    // which suits code that starts threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A null error means success: the call must return and write nothing, so no child process is
// needed.
TEST(EndAsErr, WithoutErrorDoesNothing) {
    Recorder info, error;
    endAsErr(nullptr, "Could not read configuration file.", info, error);
    EXPECT_EQ(info.text, "");
    EXPECT_EQ(error.text, "");
}

TEST_F(StartupDeathTest, EndAsErrReportsWaitsAndExitsWithOne) {
    auto start = std::chrono::steady_clock::now();
    // The pattern is anchored at both ends and fixes the order: first the error through the error
    // writer, then the message through the info writer.
    EXPECT_EXIT(
        {
            Tagged info("info");
            Tagged error("error");
            endAsErr(errors::New("boom"), "Could not read configuration file.", info, error);
        },
        testing::ExitedWithCode(1), "^\\[error\\]Error: boom\n\\[info\\]Could not read configuration file.\n$");
    // A lower bound only: the wait before the exit must be part of the elapsed time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(StartupDeathTest, EndAsErrThroughTheLogWriters) {
    // The child must write where the parent looks, so it is forked, not run afresh.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string tmpl = (fs::temp_directory_path() / "startup-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::path file = dir / "service.log";
    auto cfg = std::make_shared<config::Config>();
    cfg->App.Name = "portal";
    cfg->Log.LogToFile = true;
    cfg->Log.Path = file.string();
    // The empty pattern accepts any standard error, because the result is read from the log file.
    // EXPECT_EXIT returns after the child has ended, so the file is complete by then.
    EXPECT_EXIT(
        {
            auto log = logger::New(cfg).value;
            auto info = log->InfoWriter();
            auto error = log->ErrorWriter();
            endAsErr(errors::New("dial failed"), "Could not connect to database.", *info, *error);
        },
        testing::ExitedWithCode(1), "");
    std::ifstream in(file);
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line);
        entries.emplace_back(j["level"], j["msg"]);
    }
    fs::remove_all(dir);
    std::vector<std::pair<std::string, std::string>> want = {
        {"error", "Error: dial failed"},
        {"info", "Could not connect to database."},
    };
    // Both the levels and the order count.
    EXPECT_EQ(entries, want);
}

// Runs in the child of a death test: waits up to five seconds for the watcher to end the process.
[[noreturn]] void interruptAndWait() {
    ::raise(SIGINT);
    // 500 sleeps of 10 ms make the five seconds. Exit code 3 below then tells a missing reaction
    // apart from the expected 0.
    for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(3);
}

TEST_F(StartupDeathTest, InterruptRunsTheActionAndExitsWithZero) {
    EXPECT_EXIT(
        {
            atInterruption([] { StderrWriter().Write("closing\n"); });
            interruptAndWait();
        },
        testing::ExitedWithCode(0), "^closing\n$");
}

// An exception that escaped a thread would end the process through std::terminate, so exit code 0
// shows that it is caught.
TEST_F(StartupDeathTest, InterruptExitsWithZeroWhenTheActionThrows) {
    EXPECT_EXIT(
        {
            atInterruption([] { throw std::runtime_error("x"); });
            interruptAndWait();
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace startup

namespace startup {
namespace {

// Uses the default loader, so the machine running the test needs tz data installed.
TEST(CheckTimeZone, PassesWithTheSystemsDatabase) { EXPECT_EQ(checkTimeZone(), nullptr); }

TEST(CheckTimeZone, AMissingDatabaseIsAnErrorThatSaysWhat) {
    // The loader is passed in, so the failure can be produced on a machine whose tz database is
    // complete. Its error text must be kept at the end of the report.
    auto err = checkTimeZone([] {
        return errors::Res<instant::Zone>{instant::Zone{}, errors::New("unknown time zone America/Chicago: "
                                                                        "discover_tz_dir failed to find zoneinfo")};
    });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text(),
              "the time zone America/Chicago could not be loaded from the system's tz database (is tzdata "
              "installed?): unknown time zone America/Chicago: discover_tz_dir failed to find zoneinfo");
}

TEST_F(StartupDeathTest, AMissingTimeZoneEndsTheStartWithItsReport) {
    EXPECT_EXIT(
        {
            Tagged info("info");
            Tagged error("error");
            endAsErr(checkTimeZone([] { return errors::Res<instant::Zone>{instant::Zone{}, errors::New("no tzdata")}; }),
                     "Could not load the time zone.", info, error);
        },
        testing::ExitedWithCode(1),
        "^\\[error\\]Error: the time zone America/Chicago could not be loaded from the system's tz database "
        "\\(is tzdata installed\\?\\): no tzdata\n\\[info\\]Could not load the time zone.\n$");
}

}  // namespace
}  // namespace startup
