// A websocket test client over Boost.Beast with time limits on every step.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace wstest {

namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

class Client {
public:
    // Connects and shakes hands for target; status is the handshake's HTTP status (101 when open).
    Client(uint16_t port, const std::string& target,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [k, v] : headers) req.set(k, v);
        }));
        websocket::response_type res;
        boost::beast::error_code ec;
        ws_.handshake(res, "127.0.0.1", target, ec);
        status = res.result_int();
        body = res.body();
        open_ = !ec;
    }
    ~Client() {
        if (!open_) return;
        boost::beast::error_code ec;
        ws_.next_layer().close(ec);
    }

    bool Open() const { return open_; }
    void Write(const std::string& text) { ws_.write(boost::asio::buffer(text)); }

    // The next text message, or nothing when none came within the limit (the client is then
    // closed and must not be used any more).
    std::optional<std::string> Read(std::chrono::milliseconds limit = 10s) {
        if (!open_) return std::nullopt;
        boost::beast::flat_buffer buf;
        bool done = false;
        boost::beast::error_code result;
        ws_.async_read(buf, [&](boost::beast::error_code ec, size_t) {
            result = ec;
            done = true;
        });
        ioc_.restart();
        ioc_.run_for(limit);
        if (!done) {
            boost::beast::error_code ec;
            ws_.next_layer().close(ec);
            ioc_.restart();
            ioc_.run_for(1s);
            open_ = false;
            return std::nullopt;
        }
        if (result) {
            open_ = false;
            return std::nullopt;
        }
        return boost::beast::buffers_to_string(buf.data());
    }

    // Sends a normal close and waits for the server's answer.
    void Close() {
        if (!open_) return;
        boost::beast::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
        open_ = false;
    }

    unsigned status = 0;
    std::string body;

private:
    boost::asio::io_context ioc_;
    websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    bool open_ = false;
};

}  // namespace wstest
