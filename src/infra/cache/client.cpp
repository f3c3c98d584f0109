/*
 * Sends commands over pooled connections while a second thread listens to the Sentinel, and both
 * retire stale connections through the pool's Invalidate. The first Do starts that thread, and
 * watchMu_ guards the state it shares with the waiting and stopping methods. Closing stops and
 * joins the thread before it closes the pool.
 */
#include "infra/cache/client.h"

namespace cache {

namespace {
const char* const kSwitchChannel = "+switch-master";
}

FailoverClient::FailoverClient(ClientOptions options)
    : options_(std::move(options)),
      sentinel_(options_.master.sentinelHost, options_.master.sentinelPort, options_.master.timeouts),
      pool_(options_.pool, [this] {
          return sentinel_.DialMaster(options_.master.masterName, options_.master.password, options_.master.db);
      }) {}

FailoverClient::~FailoverClient() { Close(); }

void FailoverClient::Close() {
    stopWatch();
    pool_.Close();
}

errors::Res<Reply> FailoverClient::Do(const std::vector<std::string>& args) {
    if (options_.followSwitches) std::call_once(watchOnce_, [this] { startWatch(); });
    errors::Err last;
    // With maxRetries at 10 a command is tried at most 11 times. The lease ends with each pass, so
    // its slot is free again before the next Get.
    for (int attempt = 0; attempt <= options_.maxRetries; ++attempt) {
        auto [lease, err] = pool_.Get();
        // Failing to get a connection, a failed dial included, ends the call at once without a
        // retry.
        if (err) return {{}, err};
        auto res = lease->Do(args);
        if (!res.err) return res;
        if (auto net = errors::As<NetError>(res.err)) {
            // The other pooled connections likely went the same way (the master went down or
            // moved): retire them all, so the retry asks the Sentinel again.
            lease.Discard();
            pool_.Invalidate();
            if (!net->Retryable()) return res;
            last = res.err;
            continue;
        }
        if (auto server = errors::As<ServerError>(res.err); server && server->ReadOnly()) {
            lease.Discard();
            pool_.Invalidate();
            last = res.err;
            continue;
        }
        return res;
    }
    return {{}, last};
}

void FailoverClient::startWatch() {
    std::lock_guard<std::mutex> lock(watchMu_);
    // After a Close no thread may start, since nobody would be left to join it.
    if (stopping_) return;
    watcher_ = std::thread([this] { watch(); });
}

void FailoverClient::stopWatch() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(watchMu_);
        stopping_ = true;
        // watching_ points at a local of watch(), which clears it under this mutex before the
        // subscriber is destroyed.
        if (watching_ != nullptr) watching_->Interrupt();
        t = std::move(watcher_);
    }
    watchCv_.notify_all();
    // Joined without the mutex, because watch() must take it to finish.
    if (t.joinable()) t.join();
}

void FailoverClient::watch() {
    const std::string& name = options_.master.masterName;
    for (;;) {
        auto [conn, err] = sentinel_.Dial();
        if (!err) {
            Subscriber sub(std::move(conn));
            {
                std::lock_guard<std::mutex> lock(watchMu_);
                // Testing stopping_ and publishing the subscriber under one lock leaves no gap: a
                // stop is either seen here or finds watching_ set.
                if (stopping_) return;
                watching_ = &sub;
            }
            if (!sub.Subscribe({kSwitchChannel})) {
                {
                    std::lock_guard<std::mutex> lock(watchMu_);
                    following_ = true;
                }
                watchCv_.notify_all();
                for (;;) {
                    auto [msg, recvErr] = sub.Receive();
                    if (recvErr) break;
                    // "<master name> <old ip> <old port> <new ip> <new port>"
                    if (msg.payload.rfind(name + " ", 0) == 0) {
                        // Retired before the switch is counted, so a caller woken by WaitSwitches
                        // meets a pool already renewed.
                        pool_.Invalidate();
                        {
                            std::lock_guard<std::mutex> lock(watchMu_);
                            ++switches_;
                        }
                        watchCv_.notify_all();
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(watchMu_);
                watching_ = nullptr;
                following_ = false;
            }
            // Connections made while nobody listened may point at an old master.
            pool_.Invalidate();
        }
        std::unique_lock<std::mutex> lock(watchMu_);
        // Spaces out reconnects by a second; a stop cuts the pause short.
        if (watchCv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) return;
    }
}

bool FailoverClient::WaitSwitches(uint64_t count, std::chrono::nanoseconds timeout) const {
    std::unique_lock<std::mutex> lock(watchMu_);
    // The count runs from construction, not from this call. The second test tells success from a
    // stop: with count 2, one switch seen and stopping_ set, the wait ends and the result is
    // false.
    return watchCv_.wait_for(lock, timeout, [&] { return switches_ >= count || stopping_; }) && switches_ >= count;
}

bool FailoverClient::WaitFollowing(std::chrono::nanoseconds timeout) const {
    std::unique_lock<std::mutex> lock(watchMu_);
    // Only Do starts the watcher, so before the first command this waits out the timeout.
    return watchCv_.wait_for(lock, timeout, [this] { return following_ || stopping_; }) && following_;
}

}  // namespace cache
