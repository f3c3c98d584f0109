// A small HTTP/1.1 client over Boost.Beast for the server tests (loopback only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/zlib/inflate_stream.hpp>

#include "server/web/engine.h"
#include "server/web/transport.h"

namespace testhttp {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct Reply {
    int status = 0;
    std::string body;
    http::response<http::string_body> raw;
    std::string Header(const std::string& name) const { return std::string(raw[name]); }
    std::vector<std::string> Headers(const std::string& name) const {
        std::vector<std::string> out;
        // Fields of equal name stand next to each other in a Beast header, so the walk can stop at
        // the first different name.
        for (auto it = raw.find(name); it != raw.end() && beast::iequals(it->name_string(), name); ++it) {
            out.emplace_back(it->value());
        }
        return out;
    }
};

// One connection, kept alive between requests.
class Client {
public:
    explicit Client(uint16_t port) : socket_(ioc_) {
        socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    Reply Do(const std::string& method, const std::string& target,
             std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
             bool setLength = true) {
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "127.0.0.1");
        for (auto& [k, v] : headers) req.insert(k, v);
        req.body() = std::move(body);
        // An empty POST or PUT still gets a Content-Length of 0. With setLength false, the
        // caller's own headers must frame the body.
        if (setLength && (!req.body().empty() || method == "POST" || method == "PUT")) req.prepare_payload();
        http::write(socket_, req);
        return Read(method == "HEAD");
    }

    // Writes raw bytes (for hand-made requests), then reads one answer.
    Reply Raw(const std::string& bytes, bool head = false) {
        boost::asio::write(socket_, boost::asio::buffer(bytes));
        return Read(head);
    }

    Reply Read(bool head = false) {
        http::response_parser<http::string_body> p;
        p.body_limit(64u << 20);
        // A HEAD answer may state the length of a body that is not sent; without the skip the
        // parser would wait for it.
        p.skip(head);
        beast::error_code ec;
        http::read(socket_, buffer_, p, ec);
        Reply r;
        if (ec) {
            r.status = -1;
            r.body = ec.message();
            return r;
        }
        r.raw = p.release();
        r.status = static_cast<int>(r.raw.result_int());
        r.body = r.raw.body();
        return r;
    }

    tcp::socket& Socket() { return socket_; }

private:
    boost::asio::io_context ioc_;
    tcp::socket socket_;
    // Holds bytes read beyond the end of one answer, so it must live as long as the connection.
    beast::flat_buffer buffer_;
};

inline Reply Get(uint16_t port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Client c(port);
    return c.Do("GET", target, std::move(headers));
}

// A transport serving the engine on a loopback port on a thread of its own.
class TestServer {
public:
    explicit TestServer(web::Engine& e, web::TransportOptions opts = {}) : transport_(e, opts) {
        // Port 0 lets the system pick a free port. Listening before the thread starts means
        // clients can connect once the constructor returns.
        auto err = transport_.Listen("127.0.0.1", 0);
        if (err) throw std::runtime_error(err->Text());
        thread_ = std::thread([this] { transport_.Serve(); });
    }
    ~TestServer() {
        // Stop must come first, as join waits for Serve to return.
        transport_.Stop();
        thread_.join();
    }
    uint16_t Port() const { return transport_.Port(); }

private:
    web::Transport transport_;
    std::thread thread_;
};

// gunzip (header of 10 bytes, no optional parts).
inline std::string Gunzip(const std::string& data) {
    namespace zlib = boost::beast::zlib;
    // 18 is the 10 header bytes plus the 8 trailer bytes; what lies between is the raw deflate
    // stream.
    if (data.size() < 18) return "";
    zlib::inflate_stream is;
    is.reset(15);
    std::string out(1u << 20, '\0');
    zlib::z_params zs;
    zs.next_in = data.data() + 10;
    zs.avail_in = data.size() - 18;
    zs.next_out = out.data();
    zs.avail_out = out.size();
    beast::error_code ec;
    is.write(zs, zlib::Flush::sync, ec);
    out.resize(zs.total_out);
    return out;
}

}  // namespace testhttp
