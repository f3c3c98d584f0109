// The built service run as a process over a fresh test database, for the tests over HTTP.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ports.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A loopback port on which nothing listens (for a moment at least).
inline uint16_t FreePort() { return static_cast<uint16_t>(support::ServerPort()); }

inline bool Accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// One run of the service binary in a working directory of its own, with config.json there.
class ServiceProcess {
public:
    ServiceProcess() {
        std::string tmpl = (fs::temp_directory_path() / "login-e2e-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(root_);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const fs::path& Dir() const { return root_; }
    std::string Output() const { return ReadFile(root_ / "stdout") + ReadFile(root_ / "stderr"); }

    void WriteConfig(const nlohmann::json& cfg) { std::ofstream(root_ / "config.json") << cfg.dump(2); }

    // Starts the binary without the API_ overrides of the caller's environment and waits until
    // the port accepts connections; false when the process ends or time runs out first.
    bool Start(const std::string& binary, uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "API_", 4) != 0) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string(), wd = root_.string();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(wd.c_str()) != 0) ::_exit(126);
            char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(port)) return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    fs::path root_;
    pid_t pid_ = -1;
};

}  // namespace e2e
