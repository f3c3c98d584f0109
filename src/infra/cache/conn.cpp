/*
 * Wraps one blocking hiredis context and turns its replies and failures into the cache's own
 * types. Dial connects and sets the socket time-outs; after that Do makes a full round trip, while
 * Send, Receive, ReadAvailable and TakeBuffered split it into halves for subscribers. Replies are
 * copied out of hiredis memory in takeReply, and failed transfers go through netError, which marks
 * the connection broken so that later transfers are refused.
 */
#include "infra/cache/conn.h"

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace cache {

namespace {

// Fractions of a microsecond are cut off and negative durations become zero, so 1.5 s gives tv_sec
// 1 and tv_usec 500000. As a socket time-out, a zero timeval means no limit.
timeval toTimeval(std::chrono::nanoseconds d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us < 0) us = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

bool setSocketTimeout(int fd, int option, std::chrono::nanoseconds d) {
    timeval tv = toTimeval(d);
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Writing to a socket the peer has closed raises SIGPIPE, which would end the process. The signal
// is held back in this thread while the connection writes, and a SIGPIPE raised meanwhile is taken
// off again, so the failure shows as a write error only.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was pending before the guard belongs to someone else and must survive it,
        // so the destructor needs to know.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                // The zero time-out makes this a poll that takes the signal off without waiting;
                // only an interrupted call is repeated. It has to happen while the signal is still
                // blocked, or restoring the mask would deliver it.
                while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        // Puts back the whole earlier mask instead of unblocking SIGPIPE, so a thread that already
        // had it blocked keeps it so.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

// Copies a reply tree, recursing into arrays. Strings are copied by length, so NUL bytes survive.
// An error inside an array stays an element of kind Error, and reply types without a case here
// become Nil.
Reply convert(const redisReply* r) {
    Reply out;
    switch (r->type) {
        case REDIS_REPLY_STRING:
            out.kind = Reply::Kind::String;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_STATUS:
            out.kind = Reply::Kind::Status;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ERROR:
            out.kind = Reply::Kind::Error;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_INTEGER:
            out.kind = Reply::Kind::Integer;
            out.integer = r->integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = Reply::Kind::Array;
            out.elements.reserve(r->elements);
            for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
            break;
        default:
            out.kind = Reply::Kind::Nil;
            break;
    }
    return out;
}

// Takes ownership of raw and frees it once everything is copied. Only a top-level error reply
// becomes a ServerError, and the reply is returned beside it.
errors::Res<Reply> takeReply(void* raw) {
    auto* r = static_cast<redisReply*>(raw);
    Reply out = convert(r);
    freeReplyObject(r);
    if (out.kind == Reply::Kind::Error) {
        errors::Err err = std::make_shared<ServerError>(out.str);
        return {std::move(out), std::move(err)};
    }
    return {std::move(out), nullptr};
}

}  // namespace

errors::Res<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, int port, const Timeouts& timeouts) {
    std::string address = host + ":" + std::to_string(port);
    redisContext* ctx = timeouts.dial.count() > 0
                            ? redisConnectWithTimeout(host.c_str(), port, toTimeval(timeouts.dial))
                            : redisConnect(host.c_str(), port);
    if (ctx == nullptr) {
        return {nullptr, std::make_shared<NetError>("dial tcp " + address + ": out of memory", true)};
    }
    if (ctx->err != 0) {
        // The text is copied here because errstr lives inside the context freed on the next line.
        std::string text = "dial tcp " + address + ": " + ctx->errstr;
        redisFree(ctx);
        return {nullptr, std::make_shared<NetError>(std::move(text), true)};
    }
    if (!setSocketTimeout(ctx->fd, SO_RCVTIMEO, timeouts.read) ||
        !setSocketTimeout(ctx->fd, SO_SNDTIMEO, timeouts.write)) {
        redisFree(ctx);
        return {nullptr, std::make_shared<NetError>("dial tcp " + address + ": cannot set time-outs", true)};
    }
    // From here the Conn owns the context; the failure paths above free it themselves. The
    // constructor is private, so std::make_unique could not call it.
    return {std::unique_ptr<Conn>(new Conn(ctx, std::move(address))), nullptr};
}

// The descriptor is kept apart from the context so that Interrupt can read it while another thread
// is using ctx_.
Conn::Conn(redisContext* ctx, std::string address) : ctx_(ctx), address_(std::move(address)), fd_(ctx->fd) {}

Conn::~Conn() { redisFree(ctx_); }

errors::Err Conn::netError() {
    broken_ = true;
    // Only I/O errors and an end of stream are worth a new connection. A protocol error, for one,
    // gives false, and FailoverClient::Do then returns it instead of trying again.
    bool retryable = ctx_->err == REDIS_ERR_IO || ctx_->err == REDIS_ERR_EOF;
    std::string text = ctx_->errstr[0] != '\0' ? std::string(ctx_->errstr) : std::string("connection failed");
    return std::make_shared<NetError>(address_ + ": " + text, retryable);
}

errors::Res<Reply> Conn::Do(const std::vector<std::string>& args) {
    // After a failed read the stream may be out of step: a late reply to the old command would be
    // taken for the answer to this one.
    if (broken_) return {{}, std::make_shared<NetError>(address_ + ": connection is broken", true)};
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (const auto& a : args) {
        // These pointers borrow the bytes of args, and the lengths mark their ends. {"SET", "k",
        // "a b"} gives lengths 3, 1 and 3, so the space stays inside the value.
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    void* raw = nullptr;
    {
        SigpipeGuard guard;
        raw = redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data());
    }
    if (raw == nullptr) return {{}, netError()};
    return takeReply(raw);
}

errors::Err Conn::Send(const std::vector<std::string>& args) {
    if (broken_) return std::make_shared<NetError>(address_ + ": connection is broken", true);
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) {
        return netError();
    }
    SigpipeGuard guard;
    int done = 0;
    // One write may take only part of the output buffer; hiredis sets done once it is empty.
    while (done == 0) {
        if (redisBufferWrite(ctx_, &done) != REDIS_OK) return netError();
    }
    return nullptr;
}

errors::Res<Reply> Conn::Receive() {
    if (broken_) return {{}, std::make_shared<NetError>(address_ + ": connection is broken", true)};
    void* raw = nullptr;
    int rc = REDIS_OK;
    {
        SigpipeGuard guard;  // a blocking read first writes what is still buffered
        rc = redisGetReply(ctx_, &raw);
    }
    if (rc != REDIS_OK || raw == nullptr) return {{}, netError()};
    return takeReply(raw);
}

errors::Err Conn::ReadAvailable() {
    if (broken_) return std::make_shared<NetError>(address_ + ": connection is broken", true);
    // Makes a single read and parses nothing. Part of a reply stays in the hiredis reader until
    // later bytes complete it.
    if (redisBufferRead(ctx_) != REDIS_OK) return netError();
    return nullptr;
}

errors::Res<std::optional<Reply>> Conn::TakeBuffered() {
    if (broken_) return {std::nullopt, std::make_shared<NetError>(address_ + ": connection is broken", true)};
    void* raw = nullptr;
    if (redisGetReplyFromReader(ctx_, &raw) != REDIS_OK) return {std::nullopt, netError()};
    // No error and no value means that no complete reply is buffered yet. One read can bring
    // several replies, so call again until this happens.
    if (raw == nullptr) return {std::nullopt, nullptr};
    auto [reply, err] = takeReply(raw);
    return {std::optional<Reply>(std::move(reply)), err};
}

errors::Err Conn::EnableKeepAlive() {
    if (redisEnableKeepAlive(ctx_) != REDIS_OK) {
        return std::make_shared<NetError>(address_ + ": cannot enable keep-alive", false);
    }
    return nullptr;
}

errors::Err Conn::SetReadTimeout(std::chrono::nanoseconds timeout) {
    if (!setSocketTimeout(ctx_->fd, SO_RCVTIMEO, timeout)) {
        // A refused option leaves broken_ unset, since no bytes of the stream were lost.
        return std::make_shared<NetError>(address_ + ": cannot set the read time-out", false);
    }
    return nullptr;
}

void Conn::Interrupt() {
    int fd = fd_.load();
    // Shutting down instead of closing keeps the descriptor number reserved until the destructor,
    // so it cannot pass to another socket meanwhile. The blocked call fails in its own thread,
    // which then sets broken_ there.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace cache
