/*
 * Links a map of user ids to open sinks with one Redis subscriber, so that a payload published on
 * a user's channel ends up at that user's sinks. Open has to succeed before Subscribe or Receive
 * can; a reader then alternates Receive and FindAndDeliver, and turns to Resubscribe when Receive
 * fails. The registry mutex guards the entries, subMu_ guards pubSub_ and closed_, and the two are
 * not held together, so they need no locking order. Dialling, subscribing and receiving happen
 * outside both locks.
 */
#include "application/applicationservice/messagehub.h"

#include <algorithm>

#include "infra/jsoncodec/jsoncodec.h"

namespace applicationservice {

Store::Store(cache::MasterOptions options)
    : options_(std::move(options)), registry_(std::make_shared<Registry>()) {}

Store::~Store() { Close(); }

errors::Err Store::Open() {
    auto [conn, err] = cache::DialMaster(options_);
    if (err) return WRAP(err);
    auto sub = std::make_shared<cache::Subscriber>(std::move(conn));
    std::lock_guard<std::mutex> lock(subMu_);
    // Close may have run while the dial was under way; without this check the new subscriber would
    // be installed after it and nobody would interrupt it.
    if (closed_) {
        sub->Interrupt();
        return WRAP(errors::New("in-app subscription is closed"));
    }
    pubSub_ = std::move(sub);
    return nullptr;
}

// Hands out a shared pointer, so a caller can go on using its subscriber without the lock while
// Resubscribe puts another in place.
std::shared_ptr<cache::Subscriber> Store::pubSub() const {
    std::lock_guard<std::mutex> lock(subMu_);
    return pubSub_;
}

errors::Res<std::optional<UserNotification>> Store::Subscribe(const viewmodel::User& user,
                                                              std::shared_ptr<MessageSink> conn) {
    std::optional<UserNotification> existing;
    {
        std::lock_guard<std::mutex> lock(registry_->mu);
        auto it = registry_->Users.find(user.ID);
        if (it != registry_->Users.end()) {
            // A slot emptied by a closed or failed socket is taken again, so that the list holds
            // no more slots than the user ever had sockets open at once; slots never move, so a
            // delivery under way still finds its sink by its index.
            auto& slots = it->second.Conn;
            auto empty = std::find(slots.begin(), slots.end(), nullptr);
            // With slots [A, empty, C] a new sink takes index 1; with [A, C] it is appended at
            // index 2.
            if (empty != slots.end()) {
                *empty = std::move(conn);
            } else {
                slots.push_back(std::move(conn));
            }
            existing = it->second;
        } else {
            // The copy of the user dates from the call that made the entry; later calls add sinks
            // but leave it as it is.
            registry_->Users.emplace(user.ID, UserNotification{user.ID, {std::move(conn)}, user});
        }
    }
    // Taken after the entry is in: a subscription rebuilt meanwhile either finds the entry or is
    // the one used here.
    auto sub = pubSub();
    if (!sub) return {std::nullopt, WRAP(errors::New("in-app subscription is not open"))};
    // Runs for a known user as well, so a later call makes up for a channel whose subscription
    // failed earlier.
    if (auto err = sub->Subscribe({user.ID})) return {std::nullopt, WRAP(err)};
    return {std::move(existing), nullptr};
}

// Finds the slot by address, so an unknown user or sink changes nothing. The entry itself stays,
// even with all slots empty, and Resubscribe still includes its channel.
void Store::Unregister(const std::string& userUUID, const MessageSink* conn) {
    std::lock_guard<std::mutex> lock(registry_->mu);
    auto it = registry_->Users.find(userUUID);
    if (it == registry_->Users.end()) return;
    for (auto& slot : it->second.Conn) {
        if (slot.get() == conn) slot.reset();
    }
}

void Store::FindAndDeliver(const viewmodel::Message& message) {
    std::vector<std::shared_ptr<MessageSink>> conns;
    {
        std::lock_guard<std::mutex> lock(registry_->mu);
        auto it = registry_->Users.find(message.DeliveryID);
        if (it == registry_->Users.end() || it->second.ID.empty() || it->second.Conn.empty()) return;
        // Copying the pointers keeps the sinks alive after the lock is released, and a completion
        // that runs inside Send can then take the lock without a deadlock.
        conns = it->second.Conn;
    }
    auto [text, err] = jsoncodec::Marshal(message);
    if (err) return;
    text += "\n";
    // A completion may run after the Store is gone, so it holds a weak pointer to the registry and
    // never touches this.
    std::weak_ptr<Registry> weak = registry_;
    for (size_t i = 0; i < conns.size(); ++i) {
        if (!conns[i]) continue;
        const MessageSink* sink = conns[i].get();
        std::string id = message.DeliveryID;
        conns[i]->Send(text, [weak, id = std::move(id), i, sink](errors::Err writeErr) {
            if (!writeErr) return;
            auto registry = weak.lock();
            if (!registry) return;
            std::lock_guard<std::mutex> lock(registry->mu);
            auto it = registry->Users.find(id);
            if (it == registry->Users.end()) return;
            // The slot may have changed hands since the send: if A failed at index 1 but B sits
            // there by now, the addresses differ and B stays.
            if (i < it->second.Conn.size() && it->second.Conn[i].get() == sink) it->second.Conn[i].reset();
        });
    }
}

errors::Res<viewmodel::Message> Store::Receive() {
    auto sub = pubSub();
    if (!sub) return {{}, WRAP(errors::New("in-app subscription is not open"))};
    auto [msg, err] = sub->Receive();
    if (err) return {{}, WRAP(err)};
    viewmodel::Message m;
    // Whatever decodes is delivered; members of a wrong type stay empty.
    if (auto decodeErr = jsoncodec::Unmarshal(msg.payload, m); decodeErr && !errors::As<jsoncodec::UnmarshalTypeError>(decodeErr)) {
        // An empty message has an empty DeliveryID, which FindAndDeliver drops, so one bad payload
        // is no receive error and causes no new subscription.
        m = viewmodel::Message{};
    }
    return {std::move(m), nullptr};
}

errors::Res<std::string> Store::Resubscribe() {
    if (Closed()) return {"", WRAP(errors::New("in-app subscription is closed"))};
    auto [conn, err] = cache::DialMaster(options_);
    if (err) return {"", WRAP(err)};
    std::string address = conn->Address();
    auto sub = std::make_shared<cache::Subscriber>(std::move(conn));
    std::shared_ptr<cache::Subscriber> old;
    {
        std::lock_guard<std::mutex> lock(subMu_);
        // Checked again under the lock, because Close may have come during the dial.
        if (closed_) {
            sub->Interrupt();
            return {"", WRAP(errors::New("in-app subscription is closed"))};
        }
        old = std::move(pubSub_);
        pubSub_ = sub;
    }
    if (old) old->Interrupt();
    // Read after the swap: an entry made later subscribes on the new connection itself.
    std::vector<std::string> channels;
    {
        std::lock_guard<std::mutex> lock(registry_->mu);
        for (const auto& [id, entry] : registry_->Users) channels.push_back(id);
    }
    // When this fails the new subscriber stays installed, and the next Resubscribe replaces it.
    if (auto subErr = sub->Subscribe(channels)) return {"", WRAP(subErr)};
    return {address, nullptr};
}

void Store::Close() {
    std::shared_ptr<cache::Subscriber> sub;
    {
        std::lock_guard<std::mutex> lock(subMu_);
        // Set before the interrupt, so that a reader whose Receive fails because of it already
        // finds Closed() true.
        closed_ = true;
        sub = pubSub_;
    }
    if (sub) sub->Interrupt();
}

bool Store::Closed() const {
    std::lock_guard<std::mutex> lock(subMu_);
    return closed_;
}

std::optional<UserNotification> Store::Find(const std::string& userUUID) const {
    std::lock_guard<std::mutex> lock(registry_->mu);
    auto it = registry_->Users.find(userUUID);
    if (it == registry_->Users.end()) return std::nullopt;
    return it->second;
}

}  // namespace applicationservice
