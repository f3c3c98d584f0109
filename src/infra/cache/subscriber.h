// A connection in subscriber mode: it receives what is published on its channels.
//
// Make the connection first (Sentinel::DialMaster for a master, Sentinel::Dial for the Sentinel's
// own notices) and hand it over; publishing is done on another connection. Receive blocks until
// a message arrives or Interrupt is called from another thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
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
    explicit Subscriber(std::unique_ptr<Conn> conn);

    // Subscribes to the channels and returns once the server has confirmed every one, so that
    // everything published afterwards is received.
    errors::Err Subscribe(const std::vector<std::string>& channels);
    // The next message of a subscribed channel.
    errors::Res<Message> Receive();
    // Wakes a thread blocked in Receive; the subscriber is unusable afterwards.
    void Interrupt() { conn_->Interrupt(); }

private:
    // Reads one push; a message is queued, a confirmation counted.
    errors::Err readOne(size_t& confirmations);

    std::unique_ptr<Conn> conn_;
    std::deque<Message> pending_;
};

}  // namespace cache
