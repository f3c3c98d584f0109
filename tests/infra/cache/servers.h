// Test helpers: the test servers named by the environment, raw connections to them, and Redis
// servers and Sentinels of a test's own on loopback.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/cache/conn.h"
#include "support/ports.h"

extern char** environ;

namespace cache::servers {

struct Env {
    std::string host;
    int redisPort = 0;
    std::string pass;
    int sentinelPort = 0;
    std::string master;
};

// The test servers' settings, or nothing when they are not set.
inline std::optional<Env> TestEnv() {
    const char* host = std::getenv("TEST_REDIS_HOST");
    const char* port = std::getenv("TEST_REDIS_PORT");
    const char* pass = std::getenv("TEST_REDIS_PASS");
    const char* sport = std::getenv("TEST_SENTINEL_PORT");
    const char* master = std::getenv("TEST_CACHE_MASTER");
    if (!host || !port || !pass || !sport || !master) return std::nullopt;
    return Env{host, std::atoi(port), pass, std::atoi(sport), master};
}

// A loopback port nobody listens on (just now), for a server process of the test's own.
inline int FreePort() { return support::ServerPort(); }

// A signed-in connection straight to a Redis server.
inline std::unique_ptr<Conn> Raw(const std::string& host, int port, const std::string& pass) {
    auto [conn, err] = Conn::Dial(host, port, Timeouts{});
    if (err) return nullptr;
    if (!pass.empty() && conn->Do({"AUTH", pass}).err) return nullptr;
    return std::move(conn);
}

inline std::string FindBinary(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// A server process of the test's own, ended when the object goes.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    bool Start(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits (up to the limit) until the server at port answers PING.
inline bool WaitReady(int port, const std::string& pass, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto c = Raw("127.0.0.1", port, pass)) {
            if (!c->Do({"PING"}).err) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace cache::servers
