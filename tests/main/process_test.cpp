// The built service run as a process in a working directory of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "infra/auth/keyfiles.h"
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, which lets the log be polled before the
// service has created it.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One log line reduced to the parts the tests compare; the defaulted equality lets whole vectors
// of entries be compared at once.
struct Entry {
    std::string level;
    std::string msg;
    bool operator==(const Entry&) const = default;
};

// Lets gtest print an entry when a comparison fails. Dumping the message as JSON shows a trailing
// newline as \n, which matters because some expected messages end with one and others do not.
std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.level << ": " << json(e.msg).dump(); }

// The log entries of a JSON-lines text; every line must be an object with app, level, msg, time.
std::vector<Entry> entriesOf(const std::string& text) {
    std::vector<Entry> entries;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
        // Throws on a line that is not JSON, which fails the test that called it.
        json j = json::parse(line);
        EXPECT_EQ(j["app"], "portal") << line;
        EXPECT_TRUE(j.contains("time")) << line;
        // The HTTP server's request lines are tested with the server.
        if (j["msg"] == "Handled request") continue;
        // A missing level or msg comes back as a JSON null, and converting that to a string
        // throws, so incomplete entries cannot slip through.
        entries.push_back({j["level"], j["msg"]});
    }
    return entries;
}

// A port on which nothing listens (for a moment at least).
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick an unused port; getsockname then reads back which one it
    // chose.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
int dial(int port) {
    // Close-on-exec keeps this descriptor out of any service that a later Start launches.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The cache settings: the test Sentinel when it is named (a run that reaches the server opens the
// in-app subscription through it), otherwise an address nobody needs to answer on.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}
std::string cacheHost() { return envOr("TEST_REDIS_HOST", "127.0.0.1"); }
// The same variable decides haveSentinel(), so tests that need the cache skip themselves when only
// this fallback port is available.
int cachePort() { return std::atoi(envOr("TEST_SENTINEL_PORT", "26379").c_str()); }
std::string cachePass() { return envOr("TEST_REDIS_PASS", ""); }
bool haveSentinel() { return std::getenv("TEST_SENTINEL_PORT") != nullptr; }

struct TestDB {
    std::string host, user, pass, name;
    int port = 0;
};

// Host and port must both be set for a database to count as available; a missing user, password or
// name becomes an empty string.
std::optional<TestDB> testDB() {
    const char* host = std::getenv("TEST_DB_HOST");
    const char* port = std::getenv("TEST_DB_PORT");
    if (!host || !port) return std::nullopt;
    auto get = [](const char* n) {
        const char* v = std::getenv(n);
        return std::string(v ? v : "");
    };
    return TestDB{host, get("TEST_DB_USER"), get("TEST_DB_PASS"), get("TEST_DB_NAME"), std::atoi(port)};
}

// One run of the service: a fresh working directory, its output in files beside it.
class Service {
public:
    Service() {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable string and not
        // a literal.
        std::string tmpl = (fs::temp_directory_path() / "service-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        fs::create_directory(dir());
    }
    ~Service() {
        // Signals only a process that was started and not yet reaped by Wait. The waitpid after
        // the kill makes sure it has ended before its directory is removed.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // The captured output lies beside this directory and not in it, so a test can check that the
    // service itself left the directory empty.
    fs::path dir() const { return root_ / "work"; }
    std::string Stdout() const { return readFile(root_ / "stdout"); }
    std::string Stderr() const { return readFile(root_ / "stderr"); }
    std::string Log() const { return readFile(dir() / "service.log"); }

    // Writes the configuration, with an access-token key file when it names none.
    void WriteConfig(json cfg) {
        // The configuration is taken by value, so the added auth section does not show in the
        // caller's copy. A caller that sets its own auth section must also supply the key file.
        if (!cfg["http"].contains("auth")) {
            auto key = authtest::NewRSAKey();
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before the service can read it.
            std::ofstream(dir() / "key.pem") << authtest::PEMOf(key.get(), authtest::Form::PKCS1);
            cfg["http"]["auth"] = {{"certificate-path", (dir() / "key.pem").string()}};
        }
        std::ofstream(dir() / "config.json") << cfg.dump(2);
    }

    // The configuration of a run with its log in service.log and the database at db.
    static json Config(const TestDB& db, int httpPort, bool logToFile = true) {
        return {
            {"app", {{"name", "portal"}}},
            {"db", {{"host", db.host}, {"port", db.port}, {"user", db.user}, {"pass", db.pass}, {"name", db.name}}},
            {"http", {{"port", httpPort}}},
            {"log", {{"log-to-file", logToFile}, {"path", "service.log"}}},
            {"cache", {{"server", cacheHost()}, {"port", cachePort()}, {"pass", cachePass()}}},
        };
    }

    void Start() {
        // The environment without overrides of the configuration.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            // Drops each variable whose name begins with API_, so settings in the developer's
            // shell cannot change the configuration under test.
            if (std::strncmp(*e, "API_", 4) != 0) env.emplace_back(*e);
        }
        // These pointers refer into the strings of env, so env must not be changed or destroyed
        // before execve. The list ends with a null pointer, as execve requires.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The paths are built before the fork, so the child has no need to allocate memory between
        // fork and execve.
        std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string(), wd = dir().string();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The output files are in place before the directory changes. Exit codes 126 for
            // failed preparation and 127 for a failed execve differ from the 0 and 1 the tests
            // expect of the service, so a launch problem is not mistaken for a result.
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(wd.c_str()) != 0) ::_exit(126);
            char* argv[] = {const_cast<char*>(SERVICE_BINARY), nullptr};
            ::execve(SERVICE_BINARY, argv, envp.data());
            ::_exit(127);
        }
        // Only the parent gets here, because the child ends in execve or _exit.
        started_ = std::chrono::steady_clock::now();
    }

    // The wait status once the process has ended, or nothing after the time-out (the process
    // is then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 while the process is running, and its pid once it
            // has ended and been reaped.
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Tells the destructor that the pid has been reaped; after that the system may
                // give the number to another process, so it must not be signalled.
                exited_ = true;
                ended_ = std::chrono::steady_clock::now();
                return status;
            }
            std::this_thread::sleep_for(5ms);
        }
        // exited_ stays false here, so it is the destructor that kills the process.
        return std::nullopt;
    }

    // Meaningful only after Wait has returned a status, since that is where ended_ is set.
    std::chrono::steady_clock::duration Ran() const { return ended_ - started_; }

    // Waits until the log holds an entry with msg, or the process ends or time runs out.
    bool WaitForEntry(const std::string& msg, std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The whole log is read again on each round, so an entry written before the call is
            // found too.
            std::string text = Log();
            std::stringstream ss(text);
            for (std::string line; std::getline(ss, line);) {
                // Parsing without exceptions: the service may be in the middle of writing the last
                // line. Such a fragment is discarded here and looked at again in the next round.
                auto j = json::parse(line, nullptr, false);
                if (!j.is_discarded() && j.value("msg", "") == msg) return true;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until the port accepts connections.
    bool WaitForListener(int port, std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // A completed connect is proof enough. The probe connection is closed at once without
            // sending a request.
            int fd = dial(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    pid_t pid() const { return pid_; }

private:
    fs::path root_;
    pid_t pid_ = -1;
    // Set by Wait once it has reaped the process; read by the destructor.
    bool exited_ = false;
    std::chrono::steady_clock::time_point started_, ended_;
};

// False for a time-out and for death by a signal, so only a normal exit with this very code
// passes. On Linux, exit code 1 arrives as the raw status 256, which is the number a failing test
// prints.
bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// WriteConfig is left out on purpose, so the search for a configuration has nothing to find in the
// working directory.
TEST(Process, NoConfigurationFile) {
    Service s;
    s.Start();
    auto status = s.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 1)) << *status;
    EXPECT_EQ(s.Stdout(), "Could not read configuration file.\n");
    // MatchesRegex must match the whole text, so exactly one line may appear on standard error.
    EXPECT_THAT(s.Stderr(), testing::MatchesRegex("Error: [^\n]+\n"));
    // The failing exit includes a short wait, and the running time must show it.
    EXPECT_GE(s.Ran(), 50ms);
    // Nothing but the configuration search happened: no log file.
    EXPECT_TRUE(fs::is_empty(s.dir()));
}

TEST(Process, LogFileInMissingFolder) {
    Service s;
    // Neither port has to answer: the run must end while the log is being created, before any
    // connection is tried.
    json cfg = Service::Config(TestDB{"127.0.0.1", "u", "p", "d", freePort()}, freePort());
    // The path is relative to the working directory, where no folder of that name is created.
    cfg["log"]["path"] = "missing/service.log";
    s.WriteConfig(cfg);
    s.Start();
    auto status = s.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 1)) << *status;
    // With no logger to write to, the same error must reach both standard output and standard
    // error as plain text, not as JSON lines.
    const std::string err = "open missing/service.log: No such file or directory";
    EXPECT_EQ(s.Stdout(), "Error to create log file for library: " + err +
                              "\n"
                              "Could not create logging structure.\n");
    EXPECT_EQ(s.Stderr(), "Error: " + err + "\n");
}

TEST(Process, UnreachableDatabase) {
    // The same failure is run with both log destinations. The entries must be the same; only the
    // place they are read from differs.
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "log file" : "standard error");
        Service s;
        // Nothing listens on this port, so the connection is refused quickly and the test need not
        // wait for a network time-out.
        int dbPort = freePort();
        s.WriteConfig(Service::Config(TestDB{"127.0.0.1", "u", "p", "d", dbPort}, freePort(), toFile));
        s.Start();
        auto status = s.Wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(exitedWith(status, 1)) << *status;
        EXPECT_EQ(s.Stdout(), "");
        auto entries = entriesOf(toFile ? s.Log() : s.Stderr());
        ASSERT_EQ(entries.size(), 3u) << (toFile ? s.Log() : s.Stderr());
        EXPECT_EQ(entries[0], (Entry{"info", "Connecting to the database at 127.0.0.1:" + std::to_string(dbPort) + ".\n"}));
        EXPECT_EQ(entries[1].level, "error");
        EXPECT_THAT(entries[1].msg, testing::StartsWith("Error: "));
        EXPECT_EQ(entries[2], (Entry{"info", "Could not connect to database."}));
        // Checked only for the log file run, because in the other run standard error is the log
        // itself.
        if (toFile) {
            EXPECT_EQ(s.Stderr(), "");
        }
    }
}

// The entries every run that reaches the server writes first.
std::vector<Entry> servingEntries(const TestDB& db, int httpPort) {
    // Compared character for character with the service's messages. The first two end in a newline
    // and the third does not.
    return {
        {"info", "Connecting to the database at " + db.host + ":" + std::to_string(db.port) + ".\n"},
        {"info", "Connecting to the cache server at " + cacheHost() + ":" + std::to_string(cachePort()) + ".\n"},
        {"info", "Runninng server at localhost:" + std::to_string(httpPort)},
    };
}

TEST(Process, PortAlreadyTaken) {
    auto db = testDB();
    if (!db) GTEST_SKIP() << "TEST_DB_HOST is not set";
    if (!haveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    // Hold a port on every IPv4 interface.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port in the address is still zero, so the kernel chooses one; the service is then
    // configured with the number read back below.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    Service s;
    s.WriteConfig(Service::Config(*db, port));
    s.Start();
    auto status = s.Wait();
    ::close(holder);
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 1)) << *status;
    auto entries = entriesOf(s.Log());
    auto want = servingEntries(*db, port);
    // The three serving entries are followed by the error and the closing message, five in all.
    // The size is asserted first because the checks below index up to 4.
    ASSERT_EQ(entries.size(), want.size() + 2) << s.Log();
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(entries[i], want[i]);
    EXPECT_EQ(entries[3].level, "error");
    EXPECT_THAT(entries[3].msg, testing::StartsWith("Error: "));
    // Leaving out the first letter accepts both "Address" and "address".
    EXPECT_THAT(entries[3].msg, testing::HasSubstr("ddress already in use"));
    EXPECT_EQ(entries[4], (Entry{"info", "Could not start the server."}));
}

TEST(Process, APasswordHashSettingOutOfRange) {
    auto db = testDB();
    if (!db) GTEST_SKIP() << "TEST_DB_HOST is not set";
    if (!haveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    Service s;
    json cfg = Service::Config(*db, freePort());
    auto key = authtest::NewRSAKey();
    std::ofstream(s.dir() / "key.pem") << authtest::PEMOf(key.get(), authtest::Form::PKCS1);
    // Naming the auth section here stops WriteConfig from adding one, which is why the test writes
    // its own key file.
    cfg["http"]["auth"] = {{"certificate-path", (s.dir() / "key.pem").string()}, {"password-memory-kib", 4}};
    s.WriteConfig(cfg);
    s.Start();
    auto status = s.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 1)) << *status;
    auto entries = entriesOf(s.Log());
    // Two connection entries, the error and the closing message. The entry about running the
    // server must be absent, so the setting is rejected before serving starts.
    ASSERT_EQ(entries.size(), 4u) << s.Log();
    EXPECT_EQ(entries[2].level, "error");
    EXPECT_THAT(entries[2].msg, testing::HasSubstr("http.auth.password-memory-kib"));
    EXPECT_THAT(entries[2].msg, testing::HasSubstr("not 4"));
    EXPECT_EQ(entries[3], (Entry{"info", "Could not create service structure."}));
}

TEST(Process, InterruptWhileServing) {
    auto db = testDB();
    if (!db) GTEST_SKIP() << "TEST_DB_HOST is not set";
    if (!haveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    Service s;
    int port = freePort();
    s.WriteConfig(Service::Config(*db, port));
    s.Start();
    // The log entry alone does not prove that the port is open: with a taken port it is written
    // too, before the error. Hence the second wait, for a real connection.
    ASSERT_TRUE(s.WaitForEntry("Runninng server at localhost:" + std::to_string(port))) << s.Log() << s.Stderr();
    ASSERT_TRUE(s.WaitForListener(port));

    // The server answers while it serves.
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    char buf[256] = {};
    // One read may return only part of the response, but the check needs just the start of the
    // status line. One byte of the buffer is kept for the terminator.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    // No such route is expected; a 404 still shows that a request was read and answered.
    EXPECT_THAT(std::string(buf, static_cast<size_t>(n)), testing::StartsWith("HTTP/1.1 404"));

    // An interrupt with a connection still open.
    ASSERT_EQ(::kill(s.pid(), SIGINT), 0);
    // The client's end of the connection stays open until the wait is over, so the shutdown cannot
    // depend on clients leaving first.
    auto status = s.Wait();
    ::close(fd);
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << *status;
    auto entries = entriesOf(s.Log());
    auto want = servingEntries(*db, port);
    want.push_back({"info", "Closing DB Connection."});
    // The request made above does not appear here because entriesOf leaves out request lines.
    EXPECT_EQ(entries, want);
    EXPECT_EQ(s.Stdout(), "");
    EXPECT_EQ(s.Stderr(), "");
}

TEST(Process, TerminateWhileServing) {
    auto db = testDB();
    if (!db) GTEST_SKIP() << "TEST_DB_HOST is not set";
    if (!haveSentinel()) GTEST_SKIP() << "TEST_SENTINEL_PORT is not set";
    Service s;
    int port = freePort();
    s.WriteConfig(Service::Config(*db, port));
    s.Start();
    ASSERT_TRUE(s.WaitForEntry("Runninng server at localhost:" + std::to_string(port))) << s.Log() << s.Stderr();
    ASSERT_TRUE(s.WaitForListener(port));
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    auto status = s.Wait();
    ASSERT_TRUE(status);
    // Unlike an interrupt, this signal must keep its default effect: the process dies of it and
    // returns no exit code.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    // The entry about closing the database connection must be missing, as no shutdown code runs.
    EXPECT_EQ(entriesOf(s.Log()), servingEntries(*db, port));
}

}  // namespace
