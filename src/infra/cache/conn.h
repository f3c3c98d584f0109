// One blocking connection to a Redis server (a master or a Sentinel).
//
// Every command goes out with each argument as its own length-prefixed string, so keys and values
// may hold any bytes (spaces, line breaks, NUL) and can never change what the command does.
// A connection is used by one thread at a time; only Interrupt may be called from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/errors/errors.h"

struct redisContext;

namespace cache {

// A reply of the server.
struct Reply {
    enum class Kind { Nil, Status, Error, Integer, String, Array };
    Kind kind = Kind::Nil;
    std::string str;        // String, Status and Error replies
    long long integer = 0;  // Integer replies
    std::vector<Reply> elements;
};

// A failure of the connection itself: dialling, sending, reading, an end of stream or a reply
// that cannot be parsed. The connection is unusable afterwards.
class NetError : public errors::Error {
public:
    NetError(std::string text, bool retryable) : text_(std::move(text)), retryable_(retryable) {}
    std::string Text() const override { return text_; }
    std::string TypeName() const override { return "cache.NetError"; }
    // A network error or an end of stream: the command may be sent again on a new connection.
    bool Retryable() const { return retryable_; }

private:
    std::string text_;
    bool retryable_;
};

// An error reply of the server ("ERR ...", "READONLY ...", "WRONGPASS ..."); the connection stays
// usable.
class ServerError : public errors::Error {
public:
    explicit ServerError(std::string message) : message_(std::move(message)) {}
    std::string Text() const override { return message_; }
    std::string TypeName() const override { return "cache.ServerError"; }
    // The server is a replica now (it was demoted by a failover).
    bool ReadOnly() const { return message_.rfind("READONLY", 0) == 0; }

private:
    std::string message_;
};

struct Timeouts {
    std::chrono::nanoseconds dial = std::chrono::seconds(5);
    std::chrono::nanoseconds read = std::chrono::seconds(3);   // zero: wait without limit
    std::chrono::nanoseconds write = std::chrono::seconds(3);  // zero: wait without limit
};

class Conn {
public:
    // Connects to host:port. Errors are NetErrors.
    static errors::Res<std::unique_ptr<Conn>> Dial(const std::string& host, int port, const Timeouts& timeouts);

    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Sends one command and reads its reply. An error reply comes back as a ServerError (together
    // with the reply); a transport failure as a NetError.
    errors::Res<Reply> Do(const std::vector<std::string>& args);
    // Sends one command without reading a reply (subscriber connections).
    errors::Err Send(const std::vector<std::string>& args);
    // Reads the next reply the server sends, waiting at most the read time-out.
    errors::Res<Reply> Receive();
    // Non-blocking reading for a connection whose reader waits on Fd itself (subscriber
    // connections): ReadAvailable takes in what the socket holds (call it once poll says the socket
    // is readable), TakeBuffered hands out the next complete reply read so far, if any. Send and
    // these must not run at the same time; the caller serialises them.
    errors::Err ReadAvailable();
    errors::Res<std::optional<Reply>> TakeBuffered();
    int Fd() const { return fd_.load(); }
    // Changes the read time-out (zero: wait without limit).
    errors::Err SetReadTimeout(std::chrono::nanoseconds timeout);
    // Lets the system probe an otherwise silent connection, so that a peer that vanished without
    // closing it ends a read that waits without limit.
    errors::Err EnableKeepAlive();
    // Wakes a thread blocked in Do or Receive on this connection; the connection is unusable
    // afterwards. Safe to call from any thread while the connection exists.
    void Interrupt();
    // The connection has failed and must not be used again.
    bool Broken() const { return broken_; }
    const std::string& Address() const { return address_; }

private:
    Conn(redisContext* ctx, std::string address);
    errors::Err netError();

    redisContext* ctx_;
    std::string address_;
    std::atomic<int> fd_;
    bool broken_ = false;
};

}  // namespace cache
