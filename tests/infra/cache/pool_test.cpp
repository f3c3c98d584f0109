/*
 * Checks how a connection pool lends, reuses, retires and refuses connections, against the test
 * Redis. A dialer passed to the pool counts the dials, and that count together with Open and Idle
 * shows whether a connection was reused or replaced. A lease gives its connection back when it is
 * destroyed or overwritten, so the inner blocks decide when the returns happen. The first two pool
 * options are the number of places and the longest wait for one.
 */
#include "infra/cache/pool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "infra/cache/servers.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = servers::TestEnv();
        if (!env) GTEST_SKIP() << "TEST_REDIS_* are not set";
        env_ = *env;
    }

    Pool::Dialer dialer() {
        // The count goes up before dialing, so failed attempts count too. No AUTH is sent, since
        // these tests never run a command on the connections.
        return [this]() -> errors::Res<std::unique_ptr<Conn>> {
            ++dials_;
            return Conn::Dial(env_.host, env_.redisPort, Timeouts{});
        };
    }

    servers::Env env_;
    std::atomic<int> dials_{0};
};

TEST_F(PoolTest, WaitsForAFreeConnectionThenTimesOut) {
    Pool pool({1, 50ms, 5min, 1min}, dialer());
    {
        auto [lease, err] = pool.Get();
        ASSERT_EQ(err, nullptr);
        // Calling operator-> by hand yields the bare pointer, kept to show later that the very
        // same connection is lent again.
        Conn* first = lease.operator->();
        auto [none, timeout] = pool.Get();
        ASSERT_NE(timeout, nullptr);
        EXPECT_EQ(timeout->Text(), "redis: connection pool timeout");
        EXPECT_FALSE(none);
        lease = Pool::Lease();  // give it back
        auto [again, againErr] = pool.Get();
        ASSERT_EQ(againErr, nullptr);
        EXPECT_EQ(again.operator->(), first);
    }
    // The Get that timed out did not dial: one place means one connection, lent twice.
    EXPECT_EQ(dials_.load(), 1);
    EXPECT_EQ(pool.Open(), 1u);
    EXPECT_EQ(pool.Idle(), 1u);
}

TEST_F(PoolTest, InvalidateRetiresIdleAndLeasedConnections) {
    Pool pool({10, 1s, 5min, 1min}, dialer());
    {
        auto [a, errA] = pool.Get();
        auto [b, errB] = pool.Get();
        ASSERT_EQ(errA, nullptr);
        ASSERT_EQ(errB, nullptr);
        b = Pool::Lease();
        EXPECT_EQ(pool.Idle(), 1u);
        // At this point a is out on lease and b lies idle. The idle one is closed at once, while a
        // stays open until its lease ends.
        pool.Invalidate();
        EXPECT_EQ(pool.Idle(), 0u);
        EXPECT_EQ(pool.Open(), 1u);
    }
    EXPECT_EQ(pool.Open(), 0u);  // the leased one was closed on return
    auto [c, errC] = pool.Get();
    ASSERT_EQ(errC, nullptr);
    // One dial each for a, b and c: nothing opened before Invalidate is lent again.
    EXPECT_EQ(dials_.load(), 3);
}

TEST_F(PoolTest, IdleConnectionsAreNotHandedOutAfterTheIdleTime) {
    // With 1ns, a returned connection is already too old at the next Get, which closes it and
    // dials anew; hence two dials but one open.
    Pool pool({10, 1s, 1ns, 1ns}, dialer());
    { auto [a, err] = pool.Get(); }
    { auto [b, err] = pool.Get(); }
    EXPECT_EQ(dials_.load(), 2);
    EXPECT_EQ(pool.Open(), 1u);
}

TEST_F(PoolTest, DiscardedAndFailedDialsFreeTheirPlace) {
    bool fail = true;
    // The pool has a single place, so a failed dial or a discarded lease that kept it would make
    // the next Get time out.
    Pool pool({1, 50ms, 5min, 1min}, [&]() -> errors::Res<std::unique_ptr<Conn>> {
        if (fail) return {nullptr, errors::New("dial failed")};
        return Conn::Dial(env_.host, env_.redisPort, Timeouts{});
    });
    auto [none, err] = pool.Get();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text(), "dial failed");
    EXPECT_EQ(pool.Open(), 0u);
    fail = false;
    {
        auto [lease, leaseErr] = pool.Get();
        ASSERT_EQ(leaseErr, nullptr);
        lease.Discard();
    }
    EXPECT_EQ(pool.Open(), 0u);
    auto [again, againErr] = pool.Get();
    EXPECT_EQ(againErr, nullptr);
}

TEST_F(PoolTest, ClosedPoolRefuses) {
    Pool pool({10, 1s, 5min, 1min}, dialer());
    { auto [a, err] = pool.Get(); }
    pool.Close();
    EXPECT_EQ(pool.Open(), 0u);
    auto [none, err] = pool.Get();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text(), "redis: client is closed");
}

}  // namespace
}  // namespace cache
