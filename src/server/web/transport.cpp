#include "server/web/transport.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <limits>

#include "infra/diag/diag.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Engine& engine, WorkerPool& pool, const TransportOptions& options)
        : socket_(std::make_shared<tcp::socket>(std::move(socket))),
          buffer_(std::make_shared<beast::flat_buffer>()),
          engine_(engine),
          pool_(pool),
          options_(options) {}

    void Start() { ReadHeader(); }

private:
    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(options_.headerLimit);
        // The declared length is judged after the header; the limit applies to the body read.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(*socket_, *buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        if (ec) return Close();
        auto& req = parser_->get();
        auto declared = parser_->content_length();
        if (declared && *declared > options_.bodyLimit) {
            // The body is never read: answer and close.
            tooLarge_ = true;
            return Dispatch();
        }
        parser_->body_limit(options_.bodyLimit);
        if (parser_->is_done()) return Dispatch();
        auto expect = req[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(*socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code ec2, size_t) {
                                  if (ec2) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(*socket_, *buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec == http::error::body_limit) {
                self->tooLarge_ = true;
                return self->Dispatch();
            }
            if (ec) return self->Close();
            self->Dispatch();
        });
    }

    static std::string HostOf(const tcp::socket& s) {
        beast::error_code ec;
        auto ep = s.remote_endpoint(ec);
        if (ec) return "";
        auto addr = ep.address();
        if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
            return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
        }
        return addr.to_string();
    }

    void Dispatch() {
        auto& msg = parser_->get();
        Request r;
        r.method = std::string(msg.method_string());
        r.target = std::string(msg.target());
        std::string_view target = msg.target();
        // Absolute form: drop scheme and authority.
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            size_t start = target.find("//") + 2;
            size_t slash = target.find('/', start);
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
        size_t q = target.find('?');
        r.rawPath = std::string(target.substr(0, q));
        if (q != std::string_view::npos) r.rawQuery = std::string(target.substr(q + 1));
        size_t hash = r.rawQuery.find('#');
        if (hash != std::string::npos) r.rawQuery.resize(hash);
        bool badPath = !UnescapePath(r.rawPath, r.path);
        for (const auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
        r.host = std::string(msg[http::field::host]);
        if (remote_.empty()) remote_ = HostOf(*socket_);
        r.remoteAddr = remote_;
        if (auto cl = parser_->content_length()) r.contentLength = *cl;
        r.bodyTooLarge = tooLarge_;
        if (!tooLarge_) r.body = std::move(msg.body());
        keepAlive_ = msg.keep_alive() && !tooLarge_;
        version_ = msg.version();

        if (badPath) {
            // Not a request the frame can route: answer as a bare HTTP error and close.
            auto res = std::make_shared<http::response<http::string_body>>(http::status::bad_request, version_);
            res->set(http::field::content_type, "text/plain; charset=utf-8");
            res->body() = "400 Bad Request";
            res->keep_alive(false);
            res->prepare_payload();
            keepAlive_ = false;
            return Write(std::move(res));
        }

        if (engine_.NonBlocking(r)) return Run(std::move(r));
        pool_.Post([self = shared_from_this(), r = std::move(r)]() mutable { self->Run(std::move(r)); });
    }

    // On a worker thread (or an I/O thread for a chain that never waits).
    void Run(Request r) {
        auto res = std::make_shared<http::response<http::string_body>>();
        bool hijacked = false;
        const bool isHead = r.method == "HEAD";
        try {
            Context c(engine_, std::move(r));
            c.SetHijacker([this]() -> std::any {
                HijackedConn conn;
                conn.socket = socket_;
                conn.request = std::make_shared<http::request<http::string_body>>(parser_->release());
                conn.buffer = buffer_;
                return conn;
            });
            engine_.Serve(c);
            hijacked = c.Hijacked();
            if (!hijacked) {
                Response& out = c.Res();
                res->version(version_);
                res->result(static_cast<unsigned>(out.status));
                for (const auto& [k, v] : out.headers.All()) res->insert(k, v);
                res->body() = std::move(out.body);
                res->keep_alive(keepAlive_);
                if (out.status == 204 || out.status == 304 || (out.status >= 100 && out.status < 200)) {
                    res->body().clear();
                } else {
                    res->prepare_payload();
                    // An answer to HEAD keeps its length but sends no body.
                    if (isHead) res->body().clear();
                }
            }
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: request failed:", e.what());
            res = std::make_shared<http::response<http::string_body>>(http::status::internal_server_error, version_);
            res->keep_alive(false);
            keepAlive_ = false;
            res->prepare_payload();
        }
        if (hijacked) return;
        asio::dispatch(socket_->get_executor(), [self = shared_from_this(), res]() mutable { self->Write(std::move(res)); });
    }

    void Write(std::shared_ptr<http::response<http::string_body>> res) {
        auto& ref = *res;
        http::async_write(*socket_, ref, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (!ec && self->tooLarge_) return self->Drain();
            if (ec || !self->keepAlive_) return self->Close();
            self->ReadHeader();
        });
    }

    // After refusing a body: stop sending, and read what the client still sends (up to a bound)
    // so that closing does not reset the connection before the client has read the answer.
    void Drain() {
        beast::error_code ignore;
        socket_->shutdown(tcp::socket::shutdown_send, ignore);
        drain_ = std::make_shared<std::array<char, 65536>>();
        DrainSome();
    }

    void DrainSome() {
        socket_->async_read_some(asio::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kDrainLimit) return self->Close();
            self->DrainSome();
        });
    }

    static constexpr uint64_t kDrainLimit = 64u << 20;

    void Close() {
        beast::error_code ec;
        socket_->shutdown(tcp::socket::shutdown_send, ec);
        socket_->close(ec);
    }

    std::shared_ptr<tcp::socket> socket_;
    std::shared_ptr<beast::flat_buffer> buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Engine& engine_;
    WorkerPool& pool_;
    const TransportOptions& options_;
    bool tooLarge_ = false;
    std::string remote_;  // the peer's address, read once per connection
    std::shared_ptr<std::array<char, 65536>> drain_;
    uint64_t drained_ = 0;
    bool keepAlive_ = true;
    unsigned version_ = 11;
};

}  // namespace

Transport::Transport(Engine& engine, TransportOptions options)
    : engine_(engine), options_(options), acceptor_(ioc_), pool_(options.workers) {}

Transport::~Transport() {
    Stop();
}

errors::Err Transport::Listen(const std::string& address, uint16_t port) {
    beast::error_code ec;
    asio::ip::address addr = address.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                             : asio::ip::make_address(address, ec);
    if (ec) return errors::New("listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message());
    tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    if (ec && address.empty()) {
        // No IPv6 on this host: every IPv4 interface.
        addr = asio::ip::address(asio::ip::address_v4::any());
        ep = tcp::endpoint(addr, port);
        acceptor_.open(ep.protocol(), ec);
    }
    if (!ec && addr.is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignore;
        acceptor_.close(ignore);
        return errors::New("listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message());
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return nullptr;
}

void Transport::Accept() {
    acceptor_.async_accept(ioc_, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (stopped_ || ec == asio::error::operation_aborted) return;
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                // Out of file descriptors for the moment: keep accepting.
                return Accept();
            }
            acceptErr_ = errors::New("accept: " + ec.message());
            ioc_.stop();
            return;
        }
        beast::error_code ignore;
        socket.set_option(tcp::no_delay(true), ignore);
        std::make_shared<Session>(std::move(socket), engine_, pool_, options_)->Start();
        Accept();
    });
}

errors::Err Transport::Serve() {
    if (!acceptor_.is_open()) return errors::New("http: server not listening");
    Accept();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < options_.ioThreads; ++i) threads.emplace_back([this] { ioc_.run(); });
    ioc_.run();
    for (auto& t : threads) t.join();
    if (acceptErr_) return acceptErr_;
    return errors::New("http: Server closed");
}

void Transport::Stop() {
    if (stopped_.exchange(true)) return;
    asio::post(ioc_, [this] {
        beast::error_code ec;
        acceptor_.close(ec);
    });
    ioc_.stop();
}

}  // namespace web
