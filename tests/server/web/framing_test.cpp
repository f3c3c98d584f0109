// The transport's own answer heads, deadlines that later phases move, and the cap's choice of
// the connection to close, over real sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/web/servedsupport.h"
#include "server/web/transport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using servedsupport::Connect;
using servedsupport::Served;

void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

enum class Until { Closed, Answer, Head };

// What arrives within limit: until the server closes (closed tells whether it did), or up to the
// end of the first answer (its head and the body of its Content-Length), or of its head alone.
std::string Read(int fd, std::chrono::milliseconds limit, bool* closed, Until until) {
    std::string out;
    *closed = false;
    auto end = Clock::now() + limit;
    for (;;) {
        size_t head = out.find("\r\n\r\n");
        if (until == Until::Head && head != std::string::npos) return out;
        if (until == Until::Answer && head != std::string::npos) {
            size_t cl = out.find("Content-Length: ");
            size_t len = cl == std::string::npos || cl > head ? 0 : std::stoul(out.substr(cl + 16, 20));
            if (out.size() >= head + 4 + len) return out;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            *closed = true;
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string Head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }

TEST(Framing, TheFrameWritesTheLengthAndTheConnectionFieldItself) {
    web::Engine e;
    e.Add("GET", "/text", [](web::Context& c) { return c.String(200, "hello"); });
    e.Add("HEAD", "/text", [](web::Context& c) { return c.String(200, "hello"); });
    e.Add("GET", "/none", [](web::Context& c) { return c.NoContent(204); });
    e.Add("GET", "/framed", [](web::Context& c) {
        // Fields of the frame's own framing, set by a handler, are not sent; values lose their
        // outer blanks.
        c.Res().headers.Add("Content-Length", "99");
        c.Res().headers.Add("Transfer-Encoding", "chunked");
        c.Res().headers.Add("Connection", "upgrade");
        c.Res().headers.Add("X-Padded", "  v  ");
        return c.String(201, "abc");
    });
    Served s(e);
    struct Case {
        std::string name, request, head;
        std::string body;
        bool staysOpen;
        Until until = Until::Answer;
    } cases[] = {
        {"1.1 kept alive", "GET /text HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 5\r\n\r\n", "hello", true},
        {"1.1 asking to close", "GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nConnection: close\r\nContent-Length: 5\r\n\r\n",
         "hello", false},
        {"1.0 asking to stay", "GET /text HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n",
         "hello", true},
        {"1.0 plain", "GET /text HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 5\r\n\r\n", "hello", false},
        {"HEAD keeps the length", "HEAD /text HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 5\r\n\r\n", "", true, Until::Head},
        {"204 has no length", "GET /none HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
        {"handler's framing fields", "GET /framed HTTP/1.1\r\nHost: t\r\n\r\n",
         "HTTP/1.1 201 Created\r\nX-Padded: v\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 3\r\n\r\n",
         "abc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, c.request);
        bool closed = false;
        std::string got = Read(fd, 3000ms, &closed, c.staysOpen ? c.until : Until::Closed);
        EXPECT_EQ(Head(got), c.head);
        EXPECT_EQ(got.substr(Head(got).size()), c.body);
        if (c.staysOpen) {
            // Still serving: the next request is answered.
            SendAll(fd, "GET /text HTTP/1.1\r\nHost: t\r\n\r\n");
            std::string next = Read(fd, 3000ms, &closed, Until::Answer);
            EXPECT_EQ(next.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << next;
        } else {
            EXPECT_TRUE(closed);
        }
        ::close(fd);
    }
}

// A phase's deadline replaces the one before it, whether it is later or earlier, however many
// requests the connection served before.
TEST(Framing, EachPhaseGetsItsOwnDeadlineAfterManyRequests) {
    struct Case {
        std::string name;
        std::chrono::milliseconds header, idle;
        std::string last;                   // sent after the last answer; the rest never comes
        std::chrono::milliseconds lo, hi;  // when the server closes, from the last answer
    } cases[] = {
        {"long head after a short wait", 1500ms, 300ms, "GET /health/ HTTP/1.1\r\nHost: t\r\n", 1300ms, 2900ms},
        {"long wait after short heads", 300ms, 1500ms, "", 1300ms, 2900ms},
        {"short wait", 1500ms, 300ms, "", 250ms, 1200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web::Engine e;
        e.Add("GET", "/health/", [](web::Context& ctx) { return ctx.String(200, "OK"); }, true);
        web::TransportOptions o;
        o.headerTimeout = c.header;
        o.bodyTimeout = 2000ms;
        o.idleTimeout = c.idle;
        Served s(e, o);
        int fd = Connect(s.Port());
        ASSERT_GE(fd, 0);
        bool closed = false;
        for (int i = 0; i < 50; ++i) {
            SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n");
            ASSERT_EQ(Read(fd, 3000ms, &closed, Until::Answer).rfind("HTTP/1.1 200 OK", 0), 0u);
        }
        auto answered = Clock::now();
        // Sent within the wait's time-out: the connection has not been closed meanwhile.
        std::this_thread::sleep_for(100ms);
        SendAll(fd, c.last);
        std::string got = Read(fd, 5000ms, &closed, Until::Closed);
        auto took = Clock::now() - answered;
        ::close(fd);
        EXPECT_TRUE(closed);
        EXPECT_EQ(got, "");
        EXPECT_GE(took, c.lo);
        EXPECT_LT(took, c.hi);
    }
}

// At the cap, the connection that has waited longest for a request is closed to keep a slot
// free, whichever I/O thread it is on; the others serve on.
TEST(Framing, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    web::Engine e;
    e.Add("GET", "/health/", [](web::Context& ctx) { return ctx.String(200, "OK"); }, true);
    web::TransportOptions o;
    o.maxConnections = 4;
    o.ioThreads = 3;
    Served s(e, o);
    ASSERT_EQ(s.Transport().ConnectionCap(), 4u);
    bool closed = false;
    auto serves = [&](int fd) {
        SendAll(fd, "GET /health/ HTTP/1.1\r\nHost: t\r\n\r\n");
        return Read(fd, 3000ms, &closed, Until::Answer).rfind("HTTP/1.1 200 OK", 0) == 0;
    };
    auto open = [&] {
        int fd = Connect(s.Port());
        EXPECT_TRUE(fd >= 0 && serves(fd));
        std::this_thread::sleep_for(20ms);
        return fd;
    };
    // The fourth takes the last slot: the first, waiting longest, is closed.
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) fds.push_back(open());
    Read(fds[0], 3000ms, &closed, Until::Closed);
    EXPECT_TRUE(closed) << "the longest waiting connection stays open";
    // The second becomes the newest by serving once more; a fifth then closes the third.
    EXPECT_TRUE(serves(fds[1]));
    std::this_thread::sleep_for(20ms);
    fds.push_back(open());
    Read(fds[2], 3000ms, &closed, Until::Closed);
    EXPECT_TRUE(closed) << "the longest waiting connection stays open";
    for (int i : {1, 3, 4}) EXPECT_TRUE(serves(fds[i])) << i;
    for (int fd : fds) ::close(fd);
}

}  // namespace
