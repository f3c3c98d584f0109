// Websocket sessions: a request upgraded to a websocket lives on the transport's I/O threads,
// reading and writing asynchronously on its connection's strand, and never holds a worker.
//
// A route handler checks what it must on the HTTP request (and answers a refusal itself, 401 for
// instance), then calls AcceptWebsocket and returns. The handshake is answered on the I/O
// threads; the route's code then runs in the session's callbacks:
//   onOpen     once, after the handshake (the place for lookups and registration);
//   onMessage  for each message received, in order;
//   onClose    once, when the session has ended, from either side or by a failure.
// With callbacksOnWorkers (the default) the callbacks run on the worker pool, one at a time per
// session and in this order, and may block (a database read); the next message is read only
// after onMessage returned. Without it they run on the I/O thread and must not block.
//
// Send(text) may be called from any thread at any time (also before the handshake is done): the
// message is queued and written, in the order of the Send calls, by the session's one writer. The
// queue is bounded: the bytes that wait behind the message being written may not pass
// sendQueueLimit (a message that finds nothing waiting is always taken, so that one message of
// any size reaches a client that reads). A client that does not read is closed at the limit, so
// that it costs neither unbounded memory nor the other sessions' time: what waits is dropped and
// later Sends fail, the message being written goes out whole, then a close frame 1008 (policy
// violation); a client that does not take them within handshakeTimeout loses the connection.
// Close() writes what is queued, then a normal close frame.
//
// A session lives on its transport's io_context: it may not be kept (by a shared pointer of the
// route's) beyond the transport's life.
//
// WebsocketRegistry keeps the open sessions under a key (the user's UUID, a phone number) behind a
// lock of its own that is never held across I/O; a session leaves it by itself when it ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/system/error_code.hpp>

#include "infra/errors/errors.h"
#include "server/web/http.h"

namespace web {

class WebsocketSession;
using WebsocketPtr = std::shared_ptr<WebsocketSession>;

struct WebsocketOptions {
    bool compression = false;       // offer per-message compression (permessage-deflate)
    size_t readBufferSize = 4096;   // initial size of the read buffer
    size_t writeBufferSize = 4096;  // size of the buffer a frame is written through
    size_t maxMessageSize = 1u << 20;     // a larger message closes the session (1009)
    size_t sendQueueLimit = 256u << 10;   // bytes waiting behind the message being written, at most
    // For answering the handshake and for closing (also a close at the queue's limit).
    std::chrono::milliseconds handshakeTimeout{10000};
    // Nothing received for this long closes the session; a ping is sent at half of it.
    std::chrono::milliseconds idleTimeout{300000};
    bool callbacksOnWorkers = true;
    // Refused handshakes (not a websocket request, unsupported version): called with the status
    // and the reason before the error is returned; it writes no answer.
    std::function<void(int status, const std::string& reason)> onRefused;
    // Refused handshakes are answered at once with the status and its standard text (plain
    // text), instead of being left to the error stage.
    bool answerRefusals = false;
};

// How a session ended.
struct WebsocketClose {
    bool byPeer = false;   // the peer sent a close frame
    uint16_t code = 0;     // the peer's close code, when byPeer
    std::string reason;    // the peer's close reason, when byPeer
    errors::Err err;       // what ended it ("websocket: ..."), also for a close by the peer
};

struct WebsocketHandlers {
    std::function<void(const WebsocketPtr&)> onOpen;
    std::function<void(const WebsocketPtr&, std::string message)> onMessage;
    std::function<void(const WebsocketPtr&, const WebsocketClose&)> onClose;
};

// Checks the handshake and hands the connection over to a new session; the handshake is answered
// on the session's strand. A request that is no websocket handshake (or asks for another version)
// gives the framework error 400 "Bad Request" (after onRefused, and the answer when
// answerRefusals) and the connection stays with the transport; the answer carries
// "Sec-WebSocket-Version: 13" either way.
errors::Res<WebsocketPtr> AcceptWebsocket(Context& c, const WebsocketOptions& options, WebsocketHandlers handlers);

class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
public:
    struct Impl;  // the stream, the buffers, the queue (websocket.cpp)
    explicit WebsocketSession(std::unique_ptr<Impl> impl);
    ~WebsocketSession();
    WebsocketSession(const WebsocketSession&) = delete;
    WebsocketSession& operator=(const WebsocketSession&) = delete;

    // Queues one text message; false when the session has ended or is closing, or when the
    // message would pass the queue's limit (the session is then closed with 1008).
    bool Send(std::string text);
    // Writes what is queued, then a normal close frame; the session ends when the peer answers
    // (or at the handshake time-out).
    void Close();
    // False once the session has ended or is closing.
    bool Open() const;
    uint64_t ID() const;
    // The request that was upgraded (its path, query and headers).
    const Request& Req() const;
    // Bytes queued and not yet written, the message being written included.
    size_t Queued() const;
    // Runs fn once when the session ends (at once when it has ended already); fn must not block.
    void AtEnd(std::function<void()> fn);

    // Called by AcceptWebsocket.
    void Start();

private:
    void Handshake();
    void Opened();
    void Read();
    void OnRead(const boost::system::error_code& ec);
    void Write();
    void OnWrite(const boost::system::error_code& ec);
    void CloseNow();
    void Abort(const std::string& why);
    void Overflowed();
    void End(const boost::system::error_code& ec, errors::Err why);
    void ReportClose();
    void RunCallback(std::function<void()> fn, bool thenRead);
    std::unique_ptr<Impl> impl_;
};

// Open sessions by key; each session has at most one key at a time. The registry holds no session
// alive: a session that has gone is skipped.
class WebsocketRegistry {
public:
    WebsocketRegistry();
    // Puts the session under key (moving it from its previous key); it leaves when it ends.
    void Set(const WebsocketPtr& s, const std::string& key);
    void Remove(const WebsocketSession& s);
    // The open sessions under key, in the order they were put there.
    std::vector<WebsocketPtr> Of(const std::string& key) const;
    // The key of the session, if it has one.
    std::optional<std::string> KeyOf(const WebsocketSession& s) const;
    // Sends text to every open session under key (outside the lock); the number that took it.
    size_t SendTo(const std::string& key, const std::string& text) const;
    size_t Size() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace web
