#include "infra/cache/subscriber.h"

namespace cache {

Subscriber::Subscriber(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

errors::Err Subscriber::readOne(size_t& confirmations) {
    auto [reply, err] = conn_->Receive();
    if (err) return WRAP(err);
    if (reply.kind != Reply::Kind::Array || reply.elements.empty()) return nullptr;
    const auto& kind = reply.elements[0].str;
    if (kind == "message" && reply.elements.size() == 3) {
        pending_.push_back({reply.elements[1].str, reply.elements[2].str});
    } else if (kind == "subscribe") {
        ++confirmations;
    }
    return nullptr;
}

errors::Err Subscriber::Subscribe(const std::vector<std::string>& channels) {
    if (channels.empty()) return nullptr;
    // A subscriber waits for pushes without limit.
    if (auto err = conn_->SetReadTimeout(std::chrono::nanoseconds(0))) return WRAP(err);
    if (auto err = conn_->EnableKeepAlive()) return WRAP(err);
    std::vector<std::string> args{"SUBSCRIBE"};
    args.insert(args.end(), channels.begin(), channels.end());
    if (auto err = conn_->Send(args)) return WRAP(err);
    size_t confirmations = 0;
    while (confirmations < channels.size()) {
        if (auto err = readOne(confirmations)) return err;
    }
    return nullptr;
}

errors::Res<Message> Subscriber::Receive() {
    size_t confirmations = 0;
    while (pending_.empty()) {
        if (auto err = readOne(confirmations)) return {{}, err};
    }
    Message m = std::move(pending_.front());
    pending_.pop_front();
    return {std::move(m), nullptr};
}

}  // namespace cache
