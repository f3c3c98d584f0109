#include "server/web/transport.h"

#include <sys/resource.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "infra/diag/diag.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The count of open connections, shared with the connections themselves (and with the
// websockets that take one over), which may outlive the transport.
struct ConnSlots {
    std::atomic<size_t> open{0};
    std::atomic<bool> paused{false};  // the acceptor waits for a free slot
    size_t cap = 0;
    std::mutex mu;
    Transport* owner = nullptr;  // under mu; null once the transport is gone

    void Release() {
        size_t n = open.fetch_sub(1) - 1;
        if (n >= cap || !paused.load()) return;
        std::lock_guard<std::mutex> lk(mu);
        if (owner && paused.exchange(false)) {
            Transport* t = owner;
            asio::post(t->acceptStrand_, [t] { t->Accept(); });
        }
    }
};

namespace {

struct SlotToken {
    explicit SlotToken(std::shared_ptr<ConnSlots> s) : slots(std::move(s)) {}
    ~SlotToken() { slots->Release(); }
    std::shared_ptr<ConnSlots> slots;
};

size_t ComputeCap(size_t wanted) {
    if (wanted == 0) wanted = 1;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
    const rlim_t need = static_cast<rlim_t>(wanted) + 1024;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
        rlim_t target = rl.rlim_max == RLIM_INFINITY ? need : std::min(rl.rlim_max, need);
        if (target > rl.rlim_cur) {
            rlimit raised = rl;
            raised.rlim_cur = target;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
        }
    }
    if (rl.rlim_cur == RLIM_INFINITY) return wanted;
    rlim_t reserve = std::min<rlim_t>(1024, rl.rlim_cur / 4);
    rlim_t room = rl.rlim_cur > reserve ? rl.rlim_cur - reserve : 1;
    return std::max<size_t>(1, std::min<size_t>(wanted, static_cast<size_t>(room)));
}

bool IsParseError(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

// The first line of what was received is longer than the limit (no line end within it).
bool FirstLineLonger(const beast::flat_buffer& buf, size_t limit) {
    auto data = buf.data();
    std::string_view s(static_cast<const char*>(data.data()), data.size());
    size_t eol = s.find('\n');
    return eol == std::string_view::npos ? s.size() > limit : eol > limit + 1;
}

// The request line received ends in a version of the form HTTP/d.d.
bool WellFormedVersion(const beast::flat_buffer& buf) {
    auto data = buf.data();
    std::string_view s(static_cast<const char*>(data.data()), data.size());
    size_t eol = s.find("\r\n");
    if (eol == std::string_view::npos || eol < 8) return false;
    std::string_view v = s.substr(eol - 8, 8);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return v.substr(0, 5) == "HTTP/" && digit(v[5]) && v[6] == '.' && digit(v[7]) && eol > 8 && s[eol - 9] == ' ';
}

// The transfer codings of the request are exactly "chunked" (any case, any blanks).
bool OnlyChunked(const http::request<http::string_body>& req) {
    size_t codings = 0;
    bool chunked = false;
    for (auto it = req.find(http::field::transfer_encoding);
         it != req.end() && it->name() == http::field::transfer_encoding; ++it) {
        for (auto tok : http::token_list{it->value()}) {
            ++codings;
            chunked = beast::iequals(tok, "chunked");
        }
    }
    return codings == 1 && chunked;
}

}  // namespace

class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
public:
    HTTPSession(tcp::socket socket, Transport& t, std::shared_ptr<void> slot)
        : socket_(std::make_shared<tcp::socket>(std::move(socket))),
          timer_(socket_->get_executor()),
          buffer_(std::make_shared<beast::flat_buffer>()),
          transport_(t),
          options_(t.options_),
          slot_(std::move(slot)) {}

    void Start() {
        // The answer is sent straight from the thread that ran the chain when the socket takes it
        // at once (see Answer); the asynchronous operations do not depend on this mode.
        beast::error_code ignore;
        socket_->non_blocking(true, ignore);
        WaitForRequest(false);
    }

    // From any thread: closes the connection if it still waits for a request.
    void Reclaim() {
        asio::post(socket_->get_executor(), [self = shared_from_this()] {
            self->AwaitHandback();
            if (!self->waiting_) return;
            // A request that has just arrived is not idle.
            beast::error_code ec;
            if (self->socket_->available(ec) > 0 && !ec) return;
            self->Close();
        });
    }

    // Under the transport's idle lock.
    std::list<std::weak_ptr<HTTPSession>>::iterator idleIt;
    bool idleListed = false;

private:
    // A thread that sent an answer itself holds handback_ while it sets the connection going
    // again (Answer); whatever it sets going may complete on an I/O thread at once, so every
    // handler of the connection waits for it first.
    void AwaitHandback() { std::lock_guard<std::mutex> lk(handback_); }

    template <class F>
    void Guard(F&& f) {
        AwaitHandback();
        Protect(std::forward<F>(f));
    }

    template <class F>
    void Protect(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: connection failed:", e.what());
            Close();
        } catch (...) {
            diag::Println("HTTP transport: connection failed");
            Close();
        }
    }

    // Deadlines: the timer closes the socket, which ends the pending operation.
    void Arm(Clock::duration d) {
        timer_.expires_after(d);
        timer_.async_wait([self = shared_from_this(), gen = ++armed_](beast::error_code ec) {
            if (ec || gen != self->armed_.load()) return;
            self->AwaitHandback();
            self->Close();
        });
    }
    void Disarm() {
        ++armed_;
        timer_.cancel();
    }
    Clock::duration TransferTime(uint64_t bytes) const {
        return options_.bodyTimeout + std::chrono::milliseconds(bytes * 1000 / std::max<uint64_t>(options_.minRate, 1));
    }

    // Waits for the first byte of the next request: the keep-alive wait, or for a new connection
    // the start of its head deadline.
    void WaitForRequest(bool keptAlive) {
        if (buffer_->size() > 0) {  // a pipelined request is here already
            Arm(options_.headerTimeout);
            return ReadHeader();
        }
        Arm(keptAlive ? Clock::duration(options_.idleTimeout) : Clock::duration(options_.headerTimeout));
        waiting_ = true;
        transport_.AddIdle(shared_from_this());
        socket_->async_wait(tcp::socket::wait_read, [self = shared_from_this(), keptAlive](beast::error_code ec) {
            self->Guard([&] {
                self->LeaveIdle();
                if (ec) return self->Close();
                if (keptAlive) self->Arm(self->options_.headerTimeout);
                self->ReadHeader();
            });
        });
    }

    void LeaveIdle() {
        if (!waiting_) return;
        waiting_ = false;
        std::lock_guard<std::mutex> lk(transport_.idleMu_);
        if (idleListed) {
            transport_.idle_.erase(idleIt);
            idleListed = false;
        }
    }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(options_.headerLimit);
        // The declared length is judged after the header; the limit applies to the body read.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(*socket_, *buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->Guard([&] { self->OnHeader(ec); });
        });
    }

    void OnHeader(beast::error_code ec) {
        if (ec) {
            if (ec == http::error::header_limit) {
                // The parser takes the request line as soon as it is whole; the fields follow.
                bool lineTaken = !parser_->get().target().empty();
                return Refuse(!lineTaken && FirstLineLonger(*buffer_, options_.requestLineLimit) ? 414 : 431);
            }
            if (ec == http::error::bad_version && WellFormedVersion(*buffer_)) {
                // "HTTP/" digit "." digit, but not a version this server speaks.
                return Refuse(505);
            }
            if (IsParseError(ec)) return Refuse(400);
            return Close();
        }
        auto& req = parser_->get();
        version_ = req.version();
        if (version_ / 10 != 1) return Refuse(505);
        if (req.method_string().size() + req.target().size() + 10 > options_.requestLineLimit) return Refuse(414);
        size_t fields = 0, hosts = 0, lengths = 0;
        bool transferCoding = false, listedLength = false;
        for (const auto& f : req) {
            ++fields;
            if (f.name() == http::field::host) ++hosts;
            if (f.name() == http::field::transfer_encoding) transferCoding = true;
            if (f.name() == http::field::content_length) {
                // The parser takes a list of equal lengths ("2, 2"); only one plain number is taken here.
                const auto v = f.value();
                ++lengths;
                if (v.find_first_not_of("0123456789") != decltype(v)::npos) listedLength = true;
            }
        }
        if (fields > options_.maxHeaderFields) return Refuse(431);
        if (hosts > 1 || (version_ == 11 && hosts == 0)) return Refuse(400);
        if (lengths > 1 || listedLength) return Refuse(400);
        if (transferCoding && !OnlyChunked(req)) return Refuse(501);

        auto declared = parser_->content_length();
        if (declared && *declared > options_.bodyLimit) {
            // The body is never read: answer and close.
            tooLarge_ = true;
            return Dispatch();
        }
        parser_->body_limit(options_.bodyLimit);
        if (parser_->is_done()) return Dispatch();
        Arm(TransferTime(declared ? *declared : options_.bodyLimit));
        auto expect = req[http::field::expect];
        if (version_ == 11 && beast::iequals(expect, "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(*socket_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec2, size_t) {
                self->Guard([&] {
                    if (ec2) return self->Close();
                    self->ReadBody();
                });
            });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(*socket_, *buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->Guard([&] {
                if (ec == http::error::body_limit) {
                    self->tooLarge_ = true;
                    return self->Dispatch();
                }
                if (ec && IsParseError(ec)) return self->Refuse(400);
                if (ec) return self->Close();
                self->Dispatch();
            });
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

    // A bare HTTP error for a request the frame cannot take: answered, then the connection closes.
    void Refuse(int status) {
        Disarm();
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = std::to_string(status) + " " + StatusText(status);
        res->keep_alive(false);
        res->prepare_payload();
        keepAlive_ = false;
        drain_ = true;
        Write(std::make_shared<Outgoing>(std::move(res)));
    }

    // The target's path and query: absolute form loses its scheme and authority, and the query
    // its fragment.
    static void SplitTarget(std::string_view target, std::string_view& rawPath, std::string_view& rawQuery) {
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            size_t start = target.find("//") + 2;
            size_t slash = target.find('/', start);
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
        size_t q = target.find('?');
        rawPath = target.substr(0, q);
        rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        rawQuery = rawQuery.substr(0, rawQuery.find('#'));
    }

    void Dispatch() {
        Disarm();
        auto& msg = parser_->get();
        keepAlive_ = msg.keep_alive() && !tooLarge_;
        drain_ = tooLarge_;
        std::string_view rawPath, rawQuery;
        SplitTarget(msg.target(), rawPath, rawQuery);
        // The request is taken from the parser by the thread that runs its chain, which then
        // frees it too (memory freed by the thread that took it from the allocator costs least).
        if (transport_.engine_.NonBlocking(msg.method_string(), rawPath)) return Run();
        transport_.pool_.Post([self = shared_from_this()] { self->Run(); });
    }

    // False for a path the frame cannot route.
    bool TakeRequest(Request& r) {
        auto& msg = parser_->get();
        r.method = std::string(msg.method_string());
        r.target = std::string(msg.target());
        std::string_view rawPath, rawQuery;
        SplitTarget(msg.target(), rawPath, rawQuery);
        r.rawPath = std::string(rawPath);
        r.rawQuery = std::string(rawQuery);
        if (!UnescapePath(r.rawPath, r.path)) return false;
        for (const auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
        r.host = std::string(msg[http::field::host]);
        if (remote_.empty()) remote_ = HostOf(*socket_);
        r.remoteAddr = remote_;
        if (auto cl = parser_->content_length()) r.contentLength = *cl;
        r.bodyTooLarge = tooLarge_;
        if (!tooLarge_) r.body = std::move(msg.body());
        return true;
    }

    // On a worker thread (or an I/O thread for a chain that never waits).
    void Run() {
        auto res = std::make_shared<http::response<http::string_body>>();
        bool hijacked = false;
        bool isHead = false;
        try {
            Request r;
            if (!TakeRequest(r)) {
                asio::dispatch(socket_->get_executor(), [self = shared_from_this()] {
                    self->Guard([&] { self->Refuse(400); });
                });
                return;
            }
            isHead = r.method == "HEAD";
            Context c(transport_.engine_, std::move(r));
            c.SetHijacker([this]() -> std::any {
                HijackedConn conn;
                conn.socket = socket_;
                conn.request = std::make_shared<http::request<http::string_body>>(parser_->release());
                conn.buffer = buffer_;
                conn.slot = std::move(slot_);
                conn.pool = &transport_.pool_;
                return conn;
            });
            transport_.engine_.Serve(c);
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
        Answer(std::move(res));
    }

    // An answer and its serializer, kept together while it is sent.
    struct Outgoing {
        explicit Outgoing(std::shared_ptr<http::response<http::string_body>> r) : res(std::move(r)), sr(*res) {}
        std::shared_ptr<http::response<http::string_body>> res;
        http::response_serializer<http::string_body> sr;
    };

    // On the thread that ran the chain. Until the answer is out nothing else touches the
    // connection: its deadline was disarmed and no operation is pending on it. Most answers fit
    // in the socket's send buffer, so this thread sends it (the socket does not block) and sets
    // the connection waiting for its next request, with no trip through an I/O thread; what the
    // socket does not take at once is written on the connection's strand under a deadline.
    void Answer(std::shared_ptr<http::response<http::string_body>> res) {
        beast::error_code ec;
        std::shared_ptr<Outgoing> out;
        try {
            out = std::make_shared<Outgoing>(std::move(res));
            while (!ec && !out->sr.is_done()) http::write_some(*socket_, out->sr, ec);
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: connection failed:", e.what());
            ec = asio::error::no_memory;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            asio::dispatch(socket_->get_executor(), [self = shared_from_this(), out = std::move(out)]() mutable {
                self->Guard([&] { self->Write(std::move(out)); });
            });
            return;
        }
        std::lock_guard<std::mutex> lk(handback_);
        Protect([&] {
            if (ec) return Close();
            AfterWrite();
        });
    }

    // On the strand: writes what is left of the answer under its deadline.
    void Write(std::shared_ptr<Outgoing> out) {
        Arm(TransferTime(out->res->body().size()));
        auto& sr = out->sr;
        http::async_write(*socket_, sr, [self = shared_from_this(), out](beast::error_code ec, size_t) {
            self->Guard([&] {
                self->Disarm();
                if (ec) return self->Close();
                self->AfterWrite();
            });
        });
    }

    // The answer is out.
    void AfterWrite() {
        if (drain_) return Drain();
        if (!keepAlive_) return Close();
        tooLarge_ = false;
        WaitForRequest(true);
    }

    // After refusing a request: stop sending, and read what the client still sends (up to a
    // bound and a deadline) so that closing does not reset the connection before the client has
    // read the answer.
    void Drain() {
        beast::error_code ignore;
        socket_->shutdown(tcp::socket::shutdown_send, ignore);
        drainBuf_ = std::make_shared<std::array<char, 16384>>();
        Arm(options_.bodyTimeout);
        DrainSome();
    }

    void DrainSome() {
        socket_->async_read_some(asio::buffer(*drainBuf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->Guard([&] {
                self->drained_ += n;
                if (ec || self->drained_ > kDrainLimit) return self->Close();
                self->DrainSome();
            });
        });
    }

    static constexpr uint64_t kDrainLimit = 64u << 20;

    void Close() {
        Disarm();
        LeaveIdle();
        beast::error_code ec;
        socket_->shutdown(tcp::socket::shutdown_send, ec);
        socket_->close(ec);
    }

    std::shared_ptr<tcp::socket> socket_;
    asio::steady_timer timer_;
    std::atomic<uint64_t> armed_{0};  // read by the deadline's handler, which may run meanwhile
    std::mutex handback_;
    std::shared_ptr<beast::flat_buffer> buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Transport& transport_;
    const TransportOptions& options_;
    std::shared_ptr<void> slot_;
    bool waiting_ = false;  // waits for the first byte of a request (on the strand)
    bool tooLarge_ = false;
    bool drain_ = false;
    std::string remote_;  // the peer's address, read once per connection
    std::shared_ptr<std::array<char, 16384>> drainBuf_;
    uint64_t drained_ = 0;
    bool keepAlive_ = true;
    unsigned version_ = 11;
};

Transport::Transport(Engine& engine, TransportOptions options)
    : engine_(engine),
      options_(options),
      acceptStrand_(asio::make_strand(ioc_)),
      acceptor_(acceptStrand_),
      backoff_(acceptStrand_),
      slots_(std::make_shared<ConnSlots>()),
      pool_(options.workers) {
    cap_ = ComputeCap(options_.maxConnections);
    slots_->cap = cap_;
    slots_->owner = this;
}

Transport::~Transport() {
    Stop();
    std::lock_guard<std::mutex> lk(slots_->mu);
    slots_->owner = nullptr;
}

size_t Transport::OpenConnections() const { return slots_->open.load(); }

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

void Transport::AddIdle(const std::shared_ptr<HTTPSession>& s) {
    std::lock_guard<std::mutex> lk(idleMu_);
    s->idleIt = idle_.insert(idle_.end(), s);
    s->idleListed = true;
}

bool Transport::ReclaimIdle() {
    std::shared_ptr<HTTPSession> victim;
    {
        std::lock_guard<std::mutex> lk(idleMu_);
        while (!idle_.empty() && !victim) {
            victim = idle_.front().lock();
            idle_.pop_front();
            if (victim) victim->idleListed = false;
        }
    }
    if (!victim) return false;
    victim->Reclaim();
    return true;
}

void Transport::ResumeAccept() {
    if (slots_->paused.exchange(false)) Accept();
}

// On the accept strand.
void Transport::Accept() {
    if (stopped_) return;
    if (slots_->open.load() >= cap_) {
        // At the cap: wait for a slot (a closing connection resumes the loop) and make one by
        // closing the oldest connection that waits for a request.
        slots_->paused = true;
        if (slots_->open.load() >= cap_ || !slots_->paused.exchange(false)) {
            ReclaimIdle();
            return;
        }
    }
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (stopped_ || ec == asio::error::operation_aborted) return;
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec == beast::errc::too_many_files_open_in_system) {
                return Backoff();
            }
            if (ec == asio::error::connection_aborted) return Accept();
            acceptErr_ = errors::New("accept: " + ec.message());
            ioc_.stop();
            return;
        }
        backoffDelay_ = std::chrono::milliseconds(0);
        try {
            beast::error_code ignore;
            socket.set_option(tcp::no_delay(true), ignore);
            slots_->open.fetch_add(1);
            std::shared_ptr<void> slot = std::make_shared<SlotToken>(slots_);
            std::make_shared<HTTPSession>(std::move(socket), *this, std::move(slot))->Start();
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: connection failed:", e.what());
        }
        Accept();
    });
}

// Out of descriptors or memory for the moment: make room where possible and try again later,
// waiting longer each time up to a second.
void Transport::Backoff() {
    ReclaimIdle();
    backoffDelay_ = std::clamp(backoffDelay_ * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    backoff_.expires_after(backoffDelay_);
    backoff_.async_wait([this](beast::error_code ec) {
        if (ec || stopped_) return;
        Accept();
    });
}

errors::Err Transport::Serve() {
    if (!acceptor_.is_open()) return errors::New("http: server not listening");
    auto work = asio::make_work_guard(ioc_);
    asio::post(acceptStrand_, [this] { Accept(); });
    // A handler that throws ends that handler only.
    auto run = [this] {
        for (;;) {
            try {
                ioc_.run();
                return;
            } catch (const std::exception& e) {
                diag::Println("HTTP transport: I/O handler failed:", e.what());
            } catch (...) {
                diag::Println("HTTP transport: I/O handler failed");
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < options_.ioThreads; ++i) threads.emplace_back(run);
    run();
    for (auto& t : threads) t.join();
    if (acceptErr_) return acceptErr_;
    return errors::New("http: Server closed");
}

void Transport::Stop() {
    if (stopped_.exchange(true)) return;
    asio::post(acceptStrand_, [this] {
        beast::error_code ec;
        acceptor_.close(ec);
        backoff_.cancel();
    });
    ioc_.stop();
}

}  // namespace web
