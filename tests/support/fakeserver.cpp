/*
 * Runs a scripted HTTP server on loopback, with one background thread driving a Boost.Asio loop.
 * An accepted socket becomes a Connection, which reads a request, turns it into a FakeRequest and
 * passes it to FakeServer::Answer, then writes the reply and closes. Answer logs the request and
 * picks the handler for its method and path. Routes, fallback and log are shared between the
 * test's threads and the loop thread, so mu_ guards them.
 */
#include "support/fakeserver.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <exception>
#include <sstream>
#include <thread>

namespace support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 127 can be,
        // hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One connection: read one request, answer it, close.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, FakeServer* server) : socket_(std::move(socket)), server_(server) {}

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object.
    void Start() {
        // Raises Beast's much smaller default limit for request bodies to 64 MiB; a larger body
        // ends in the error branch and is never logged.
        parser_.body_limit(64 * 1024 * 1024);
        auto self = shared_from_this();
        // The captured self is what keeps the connection alive while the read is pending, as
        // Accept lets go of its own pointer at once.
        http::async_read(socket_, buffer_, parser_, [self](beast::error_code ec, size_t) {
            if (ec) return self->Close();
            self->Handle();
        });
    }

private:
    void Handle() {
        auto& msg = parser_.get();
        FakeRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        size_t q = req.target.find('?');
        // Without a '?', q is npos and substr takes the whole target. "/v1/cost?start_lat=1" gives
        // path "/v1/cost" and query "start_lat=1".
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        for (const auto& field : msg) {
            req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        req.body = msg.body();
        // The handler runs right here on the loop thread, so a slow one holds up the other
        // connections too.
        FakeReply reply = server_->Answer(std::move(req));
        if (reply.drop) return Close();
        if (!reply.raw.empty()) {
            out_ = std::move(reply.raw);
        } else {
            http::response<http::string_body> res;
            res.version(11);
            res.result(static_cast<unsigned>(reply.status));
            if (!reply.reason.empty()) res.reason(reply.reason);
            // insert keeps repeated names as separate fields, so a reply can carry several
            // Set-Cookie headers; the set below replaces whatever Connection value was scripted.
            for (const auto& [name, value] : reply.headers) res.insert(name, value);
            res.set(http::field::connection, "close");
            res.body() = std::move(reply.body);
            // Derives Content-Length from the body, so the body has to be in place first.
            res.prepare_payload();
            std::ostringstream os;
            os << res;
            out_ = os.str();
        }
        auto self = shared_from_this();
        // asio::buffer only refers to the bytes, so they sit in the member out_, and self keeps
        // that member alive until the write ends.
        asio::async_write(socket_, asio::buffer(out_), [self](beast::error_code, size_t) { self->Close(); });
    }

    void Close() {
        // Passing an error code keeps these calls from throwing when the peer has already gone.
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    tcp::socket socket_;
    FakeServer* server_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    std::string out_;
};

}  // namespace

struct FakeServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    void Accept(FakeServer* server) {
        acceptor.async_accept([this, server](beast::error_code ec, tcp::socket socket) {
            // An accept error ends the chain; otherwise each accept queues the next one, so one is
            // pending at a time.
            if (ec) return;
            std::make_shared<Connection>(std::move(socket), server)->Start();
            Accept(server);
        });
    }
};

std::string FakeRequest::Header(std::string_view name) const {
    for (const auto& h : headers) {
        if (EqualFold(h.first, name)) return h.second;
    }
    return "";
}

// Tells a header sent with an empty value from one that is absent, which Header cannot.
bool FakeRequest::HasHeader(std::string_view name) const {
    for (const auto& h : headers) {
        if (EqualFold(h.first, name)) return true;
    }
    return false;
}

std::string QueryUnescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            // An escape needs two hex digits after the '%': "%41" gives 4 * 16 + 1 = 65, 'A'. A
            // malformed or cut-off one, as in "100%", is kept literally.
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::vector<std::string>> FakeRequest::ParseForm(std::string_view text) {
    std::map<std::string, std::vector<std::string>> out;
    size_t start = 0;
    // For "a=1&b=x+y" (9 characters) start goes 0, 4, 10 and the loop ends. Start may equal the
    // size after a trailing '&'; that empty pair is skipped.
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view pair = text.substr(start, amp - start);
        if (!pair.empty()) {
            // Splitting comes before decoding, so an escaped '&' or '=' stays inside its key or
            // value. Only the first '=' separates: "a=b=c" gives "b=c", and "flag" alone gives an
            // empty value.
            size_t eq = pair.find('=');
            std::string key = QueryUnescape(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1));
            // Repeated keys collect their values in order: "a=1&a=2" gives a the values 1 and 2.
            out[key].push_back(value);
        }
        start = amp + 1;
    }
    return out;
}

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system pick a free port, which can be read back only after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // An accept must be pending before the thread starts, since run() returns at once when it has
    // no work.
    impl_->Accept(this);
    impl_->thread = std::thread([this] {
        try {
            impl_->ioc.run();
        } catch (const std::exception&) {
        }
    });
}

FakeServer::~FakeServer() {
    // stop() makes run() return without waiting for open connections. The join must follow before
    // any member is destroyed, because handlers on that thread use the routes, the log and the
    // mutex.
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::On(const std::string& method, const std::string& path, FakeReply reply) {
    // The handler holds its own copy of the reply and returns a fresh copy per request, so the
    // route can answer any number of times.
    On(method, path, FakeHandler([reply](const FakeRequest&) { return reply; }));
}

void FakeServer::On(const std::string& method, const std::string& path, FakeHandler handler) {
    std::lock_guard lock(mu_);
    routes_[{method, path}] = std::move(handler);
}

void FakeServer::Fallback(FakeHandler handler) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(handler);
}

std::vector<FakeRequest> FakeServer::Requests() const {
    // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<FakeRequest> FakeServer::Requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<FakeRequest> out;
    for (const auto& r : log_) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

void FakeServer::ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
}

FakeReply FakeServer::Answer(FakeRequest request) {
    // The handler is copied out under the lock but called after its release. mu_ is not recursive,
    // so a handler that calls On or Requests would otherwise deadlock.
    FakeHandler handler;
    {
        std::lock_guard lock(mu_);
        // Logged before the route lookup, so unrouted and dropped requests appear in the log as
        // well.
        log_.push_back(request);
        auto it = routes_.find({request.method, request.path});
        if (it != routes_.end()) {
            handler = it->second;
        } else {
            handler = fallback_;
        }
    }
    // Reached with an empty handler when neither a route nor a fallback is set.
    if (!handler) return FakeReply{.status = 404, .body = "no route"};
    try {
        return handler(request);
    } catch (const std::exception& e) {
        // An exception from a handler becomes a 500 carrying its text, rather than ending the loop
        // thread.
        return FakeReply{.status = 500, .body = e.what()};
    }
}

}  // namespace support
