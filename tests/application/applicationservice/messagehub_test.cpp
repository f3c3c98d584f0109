// The in-app message hub with fake connections, over the test Redis (and, for the restart, a
// Redis and Sentinel of the test's own).
#include "application/applicationservice/messagehub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "application/applicationservice/notificationservice.h"
#include "infra/cache/servers.h"
#include "infra/diag/diag.h"

namespace applicationservice {
namespace {

using namespace std::chrono_literals;

// A connection that keeps what is written to it, or fails every write.
class FakeSink : public MessageSink {
public:
    explicit FakeSink(bool failing = false) : failing_(failing) {}
    // The callback runs on the caller's thread before Send returns, and after the mutex is
    // released, so a callback may come back into this sink without deadlocking. Because of this a
    // failed write is already reported when a direct FindAndDeliver call returns, which the slot
    // tests count on.
    void Send(std::string text, std::function<void(errors::Err)> done) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Counts attempts, failed ones included. A failing sink stores no frame, so this is
            // the only trace of whether the hub tried it.
            ++writes_;
            if (!failing_) frames_.push_back(std::move(text));
        }
        cv_.notify_all();
        done(failing_ ? errors::New("websocket: close sent") : nullptr);
    }
    std::vector<std::string> Frames() const {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }
    int Writes() const {
        std::lock_guard<std::mutex> lock(mu_);
        return writes_;
    }
    // Returns as soon as at least n frames are stored, or false once the limit has passed. It does
    // not show that no further frame will come, so tests check exact counts separately.
    bool WaitFrames(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
    }

private:
    const bool failing_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> frames_;
    int writes_ = 0;
};

viewmodel::User User(const std::string& id) {
    viewmodel::User u;
    u.ID = id;
    u.Name = "user " + id;
    return u;
}

// The recipient goes into DeliveryID. The fixed creation time makes two messages with the same
// arguments encode to the same text.
viewmodel::Message Msg(const std::string& to, const std::string& subject) {
    viewmodel::Message m;
    m.DeliveryID = to;
    m.NotificationID = "n-" + subject;
    m.CreateDate = instant::Time::Unix(1767225600);
    m.Content.Type = "ride";
    m.Content.Subject = subject;
    return m;
}

// The exact text a sink should receive for a message: its JSON followed by one newline.
std::string Frame(const viewmodel::Message& m) { return jsoncodec::Marshal(m).value + "\n"; }

// The port is that of Sentinel, not of Redis, while the password is the one Redis itself asks for.
std::shared_ptr<config::Config> cacheConfig(const std::string& host, int sentinelPort, const std::string& pass) {
    auto c = std::make_shared<config::Config>();
    c->Cache.Server = host;
    c->Cache.Port = sentinelPort;
    c->Cache.Pass = pass;
    return c;
}

class HubTest : public ::testing::Test {
protected:
    // GoogleTest calls TearDown even after a skip or a failed assertion here, so svc may still be
    // null at that point.
    void SetUp() override {
        auto env = cache::servers::TestEnv();
        if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        env_ = *env;
        auto [s, err] = newNotificationService(nullptr, nullptr, nullptr,
                                               cacheConfig(env_.host, env_.sentinelPort, env_.pass));
        ASSERT_EQ(err, nullptr) << errors::Text(err);
        svc = s;
    }
    void TearDown() override {
        // Close has to come before the join: it ends the DeliverMessage loop, and joining first
        // would wait on a loop nobody has stopped. A thread still joinable when the fixture is
        // destroyed would terminate the process.
        if (svc) svc->Close();
        if (delivery.joinable()) delivery.join();
    }
    // Needed only by tests that publish through Redis. Those that call FindAndDeliver leave it
    // out, so nothing else writes to their sinks.
    void startDelivery() {
        delivery = std::thread([this] { svc->DeliverMessage(); });
    }
    // The process id keeps parallel runs on the shared Redis apart, and the counter separates ids
    // within one test, for instance "ann-4711-0" and then "bob-4711-1". The counter starts again
    // at 0 for each test, as each gets its own fixture object.
    std::string unique(const std::string& base) {
        return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }

    cache::servers::Env env_;
    std::shared_ptr<notificationService> svc;
    std::thread delivery;
    int counter = 0;
};

TEST_F(HubTest, PublishedMessageReachesEverySinkOfItsUserOnly) {
    startDelivery();
    std::string ann = unique("ann"), bob = unique("bob");
    auto a1 = std::make_shared<FakeSink>(), a2 = std::make_shared<FakeSink>(), b1 = std::make_shared<FakeSink>();
    auto [first, err1] = svc->Subscribe(User(ann), a1);
    ASSERT_EQ(err1, nullptr);
    // A user's first socket yields no entry; a later one yields the user's entry with the new sink
    // already in it, hence two connections below.
    EXPECT_FALSE(first.has_value());
    auto [second, err2] = svc->Subscribe(User(ann), a2);
    ASSERT_EQ(err2, nullptr);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->ID, ann);
    EXPECT_EQ(second->Conn.size(), 2u);
    EXPECT_EQ(second->User.Name, "user " + ann);
    ASSERT_EQ(svc->Subscribe(User(bob), b1).err, nullptr);

    auto m = Msg(ann, "hello");
    ASSERT_EQ(svc->SendMessage(m), nullptr);
    // Delivery happens on the other thread, so the frames have to be waited for before they are
    // read.
    ASSERT_TRUE(a1->WaitFrames(1));
    ASSERT_TRUE(a2->WaitFrames(1));
    EXPECT_EQ(a1->Frames().at(0), Frame(m));
    EXPECT_EQ(a2->Frames().at(0), Frame(m));
    // Bob's message comes after Ann's, so Bob has seen nothing of hers.
    ASSERT_EQ(svc->SendMessage(Msg(bob, "yours")), nullptr);
    ASSERT_TRUE(b1->WaitFrames(1));
    EXPECT_EQ(b1->Frames().size(), 1u);
    EXPECT_NE(b1->Frames().at(0).find("yours"), std::string::npos);
    EXPECT_EQ(a1->Frames().size(), 1u);
}

TEST_F(HubTest, FailedSlotIsSkippedAndTakenByTheNextSink) {
    std::string ann = unique("ann");
    auto bad = std::make_shared<FakeSink>(true), good = std::make_shared<FakeSink>();
    ASSERT_EQ(svc->Subscribe(User(ann), bad).err, nullptr);
    ASSERT_EQ(svc->Subscribe(User(ann), good).err, nullptr);
    auto& hub = svc->Hub();
    hub.FindAndDeliver(Msg(ann, "1"));
    hub.FindAndDeliver(Msg(ann, "2"));
    // Message 1 goes to both slots and fails on the first. Message 2 then skips that slot, so bad
    // stays at one write while good has two frames.
    EXPECT_EQ(bad->Writes(), 1);
    EXPECT_EQ(good->Frames().size(), 2u);
    auto later = std::make_shared<FakeSink>();
    ASSERT_EQ(svc->Subscribe(User(ann), later).err, nullptr);
    auto entry = hub.Find(ann);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->Conn.size(), 2u);
    // The new sink takes over index 0, left by the failed one, instead of being appended, so the
    // list stays at two and good keeps its place.
    EXPECT_EQ(entry->Conn[0], later);
    EXPECT_EQ(entry->Conn[1], good);
    // A closed socket gives up its slot as well.
    svc->Unsubscribe(ann, good.get());
    hub.FindAndDeliver(Msg(ann, "3"));
    EXPECT_EQ(good->Frames().size(), 2u);
    EXPECT_EQ(later->Frames().size(), 1u);
}

// A user who opens and closes sockets all day keeps as many slots as it had sockets open at once.
TEST_F(HubTest, SocketsOpenedAndClosedOneAfterAnotherKeepTheListShort) {
    std::string ann = unique("ann");
    auto kept = std::make_shared<FakeSink>();
    ASSERT_EQ(svc->Subscribe(User(ann), kept).err, nullptr);
    for (int i = 0; i < 200; ++i) {
        auto a = std::make_shared<FakeSink>(), b = std::make_shared<FakeSink>();
        ASSERT_EQ(svc->Subscribe(User(ann), a).err, nullptr);
        ASSERT_EQ(svc->Subscribe(User(ann), b).err, nullptr);
        svc->Unsubscribe(ann, a.get());
        svc->Unsubscribe(ann, b.get());
    }
    auto entry = svc->Hub().Find(ann);
    ASSERT_TRUE(entry.has_value());
    // The first round puts a and b in slots 1 and 2 behind kept. Each later round reuses those
    // two, so the length stays at 3, where appending every time would give 401.
    EXPECT_EQ(entry->Conn.size(), 3u);
    svc->Hub().FindAndDeliver(Msg(ann, "still here"));
    EXPECT_EQ(kept->Frames().size(), 1u);
}

TEST_F(HubTest, EmptyRecipientReachesNobody) {
    auto sink = std::make_shared<FakeSink>();
    // A sink is registered under the empty id on purpose: zero writes then shows that the hub
    // turns the empty recipient away, not merely that it found no entry.
    ASSERT_EQ(svc->Subscribe(User(""), sink).err, nullptr);
    svc->Hub().FindAndDeliver(Msg("", "x"));
    svc->Hub().FindAndDeliver(Msg(unique("nobody"), "x"));
    EXPECT_EQ(sink->Writes(), 0);
}

TEST_F(HubTest, PayloadThatIsNotJSONDecodesToAnEmptyMessage) {
    startDelivery();
    std::string ann = unique("ann");
    auto sink = std::make_shared<FakeSink>();
    ASSERT_EQ(svc->Subscribe(User(ann), sink).err, nullptr);
    // A plain connection straight to Redis, since SendMessage would encode the payload as valid
    // JSON.
    auto raw = cache::servers::Raw(env_.host, env_.redisPort, env_.pass);
    ASSERT_NE(raw, nullptr);
    // The text decodes to a message with an empty recipient and so reaches nobody, although it was
    // published on this user's channel. Had it been delivered, it would be frame 0 below and the
    // subject check would fail.
    ASSERT_EQ(raw->Do({"PUBLISH", ann, "not json"}).err, nullptr);
    // A member of the wrong type stays empty; the rest is delivered.
    ASSERT_EQ(raw->Do({"PUBLISH", ann, R"({"id":")" + ann + R"(","nid":7,"content":{"subject":"s"}})"}).err, nullptr);
    ASSERT_TRUE(sink->WaitFrames(1));
    auto got = nlohmann::json::parse(sink->Frames().at(0));
    EXPECT_EQ(got["nid"], "");
    EXPECT_EQ(got["content"]["subject"], "s");
    EXPECT_EQ(got["date"], "0001-01-01T00:00:00Z");
}

// The first socket of a user receives what is published right after it was registered.
TEST_F(HubTest, PublishRightAfterSubscribeArrives) {
    startDelivery();
    // Redis keeps nothing for late subscribers, so a Subscribe that returned before its channel
    // was active would lose the message. Each round takes a fresh id because only a user's first
    // socket is at issue, and repeating gives a narrow gap more chances to show.
    for (int i = 0; i < 30; ++i) {
        std::string id = unique("fresh");
        auto sink = std::make_shared<FakeSink>();
        ASSERT_EQ(svc->Subscribe(User(id), sink).err, nullptr);
        ASSERT_EQ(svc->SendMessage(Msg(id, "replay")), nullptr);
        ASSERT_TRUE(sink->WaitFrames(1)) << "message " << i << " was missed";
    }
}

TEST_F(HubTest, ConcurrentRegisterUnregisterAndDeliver) {
    startDelivery();
    constexpr int kUsers = 4;
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<FakeSink>> keep;
    for (int i = 0; i < kUsers; ++i) {
        ids.push_back(unique("c"));
        keep.push_back(std::make_shared<FakeSink>());
        // These sinks stay registered throughout, so every user has a working connection while
        // others come and go.
        ASSERT_EQ(svc->Subscribe(User(ids[i]), keep[i]).err, nullptr);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kUsers; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < 30; ++r) {
                // Rounds 0, 3, 6 and so on up to 27 use a failing sink, 10 of the 30, so slots are
                // given up by failed writes as well as by Unsubscribe.
                auto sink = std::make_shared<FakeSink>(r % 3 == 0);
                if (svc->Subscribe(User(ids[t]), sink).err) ++failures;
                // Delivers to the next thread's user, with thread 3 wrapping round to user 0, so
                // an entry is read by one thread while another changes it.
                svc->Hub().FindAndDeliver(Msg(ids[(t + 1) % kUsers], "direct"));
                svc->Unsubscribe(ids[t], sink.get());
            }
        });
    }
    threads.emplace_back([&] {
        int i = 0;
        while (!stop) {
            if (svc->SendMessage(Msg(ids[i++ % kUsers], "published"))) ++failures;
        }
    });
    // Leaves out the last thread, the publisher, which loops until stop is set; joining it here
    // would never return.
    for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(failures.load(), 0);
    // Only a lower bound is checked, since the number of published messages depends on timing.
    for (auto& s : keep) EXPECT_GT(s->Frames().size(), 0u);
}

// A Redis and Sentinel of the test's own, so that the server can be restarted.
class HubRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cache::servers::TestEnv()) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        redis_ = cache::servers::FindBinary("redis-server");
        sentinel_ = cache::servers::FindBinary("redis-sentinel");
        ASSERT_FALSE(redis_.empty());
        ASSERT_FALSE(sentinel_.empty());
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/hub-restart-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        port_ = cache::servers::FreePort();
        sport_ = cache::servers::FreePort();
        ASSERT_TRUE(startRedis());
        {
            // The inner block closes the stream, so the whole file is on disk before Sentinel
            // reads it.
            std::ofstream conf(dir_ + "/sentinel.conf");
            // Redis must be unreachable for 60000 ms before Sentinel counts it as down, so a short
            // restart leaves the monitored address unchanged.
            conf << "port " << sport_ << "\nbind 127.0.0.1\ndaemonize no\ndir " << dir_ << "\nlogfile " << dir_
                 << "/sentinel.log\nsentinel monitor iifzdl66 127.0.0.1 " << port_
                 << " 1\nsentinel auth-pass iifzdl66 " << kPass << "\nsentinel down-after-milliseconds iifzdl66 60000\n";
        }
        ASSERT_TRUE(s_.Start({sentinel_, dir_ + "/sentinel.conf"}));
        ASSERT_TRUE(cache::servers::WaitReady(port_, kPass));
        ASSERT_TRUE(cache::servers::WaitReady(sport_, ""));
    }
    void TearDown() override {
        // Both servers are stopped before their directory is removed, as they keep their logs in
        // it.
        s_.Stop();
        r_.Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Also used for the restart: the same port and password let Sentinel and the service find the
    // server again. Persistence is off, so it comes back empty.
    bool startRedis() {
        return r_.Start({redis_, "--port", std::to_string(port_), "--bind", "127.0.0.1", "--requirepass", kPass,
                         "--save", "", "--appendonly", "no", "--dir", dir_, "--logfile", dir_ + "/redis.log"});
    }

    static constexpr const char* kPass = "hub-restart-pass";
    std::string redis_, sentinel_, dir_;
    int port_ = 0, sport_ = 0;
    cache::servers::Process r_, s_;
};

TEST_F(HubRestartTest, DeliveryGoesOnAfterARedisRestart) {
    auto [svc, err] = newNotificationService(nullptr, nullptr, nullptr, cacheConfig("127.0.0.1", sport_, kPass));
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    // Set up before the delivery thread starts, so that the thread's output is captured from the
    // beginning.
    diag::Capture out;
    std::thread delivery([&] { svc->DeliverMessage(); });
    auto sink = std::make_shared<FakeSink>();
    ASSERT_EQ(svc->Subscribe(User("ann"), sink).err, nullptr);
    ASSERT_EQ(svc->SendMessage(Msg("ann", "before")), nullptr);
    ASSERT_TRUE(sink->WaitFrames(1));

    r_.Stop();
    ASSERT_TRUE(startRedis());
    ASSERT_TRUE(cache::servers::WaitReady(port_, kPass));
    // Messages flow again once the subscription is back; until then they are lost.
    bool arrived = false;
    // At most 200 tries of 100 ms, about 20 seconds of waiting. The result of SendMessage is
    // ignored because publishing may fail while connections recover. Frame 1 is "before", so a
    // second frame can only be an "after".
    for (int i = 0; i < 200 && !arrived; ++i) {
        svc->SendMessage(Msg("ann", "after"));
        arrived = sink->WaitFrames(2, 100ms);
    }
    EXPECT_TRUE(arrived);
    svc->Close();
    delivery.join();
    // Read after the join, when the delivery thread can add nothing more. The port expected below
    // is that of Redis, not of Sentinel.
    auto text = out.Text();
    EXPECT_NE(text.find("Error to delivery messages:  "), std::string::npos) << text;
    EXPECT_NE(text.find("In-app messages subscribed again at 127.0.0.1:" + std::to_string(port_)), std::string::npos)
        << text;
}

}  // namespace
}  // namespace applicationservice
