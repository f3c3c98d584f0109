/*
 * Starts a real server inside the test process and talks to it over loopback with Beast client
 * streams. EchoRoute installs the route "/ws", whose handlers register each session and note every
 * open and close in a Seen. The tests write and read on the client side, and wait on Seen for the
 * server side, since a handshake that has returned to the client does not mean that onOpen has
 * run. Engine, Seen and registry are declared before the TestServer, so they are destroyed after
 * it and its callbacks never refer to dead objects.
 */
#include "server/web/websocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/beast/websocket.hpp>

#include "server/httpclient.h"

namespace {

namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;
using WS = websocket::stream<boost::asio::ip::tcp::socket>;

// What the server side saw, for the tests to wait on. Sessions may not outlive their transport, so
// it keeps them weakly.
struct Seen {
    struct Closed {
        web::WebsocketClose why;
        bool openAfter = true, sendAfter = true;  // Open() and Send() within onClose
    };
    std::mutex mu;
    std::condition_variable cv;
    // A test that needs the session itself locks its entry here and keeps the result for as long
    // as it sends.
    std::vector<std::weak_ptr<web::WebsocketSession>> opened;
    std::vector<Closed> closed;

    // The predicate runs with mu held, so it reads the vectors directly and must not lock mu
    // itself. Returns false when the limit passes first. The predicates compare with ==, so an
    // entry too many fails the test as well as one too few.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10000ms) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, limit, pred);
    }
};

// A route "/ws" whose sessions echo each message, registered under the query value "id".
void EchoRoute(web::Engine& e, Seen& seen, web::WebsocketRegistry& reg, web::WebsocketOptions opts = {}) {
    e.Add("GET", "/ws", [&seen, &reg, opts](web::Context& c) -> errors::Err {
        // Refused before AcceptWebsocket is reached, so this answer is plain HTTP and onRefused
        // hears nothing of it.
        if (c.QueryParam("id") == "refused") return web::NewFrameworkError(401, "Unauthorized");
        web::WebsocketHandlers h;
        h.onOpen = [&seen, &reg](const web::WebsocketPtr& s) {
            // Takes the first value of the first query parameter without looking at its name:
            // "/ws?id=u1" registers under "u1". Registering comes before the notify below, so a
            // test that has seen the entry in opened also finds the session in the registry.
            reg.Set(s, web::ParseQuery(s->Req().rawQuery).empty() ? "" : web::ParseQuery(s->Req().rawQuery)[0].second[0]);
            std::lock_guard<std::mutex> lk(seen.mu);
            seen.opened.push_back(s);
            seen.cv.notify_all();
        };
        h.onMessage = [](const web::WebsocketPtr& s, std::string m) {
            if (m != "quiet") s->Send("echo " + m);
        };
        h.onClose = [&seen](const web::WebsocketPtr& s, const web::WebsocketClose& why) {
            // Both calls are made before mu is taken, so no session code runs under the lock. The
            // tests expect false from each: a session in onClose is already shut to senders.
            Seen::Closed c{why, s->Open(), s->Send("after")};
            std::lock_guard<std::mutex> lk(seen.mu);
            seen.closed.push_back(c);
            seen.cv.notify_all();
        };
        // The session is not kept here; tests reach it through onOpen or the registry. Returning
        // the error lets a failed upgrade be answered as an ordinary HTTP error.
        auto s = web::AcceptWebsocket(c, opts, std::move(h));
        return s.err;
    });
}

// The socket is opened by hand because a small receive buffer must be set before connecting to
// limit the window from the start; rcvbuf 0 keeps the system default. The calls take no error
// code, so a failed connect or handshake throws.
std::unique_ptr<WS> Dial(boost::asio::io_context& ioc, uint16_t port, const std::string& target, int rcvbuf = 0) {
    auto ws = std::make_unique<WS>(ioc);
    auto& sock = ws->next_layer();
    sock.open(boost::asio::ip::tcp::v4());
    if (rcvbuf) sock.set_option(boost::asio::socket_base::receive_buffer_size(rcvbuf));
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws->handshake("127.0.0.1", target);
    return ws;
}

// Blocks until one whole message has arrived, however many frames it took, and throws if the
// connection closes instead.
std::string ReadText(WS& ws) {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    return boost::beast::buffers_to_string(buf.data());
}

TEST(Websocket, SessionAnswersOnTheIOThreadsAndRefusalsStayHTTP) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    web::WebsocketOptions opts;
    opts.compression = true;
    std::vector<std::pair<int, std::string>> refusals;
    opts.onRefused = [&refusals](int status, const std::string& reason) { refusals.emplace_back(status, reason); };
    EchoRoute(e, seen, reg, opts);
    testhttp::TestServer server(e);

    boost::asio::io_context ioc;
    // Dial is not used here: the extension has to be set before the handshake, and the response is
    // needed for the checks below.
    auto ws = std::make_unique<WS>(ioc);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    websocket::permessage_deflate pmd;
    pmd.client_enable = true;
    ws->set_option(pmd);
    websocket::response_type res;
    ws->handshake(res, "127.0.0.1", "/ws?id=u1");
    EXPECT_EQ(res.result_int(), 101u);
    // The client only offers compression; the header in the response shows that the server agreed
    // to it.
    EXPECT_NE(std::string(res["Sec-WebSocket-Extensions"]).find("permessage-deflate"), std::string::npos);
    ws->write(boost::asio::buffer(std::string("hello")));
    EXPECT_EQ(ReadText(*ws), "echo hello");
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 1; }));
    EXPECT_EQ(reg.Of("u1").size(), 1u);

    // The route refuses on the HTTP request (no upgrade happens), and a request that is no
    // handshake is refused by the upgrade; the connection stays with the transport.
    testhttp::Client plain(server.Port());
    EXPECT_EQ(plain.Do("GET", "/ws?id=refused", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}}).status, 401);
    EXPECT_EQ(plain.Do("GET", "/ws").status, 400);
    // A refused version names the one spoken here, also when the error stage answers.
    auto version8 = plain.Do("GET", "/ws", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                            {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                            {"Sec-WebSocket-Version", "8"}});
    EXPECT_EQ(version8.status, 400);
    EXPECT_EQ(version8.Header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(plain.Do("GET", "/other").status, 404);
    // Four plain requests were refused but only two are noted: the 401 came from the route itself
    // and the 404 never reached it.
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0], (std::pair<int, std::string>{400, "websocket: not a websocket handshake"}));
    EXPECT_EQ(refusals[1], (std::pair<int, std::string>{400, "websocket: unsupported version"}));
    boost::beast::error_code ec;
    // The overload with an error code keeps a failed close from throwing out of the test.
    ws->close(websocket::close_code::normal, ec);
}

TEST(Websocket, OpenSocketsHoldNoWorker) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    EchoRoute(e, seen, reg);
    e.Add("GET", "/plain", [](web::Context& c) { return c.String(200, "plain"); });
    web::TransportOptions o;
    // Eight sessions are opened against two workers. If an open socket held a worker, both would
    // be taken and the GET of "/plain" below would get no answer.
    o.workers = 2;
    testhttp::TestServer server(e, o);
    boost::asio::io_context ioc;
    std::vector<std::unique_ptr<WS>> sockets;
    for (int i = 0; i < 8; ++i) sockets.push_back(Dial(ioc, server.Port(), "/ws?id=u" + std::to_string(i)));
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 8; }));
    EXPECT_EQ(testhttp::Get(server.Port(), "/plain").body, "plain");
    for (auto& s : sockets) {
        s->write(boost::asio::buffer(std::string("x")));
        EXPECT_EQ(ReadText(*s), "echo x");
    }
}

// The promise checked is order within each sender; messages of different threads may mix freely.
// The text is "thread:index", so "3:17" is the eighteenth message of thread 3.
TEST(Websocket, ManySendersKeepTheirOrder) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    EchoRoute(e, seen, reg);
    testhttp::TestServer server(e);
    boost::asio::io_context ioc;
    auto ws = Dial(ioc, server.Port(), "/ws?id=many");
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 1; }));
    // This strong reference keeps the session alive while the threads use it.
    web::WebsocketPtr session = seen.opened[0].lock();

    constexpr int kThreads = 8, kEach = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Half straight to the session, half through the registry.
                std::string m = std::to_string(t) + ":" + std::to_string(i);
                // SendTo returns how many sessions took the message, which is 1 as a single client
                // is registered under "many". Mixing both ways shows that they share one queue.
                // The longest text is "7:299", so all 2400 messages come to at most 12000 bytes.
                bool ok = i % 2 ? session->Send(m) : reg.SendTo("many", m) == 1;
                ASSERT_TRUE(ok);
            }
        });
    }
    std::map<int, int> last;
    for (int n = 0; n < kThreads * kEach; ++n) {
        std::string m = ReadText(*ws);
        int t = std::stoi(m.substr(0, m.find(':')));
        int i = std::stoi(m.substr(m.find(':') + 1));
        auto it = last.find(t);
        // A thread's first message must be 0 and each later one the last plus 1, so a lost,
        // repeated or swapped message shows up here.
        EXPECT_EQ(i, it == last.end() ? 0 : it->second + 1) << m;
        last[t] = i;
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(last.size(), static_cast<size_t>(kThreads));
}

TEST(Websocket, AClientThatStopsReadingIsClosedAtTheQueueLimitWhileAnotherKeepsReceiving) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    web::WebsocketOptions opts;
    opts.sendQueueLimit = 64u << 10;
    opts.handshakeTimeout = 1000ms;  // the client that never reads loses its connection by then
    EchoRoute(e, seen, reg, opts);
    testhttp::TestServer server(e);
    boost::asio::io_context ioc;
    auto fast = Dial(ioc, server.Port(), "/ws?id=all");
    // The small receive buffer makes the unread data back up into the server's send queue soon.
    auto slow = Dial(ioc, server.Port(), "/ws?id=all", 4096);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 2; }));

    // 3000 messages of some 4100 bytes are about 12 MB, against a queue limit of 64 KiB.
    constexpr int kMessages = 3000;
    const std::string pad(4096, 'p');
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            reg.SendTo("all", std::to_string(i) + " " + pad);
            // The pause lets the fast client keep up: its own queue has the same limit, which
            // about 15 of these messages fill.
            std::this_thread::sleep_for(1ms);
        }
    });
    int got = 0;
    for (; got < kMessages; ++got) {
        std::string m = ReadText(*fast);
        // stoi stops at the space, so "17 ppp" gives 17. The fast client must get every message in
        // order, also while the slow one is being closed.
        ASSERT_EQ(std::stoi(m), got);
    }
    sender.join();
    EXPECT_EQ(got, kMessages);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closed.size() == 1; }));
    EXPECT_EQ(errors::Text(seen.closed[0].why.err), "websocket: send queue over its limit");
    EXPECT_FALSE(seen.closed[0].why.byPeer);
    EXPECT_FALSE(seen.closed[0].openAfter);
    EXPECT_FALSE(seen.closed[0].sendAfter);
    // Both sessions shared the key "all"; only the slow one is gone. There is no further wait, so
    // the registry must have dropped it by the time its close is noted.
    EXPECT_EQ(reg.Of("all").size(), 1u);
    EXPECT_EQ(reg.Size(), 1u);
}

TEST(Websocket, MessagesLargerThanTheQueueLimitReachAReadingClient) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    EchoRoute(e, seen, reg);  // the limit of 256 KiB
    testhttp::TestServer server(e);
    boost::asio::io_context ioc;
    auto ws = Dial(ioc, server.Port(), "/ws?id=big");
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 1; }));
    web::WebsocketPtr session = seen.opened[0].lock();

    // Back to back: the second waits behind the first while that is written.
    const std::string a(300u << 10, 'a'), b(1u << 20, 'b');
    ASSERT_TRUE(session->Send(a));
    ASSERT_TRUE(session->Send(b));
    EXPECT_EQ(ReadText(*ws), a);
    EXPECT_EQ(ReadText(*ws), b);
    ASSERT_TRUE(session->Send("small"));
    EXPECT_EQ(ReadText(*ws), "small");
    EXPECT_TRUE(session->Open());
}

TEST(Websocket, AClientClosedForNotReadingGetsTheCloseCode1008) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    web::WebsocketOptions opts;
    opts.sendQueueLimit = 64u << 10;
    EchoRoute(e, seen, reg, opts);
    testhttp::TestServer server(e);
    boost::asio::io_context ioc;
    auto ws = Dial(ioc, server.Port(), "/ws?id=stalled", 4096);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 1; }));
    web::WebsocketPtr session = seen.opened[0].lock();

    // The client reads nothing until the queue is over its limit.
    const std::string pad(16u << 10, 'p');
    // Counts the messages accepted before the first refusal. The cap of 20000, about 312 MiB, only
    // keeps the loop finite if no refusal ever comes.
    int sent = 0;
    while (sent < 20000 && session->Send(std::to_string(sent) + " " + pad)) ++sent;
    ASSERT_LT(sent, 20000) << "the queue never reached its limit";
    // The refusal is lasting: even a short message is turned away once the limit was passed.
    EXPECT_FALSE(session->Send("later"));

    // Then it reads: the messages the socket had taken, in order, and the close frame.
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    int got = 0;
    for (;;) {
        // read appends to the buffer, so the previous message is removed first; otherwise stoi
        // would see the first number again.
        buf.consume(buf.size());
        ws->read(buf, ec);
        if (ec) break;
        EXPECT_EQ(std::stoi(boost::beast::buffers_to_string(buf.data())), got);
        ++got;
    }
    // This error means that a close frame arrived; a connection that was merely cut would give
    // another one.
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(ws->reason().code, websocket::close_code::policy_error);
    EXPECT_GT(got, 0);
    // Accepted messages may still be dropped from the queue at the close, so fewer can arrive than
    // were sent.
    EXPECT_LE(got, sent);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closed.size() == 1; }));
    EXPECT_EQ(errors::Text(seen.closed[0].why.err), "websocket: send queue over its limit");
    EXPECT_FALSE(seen.closed[0].why.byPeer);
    EXPECT_EQ(reg.Size(), 0u);
}

TEST(Websocket, CloseFromEitherSideEndsTheSessionAndUnregistersIt) {
    web::Engine e;
    Seen seen;
    web::WebsocketRegistry reg;
    EchoRoute(e, seen, reg);
    testhttp::TestServer server(e);
    boost::asio::io_context ioc;
    auto byClient = Dial(ioc, server.Port(), "/ws?id=a");
    auto byServer = Dial(ioc, server.Port(), "/ws?id=b");
    ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 2; }));
    EXPECT_EQ(reg.Size(), 2u);

    // Blocks until the server has answered the close frame. The code going_away is the 1001
    // expected below.
    byClient->close(websocket::close_reason(websocket::close_code::going_away, "bye"));
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closed.size() == 1; }));
    EXPECT_TRUE(seen.closed[0].why.byPeer);
    EXPECT_EQ(seen.closed[0].why.code, 1001);
    EXPECT_EQ(seen.closed[0].why.reason, "bye");
    EXPECT_TRUE(reg.Of("a").empty());

    web::WebsocketPtr b = reg.Of("b").at(0);
    b->Send("last words");
    // Close lets what was queued before it go out first: the client reads "last words" and then
    // the close frame, while a Send after Close is refused at once.
    b->Close();
    EXPECT_FALSE(b->Send("too late"));
    EXPECT_EQ(ReadText(*byServer), "last words");
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    byServer->read(buf, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closed.size() == 2; }));
    EXPECT_FALSE(seen.closed[1].why.byPeer);
    EXPECT_EQ(reg.Size(), 0u);

    // A peer that vanishes without a close frame ends its session too.
    {
        auto gone = Dial(ioc, server.Port(), "/ws?id=c");
        ASSERT_TRUE(seen.WaitFor([&] { return seen.opened.size() == 3; }));
        // Closes the TCP socket beneath the websocket stream, so no close frame is sent and byPeer
        // stays false.
        gone->next_layer().close();
    }
    ASSERT_TRUE(seen.WaitFor([&] { return seen.closed.size() == 3; }));
    EXPECT_FALSE(seen.closed[2].why.byPeer);
    EXPECT_EQ(reg.Size(), 0u);
}

}  // namespace
