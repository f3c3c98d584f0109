/*
 * Runs a live server on a loopback port and drives it from the same process with raw blocking
 * sockets, checking statuses, deadlines, answer order and behaviour under many connections. Each
 * test sets its routes and options, starts a Served, sends bytes that may be deliberately
 * incomplete, and judges the server by what comes back and when the connection closes. A fresh
 * health request serves as the sign that the server survived. The descriptor limit test differs:
 * it starts this same binary again under a lowered limit, learns the port from the child's output,
 * and ends the child by closing its standard input.
 */
#include "server/web/transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/web/servedsupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using servedsupport::Connect;
using servedsupport::Served;

// The echo route answers with the length of the body in decimal, not the body itself, so a test
// can tell answers apart: a body of "abc" comes back as "3".
void Routes(web::Engine& e) {
    e.Add("GET", "/health/", [](web::Context& c) { return c.String(200, "OK"); }, true);
    e.Add("POST", "/echo", [](web::Context& c) { return c.String(200, std::to_string(c.Req().body.size())); });
}

// Plain blocking sockets (servedsupport::Connect): the tests need half-written requests and many connections.
bool SendAll(int fd, std::string_view bytes) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a connection the server has already closed into an error return; without it
    // SIGPIPE would end the whole test process.
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// What the server sends until it closes (or the time is up); closed tells which.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string out;
    // The end is fixed once, so bytes that trickle in don't extend the limit.
    auto end = Clock::now() + limit;
    if (closed) *closed = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An orderly end and a receive error such as a reset both count as closed. Running out of
        // time leaves closed false.
        if (n <= 0) {
            if (closed) *closed = true;
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// One answer's head and body by its Content-Length (keeps the connection). With pending, bytes
// read past the answer stay there for the next call; pause is waited after each read.
std::string ReadOneAnswer(int fd, std::chrono::milliseconds limit, std::string* pending = nullptr,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    std::string local;
    // All reading works on this reference, so with pending the search starts on bytes left by the
    // previous call and may find a whole answer without touching the socket.
    std::string& out = pending ? *pending : local;
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        size_t head = out.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t cl = out.find("Content-Length: ");
            // The value starts 16 characters after the field name's start, and stoul stops at the
            // line end. A match past the head belongs to the body and counts as no length. For a
            // body of "OK" the length is 2, so the answer is complete at head + 4 + 2 bytes.
            size_t len = cl == std::string::npos || cl > head ? 0 : std::stoul(out.substr(cl + 16, 20));
            if (out.size() >= head + 4 + len) {
                if (!pending) return out;
                std::string answer = out.substr(0, head + 4 + len);
                out.erase(0, head + 4 + len);
                return answer;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Waiting goes in slices of at most 100 ms, after which the loop checks the limit again;
        // the call can therefore overrun its limit by about one slice.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (pause > std::chrono::milliseconds(0)) std::this_thread::sleep_for(pause);
    }
    // Time ran out or the connection ended: the caller gets the incomplete bytes, and pending is
    // left empty so that a later call doesn't start in the middle of an answer.
    return std::exchange(out, std::string());
}

// In "HTTP/1.1 200 OK" the status digits start at index 9 and end at 12, hence the minimum size.
// An empty reply gives -1, which the tests use to mean that no answer came.
int StatusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return -1;
    return std::atoi(reply.c_str() + 9);
}

// Uses a new connection each time, so it also shows that the server still accepts. A failed
// connect or a missing answer gives -1.
int Health(uint16_t port, std::chrono::milliseconds limit = 5000ms) {
    int fd = Connect(port);
    if (fd < 0) return -1;
    SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n");
    int status = StatusOf(ReadOneAnswer(fd, limit));
    ::close(fd);
    return status;
}

// Lifts the soft limit to the hard one, which needs no privilege. Client and server ends share
// this process, so each connection uses two descriptors.
void RaiseDescriptorLimit() {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

// An unlimited setting becomes 1048576, which keeps the callers' arithmetic in range.
size_t DescriptorLimit() {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    return rl.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<size_t>(rl.rlim_cur);
}

// User and system time of the whole process, so the server's threads are counted together with the
// test's own.
double CPUSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(Transport, HostileRequestsAnswerTheirStatusAndTheServerGoesOn) {
    web::Engine e;
    Routes(e);
    Served s(e);
    const std::string host = "Host: t\r\n";
    std::string manyFields, bigBlock;
    // These 300 short fields come to about 3 KB, so only their number can be the reason for
    // refusal. The block below is the reverse: 100 fields of some 709 bytes make 70890 bytes, over
    // 65536 although each value is short.
    for (int i = 0; i < 300; ++i) manyFields += "X-F" + std::to_string(i) + ": 1\r\n";
    for (int i = 0; i < 100; ++i) bigBlock += "X-B" + std::to_string(i) + ": " + std::string(700, 'b') + "\r\n";
    // A request holding zero bytes is built with an explicit length, since a plain C string would
    // end at the first of them. The cases expecting 200 are chosen so that the connection closes
    // too: one is HTTP/1.0 without keep-alive, the other asks for close.
    struct Case {
        std::string name, request;
        int status;
    } cases[] = {
        {"header value over 64 KiB", "GET /health/ HTTP/1.1\r\n" + host + "X-Big: " + std::string(65534, 'A') + "\r\n\r\n", 431},
        {"header block over 64 KiB", "GET /health/ HTTP/1.1\r\n" + host + bigBlock + "\r\n", 431},
        {"too many header fields", "GET /health/ HTTP/1.1\r\n" + host + manyFields + "\r\n", 431},
        {"request line over 8 KiB", "GET /health/?q=" + std::string(10000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"request line over 64 KiB", "GET /health/?q=" + std::string(70000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"bad chunk size", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
        {"length and chunked", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"two lengths", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"length list", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3, 4\r\n\r\nabcd", 400},
        {"list of one length", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 2, 2\r\n\r\nab", 400},
        {"one length twice", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab", 400},
        {"field without colon", "GET /health/ HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", 400},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"bad path escape", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", 400},
        {"version 2.0", "GET /health/ HTTP/2.0\r\n" + host + "\r\n", 505},
        {"version 0.9", "GET /health/ HTTP/0.9\r\n" + host + "\r\n", 505},
        {"1.1 without Host", "GET /health/ HTTP/1.1\r\n\r\n", 400},
        {"two Host fields", "GET /health/ HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"gzip then chunked", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
        {"gzip alone", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"1.0 without Host", "GET /health/ HTTP/1.0\r\n\r\n", 200},
        {"version 1.2", "GET /health/ HTTP/1.2\r\n" + host + "\r\n", 505},
        {"version garbage", "GET /health/ HTTP/1.x\r\n" + host + "\r\n", 400},
        {"chunked body", "POST /echo HTTP/1.1\r\n" + host + "Connection: close\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, c.request);
        bool closed = false;
        std::string reply = ReadUntilClosed(fd, 5000ms, &closed);
        ::close(fd);
        EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
        EXPECT_TRUE(closed) << "the connection stays open after the answer";
        if (c.name == "chunked body") {
            // The echo route reports three bytes, so a 3 right after the head shows that the chunk
            // framing was removed before the handler saw the body.
            EXPECT_NE(reply.find("\r\n\r\n3"), std::string::npos);
        }
        EXPECT_EQ(Health(s.Port()), 200);
    }
}

TEST(Transport, EveryPhaseHasItsDeadline) {
    web::Engine e;
    Routes(e);
    web::TransportOptions o;
    o.headerTimeout = 300ms;
    o.bodyTimeout = 300ms;
    o.idleTimeout = 300ms;
    // With so high a rate, the part of a body's deadline that grows with its size is negligible,
    // leaving bodyTimeout to decide.
    o.minRate = 1u << 30;
    Served s(e, o);
    struct Case {
        std::string name, first;  // what is sent; the rest never comes
        bool answered;            // one answer comes before the deadline
    } cases[] = {
        {"silent connection", "", false},
        {"half-sent head", "GET /health/ HTTP/1.1\r\nHost: t\r\n", false},
        {"short body", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc", false},
        {"short chunked body", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false},
        {"kept-alive connection", "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        auto start = Clock::now();
        SendAll(fd, c.first);
        bool closed = false;
        std::string got = ReadUntilClosed(fd, 5000ms, &closed);
        auto took = Clock::now() - start;
        ::close(fd);
        EXPECT_TRUE(closed);
        // The lower bound catches a server that closes at once instead of waiting, with 50 ms of
        // slack under the 300 ms timeout. The upper one is loose to tolerate a busy machine.
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3000ms);
        // Only the kept-alive case has a complete request. The others must be closed without a
        // status line, which StatusOf reports as -1.
        EXPECT_EQ(StatusOf(got), c.answered ? 200 : -1) << got;
    }
    EXPECT_EQ(Health(s.Port()), 200);
}

// Answers go out from the thread that ran the chain while the socket takes them at once, and
// on the connection's strand under the answer's deadline for the rest.
TEST(Transport, AnswersTooLargeForTheSocketArriveWholeAndAClientThatStopsReadingIsClosed) {
    const std::string big(8u << 20, 'x');  // well beyond what a loopback socket buffers
    web::Engine e;
    e.Add("GET", "/big", [&](web::Context& c) { return c.String(200, big); });
    Routes(e);
    web::TransportOptions o;
    o.bodyTimeout = 300ms;
    o.minRate = 8u << 20;  // the big answer's deadline: 300 ms + 1 s
    Served s(e, o);

    struct Case {
        std::string name;
        std::chrono::milliseconds pause;  // between reads of 64 KB
        bool whole;                       // the answer arrives whole, then the connection serves on
    } cases[] = {
        {"read at once", 0ms, true},
        {"read slowly within the deadline", 1ms, true},
        {"never read", 0ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        // A small receive buffer makes the server's sending stall soon when the client doesn't
        // read.
        int small = 64 << 10;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SendAll(fd, "GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
        if (!c.whole) {
            // The deadline is about 1300 ms, so this leaves more than a second to spare. Reading
            // sooner would drain the socket and let the answer progress.
            std::this_thread::sleep_for(2500ms);  // well past the deadline, nothing read
            bool closed = false;
            std::string got = ReadUntilClosed(fd, 5000ms, &closed);
            EXPECT_TRUE(closed);
            // What the kernel had buffered can still arrive before the end of the stream, so the
            // check is for less than the whole answer rather than for nothing.
            EXPECT_LT(got.size(), big.size());
            ::close(fd);
            continue;
        }
        // At up to 64 KiB a read, 8 MiB takes at least 128 reads, so a pause of 1 ms adds at least
        // 128 ms in total. Smaller reads add more pauses, all of which must fit in the answer's
        // deadline.
        std::string got = ReadOneAnswer(fd, 10000ms, nullptr, c.pause);
        size_t head = got.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(StatusOf(got), 200);
        EXPECT_EQ(got.size(), head + 4 + big.size());
        EXPECT_EQ(got.find_first_not_of('x', head + 4), std::string::npos);
        // A second request on the same connection shows that the long answer ended exactly where
        // its length said and that its deadline no longer applies.
        SendAll(fd, "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc");
        std::string next = ReadOneAnswer(fd, 5000ms);
        EXPECT_EQ(StatusOf(next), 200) << next;
        EXPECT_EQ(next.substr(next.size() - 1), "3");
        ::close(fd);
    }
    EXPECT_EQ(Health(s.Port()), 200);
}

// Requests sent back to back on one connection, before any answer, are answered in order, those
// of the worker pool and those answered on an I/O thread alike; many such connections at once.
TEST(Transport, PipelinedRequestsOnManyConnectionsAreAnsweredInOrder) {
    web::Engine e;
    Routes(e);
    Served s(e);
    std::string burst;
    // Odd requests ask for health and even ones post i bytes, so the expected bodies run 0, OK, 2,
    // OK, 4 and so on. An echo answer out of its place shows up as a wrong number.
    for (int i = 0; i < 20; ++i) {
        std::string body(static_cast<size_t>(i), 'b');
        burst += i % 2 ? "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n"
                       : "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(i) + "\r\n\r\n" + body;
    }
    std::vector<std::thread> clients;
    std::atomic<int> inOrder{0};
    for (int k = 0; k < 16; ++k) {
        clients.emplace_back([&] {
            int fd = Connect(s.Port());
            if (fd < 0) return;
            std::string pending;  // what was read past the answers taken so far
            auto next = [&]() -> std::pair<int, std::string> {
                // One receive may bring several answers, so the surplus has to be kept between
                // calls; dropping it would lose answers and make the count below fail.
                std::string a = ReadOneAnswer(fd, 5000ms, &pending);
                size_t head = a.find("\r\n\r\n");
                return {StatusOf(a), head == std::string::npos ? "" : a.substr(head + 4)};
            };
            bool ok = true;
            for (int round = 0; round < 10 && ok; ++round) {
                SendAll(fd, burst);
                for (int i = 0; i < 20 && ok; ++i) {
                    auto [status, body] = next();
                    ok = status == 200 && body == (i % 2 ? "OK" : std::to_string(i));
                }
            }
            ::close(fd);
            // A client counts only if all ten rounds matched. One that couldn't connect returned
            // earlier without counting, so it also brings the total below 16.
            if (ok) ++inOrder;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(inOrder.load(), 16);
}

TEST(Transport, ManyIdleAndHalfSentConnectionsLeaveHealthAnsweringAndCloseAtTheirDeadline) {
    RaiseDescriptorLimit();
    // Two groups of this size are opened, at two descriptors per connection, hence the division by
    // four; 200 are held back for everything else. A limit of 1024 gives (1024 - 200) / 4 = 206
    // per group.
    size_t each = std::min<size_t>(2000, (DescriptorLimit() - 200) / 4);
    web::Engine e;
    Routes(e);
    web::TransportOptions o;
    o.headerTimeout = 6000ms;
    o.idleTimeout = 6000ms;
    Served s(e, o);
    std::vector<int> fds;
    auto start = Clock::now();
    for (size_t i = 0; i < each; ++i) {
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(StatusOf(ReadOneAnswer(fd, 5000ms)), 200);
        fds.push_back(fd);
    }
    for (size_t i = 0; i < each; ++i) {
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\nX-Slow: ");
        fds.push_back(fd);
    }
    auto opened = Clock::now() - start;
    // Past this point the earliest connections could reach their 6 s deadline before the counts
    // are taken, and the checks would fail for slowness alone.
    if (opened > 5000ms) GTEST_SKIP() << "opening the connections took longer than their deadline";
    // The last ones may still wait in the listen queue.
    for (auto until = Clock::now() + 2000ms; s.Transport().OpenConnections() < 2 * each && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(s.Transport().OpenConnections(), 2 * each);
    EXPECT_EQ(Health(s.Port(), 2000ms), 200);

    // Waiting costs next to nothing.
    double cpu0 = CPUSeconds();
    std::this_thread::sleep_for(500ms);
    // The test's thread sleeps meanwhile, so nearly all the time measured is the server's. A loop
    // that polled its connections without blocking would exceed this.
    EXPECT_LT(CPUSeconds() - cpu0, 0.2);

    // All of them are closed by the server at their deadline.
    size_t closed = 0;
    // Opening took at most 5 s, so the last connection's 6 s deadline falls no later than about 11
    // s after start.
    auto end = start + 6000ms + 5000ms;
    std::vector<pollfd> ps;
    for (int fd : fds) ps.push_back({fd, POLLIN, 0});
    while (closed < fds.size() && Clock::now() < end) {
        if (::poll(ps.data(), ps.size(), 200) <= 0) continue;
        for (auto& p : ps) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[256];
            if (::recv(p.fd, buf, sizeof buf, 0) <= 0) {
                ::close(p.fd);
                // poll ignores negative descriptors, so a closed entry stays in the array without
                // being reported or counted again.
                p.fd = -1;
                ++closed;
            }
        }
    }
    EXPECT_GE(Clock::now() - start, 5900ms);
    EXPECT_EQ(closed, fds.size());
    for (auto& p : ps) {
        if (p.fd >= 0) ::close(p.fd);
    }
    EXPECT_EQ(Health(s.Port()), 200);
}

// The server side of the next test, in a process of its own whose descriptor limit was lowered
// by the shell that started it; it uses up all but a few descriptors, so that accepting runs
// into the limit.
TEST(TransportChild, ServeAtTheDescriptorLimit) {
    // The variable is set by the parent test alone; in an ordinary run of the whole binary this
    // test is skipped.
    if (!std::getenv("TRANSPORT_TEST_CHILD")) GTEST_SKIP() << "run by the descriptor limit test";
    web::Engine e;
    Routes(e);
    web::TransportOptions o;
    o.headerTimeout = 1000ms;
    o.idleTimeout = 1000ms;
    o.ioThreads = 2;
#ifdef __SANITIZE_ADDRESS__
    // UBSan tests memory for its type checks through a pipe, which a process without a free
    // descriptor cannot make: here the cap stops accepting a few descriptors short of the limit.
    constexpr int kFree = 48;
    o.maxConnections = 40;
#else
    constexpr int kFree = 40;
#endif
    // The server starts before the descriptors are used up, so that what it needs to listen is
    // already open.
    Served s(e, o);
    // All descriptors but kFree are taken.
    size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    std::vector<int> burnt;
    // Takes descriptors until about kFree remain. With a limit of 160, 20 open and kFree at 40, n
    // runs from 60 to 159 and 100 are taken. The listing above also counted its own directory
    // descriptor, closed by now, so one more than kFree may be free.
    for (size_t n = open + kFree; n < DescriptorLimit(); ++n) {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) break;
        burnt.push_back(fd);
    }
    // Printed only once the descriptors are taken, so the parent can't connect too early. The
    // flush is needed because output to a pipe is held in a buffer, and the parent would wait for
    // it while this process waits for the parent.
    std::printf("PORT %u\n", s.Port());
    std::fflush(stdout);
    char c;
    // Blocks until the parent closes its end of the pipe, or exits, and so keeps the server up for
    // as long as the parent needs it.
    while (::read(0, &c, 1) > 0) {
    }
    for (int fd : burnt) ::close(fd);
}

long CPUTicksOf(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The process name stands in parentheses and may itself contain blanks or parentheses, so
    // fields are counted from the last closing one; two characters further on is the state.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    long utime = 0, stime = 0;
    // Fields after the name: state is 3rd, utime 14th, stime 15th.
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return utime + stime;
}

TEST(Transport, AtTheDescriptorLimitHealthStillAnswersWithoutSpinning) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the writing end of its own input, or its read would never see the
    // end and it would never exit.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string self(4096, '\0');
    // readlink doesn't terminate the string, so its return value sets the length; a failure
    // becomes an empty path.
    self.resize(static_cast<size_t>(std::max<ssize_t>(::readlink("/proc/self/exe", self.data(), self.size()), 0)));
    // The shell receives the path as $0, which avoids quoting it inside the command. exec keeps
    // the process id, so pid names the test program itself when its CPU time is read and when it
    // is waited for.
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "ulimit -n 160 && exec \"$0\" --gtest_filter=TransportChild.ServeAtTheDescriptorLimit",
                                     self};
    // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // same holds for envp and envs.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"TRANSPORT_TEST_CHILD=1"};
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : envs) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    FILE* childOut = ::fdopen(out[0], "r");
    uint16_t port = 0;
    char line[512];
    // Passes over the test framework's own lines. The parent has closed its copy of the writing
    // end, so a child that dies early ends the loop with port still 0 instead of blocking it.
    while (!port && std::fgets(line, sizeof line, childOut)) {
        unsigned p = 0;
        if (std::sscanf(line, "PORT %u", &p) == 1) port = static_cast<uint16_t>(p);
    }
    ASSERT_NE(port, 0);

    // Far more connections than the child has descriptors: silent ones and half-sent heads.
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
        // The kernel completes a connect while the connection waits in the listen queue, so these
        // can succeed without the child having accepted them. Attempts that fail are left out.
        int fd = Connect(port);
        if (fd < 0) continue;
        if (i % 3 == 0) SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\nX-Slow: ");
        fds.push_back(fd);
    }
    long before = CPUTicksOf(pid);
    std::this_thread::sleep_for(1000ms);
    long spent = CPUTicksOf(pid) - before;
    // With 100 ticks a second this allows 40, or 40 percent of one core. A server that kept
    // retrying accept without a pause would use far more.
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) * 4 / 10) << "ticks spent in one second at the limit";
    // The limit is long because this connection may queue behind the 300 others. If slots came
    // free only through the 1 s deadlines, about 40 at a time, that would take some 8 s.
    EXPECT_EQ(Health(port, 20000ms), 200);

    for (int fd : fds) ::close(fd);
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The reading end stays open until the child has exited; closing it sooner could kill the
    // child with SIGPIPE while it prints its results.
    std::fclose(childOut);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
