// What the fault tests share: a MariaDB server of the test's own that it stops and starts again,
// the built service run as a process, plain HTTP calls with a deadline, and loopback peers that
// misbehave.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"
#include "infra/httpclient/httpclient.h"

namespace faults {

using namespace std::chrono_literals;

// Whether the test Sentinel is named (TEST_SENTINEL_PORT): the service does not start without it.
bool HaveSentinel();

// A port on which nothing listens (for a moment at least).
int FreePort();

// Where the service finds its database.
struct DB {
    std::string host, user, pass, name;
    int port = 0;
};

// A MariaDB server in a temporary folder, on a loopback port of its own, with the schema and
// the demo rows loaded into the database "rides". Stopping it keeps its data and its port, so
// that a later Start finds both again.
class LocalMariaDB {
public:
    LocalMariaDB();
    ~LocalMariaDB();
    LocalMariaDB(const LocalMariaDB&) = delete;
    LocalMariaDB& operator=(const LocalMariaDB&) = delete;

    // Makes the data folder, starts the server and loads the database; the error says why not.
    errors::Err Create();
    // Starts the server over the existing data and waits until it answers.
    errors::Err Start();
    // Ends the server with the signal (SIGTERM: an orderly shutdown, SIGKILL: a crash) and
    // waits for the process.
    void Stop(int signal);
    // Freezes the server's process (SIGSTOP) and lets it go on (SIGCONT): its connections stay
    // open and the kernel still takes new ones, but nothing answers.
    void Pause();
    void Resume();

    int Port() const { return port_; }
    DB Settings() const { return {"127.0.0.1", kUser, kPass, kName, port_}; }
    static constexpr const char* kUser = "rides";
    static constexpr const char* kPass = "rides-fault-pass";
    static constexpr const char* kName = "rides";

private:
    // Runs the command line through the shell; its output goes to the server's log folder.
    errors::Err run(const std::string& what, const std::string& command) const;
    std::string client() const;

    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// One run of the built service in a working directory of its own (removed at the end); killed
// when it goes away.
class Service {
public:
    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The configuration of a run against the database and the test Sentinel (TEST_REDIS_HOST,
    // TEST_SENTINEL_PORT, TEST_REDIS_PASS, TEST_CACHE_MASTER), with the application key
    // "fault-app-key", the prefix "/v1", the log in service.log and an access-token key.
    nlohmann::json Config(const DB& db) const;
    // Writes the configuration, starts the process and waits until it answers its health check.
    errors::Err Start(const nlohmann::json& config);

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string URL(const std::string& target) const;
    std::string Log() const;

private:
    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Answer {
    int status = 0;  // 0: no answer (the error says why)
    std::string body;
    std::chrono::milliseconds took{0};
    errors::Err err;
};

// One request to a loopback address ("http://127.0.0.1:<port><target>") on a connection of its
// own, given up after timeout.
Answer Call(const std::string& method, const std::string& url, const std::string& body = "",
            std::vector<httpclient::Header> headers = {}, std::chrono::milliseconds timeout = 5s);

// The staff login of the demo user.
Answer StaffLogin(const Service& s, std::chrono::milliseconds timeout = 5s);

// A loopback peer that takes connections and misbehaves on each: Hang reads what comes and never
// answers; Reset reads the request and resets the connection; Close reads it and closes without
// an answer.
class BadPeer {
public:
    enum class Mode { Hang, Reset, Close };
    explicit BadPeer(Mode mode);
    ~BadPeer();
    BadPeer(const BadPeer&) = delete;
    BadPeer& operator=(const BadPeer&) = delete;

    std::string URL() const;
    // Connections accepted so far.
    int Accepted() const;

private:
    void loop();
    Mode mode_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace faults
