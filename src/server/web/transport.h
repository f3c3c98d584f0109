// The HTTP/1.1 transport over Boost.Beast: an accept loop and keep-alive sessions on I/O threads
// that each run an io_context of their own (no signal handling), as many as the cores the process
// may use unless set, with the engine's chain run for each request on a worker pool (or on the
// I/O thread for a chain that never waits).
//
// Hostile or broken clients cost one connection at most: every completion handler catches, a
// malformed request is answered with its status (400, 414, 431, 501, 505) and the connection
// closed, and every phase of a connection has a deadline (request head, body, answer, keep-alive
// wait). Open connections are capped; at the cap the oldest connections that wait for a request
// are closed to make room, and when descriptors run out the acceptor backs off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "infra/errors/errors.h"
#include "server/web/engine.h"
#include "server/web/workerpool.h"

namespace web {

// What a handler takes over with Context::Hijack (websocket upgrades): the connection, the
// request as the transport read it and any bytes read past it. The socket's executor is that of
// the connection's I/O thread, which alone runs its handlers. slot keeps the connection counted against the transport's cap for as
// long as the new owner holds it; pool is the transport's worker pool.
struct HijackedConn {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    std::shared_ptr<boost::beast::http::request<boost::beast::http::string_body>> request;
    std::shared_ptr<boost::beast::flat_buffer> buffer;
    std::shared_ptr<void> slot;
    WorkerPool* pool = nullptr;
};

struct TransportOptions {
    // I/O threads, each with an io_context of its own; 0: one per core the process may use.
    size_t ioThreads = 0;
    size_t workers = 256;
    uint64_t bodyLimit = 4u << 20;          // bodies beyond this are not read into memory
    uint32_t headerLimit = 64u << 10;       // request line and header fields together (431)
    uint32_t requestLineLimit = 8u << 10;   // the request line alone (414)
    size_t maxHeaderFields = 256;           // (431)
    // Time for a whole request head: from the connection's opening, or from the first byte of a
    // kept-alive connection's next request.
    std::chrono::milliseconds headerTimeout{10000};
    // Time for a request body or for writing an answer, plus one second per minRate bytes of it.
    std::chrono::milliseconds bodyTimeout{10000};
    uint64_t minRate = 64u << 10;
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{60000};
    // Open connections at most, websockets included; lowered at start to what the descriptor
    // limit allows (see Transport::ConnectionCap).
    size_t maxConnections = 20000;
};

class HTTPSession;
struct ConnSlots;

// The connections that wait for a request, oldest first, linked through the sessions.
struct IdleList {
    std::mutex mu;
    HTTPSession* head = nullptr;
    HTTPSession* tail = nullptr;
    uint64_t gen = 0;  // listings made
};

class Transport {
public:
    Transport(Engine& engine, TransportOptions options = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the listener ("" = every interface; port 0 picks a free port).
    errors::Err Listen(const std::string& address, uint16_t port);
    uint16_t Port() const { return port_; }
    // Serves until Stop; returns an error telling why serving ended.
    errors::Err Serve();
    void Stop();

    // The I/O threads that Serve runs (ioThreads, or the cores the process may use).
    size_t IOThreads() const { return ioc_.size(); }
    // The cap on open connections in force: maxConnections, lowered to the descriptor limit less
    // a reserve for the rest of the process (a quarter of the limit, at most 1024). The soft
    // limit is first raised towards the hard limit as far as maxConnections needs.
    size_t ConnectionCap() const { return cap_; }
    // Connections open now (websockets included).
    size_t OpenConnections() const;

private:
    friend class HTTPSession;
    friend struct ConnSlots;
    using Executor = boost::asio::io_context::executor_type;
    void Accept();
    void Backoff();
    void ResumeAccept();
    // Closes the connection that has waited longest for a request, to make room; false when
    // none waits.
    bool ReclaimIdle();

    Engine& engine_;
    TransportOptions options_;
    // Before the I/O threads' contexts, so that it outlives the connections they release.
    IdleList idle_;
    // One per I/O thread, which alone runs it, so that the handlers of its connections need no
    // strand.
    std::vector<std::unique_ptr<boost::asio::io_context>> ioc_;
    size_t nextIOC_ = 0;  // on the accept thread
    // On the first I/O thread.
    boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, Executor> acceptor_;
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Executor> backoff_;
    std::chrono::milliseconds backoffDelay_{0};
    std::shared_ptr<ConnSlots> slots_;
    size_t cap_ = 0;
    uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    errors::Err acceptErr_;
    // Last, so that it goes first: its workers may still be sending answers, which use the
    // rest (the idle list above all) until they are joined.
    WorkerPool pool_;
};

}  // namespace web
