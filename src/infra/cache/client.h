// A Redis client for a master found through its Sentinel.
//
// Connections come from a pool; each is made by asking the Sentinel for the master's current
// address. A command that fails on the network or at an end of stream is sent again on a new
// connection, up to `maxRetries` more times, without delay; a master that answers READONLY has
// been demoted, so the pool is retired and the command goes to the master the Sentinel names now.
// The client also follows the Sentinel's "+switch-master" notices to retire the pool after a
// failover. Nothing connects before the first command. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/cache/conn.h"
#include "infra/cache/pool.h"
#include "infra/cache/sentinel.h"
#include "infra/cache/subscriber.h"
#include "infra/errors/errors.h"

namespace cache {

struct ClientOptions {
    MasterOptions master;
    int maxRetries = 10;
    PoolOptions pool;
    // Follow the Sentinel's "+switch-master" notices.
    bool followSwitches = true;
};

class FailoverClient {
public:
    explicit FailoverClient(ClientOptions options);
    ~FailoverClient();
    FailoverClient(const FailoverClient&) = delete;
    FailoverClient& operator=(const FailoverClient&) = delete;

    // Sends one command (each argument as its own string) and returns its reply. An error reply is
    // a ServerError; a nil reply comes back as a reply of kind Nil.
    errors::Res<Reply> Do(const std::vector<std::string>& args);
    // Stops following the Sentinel and closes the connections; later commands fail with
    // "redis: client is closed".
    void Close();

    // Blocks until the client has seen at least `count` master switches on the Sentinel's
    // notices, or it gives up after the timeout.
    bool WaitSwitches(uint64_t count, std::chrono::nanoseconds timeout) const;
    // Blocks until the client follows the Sentinel's notices, or it gives up after the timeout.
    bool WaitFollowing(std::chrono::nanoseconds timeout) const;

private:
    void startWatch();
    void watch();
    void stopWatch();

    const ClientOptions options_;
    const Sentinel sentinel_;
    Pool pool_;

    std::once_flag watchOnce_;
    mutable std::mutex watchMu_;
    mutable std::condition_variable watchCv_;
    bool stopping_ = false;
    bool following_ = false;
    uint64_t switches_ = 0;
    Subscriber* watching_ = nullptr;
    std::thread watcher_;
};

}  // namespace cache
