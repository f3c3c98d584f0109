/*
 * Runs real processes and raw sockets on loopback for the fault tests. Children are started by
 * spawn, with their output appended to a file in the owner's temporary folder, and are ended and
 * reaped by endProcess, which resets the pid to -1. Both process classes take their folder and
 * port when constructed, and their Start polls for up to 30 seconds, quoting the output in the
 * error if the child ends early. Service asks for its health through Call, an HTTP client whose
 * waits share one deadline. BadPeer needs no child: a thread polls its sockets until a byte in a
 * pipe ends it.
 */
#include "fault/faults.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "infra/auth/keyfiles.h"
#include "support/passwords.h"
#include "support/ports.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace faults {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so error texts can be built before a log
// exists.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkdtemp writes the final name over the X's, hence the writable string. Failure gives an empty
// path, which the owners test for before they use or remove the folder.
fs::path makeTempDir(const std::string& stem) {
    std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// The first of the names that is an executable file in the usual folders.
std::string findBinary(std::initializer_list<const char*> names) {
    // Names come before folders: with {"mariadbd", "mysqld"}, a mariadbd in /usr/local/bin wins
    // over a mysqld in /usr/sbin.
    for (const char* n : names) {
        for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
            fs::path p = fs::path(d) / n;
            if (::access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return {};
}

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and opened again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Starts argv with its output in the file, in dir when given; the child's environment holds no
// overrides of the service's configuration.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& output, const fs::path& dir = {}) {
    // All strings and pointer arrays are built before the fork. The tests run several threads, and
    // a child forked from such a process must not allocate before exec, as another thread may have
    // held the allocator's lock.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "API_", 4) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp, args;
    // Pointers are taken only once env is complete; a later insertion could move the strings and
    // leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    std::string out = output.string(), wd = dir.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Appending keeps the output of earlier runs when a server is started again over the same
        // folder. The file is opened before the change of directory, so a relative path would
        // count from the parent's.
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // _exit skips the exit handlers and buffered output inherited from the parent. Code 126
        // stands for a failed set-up, 127 for a program that could not be run.
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        if (!wd.empty() && ::chdir(wd.c_str()) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // A failed exec still yields a valid pid here; the caller learns of it when exited finds the
    // child gone.
    return pid;
}

// Waits up to 300 times 20 ms, about six seconds, before it resorts to SIGKILL, which also ends a
// process frozen by Pause. The pid becomes -1 once the child is reaped, so a second call does
// nothing.
void endProcess(pid_t& pid, int signal) {
    // This guard matters: kill with -1 would signal every process the user may reach, and with 0
    // the test's own group.
    if (pid <= 0) return;
    ::kill(pid, signal);
    // An orderly shutdown gets a while; then it is killed.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A variable that is set but empty counts as set and gives an empty string, not the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

// A true answer also reaps the child, after which the system may reuse its number; callers must
// therefore forget the pid at once.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

bool HaveSentinel() { return std::getenv("TEST_SENTINEL_PORT") != nullptr; }

int FreePort() { return support::ServerPort(); }

// --- LocalMariaDB

LocalMariaDB::LocalMariaDB() : root_(makeTempDir("fault-mariadb")), port_(FreePort()) {}

void LocalMariaDB::Pause() {
    // As in endProcess, a pid of -1 must never reach kill, which would then freeze far more than
    // the server.
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void LocalMariaDB::Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

LocalMariaDB::~LocalMariaDB() {
    // The data is thrown away, so no orderly shutdown is needed, but the process must be gone
    // before its folder. The error code keeps remove_all from throwing out of a destructor.
    endProcess(pid_, SIGKILL);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

errors::Err LocalMariaDB::run(const std::string& what, const std::string& command) const {
    std::string log = (root_ / "commands.log").string();
    // The log is shared by all commands and only grows, so an error quotes the output of earlier
    // steps too. The number reported is the raw wait status: exit code 1 shows as 256.
    int rc = std::system((command + " >>" + quote(log) + " 2>&1").c_str());
    if (rc == 0) return nullptr;
    return errors::New(what + " failed (" + std::to_string(rc) + "): " + readFile(log));
}

// Logs in as root over the socket without a password, which works because Create installs root
// with the normal method. --no-defaults has to be the first option, and it keeps the machine's own
// client settings out.
std::string LocalMariaDB::client() const {
    std::string bin = findBinary({"mariadb", "mysql"});
    return quote(bin) + " --no-defaults -uroot --socket=" + quote((root_ / "mysqld.sock").string());
}

errors::Err LocalMariaDB::Create() {
    if (root_.empty()) return errors::New("no temporary folder");
    std::string install = findBinary({"mariadb-install-db", "mysql_install_db"});
    if (install.empty() || findBinary({"mariadbd", "mysqld"}).empty()) return errors::New("MariaDB is not installed");
    // MariaDB refuses to run as root unless told so explicitly; Start adds the same option.
    std::string user = ::geteuid() == 0 ? " --user=root" : "";
    if (auto err = run("mariadb-install-db", quote(install) + " --no-defaults --force --datadir=" +
                                                 quote((root_ / "data").string()) + user +
                                                 " --auth-root-authentication-method=normal --skip-test-db")) {
        return err;
    }
    std::error_code ec;
    fs::create_directories(root_ / "tmp", ec);
    if (ec) return errors::New("temporary folder of the server: " + ec.message());
    if (auto err = Start()) return err;
    std::string setup = std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPass +
                        "'; GRANT ALL PRIVILEGES ON *.* TO '" + kUser + "'@'127.0.0.1'; CREATE DATABASE " +
                        kName + ";";
    // The SQL contains single quotes of its own, so it has to pass through quote to reach the
    // client in one piece.
    if (auto err = run("user set-up", client() + " -e " + quote(setup))) return err;
    // The order counts: the tables must exist before the rows go in.
    for (const char* file : {"schema.sql", "sample-data.sql"}) {
        if (auto err = run(file, client() + " " + kName + " <" + quote(std::string(SOURCE_ROOT) + "/db/" + file))) {
            return err;
        }
    }
    return nullptr;
}

errors::Err LocalMariaDB::Start() {
    std::string mysqld = findBinary({"mariadbd", "mysqld"});
    std::vector<std::string> argv{mysqld,
                                  "--no-defaults",
                                  "--datadir=" + (root_ / "data").string(),
                                  // A starting server removes the "#sql" files of its temporary
                                  // folder: in a shared /tmp, another live server's temporary tables.
                                  "--tmpdir=" + (root_ / "tmp").string(),
                                  "--bind-address=127.0.0.1",
                                  "--port=" + std::to_string(port_),
                                  "--socket=" + (root_ / "mysqld.sock").string(),
                                  "--pid-file=" + (root_ / "mysqld.pid").string(),
                                  "--skip-name-resolve",
                                  "--skip-log-bin",
                                  "--innodb-buffer-pool-size=32M",
                                  "--innodb-log-file-size=16M",
                                  "--innodb-flush-log-at-trx-commit=0",
                                  "--max-connections=200",
                                  "--character-set-server=utf8mb4",
                                  "--collation-server=utf8mb4_general_ci"};
    if (::geteuid() == 0) argv.push_back("--user=root");
    pid_ = spawn(argv, root_ / "error.log");
    if (pid_ < 0) return errors::New("cannot start mariadbd");
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each probe, so a server that dies at once, say on a bad option, is
        // reported with its log instead of costing the full 30 seconds.
        if (exited(pid_)) {
            pid_ = -1;
            return errors::New("mariadbd ended: " + readFile(root_ / "error.log"));
        }
        if (std::system((client() + " -e 'SELECT 1' >/dev/null 2>&1").c_str()) == 0) return nullptr;
        std::this_thread::sleep_for(50ms);
    }
    // The process may still be running, and pid_ is kept so that Stop or the destructor can end
    // it.
    return errors::New("mariadbd does not answer: " + readFile(root_ / "error.log"));
}

void LocalMariaDB::Stop(int signal) { endProcess(pid_, signal); }

// --- Service

Service::Service() : root_(makeTempDir("fault-service")), port_(FreePort()) {}

Service::~Service() {
    endProcess(pid_, SIGKILL);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

nlohmann::json Service::Config(const DB& db) const {
    // The library reads a braced list as an object only if each element is a pair that starts with
    // a string. Hence the double braces even round one entry: {"name", "portal"} alone would
    // become an array of two strings.
    return {
        {"app", {{"name", "portal"}}},
        {"db",
         {{"host", db.host},
          {"port", db.port},
          {"user", db.user},
          {"pass", db.pass},
          {"name", db.name},
          {"max-open-conns", 16},
          {"max-idle-conns", 8}}},
        {"http", {{"port", port_}, {"prefix", "/v1"}, {"auth", {{"app-key", "fault-app-key"}}}}},
        {"log", {{"log-to-file", true}, {"path", "service.log"}}},
        // The service opens its in-app subscription through the test Sentinel at start.
        {"cache",
         {{"server", envOr("TEST_REDIS_HOST", "127.0.0.1")},
          {"port", std::atoi(envOr("TEST_SENTINEL_PORT", "0").c_str())},
          {"pass", envOr("TEST_REDIS_PASS", "")},
          {"master-name", envOr("TEST_CACHE_MASTER", "")},
          {"prefix", "fault"}}},
    };
}

errors::Err Service::Start(const nlohmann::json& config) {
    if (root_.empty()) return errors::New("no temporary folder");
    // A copy, because the key path and password costs are added below while the caller's
    // configuration stays as it was.
    nlohmann::json cfg = config;
    auto key = authtest::NewRSAKey();
    // The temporary stream is closed at the end of the statement, so the key is complete before
    // the service starts; config.json below is written the same way.
    std::ofstream(root_ / "key.pem") << authtest::PEMOf(key.get(), authtest::Form::PKCS1);
    cfg["http"]["auth"]["certificate-path"] = (root_ / "key.pem").string();
    cfg["http"]["auth"]["password-memory-kib"] = support::kTestPasswordCost.MemoryKiB;
    cfg["http"]["auth"]["password-passes"] = support::kTestPasswordCost.Passes;
    std::ofstream(root_ / "config.json") << cfg.dump(2);
    // No arguments are passed: the child runs in root_, where config.json lies and where the
    // relative log path puts service.log for Log() to read.
    pid_ = spawn({SERVICE_BINARY}, root_ / "output", root_);
    if (pid_ < 0) return errors::New("cannot start the service");
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid_)) {
            pid_ = -1;
            return errors::New("the service ended: " + readFile(root_ / "output") + Log());
        }
        // A refused connection comes back at once with status 0 and leads to the next try; a
        // service that accepts but stays silent costs one second per probe.
        if (Call("GET", URL("/health/"), "", {}, 1s).status == 200) return nullptr;
        std::this_thread::sleep_for(20ms);
    }
    return errors::New("the service does not answer: " + readFile(root_ / "output") + Log());
}

// The target must begin with a slash and carry its own prefix, as "/health/" lies outside "/v1".
std::string Service::URL(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::string Service::Log() const { return readFile(root_ / "service.log"); }

// --- calls

Answer Call(const std::string& method, const std::string& url, const std::string& body,
            std::vector<httpclient::Header> headers, std::chrono::milliseconds timeout) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + timeout;
    Answer a;
    // Every way out passes through here, so took is set for failures too. An empty reason means
    // success; the status stays 0 until a valid answer has been parsed.
    auto finish = [&](std::string why) {
        a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!why.empty()) a.err = errors::New(method + " " + url + ": " + why);
        return a;
    };
    // "http://127.0.0.1:<port><target>"
    const std::string scheme = "http://127.0.0.1:";
    if (url.rfind(scheme, 0) != 0) return finish("only loopback addresses");
    size_t slash = url.find('/', scheme.size());
    int port = std::atoi(url.substr(scheme.size(), slash - scheme.size()).c_str());
    std::string target = slash == std::string::npos ? "/" : url.substr(slash);

    // The socket never blocks; the waiting is done in waitFor, so connecting, sending and
    // receiving draw on the same deadline.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Closes the socket on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto waitFor = [&](short events) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // poll takes a negative timeout as no limit at all, so a deadline already passed must
            // be caught here.
            if (left.count() <= 0) return false;
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // An error or a hang-up also counts as ready; the next socket call then reports what
            // happened.
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return finish(std::strerror(errno));
        if (!waitFor(POLLOUT)) return finish("no connection in time");
        // A socket becomes writable when the connection fails as well, so only SO_ERROR tells the
        // two apart.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr) return finish(std::strerror(soErr));
    }
    // "Connection: close" makes the server end the stream after its answer, and the read loop
    // relies on that end to know the answer is complete.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // An empty POST or PUT still states a length of 0, so the server need not guess whether a body
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    for (size_t off = 0; off < req.size();) {
        // A send may take only part of the request, hence the offset. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE that would end the test
        // program.
        ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(POLLOUT)) return finish("request not sent in time");
        } else {
            return finish(std::strerror(errno));
        }
    }
    std::string reply;
    for (;;) {
        char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(POLLIN)) return finish("no answer in time");
        } else {
            return finish(std::strerror(errno));
        }
    }
    // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody" (the answers carry a length, never chunks)
    size_t head = reply.find("\r\n\r\n");
    // Twelve characters are the least that holds a status: nine for "HTTP/1.1 " and three for the
    // code.
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12 || head == std::string::npos) {
        return finish("not an HTTP answer: " + reply.substr(0, 200));
    }
    a.status = std::atoi(reply.substr(9, 3).c_str());
    a.body = reply.substr(head + 4);
    return finish("");
}

// The App header must match the app-key that Service::Config sets. The answer is returned as it
// is; callers check the status and take the token from the body.
Answer StaffLogin(const Service& s, std::chrono::milliseconds timeout) {
    return Call("POST", s.URL("/v1/authenticate/portal"), R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})",
                {{"App", "fault-app-key"}, {"Content-Type", "application/json"}}, timeout);
}

// --- BadPeer

BadPeer::BadPeer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port is left at 0, so the kernel picks a free one at bind, and getsockname below finds
    // out which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 512);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because loop uses the listener and the pipe. Clients may connect as soon as
    // the constructor returns, as the kernel queues them from listen on.
    thread_ = std::thread([this] { loop(); });
}

BadPeer::~BadPeer() {
    char c = 1;
    // The byte wakes the thread from a poll without a timeout. The descriptors are closed only
    // after the join, so the loop never polls a number that has been closed or given to something
    // else.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string BadPeer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
int BadPeer::Accepted() const { return accepted_.load(); }

void BadPeer::loop() {
    // Slots 0 and 1 are the pipe and the listener; client connections follow from index 2, where
    // the loops below begin.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            // poll has reported this socket, so the read does not block. One read of up to 4096
            // bytes counts as the request; a longer one is cut off after its first part in the
            // modes that close.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            // The connection stays open and later data is still drained, so the client can send
            // everything and then waits for an answer until its own deadline.
            if (mode_ == Mode::Hang) continue;
            if (mode_ == Mode::Reset) {
                // Lingering with zero seconds makes close send a reset, which the client sees as
                // an error. In Close mode the plain close ends the stream normally once everything
                // received has been read.
                linger l{1, 0};
                ::setsockopt(fds[i].fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(fds[i].fd);
            fds[i].fd = -1;
        }
        // Closed entries are only marked with -1 inside the loop and removed here, so the indices
        // stay valid while it runs.
        std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
        if (fds[1].revents & POLLIN) {
            // One connection is taken per round. If more are queued, the listener is still
            // readable and the next poll returns at once.
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++accepted_;
                fds.push_back({fd, POLLIN, 0});
            }
        }
        for (auto& p : fds) p.revents = 0;
    }
    // Connections that Hang kept open are closed here, when the peer shuts down.
    for (size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

}  // namespace faults
