// The HTTP/1.1 transport over Boost.Beast: an accept loop and keep-alive sessions on a few I/O
// threads of an io_context of its own (no signal handling), with the engine's chain run for each
// request on a worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "infra/errors/errors.h"
#include "server/web/engine.h"
#include "server/web/workerpool.h"

namespace web {

// What a handler takes over with Context::Hijack (websocket upgrades): the connection, the
// request as the transport read it and any bytes read past it.
struct HijackedConn {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    std::shared_ptr<boost::beast::http::request<boost::beast::http::string_body>> request;
    std::shared_ptr<boost::beast::flat_buffer> buffer;
};

struct TransportOptions {
    size_t ioThreads = 4;
    size_t workers = 256;
    uint64_t bodyLimit = 4u << 20;  // bodies beyond this are not read into memory
    uint32_t headerLimit = 1u << 20;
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

    boost::asio::io_context& IOContext() { return ioc_; }

private:
    void Accept();
    Engine& engine_;
    TransportOptions options_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    WorkerPool pool_;
    uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    errors::Err acceptErr_;
};

}  // namespace web
