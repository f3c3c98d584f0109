/*
 * Splits the traffic of one subscribed connection between waiting callers. The request method
 * queues an entry and sends its command, then sleeps until the reader thread has matched the
 * server's confirmations to it; Receive sleeps until the reader has queued a message. All of them
 * wait on the same condition variable. The first failure is kept for good and ends every wait, so
 * a subscriber does not recover and has to be replaced.
 */
#include "infra/cache/subscriber.h"

#include <poll.h>

#include <cerrno>

namespace cache {

Subscriber::Subscriber(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {
    // The reader waits in poll without limit; the socket itself is never read while empty.
    errors::Err err = conn_->SetReadTimeout(std::chrono::nanoseconds(0));
    if (!err) err = conn_->EnableKeepAlive();
    // No reader is started after a failure here; later calls find the stored error and return it
    // instead of waiting.
    if (err) {
        fail(WRAP(err));
        return;
    }
    reader_ = std::thread([this] { read(); });
}

Subscriber::~Subscriber() {
    // The reader may be sitting in an endless poll, so it has to be woken before the join. The
    // join in turn keeps the connection alive until the reader has stopped using it.
    Interrupt();
    if (reader_.joinable()) reader_.join();
}

void Subscriber::Interrupt() {
    conn_->Interrupt();
    fail(std::make_shared<NetError>(conn_->Address() + ": subscription is closed", false));
}

void Subscriber::fail(errors::Err err) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The first error wins, so closing a subscriber that has already failed does not hide the
        // real cause.
        if (failed_) return;
        failed_ = std::move(err);
        for (auto& r : requests_) {
            r->done = true;
            r->err = failed_;
        }
        requests_.clear();
    }
    // Receivers and requesters share the condition variable, so waking just one thread could miss
    // the one concerned.
    cv_.notify_all();
}

errors::Err Subscriber::request(const char* command, const std::vector<std::string>& channels) {
    if (channels.empty()) return nullptr;
    auto req = std::make_shared<Request>();
    // The server confirms each channel separately: a command for three channels is done after
    // three confirmations.
    req->remaining = channels.size();
    std::vector<std::string> args{command};
    args.insert(args.end(), channels.begin(), channels.end());
    {
        // Held across both queuing and sending, so that the order of the queue is the order on the
        // wire; handle relies on it when it gives a confirmation to the oldest request.
        std::lock_guard<std::mutex> connLock(connMu_);
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Tested under the same lock as the queuing. Otherwise fail could empty the queue in
            // between, and the new request would wait forever.
            if (failed_) return failed_;
            // Queued before the command goes out, so its confirmations find it.
            requests_.push_back(req);
        }
        if (auto err = conn_->Send(args)) {
            fail(err);
            return WRAP(err);
        }
    }
    // The connection lock is released by now; the reader needs it to take in the confirmation
    // awaited here.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return req->done; });
    return req->err ? WRAP(req->err) : nullptr;
}

errors::Err Subscriber::Subscribe(const std::vector<std::string>& channels) { return request("SUBSCRIBE", channels); }

errors::Err Subscriber::Unsubscribe(const std::vector<std::string>& channels) {
    return request("UNSUBSCRIBE", channels);
}

errors::Res<Message> Subscriber::Receive() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !pending_.empty() || failed_; });
    // The error is returned only when the queue is empty, so messages received before the failure
    // are not lost.
    if (pending_.empty()) return {{}, failed_};
    Message m = std::move(pending_.front());
    pending_.pop_front();
    return {std::move(m), nullptr};
}

void Subscriber::handle(const Reply& reply, const errors::Err& replyErr) {
    std::lock_guard<std::mutex> lock(mu_);
    if (replyErr) {
        // An error reply answers the oldest command still waiting.
        if (!requests_.empty()) {
            auto r = requests_.front();
            requests_.pop_front();
            r->done = true;
            r->err = replyErr;
        }
        return;
    }
    if (reply.kind != Reply::Kind::Array || reply.elements.empty()) return;
    const auto& kind = reply.elements[0].str;
    if (kind == "message" && reply.elements.size() == 3) {
        pending_.push_back({reply.elements[1].str, reply.elements[2].str});
    } else if ((kind == "subscribe" || kind == "unsubscribe") && !requests_.empty()) {
        auto& r = requests_.front();
        if (--r->remaining == 0) {
            // Set before the pop, because r refers to the queue's own element. The waiting caller
            // holds a second pointer, so the request outlives its removal.
            r->done = true;
            requests_.pop_front();
        }
    }
}

void Subscriber::read() {
    const int fd = conn_->Fd();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Waits without holding the connection lock, so commands can be sent while the channel is
        // silent.
        int rc = ::poll(&p, 1, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            fail(std::make_shared<NetError>(conn_->Address() + ": poll failed", true));
            break;
        }
        std::vector<std::pair<Reply, errors::Err>> replies;
        errors::Err err;
        {
            std::lock_guard<std::mutex> connLock(connMu_);
            err = conn_->ReadAvailable();
            // Takes every complete reply out of the buffer, since poll reports only new bytes on
            // the socket and would not wake for replies already read.
            while (!err) {
                auto [reply, takeErr] = conn_->TakeBuffered();
                // A NetError means that the connection is broken. Another error is the server's
                // answer to a command and goes to handle with the rest.
                if (takeErr && errors::As<NetError>(takeErr)) {
                    err = takeErr;
                    break;
                }
                if (!reply) break;
                replies.emplace_back(std::move(*reply), takeErr);
            }
        }
        bool any = false;
        // Replies taken before an error are delivered first, and only then is the subscriber
        // marked as failed.
        for (auto& [reply, replyErr] : replies) {
            handle(reply, replyErr);
            any = true;
        }
        if (any) cv_.notify_all();
        if (err) {
            fail(err);
            break;
        }
    }
}

}  // namespace cache
