// The in-app message hub of this process: the registry of open websockets by user, and the one
// Redis subscription that brings in what is published on the channels of those users.
//
// A message is published on the channel named by its recipient's user UUID (by any process);
// FindAndDeliver writes it to every connection of that user registered here. The registry lock
// guards the map and every entry; it is never held while writing to a connection, and a
// connection's completion may take it again.
//
// The subscription is rebuilt when it fails: Resubscribe finds the master again through the
// Sentinel and subscribes the new connection to the channel of every registered user.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "infra/cache/sentinel.h"
#include "infra/cache/subscriber.h"
#include "infra/errors/errors.h"

namespace applicationservice {

// A connection an in-app message is written to (a websocket of this process).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Writes text as one text frame. done is called once with the result of the write, on any
    // thread, possibly before Send returns; it must not be called with a lock held that the hub's
    // caller could hold. Another Send may come before done of an earlier one: the sink keeps the
    // frames in order.
    virtual void Send(std::string text, std::function<void(errors::Err)> done) = 0;
};

// One user's connections on this process. A slot whose write failed (or whose socket closed) is
// emptied, never removed, so later connections are appended after it.
struct UserNotification {
    std::string ID;
    std::vector<std::shared_ptr<MessageSink>> Conn;
    viewmodel::User User;
};

class Store {
public:
    // The subscription is made by Open, on a connection found through the Sentinel.
    explicit Store(cache::MasterOptions options);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the subscription with no channel yet.
    errors::Err Open();

    // Registers conn for the user and subscribes to the user's channel. Returns the user's entry
    // when it existed already (now holding conn too), nothing when this call made it. When
    // subscribing fails the connection stays registered and the error is returned.
    errors::Res<std::optional<UserNotification>> Subscribe(const viewmodel::User& user,
                                                           std::shared_ptr<MessageSink> conn);
    // Empties the slot of conn in the user's entry (its socket has closed).
    void Unregister(const std::string& userUUID, const MessageSink* conn);
    // Writes the message, as JSON and a line feed, to each connection of its recipient; a
    // connection whose write fails loses its slot. A message with an empty recipient reaches
    // nobody.
    void FindAndDeliver(const viewmodel::Message& message);

    // The next published message, decoded (a payload that is not JSON gives an empty message).
    // An error when the subscription has failed or is closed.
    errors::Res<viewmodel::Message> Receive();
    // A new subscription on the master the Sentinel names now, subscribed to every registered
    // user's channel; replaces the failed one. Returns the new connection's address.
    errors::Res<std::string> Resubscribe();
    // Ends the subscription; Receive fails from then on, and Resubscribe too.
    void Close();
    bool Closed() const;

    // The entry of a user, if any (a copy).
    std::optional<UserNotification> Find(const std::string& userUUID) const;

private:
    struct Registry {
        std::mutex mu;
        std::map<std::string, UserNotification> Users;
    };

    std::shared_ptr<cache::Subscriber> pubSub() const;

    const cache::MasterOptions options_;
    const std::shared_ptr<Registry> registry_;
    mutable std::mutex subMu_;
    std::shared_ptr<cache::Subscriber> pubSub_;
    bool closed_ = false;
};

}  // namespace applicationservice
