/*
 * Checks a publish/subscribe connection that several threads use at once: one may wait in Receive
 * while others add channels or interrupt it. The subscriber owns a connection dialed through the
 * Sentinel, and messages are published over separate direct connections. The number of receivers
 * that PUBLISH reports shows whether the server had really taken a subscription by the time
 * Subscribe or Unsubscribe returned. The last tests end the connection from either side and expect
 * both waiting and later calls to fail rather than hang.
 */
#include "infra/cache/subscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "infra/cache/sentinel.h"
#include "infra/cache/servers.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

class SubscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = servers::TestEnv();
        if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        env_ = *env;
    }

    std::unique_ptr<Conn> dial(Timeouts t = Timeouts{}) {
        auto [conn, err] = DialMaster({env_.host, env_.sentinelPort, "iifzdl66", env_.pass, 0, t});
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        // A structured binding is not moved implicitly on return, and a unique_ptr can't be
        // copied. After a failed dial the test is marked as failed but goes on with what was
        // returned.
        return std::move(conn);
    }

    long long publish(const std::string& channel, const std::string& payload) {
        auto pub = servers::Raw(env_.host, env_.redisPort, env_.pass);
        // -1 keeps a failed connection apart from 0, which means that nobody was subscribed.
        if (!pub) return -1;
        return pub->Do({"PUBLISH", channel, payload}).value.integer;
    }

    std::string unique(const std::string& base) {
        // The process id keeps runs that share the server apart, and the counter keeps names
        // within a test apart, as in "u-4711-0" and "u-4711-1". Without this, a foreign subscriber
        // could spoil the receiver counts.
        return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
    }

    servers::Env env_;
    int counter_ = 0;
};

// A channel added while another thread waits in Receive is confirmed, and what is published on it
// right after the confirmation arrives.
TEST_F(SubscriberTest, ChannelAddedWhileAReceiverWaits) {
    Subscriber sub(dial());
    std::string a = unique("a"), b = unique("b");
    ASSERT_EQ(sub.Subscribe({a}), nullptr);
    std::vector<Message> got;
    std::thread reader([&] {
        // Ends after two messages or at the first error, so the join below returns in both cases.
        // The vector needs no lock, as it is read after the join.
        for (int i = 0; i < 2; ++i) {
            auto [m, err] = sub.Receive();
            if (err) return;
            got.push_back(m);
        }
    });
    std::this_thread::sleep_for(50ms);  // the reader waits now
    // The confirmation for b arrives on the very connection the reader is waiting on, and yet it
    // has to reach this call and must not be returned to the reader as a message.
    ASSERT_EQ(sub.Subscribe({b}), nullptr);
    EXPECT_EQ(publish(b, "first"), 1);
    EXPECT_EQ(publish(a, "second"), 1);
    reader.join();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, b);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[1].channel, a);
}

TEST_F(SubscriberTest, EveryPublishRightAfterSubscribingArrives) {
    Subscriber sub(dial());
    constexpr int kChannels = 50;
    for (int i = 0; i < kChannels; ++i) {
        std::string ch = unique("c");
        ASSERT_EQ(sub.Subscribe({ch}), nullptr);
        // No pause before publishing: if Subscribe returned before the server's confirmation, the
        // count could be 0. Fifty rounds give such a race many chances to show.
        ASSERT_EQ(publish(ch, std::to_string(i)), 1) << "published before the subscription took";
        auto [m, err] = sub.Receive();
        ASSERT_EQ(err, nullptr);
        EXPECT_EQ(m.payload, std::to_string(i));
    }
}

TEST_F(SubscriberTest, ManyThreadsSubscribeAtOnce) {
    Subscriber sub(dial());
    constexpr int kThreads = 8;
    std::vector<std::string> channels;
    for (int i = 0; i < kThreads; ++i) channels.push_back(unique("m"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Subscribing to the same channel again must succeed too, and the server still counts
            // the connection once, which is why each PUBLISH below reports 1.
            for (int r = 0; r < 20; ++r) {
                if (sub.Subscribe({channels[i]})) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& ch : channels) EXPECT_EQ(publish(ch, "x"), 1);
    // One message was published per channel, so exactly this many can be received without
    // blocking.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(sub.Receive().err, nullptr);
}

TEST_F(SubscriberTest, UnsubscribedChannelIsNoLongerReceived) {
    Subscriber sub(dial());
    std::string a = unique("u"), b = unique("u");
    ASSERT_EQ(sub.Subscribe({a, b}), nullptr);
    ASSERT_EQ(sub.Unsubscribe({a}), nullptr);
    // 0 receivers shows that the server had dropped the channel before Unsubscribe returned.
    EXPECT_EQ(publish(a, "gone"), 0);
    EXPECT_EQ(publish(b, "here"), 1);
    auto [m, err] = sub.Receive();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(m.payload, "here");
}

// Waiting longer than the connection's read time-out is no failure.
TEST_F(SubscriberTest, IdleSubscriptionOutlivesTheReadTimeout) {
    Timeouts t;
    t.read = 100ms;
    Subscriber sub(dial(t));
    std::string ch = unique("idle");
    ASSERT_EQ(sub.Subscribe({ch}), nullptr);
    std::thread late([&] {
        // 400ms spans several read time-outs of 100ms, so Receive must have gone on waiting
        // through more than one.
        std::this_thread::sleep_for(400ms);
        publish(ch, "late");
    });
    auto [m, err] = sub.Receive();
    late.join();
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    EXPECT_EQ(m.payload, "late");
}

TEST_F(SubscriberTest, DroppedConnectionEndsReceiveAndSubscribe) {
    auto conn = dial();
    ASSERT_NE(conn, nullptr);
    std::string name = unique("sub");
    // The name is set while this is still an ordinary connection, before the subscriber takes it
    // over; it is how the connection is found in the server's list.
    ASSERT_EQ(conn->Do({"CLIENT", "SETNAME", name}).err, nullptr);
    Subscriber sub(std::move(conn));
    std::string ch = unique("drop");
    ASSERT_EQ(sub.Subscribe({ch}), nullptr);
    std::thread reader([&] { EXPECT_NE(sub.Receive().err, nullptr); });
    // The server drops this connection (as in a restart of the server).
    auto admin = servers::Raw(env_.host, env_.redisPort, env_.pass);
    ASSERT_NE(admin, nullptr);
    auto list = admin->Do({"CLIENT", "LIST"}).value.str;
    // The space at the end keeps a name ending in "-1" from matching one that ends in "-10".
    auto pos = list.find("name=" + name + " ");
    ASSERT_NE(pos, std::string::npos);
    // CLIENT LIST has one line per client, with addr= ahead of name=. So the search goes back to
    // the start of the line and then forward to addr=; the first line has no line break before it
    // and is searched from 0. The address starts 5 characters later, the length of "addr=", and
    // ends at the next space.
    auto lineStart = list.rfind('\n', pos);
    auto addr = list.find("addr=", lineStart == std::string::npos ? 0 : lineStart);
    std::string address = list.substr(addr + 5, list.find(' ', addr) - addr - 5);
    ASSERT_EQ(admin->Do({"CLIENT", "KILL", "ADDR", address}).err, nullptr);
    reader.join();
    // The subscriber does not dial again by itself: once the connection is lost, later calls
    // report an error.
    EXPECT_NE(sub.Subscribe({unique("after")}), nullptr);
}

TEST_F(SubscriberTest, InterruptWakesReceiveAndLaterCallsFail) {
    Subscriber sub(dial());
    ASSERT_EQ(sub.Subscribe({unique("i")}), nullptr);
    std::thread reader([&] { EXPECT_NE(sub.Receive().err, nullptr); });
    // Gives the reader time to block in Receive, so that waking it is what gets tested.
    std::this_thread::sleep_for(20ms);
    sub.Interrupt();
    reader.join();
    // The interruption is lasting: it ends the waiting call and every use after it, so a thread
    // that comes late can't block on a subscriber that has been stopped.
    EXPECT_NE(sub.Subscribe({unique("i")}), nullptr);
    EXPECT_NE(sub.Receive().err, nullptr);
}

}  // namespace
}  // namespace cache
