/*
 * Runs a connection taken over from the HTTP transport as a websocket session, and keeps a
 * registry that finds sessions by a string key. AcceptWebsocket checks the request, hijacks the
 * connection and starts the session; Handshake leads to Opened, then to a loop of Read, OnRead and
 * RunCallback. Send and Close only change state under mu and post the socket work to the socket's
 * executor, where Write and OnWrite drain the queue one message at a time. A session finishes in
 * End, which releases the connection and runs the AtEnd hooks before ReportClose hands over to
 * onClose. The registry uses such a hook to drop ended sessions.
 */
#include "server/web/websocket.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "server/web/engine.h"
#include "server/web/transport.h"
#include "server/web/workerpool.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// A queued message counts its text and a little for its keeping.
constexpr size_t kPerMessage = 32;

// Shared by the deadline in Overflowed and by End, so that onClose gets the same error whether the
// close frame went out or the time ran out.
constexpr const char* kOverLimit = "websocket: send queue over its limit";

// Starts at 1, so 0 remains the id of an Impl that has not been given one.
std::atomic<uint64_t> nextID{1};

// Compares whole list items, not substrings. For "keep-alive, upgrade" and the token "upgrade",
// the first item ends at the comma at 10 and differs; the next starts at 11, loses its leading
// space and matches.
bool HasToken(const std::string& list, std::string_view token) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view item(list.data() + start, (comma == std::string::npos ? list.size() : comma) - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (EqualFold(item, token)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// Connection may come as several fields, each a list of its own, so one token in any of them is
// enough. The version is left to AcceptWebsocket, which refuses it with a reason of its own.
bool IsHandshake(const Request& r) {
    if (r.method != "GET") return false;
    bool connectionUpgrade = false;
    for (const auto& v : r.headers.Values("Connection")) connectionUpgrade = connectionUpgrade || HasToken(v, "upgrade");
    return connectionUpgrade && HasToken(r.headers.Get("Upgrade"), "websocket") &&
           !r.headers.Get("Sec-WebSocket-Key").empty();
}

template <class F>
void Safely(F&& f) {
    try {
        f();
    } catch (...) {
        // Route callbacks catch their own failures; nothing may end an I/O thread or a worker.
    }
}

}  // namespace

// The fields fall into two groups: those on the strand need no lock, because handlers on the
// socket's executor alone touch them once the session has started; those under mu are shared with
// callers on other threads.
struct WebsocketSession::Impl {
    // closeDeadline takes its executor from ws, so ws must stay declared before it: members are
    // initialised in the order of declaration.
    explicit Impl(tcp::socket s) : ws(beast::tcp_stream(std::move(s))), closeDeadline(ws.get_executor()) {}

    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer closeDeadline;  // a session closed for not reading ends by then
    WebsocketOptions options;
    WebsocketHandlers handlers;
    std::shared_ptr<http::request<http::string_body>> upgrade;
    std::shared_ptr<void> slot;
    WorkerPool* pool = nullptr;
    uint64_t id = 0;
    Request req;
    beast::flat_buffer readBuf;

    // On the strand.
    bool ended = false;
    bool callbackRunning = false;
    bool closeWaiting = false;  // onClose waits for the running callback
    bool closeSent = false;
    WebsocketClose closeInfo;
    // async_write refers to these bytes without copying them, so the string must stay unchanged
    // until OnWrite.
    std::string current;  // the message being written

    // Under mu: what Send, Close and Open see from other threads.
    mutable std::mutex mu;
    std::deque<std::string> queue;
    // While the session lives, queued - first is what waits behind the message at the front; Send
    // holds that difference against the limit.
    size_t queued = 0;  // the bytes of every message not yet written, the one being written included
    size_t first = 0;   // those of the message being written or next to be written
    bool inFlight = false;  // that message has left the queue for the writer
    bool handshakeDone = false;
    // Set as soon as a Write is scheduled, not only while a frame is going out, so that no second
    // chain of writes starts.
    bool writing = false;
    // No new messages are taken from here on, but those already queued may still go out.
    bool closing = false;
    bool overflowed = false;  // closed at the queue's limit: the close frame says 1008
    // The counterpart of ended for other threads, set in End together with emptying the queue.
    bool finished = false;
    std::vector<std::function<void()>> atEnd;
};

WebsocketSession::WebsocketSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebsocketSession::~WebsocketSession() = default;

uint64_t WebsocketSession::ID() const { return impl_->id; }
const Request& WebsocketSession::Req() const { return impl_->req; }

size_t WebsocketSession::Queued() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->queued;
}

bool WebsocketSession::Open() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return !impl_->finished && !impl_->closing;
}

// The hook runs once: from End or, if the session has already finished, right here on the caller's
// thread. It is called without mu, so it may use methods that lock it.
void WebsocketSession::AtEnd(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        if (!impl_->finished) {
            impl_->atEnd.push_back(std::move(fn));
            return;
        }
    }
    Safely(fn);
}

// True means queued, not delivered. Before the handshake is done messages only gather in the
// queue, and Opened starts the writer.
bool WebsocketSession::Send(std::string text) {
    Impl& m = *impl_;
    bool kick = false;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (m.finished || m.closing) return false;
        size_t cost = text.size() + kPerMessage;
        // The limit counts what waits behind the message being written; a message that finds
        // nothing waiting is always taken, so that a message of any size reaches a client that
        // reads.
        const size_t waiting = m.queued - m.first;
        // With a limit of 1000, a first message of 2000 bytes is taken (first and queued 2032).
        // One of 500 finds nothing waiting and is taken too (queued 2564). Another of 500 finds
        // 532 waiting, and 532 + 532 passes the limit: queued falls back to 2032 and the session
        // closes.
        if (waiting > 0 && waiting + cost > m.options.sendQueueLimit) {
            // A client that does not read: what waits is dropped, so that it holds no more
            // memory; the message being written goes out whole, then the close frame.
            m.closing = true;
            m.overflowed = true;
            // A message in flight has left the queue, so all that remains there was waiting.
            // Otherwise the front is the message counted in first and is kept; the queue cannot be
            // empty here, since something waits behind it.
            if (m.inFlight) m.queue.clear();
            else m.queue.resize(1);
            m.queued = m.first;
            asio::post(m.ws.get_executor(), [self = shared_from_this()] { self->Overflowed(); });
            return false;
        }
        // Only a message that finds nothing pending sets first here; for later ones OnWrite moves
        // it on to the new front.
        if (m.queued == 0) m.first = cost;
        m.queue.push_back(std::move(text));
        m.queued += cost;
        if (m.handshakeDone && !m.writing) kick = m.writing = true;
    }
    if (kick) asio::post(m.ws.get_executor(), [self = shared_from_this()] { self->Write(); });
    return true;
}

// Messages accepted before the call still go out: while the handshake or a write is under way only
// closing is set, and Opened or OnWrite sends the close frame when the queue is empty.
void WebsocketSession::Close() {
    Impl& m = *impl_;
    bool now = false;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (m.finished || m.closing) return;
        m.closing = true;
        now = m.handshakeDone && !m.writing;
    }
    if (now) asio::post(m.ws.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void WebsocketSession::Start() {
    asio::dispatch(impl_->ws.get_executor(), [self = shared_from_this()] { self->Handshake(); });
}

void WebsocketSession::Handshake() {
    Impl& m = *impl_;
    try {
        websocket::stream_base::timeout t;
        t.handshake_timeout = m.options.handshakeTimeout;
        t.idle_timeout = m.options.idleTimeout;
        t.keep_alive_pings = true;
        m.ws.set_option(t);
        websocket::permessage_deflate pmd;
        pmd.server_enable = m.options.compression;
        m.ws.set_option(pmd);
        m.ws.read_message_max(m.options.maxMessageSize);
        // Beast refuses a write buffer of fewer than 8 bytes with an exception.
        m.ws.write_buffer_bytes(std::max<size_t>(m.options.writeBufferSize, 8));
        m.readBuf.reserve(m.options.readBufferSize);
        // The websocket stream keeps time by the options set above; the timer of the tcp_stream
        // below it must not run as well.
        beast::get_lowest_layer(m.ws).expires_never();
        m.ws.async_accept(*m.upgrade, [self = shared_from_this()](beast::error_code ec) {
            self->impl_->upgrade.reset();
            if (ec) return self->End(ec, nullptr);
            self->Opened();
        });
    } catch (const std::exception& e) {
        End(asio::error::operation_aborted, errors::New(std::string("websocket: ") + e.what()));
    }
}

// Messages queued during the handshake are started before onOpen, so they precede what onOpen
// sends. The first Read follows only after onOpen has returned, so no message is reported before
// it.
void WebsocketSession::Opened() {
    Impl& m = *impl_;
    bool kick = false, closeNow = false;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        m.handshakeDone = true;
        if (!m.queue.empty()) kick = m.writing = true;
        else closeNow = m.closing;
    }
    if (kick) Write();
    if (closeNow) CloseNow();
    if (m.handlers.onOpen) {
        auto fn = m.handlers.onOpen;
        return RunCallback([self = shared_from_this(), fn] { fn(self); }, true);
    }
    Read();
}

// At most one read is under way, and none while a callback of the route runs, so a slow callback
// holds back further messages instead of piling them up.
void WebsocketSession::Read() {
    Impl& m = *impl_;
    if (m.ended) return;
    m.ws.async_read(m.readBuf, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void WebsocketSession::OnRead(const boost::system::error_code& ec) {
    Impl& m = *impl_;
    if (ec) return End(ec, nullptr);
    std::string message = beast::buffers_to_string(m.readBuf.data());
    // async_read appends to the buffer; left full, it would deliver the next message with this one
    // in front.
    m.readBuf.consume(m.readBuf.size());
    if (m.ended) return;
    if (!m.handlers.onMessage) return Read();
    auto fn = m.handlers.onMessage;
    RunCallback([self = shared_from_this(), fn, message = std::move(message)]() mutable { fn(self, std::move(message)); },
                true);
}

// Runs a callback of the route: on a worker (one at a time per session), or here. Reading goes
// on afterwards; a close that came meanwhile is reported after it.
void WebsocketSession::RunCallback(std::function<void()> fn, bool thenRead) {
    Impl& m = *impl_;
    m.callbackRunning = true;
    // Touches strand fields and starts the next read, so it must run on the socket's executor. If
    // End came during the callback, ReportClose has only set closeWaiting, and the report is made
    // here.
    auto after = [self = shared_from_this(), thenRead] {
        Impl& mm = *self->impl_;
        mm.callbackRunning = false;
        if (mm.ended) {
            if (mm.closeWaiting) {
                mm.closeWaiting = false;
                self->ReportClose();
            }
            return;
        }
        if (thenRead) self->Read();
    };
    // Called here, a callback holds up the I/O thread and with it the other connections that
    // thread serves.
    if (!m.options.callbacksOnWorkers || !m.pool) {
        Safely(fn);
        return after();
    }
    m.pool->Post([self = shared_from_this(), fn = std::move(fn), after]() mutable {
        Safely(fn);
        asio::dispatch(self->impl_->ws.get_executor(), after);
    });
}

void WebsocketSession::Write() {
    Impl& m = *impl_;
    if (m.ended) return;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        if (m.queue.empty()) {
            m.writing = false;
            return;
        }
        m.current = std::move(m.queue.front());
        m.queue.pop_front();
        m.inFlight = true;
    }
    m.ws.text(true);
    m.ws.async_write(asio::buffer(m.current), [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
}

void WebsocketSession::OnWrite(const boost::system::error_code& ec) {
    Impl& m = *impl_;
    if (ec) return End(ec, nullptr);
    bool more = false, closeNow = false;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        // End may have set queued to 0 before this completion arrives; without the min the
        // unsigned subtraction would wrap. Normally, with messages of 100 and 50 bytes, queued
        // goes from 214 to 82 and first from 132 to 82, so nothing counts as waiting.
        m.queued -= std::min(m.queued, m.current.size() + kPerMessage);
        m.inFlight = false;
        m.first = m.queue.empty() ? 0 : m.queue.front().size() + kPerMessage;
        more = !m.queue.empty();
        if (!more) {
            m.writing = false;
            closeNow = m.closing;
        }
    }
    m.current.clear();
    // writing stays true across this call, so a Send in between only queues.
    if (more) return Write();
    if (closeNow) CloseNow();
}

void WebsocketSession::CloseNow() {
    Impl& m = *impl_;
    if (m.ended || m.closeSent) return;
    // Keeps a second close frame from being sent, and later tells End that the close began on this
    // side.
    m.closeSent = true;
    bool overflowed;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        overflowed = m.overflowed;
    }
    const auto code = overflowed ? websocket::close_code::policy_error : websocket::close_code::normal;
    m.ws.async_close(code, [self = shared_from_this()](beast::error_code ec) {
        // The read under way ends with "closed"; without one the session ends here.
        self->End(ec ? ec : beast::error_code(websocket::error::closed), nullptr);
    });
}

void WebsocketSession::Abort(const std::string& why) { End(asio::error::operation_aborted, errors::New(why)); }

// On the strand, after Send passed the queue's limit: the close frame follows the message being
// written (Opened and OnWrite send it once nothing is left to write); a client that takes neither
// within the handshake time-out loses the connection.
void WebsocketSession::Overflowed() {
    Impl& m = *impl_;
    if (m.ended) return;
    m.closeDeadline.expires_after(m.options.handshakeTimeout);
    m.closeDeadline.async_wait([self = shared_from_this()](beast::error_code ec) {
        // The cancel in End completes the wait with an error, so only a deadline that really ran
        // out aborts.
        if (!ec) self->Abort(kOverLimit);
    });
}

// Must run on the socket's executor. The first call decides the outcome. Sends are refused before
// the socket closes, and the hooks run before onClose, so a registry no longer lists the session
// when onClose is called.
void WebsocketSession::End(const boost::system::error_code& ec, errors::Err why) {
    Impl& m = *impl_;
    // Later completions of the operations that the end cancelled change nothing.
    if (m.ended) return;
    m.ended = true;
    std::vector<std::function<void()>> hooks;
    bool overflowed;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        overflowed = m.overflowed;
        m.finished = true;
        // current is left alone, since a write still under way may refer to it.
        m.queue.clear();
        m.queued = 0;
        m.first = 0;
        m.inFlight = false;
        hooks.swap(m.atEnd);
    }
    // The result "closed" also ends a close begun here, so closeSent decides whose it was; code
    // and reason are taken only from a close by the peer.
    m.closeInfo.byPeer = ec == websocket::error::closed && !m.closeSent;
    if (m.closeInfo.byPeer) {
        m.closeInfo.code = static_cast<uint16_t>(m.ws.reason().code);
        m.closeInfo.reason = std::string(m.ws.reason().reason.data(), m.ws.reason().reason.size());
    }
    // An explicit reason comes first, then the overflow, which the bare socket error would
    // otherwise hide.
    if (why) m.closeInfo.err = why;
    else if (overflowed) m.closeInfo.err = errors::New(kOverLimit);
    else m.closeInfo.err = errors::New("websocket: " + ec.message());
    m.closeDeadline.cancel();
    beast::error_code ignore;
    beast::get_lowest_layer(m.ws).socket().shutdown(tcp::socket::shutdown_both, ignore);
    beast::get_lowest_layer(m.ws).socket().close(ignore);
    // Given back now rather than with the session object, which others may hold for longer; the
    // ended connection no longer counts against the transport's cap.
    m.slot.reset();
    for (auto& h : hooks) Safely(h);
    ReportClose();
}

// onClose, once and after every other callback; the handlers are dropped with it, so that what
// they hold goes too.
void WebsocketSession::ReportClose() {
    Impl& m = *impl_;
    if (m.callbackRunning) {
        m.closeWaiting = true;
        return;
    }
    WebsocketHandlers h = std::move(m.handlers);
    // A moved-from std::function has an unspecified value; the assignment makes sure the handlers
    // are empty, so a further report would find no onClose.
    m.handlers = {};
    if (!h.onClose) return;
    auto fn = std::move(h.onClose);
    WebsocketClose info = m.closeInfo;
    auto self = shared_from_this();
    if (!m.options.callbacksOnWorkers || !m.pool) return Safely([&] { fn(self, info); });
    m.pool->Post([self, fn = std::move(fn), info] { Safely([&] { fn(self, info); }); });
}

// Refusals come before Hijack, while the context can still carry the answer. On success the
// session has already started, so callbacks may run on another thread before the caller has the
// returned pointer; they get the session as an argument instead.
errors::Res<WebsocketPtr> AcceptWebsocket(Context& c, const WebsocketOptions& options, WebsocketHandlers handlers) {
    const Request& r = c.Req();
    int status = 0;
    std::string reason;
    if (!IsHandshake(r)) {
        status = 400;
        reason = "websocket: not a websocket handshake";
    } else if (r.headers.Get("Sec-WebSocket-Version") != "13") {
        status = 400;
        reason = "websocket: unsupported version";
    }
    if (status) {
        if (options.onRefused) options.onRefused(status, reason);
        // Every refusal names the version this server speaks (RFC 6455, 4.4), also when the
        // error stage writes the answer.
        c.Res().headers.Set("Sec-WebSocket-Version", "13");
        if (options.answerRefusals) c.String(status, StatusText(status) + "\n");
        return {nullptr, NewFrameworkError(status, StatusText(status), errors::New(reason))};
    }
    Request copy = r;
    std::any taken = c.Hijack();
    // The pointer form of any_cast gives null for an empty or different content instead of
    // throwing.
    auto* conn = std::any_cast<HijackedConn>(&taken);
    if (!conn || !conn->socket) return {nullptr, errors::New("websocket: the connection cannot be taken over")};
    auto impl = std::make_unique<WebsocketSession::Impl>(std::move(*conn->socket));
    impl->options = options;
    impl->handlers = std::move(handlers);
    impl->upgrade = conn->request;
    impl->slot = conn->slot;
    impl->pool = conn->pool;
    impl->id = nextID.fetch_add(1);
    impl->req = std::move(copy);
    auto session = std::make_shared<WebsocketSession>(std::move(impl));
    c.Res().status = 101;
    session->Start();
    return {session, nullptr};
}

// ---- registry

struct WebsocketRegistry::State {
    // Both maps change together under mu: a session in keyOf has exactly one Entry, in the list of
    // that key. The state is held by shared_ptr so that end hooks can watch it weakly and outlive
    // the registry.
    mutable std::mutex mu;
    struct Entry {
        // Serves only as identity and is not dereferenced, so an entry can be found even when its
        // weak pointer has expired.
        const WebsocketSession* raw;
        std::weak_ptr<WebsocketSession> session;
    };
    std::unordered_map<std::string, std::vector<Entry>> byKey;
    std::unordered_map<const WebsocketSession*, std::string> keyOf;

    // Under mu.
    void Unlist(const WebsocketSession* s, const std::string& key) {
        // A list left empty is erased with its key, so that byKey does not grow with keys no
        // longer used.
        auto it = byKey.find(key);
        if (it == byKey.end()) return;
        std::erase_if(it->second, [&](const Entry& e) { return e.raw == s; });
        if (it->second.empty()) byKey.erase(it);
    }
    // A session that is not listed changes nothing, so the end hook may follow an explicit Remove.
    void Remove(const WebsocketSession* s) {
        std::lock_guard<std::mutex> lk(mu);
        auto it = keyOf.find(s);
        if (it == keyOf.end()) return;
        Unlist(s, it->second);
        keyOf.erase(it);
    }
};

WebsocketRegistry::WebsocketRegistry() : state_(std::make_shared<State>()) {}

// A session has one key at a time: setting "b" after "a" moves it, and setting the same key again
// adds no duplicate.
void WebsocketRegistry::Set(const WebsocketPtr& s, const std::string& key) {
    if (!s) return;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lk(state_->mu);
        auto it = state_->keyOf.find(s.get());
        if (it != state_->keyOf.end()) {
            if (it->second == key) return;
            state_->Unlist(s.get(), it->second);
            it->second = key;
        } else {
            state_->keyOf.emplace(s.get(), key);
            fresh = true;
        }
        state_->byKey[key].push_back({s.get(), s});
    }
    if (fresh) {
        // Called without the registry's mu: for a finished session AtEnd runs the hook at once,
        // and Remove would lock the same mutex again. The raw pointer avoids a cycle, as a shared
        // one stored in the session's own hooks would keep it alive.
        s->AtEnd([w = std::weak_ptr<State>(state_), raw = s.get()] {
            if (auto st = w.lock()) st->Remove(raw);
        });
    }
}

void WebsocketRegistry::Remove(const WebsocketSession& s) { state_->Remove(&s); }

// Returns owning pointers, so the sessions stay valid after the lock is released; those already
// destroyed are skipped.
std::vector<WebsocketPtr> WebsocketRegistry::Of(const std::string& key) const {
    std::vector<WebsocketPtr> out;
    std::lock_guard<std::mutex> lk(state_->mu);
    auto it = state_->byKey.find(key);
    if (it == state_->byKey.end()) return out;
    out.reserve(it->second.size());
    for (const auto& e : it->second) {
        if (auto p = e.session.lock()) out.push_back(std::move(p));
    }
    return out;
}

std::optional<std::string> WebsocketRegistry::KeyOf(const WebsocketSession& s) const {
    std::lock_guard<std::mutex> lk(state_->mu);
    auto it = state_->keyOf.find(&s);
    if (it == state_->keyOf.end()) return std::nullopt;
    return it->second;
}

// Sends from the copy that Of returns, without holding the registry's lock. The count is of
// sessions that queued the text: with three listed and one of them closing, it is 2.
size_t WebsocketRegistry::SendTo(const std::string& key, const std::string& text) const {
    size_t n = 0;
    for (const auto& s : Of(key)) n += s->Send(text) ? 1 : 0;
    return n;
}

size_t WebsocketRegistry::Size() const {
    std::lock_guard<std::mutex> lk(state_->mu);
    return state_->keyOf.size();
}

}  // namespace web
