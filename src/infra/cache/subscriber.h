// A connection in subscriber mode: it receives what is published on its channels.
//
// Make the connection first (Sentinel::DialMaster for a master, Sentinel::Dial for the Sentinel's
// own notices) and hand it over; publishing is done on another connection. One reader thread of
// the subscriber takes in everything the server pushes: published messages are queued for
// Receive, confirmations go back to the Subscribe or Unsubscribe call that asked for them. So
// channels may be added from any thread while another waits in Receive, and once Subscribe has
// returned, everything published on its channels is received. A subscription may stay silent for
// as long as it likes (the system's keep-alive probes notice a peer that vanished).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/cache/conn.h"
#include "infra/errors/errors.h"

namespace cache {

struct Message {
    std::string channel;
    std::string payload;
};

class Subscriber {
public:
    // Starts the reader thread.
    explicit Subscriber(std::unique_ptr<Conn> conn);
    // Interrupts the connection and waits for the reader thread.
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Subscribes to the channels and returns once the server has confirmed every one, so that
    // everything published afterwards is received. Subscribing again to a channel is harmless.
    errors::Err Subscribe(const std::vector<std::string>& channels);
    // Leaves the channels, once the server has confirmed every one.
    errors::Err Unsubscribe(const std::vector<std::string>& channels);
    // The next message of a subscribed channel; waits without limit. Once the connection has
    // failed (or Interrupt was called), the messages still queued come first, then the error.
    errors::Res<Message> Receive();
    // Wakes every thread waiting on the subscriber; the subscriber is unusable afterwards. Safe to
    // call from any thread.
    void Interrupt();
    const std::string& Address() const { return conn_->Address(); }

private:
    struct Request {
        size_t remaining = 0;
        bool done = false;
        errors::Err err;
    };

    errors::Err request(const char* command, const std::vector<std::string>& channels);
    void read();
    void handle(const Reply& reply, const errors::Err& replyErr);
    void fail(errors::Err err);

    std::unique_ptr<Conn> conn_;
    // Serialises the use of the connection's buffers (writes of commands, reads of the reader).
    std::mutex connMu_;
    // Guards what follows; taken after connMu_ when both are held.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Message> pending_;
    std::deque<std::shared_ptr<Request>> requests_;
    errors::Err failed_;
    std::thread reader_;
};

}  // namespace cache
