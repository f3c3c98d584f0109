#include "server/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <string>

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One connection: every request is answered 404 until the peer closes.
class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : stream_(std::move(socket)) {}

    void Start() { read(); }

private:
    void read() {
        req_ = {};
        http::async_read(stream_, buffer_, req_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        res_ = http::response<http::string_body>(http::status::not_found, req_.version());
        res_.set(http::field::content_type, "text/plain; charset=utf-8");
        res_.body() = "Not Found";
        res_.keep_alive(req_.keep_alive());
        res_.prepare_payload();
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->res_.keep_alive()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

void accept(tcp::acceptor& acceptor, errors::Err& failure) {
    acceptor.async_accept([&acceptor, &failure](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // Running out of descriptors and the like passes; a closed listener ends serving.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
                failure = errors::New("accept: " + ec.message());
                return;
            }
        } else {
            std::make_shared<Session>(std::move(socket))->Start();
        }
        accept(acceptor, failure);
    });
}

}  // namespace

errors::Err Server::Run() {
    const int64_t port = cfg->HTTP.Port;
    const std::string addr = ":" + std::to_string(port);
    if (port < 0 || port > 65535) {
        return WRAP(errors::New("listen tcp: address " + std::to_string(port) + ": invalid port"));
    }
    tcp::acceptor acceptor(*srv);
    beast::error_code ec;
    // Both address families through one IPv6 socket, or IPv4 alone where IPv6 is missing.
    tcp::endpoint endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
    if (acceptor.open(endpoint.protocol(), ec)) {
        endpoint = tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
        if (acceptor.open(endpoint.protocol(), ec)) {
            return WRAP(errors::New("listen tcp " + addr + ": socket: " + ec.message()));
        }
    } else {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec)) {
        return WRAP(errors::New("listen tcp " + addr + ": bind: " + ec.message()));
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        return WRAP(errors::New("listen tcp " + addr + ": listen: " + ec.message()));
    }
    errors::Err failure;
    accept(acceptor, failure);
    try {
        srv->run();
    } catch (const std::exception& e) {
        return WRAP(errors::New(e.what()));
    }
    return WRAP(failure ? failure : errors::New("server stopped"));
}

std::shared_ptr<Server> Instance(std::shared_ptr<service::Service> svc, std::shared_ptr<const config::Config> cfg,
                                 std::shared_ptr<logger::Logger> log,
                                 std::shared_ptr<contract::CacheManager> cache) {
    static std::shared_ptr<Server> instance = [&] {
        auto s = std::make_shared<Server>();
        s->srv = std::make_shared<boost::asio::io_context>();
        s->svc = std::move(svc);
        s->cfg = std::move(cfg);
        s->log = std::move(log);
        s->cache = std::move(cache);
        return s;
    }();
    return instance;
}

}  // namespace server
