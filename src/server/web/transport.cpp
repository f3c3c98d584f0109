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
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <any>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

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
            asio::post(t->acceptor_.get_executor(), [t] { t->Accept(); });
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

// Deadlines: each connection keeps the instant its current phase must end by (none while its
// chain runs) and one timer that looks at it. Phases move the instant only; the timer is armed
// once per connection and, each time it fires, either closes the connection or waits again, at
// most one tick (the shortest phase time-out) ahead. As every phase lasts at least one tick, a
// deadline set later never falls before the timer's next look.
class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
public:
    using Executor = asio::io_context::executor_type;
    using Socket = asio::basic_stream_socket<tcp, Executor>;
    using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

    HTTPSession(Socket socket, Transport& t, std::shared_ptr<void> slot)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          buffer_(std::make_shared<beast::flat_buffer>()),
          transport_(t),
          idle_(t.idle_),
          options_(t.options_),
          tick_(TickOf(t.options_)),
          slot_(std::move(slot)) {}

    ~HTTPSession() {
        std::lock_guard<std::mutex> lk(idle_.mu);
        if (idleListed) Unlink();
    }

    // On the connection's I/O thread.
    void Start() {
        Protect([&] {
            // The answer is sent straight from the thread that ran the chain when the socket takes
            // it at once (see Answer); the asynchronous operations do not depend on this mode.
            beast::error_code ignore;
            socket_.non_blocking(true, ignore);
            timer_.expires_after(tick_);
            WaitTick();
            WaitForRequest(false);
        });
    }

    // From any thread: closes the connection if it still waits for the request it waited for
    // when it was taken from the idle list (listing gen).
    void Reclaim(uint64_t gen) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), gen] {
            // Held, so that a thread handing the connection back does not set it waiting meanwhile.
            std::lock_guard<std::mutex> lk(self->handback_);
            if (!self->waiting_.load() || self->idleGenSeen_ != gen) return;
            // A request that has just arrived is not idle.
            beast::error_code ec;
            if (self->socket_.available(ec) > 0 && !ec) return;
            // The wait ends, and with it the connection.
            self->socket_.cancel(ec);
        });
    }

    // The transport's idle list, under its lock.
    HTTPSession* idlePrev = nullptr;
    HTTPSession* idleNext = nullptr;
    bool idleListed = false;
    uint64_t idleGen = 0;

    void Unlink() {
        (idlePrev ? idlePrev->idleNext : idle_.head) = idleNext;
        (idleNext ? idleNext->idlePrev : idle_.tail) = idlePrev;
        idlePrev = idleNext = nullptr;
        idleListed = false;
    }

private:
    static constexpr Clock::rep kNoDeadline = std::numeric_limits<Clock::rep>::max();

    static Clock::duration TickOf(const TransportOptions& o) {
        Clock::duration t = std::min({Clock::duration(o.headerTimeout), Clock::duration(o.bodyTimeout),
                                      Clock::duration(o.idleTimeout)});
        return std::max<Clock::duration>(t, std::chrono::milliseconds(1));
    }

    // A thread that sent an answer itself holds handback_ while it sets the connection going
    // again (Answer); whatever it sets going may complete on the I/O thread at once, so every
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

    void Arm(Clock::duration d) { deadline_.store((Clock::now() + d).time_since_epoch().count()); }
    void Disarm() { deadline_.store(kNoDeadline); }

    void WaitTick() {
        timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->OnTick();
        });
    }

    // On the I/O thread; under handback_, as a thread handing the connection back (or taking it
    // over) may close it or set its deadline meanwhile.
    void OnTick() {
        std::lock_guard<std::mutex> lk(handback_);
        if (closed_) return;
        try {
            const auto now = Clock::now();
            const Clock::rep d = deadline_.load();
            if (d != kNoDeadline && Clock::time_point(Clock::duration(d)) <= now) return Close();
            Clock::time_point next = now + tick_;
            if (d != kNoDeadline) next = std::min(next, Clock::time_point(Clock::duration(d)));
            timer_.expires_at(next);
            WaitTick();
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: connection failed:", e.what());
            Close();
        }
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
        AddIdle();
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), keptAlive](beast::error_code ec) {
            self->Guard([&] {
                self->LeaveIdle();
                if (ec) return self->Close();
                if (keptAlive) self->Arm(self->options_.headerTimeout);
                self->ReadHeader();
            });
        });
    }

    void AddIdle() {
        std::lock_guard<std::mutex> lk(idle_.mu);
        idleGen = idleGenSeen_ = ++idle_.gen;
        idlePrev = idle_.tail;
        idleNext = nullptr;
        (idle_.tail ? idle_.tail->idleNext : idle_.head) = this;
        idle_.tail = this;
        idleListed = true;
        waiting_.store(true);
    }

    void LeaveIdle() {
        if (!waiting_.load()) return;
        waiting_.store(false);
        std::lock_guard<std::mutex> lk(idle_.mu);
        if (idleListed) Unlink();
    }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(options_.headerLimit);
        // The declared length is judged after the header; the limit applies to the body read.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(socket_, *buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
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
            asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec2, size_t) {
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
        http::async_read(socket_, *buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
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

    static std::string HostOf(const Socket& s) {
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
        keepAlive_ = false;
        drain_ = true;
        static const Headers kPlain = [] {
            Headers h;
            h.Add("Content-Type", "text/plain; charset=utf-8");
            return h;
        }();
        Compose(status, 11, kPlain, std::to_string(status) + " " + StatusText(status), false);
        Write();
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
        r.headers.Reserve(static_cast<size_t>(std::distance(msg.begin(), msg.end())));
        for (const auto& f : msg) r.headers.Add(f.name_string(), std::string(f.value()));
        r.host = std::string(msg[http::field::host]);
        if (remote_.empty()) remote_ = HostOf(socket_);
        r.remoteAddr = remote_;
        if (auto cl = parser_->content_length()) r.contentLength = *cl;
        r.bodyTooLarge = tooLarge_;
        if (!tooLarge_) r.body = std::move(msg.body());
        return true;
    }

    // What a websocket upgrade takes over. The connection's own timer stops first.
    std::any TakeOver() {
        {
            std::lock_guard<std::mutex> lk(handback_);
            closed_ = true;
            beast::error_code ignore;
            timer_.cancel(ignore);
        }
        HijackedConn conn;
        conn.socket = std::make_shared<tcp::socket>(std::move(socket_));
        conn.request = std::make_shared<http::request<http::string_body>>(parser_->release());
        conn.buffer = buffer_;
        conn.slot = std::move(slot_);
        conn.pool = &transport_.pool_;
        return conn;
    }

    // On a worker thread (or an I/O thread for a chain that never waits).
    void Run() {
        bool hijacked = false;
        try {
            Request r;
            if (!TakeRequest(r)) {
                asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
                    self->Guard([&] { self->Refuse(400); });
                });
                return;
            }
            const bool isHead = r.method == "HEAD";
            Context c(transport_.engine_, std::move(r));
            c.SetHijacker([this]() -> std::any { return TakeOver(); });
            transport_.engine_.Serve(c);
            hijacked = c.Hijacked();
            if (!hijacked) {
                Response& out = c.Res();
                Compose(out.status, version_, out.headers, std::move(out.body), isHead);
            }
        } catch (const std::exception& e) {
            diag::Println("HTTP transport: request failed:", e.what());
            keepAlive_ = false;
            Compose(500, version_, Headers(), std::string(), false);
        }
        if (hijacked) return;
        Answer();
    }

    // The answer's head as the connection sends it: the status line, the handler's fields, then
    // the frame's own Connection and Content-Length (fields of those names, and Transfer-Encoding,
    // that a handler set are not sent; the answer is never chunked). Bodies of 1xx, 204 and 304
    // are dropped; an answer to HEAD keeps its length but sends no body.
    void Compose(int status, unsigned version, const Headers& headers, std::string body, bool isHead) {
        if (status < 0 || status > 999) throw std::invalid_argument("invalid status-code");
        std::string& h = head_;
        h.clear();
        char line[16] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                         static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + status / 100),
                         static_cast<char>('0' + status / 10 % 10), static_cast<char>('0' + status % 10), ' '};
        h.append(line, 13);
        h.append(http::obsolete_reason(static_cast<http::status>(status)));
        h.append("\r\n");
        for (const auto& [name, value] : headers.All()) {
            if (EqualFold(name, "Content-Length") || EqualFold(name, "Connection") ||
                EqualFold(name, "Transfer-Encoding")) {
                continue;
            }
            std::string_view v = value;
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            h.append(name);
            h.append(": ");
            h.append(v);
            h.append("\r\n");
        }
        if (version >= 11 && !keepAlive_) h.append("Connection: close\r\n");
        if (version < 11 && keepAlive_) h.append("Connection: keep-alive\r\n");
        if (status == 204 || status == 304 || (status >= 100 && status < 200)) {
            body.clear();
        } else {
            char digits[24];
            auto [end, ignore] = std::to_chars(digits, digits + sizeof digits, body.size());
            (void)ignore;
            h.append("Content-Length: ");
            h.append(digits, static_cast<size_t>(end - digits));
            h.append("\r\n");
            if (isHead) body.clear();
        }
        h.append("\r\n");
        body_ = std::move(body);
        sent_ = 0;
    }

    // What is left of the answer to send.
    std::array<asio::const_buffer, 2> Unsent() const {
        size_t inHead = std::min(sent_, head_.size());
        size_t inBody = sent_ - inHead;
        return {asio::buffer(head_.data() + inHead, head_.size() - inHead),
                asio::buffer(body_.data() + inBody, body_.size() - inBody)};
    }
    bool AllSent() const { return sent_ >= head_.size() + body_.size(); }

    // On the thread that ran the chain. Until the answer is out nothing else touches the
    // connection: it has no deadline and no operation is pending on it but its timer. Most
    // answers fit in the socket's send buffer, so this thread sends it (the socket does not
    // block) and sets the connection waiting for its next request, with no trip through an I/O
    // thread; what the socket does not take at once is written on the I/O thread under a deadline.
    void Answer() {
        beast::error_code ec;
        while (!ec && !AllSent()) sent_ += socket_.write_some(Unsent(), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
                self->Guard([&] { self->Write(); });
            });
            return;
        }
        std::lock_guard<std::mutex> lk(handback_);
        Protect([&] {
            if (ec) return Close();
            AfterWrite();
        });
    }

    // On the I/O thread: writes what is left of the answer under its deadline.
    void Write() {
        Arm(TransferTime(body_.size()));
        asio::async_write(socket_, Unsent(), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->Guard([&] {
                self->Disarm();
                if (ec) return self->Close();
                self->AfterWrite();
            });
        });
    }

    // The answer is out.
    void AfterWrite() {
        body_ = std::string();  // the handler's allocation, freed by the thread that made it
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
        socket_.shutdown(tcp::socket::shutdown_send, ignore);
        drainBuf_ = std::make_shared<std::array<char, 16384>>();
        Arm(options_.bodyTimeout);
        DrainSome();
    }

    void DrainSome() {
        socket_.async_read_some(asio::buffer(*drainBuf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->Guard([&] {
                self->drained_ += n;
                if (ec || self->drained_ > kDrainLimit) return self->Close();
                self->DrainSome();
            });
        });
    }

    static constexpr uint64_t kDrainLimit = 64u << 20;

    // On the I/O thread, or under handback_.
    void Close() {
        LeaveIdle();
        if (closed_) return;
        closed_ = true;
        Disarm();
        beast::error_code ec;
        timer_.cancel(ec);
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
    }

    Socket socket_;
    Timer timer_;
    std::atomic<Clock::rep> deadline_{kNoDeadline};  // read by the timer's handler, which may run meanwhile
    std::mutex handback_;
    bool closed_ = false;  // on the I/O thread, or under handback_
    std::shared_ptr<beast::flat_buffer> buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Transport& transport_;
    IdleList& idle_;
    const TransportOptions& options_;
    const Clock::duration tick_;
    std::shared_ptr<void> slot_;
    std::atomic<bool> waiting_{false};  // listed as idle, its wait pending
    uint64_t idleGenSeen_ = 0;  // the generation of its last listing (under handback_ or on the I/O thread)
    bool tooLarge_ = false;
    bool drain_ = false;
    std::string remote_;  // the peer's address, read once per connection
    std::string head_;    // the answer's head, kept for the next one
    std::string body_;
    size_t sent_ = 0;
    std::shared_ptr<std::array<char, 16384>> drainBuf_;
    uint64_t drained_ = 0;
    bool keepAlive_ = true;
    unsigned version_ = 11;
};

namespace {

std::vector<std::unique_ptr<asio::io_context>> MakeContexts(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Each is run by one thread only.
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
}

}  // namespace

Transport::Transport(Engine& engine, TransportOptions options)
    : engine_(engine),
      options_(options),
      ioc_(MakeContexts(options.ioThreads ? options.ioThreads : UsableCores())),
      acceptor_(ioc_.front()->get_executor()),
      backoff_(ioc_.front()->get_executor()),
      slots_(std::make_shared<ConnSlots>()),
      pool_(options.workers) {
    options_.ioThreads = ioc_.size();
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

bool Transport::ReclaimIdle() {
    for (;;) {
        std::shared_ptr<HTTPSession> victim;
        uint64_t gen = 0;
        {
            std::lock_guard<std::mutex> lk(idle_.mu);
            HTTPSession* head = idle_.head;
            if (!head) return false;
            // One whose last owner is letting it go is no longer a candidate.
            victim = head->weak_from_this().lock();
            gen = head->idleGen;
            head->Unlink();
        }
        if (!victim) continue;
        victim->Reclaim(gen);
        return true;
    }
}

void Transport::ResumeAccept() {
    if (slots_->paused.exchange(false)) Accept();
}

// On the first I/O thread.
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
    // New connections go to the I/O threads in turn.
    asio::io_context& ioc = *ioc_[nextIOC_++ % ioc_.size()];
    acceptor_.async_accept(ioc.get_executor(), [this, &ioc](beast::error_code ec, HTTPSession::Socket socket) {
        if (ec) {
            if (stopped_ || ec == asio::error::operation_aborted) return;
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec == beast::errc::too_many_files_open_in_system) {
                return Backoff();
            }
            if (ec == asio::error::connection_aborted) return Accept();
            acceptErr_ = errors::New("accept: " + ec.message());
            for (auto& c : ioc_) c->stop();
            return;
        }
        backoffDelay_ = std::chrono::milliseconds(0);
        try {
            beast::error_code ignore;
            socket.set_option(tcp::no_delay(true), ignore);
            slots_->open.fetch_add(1);
            std::shared_ptr<void> slot = std::make_shared<SlotToken>(slots_);
            auto session = std::make_shared<HTTPSession>(std::move(socket), *this, std::move(slot));
            asio::dispatch(ioc.get_executor(), [session] { session->Start(); });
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
    std::vector<asio::executor_work_guard<Executor>> work;
    for (auto& c : ioc_) work.push_back(asio::make_work_guard(*c));
    asio::post(acceptor_.get_executor(), [this] { Accept(); });
    // A handler that throws ends that handler only.
    auto run = [](asio::io_context& ioc) {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                diag::Println("HTTP transport: I/O handler failed:", e.what());
            } catch (...) {
                diag::Println("HTTP transport: I/O handler failed");
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < ioc_.size(); ++i) threads.emplace_back(run, std::ref(*ioc_[i]));
    run(*ioc_.front());
    for (auto& t : threads) t.join();
    if (acceptErr_) return acceptErr_;
    return errors::New("http: Server closed");
}

void Transport::Stop() {
    if (stopped_.exchange(true)) return;
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ec;
        acceptor_.close(ec);
        backoff_.cancel();
    });
    for (auto& c : ioc_) c->stop();
}

}  // namespace web
