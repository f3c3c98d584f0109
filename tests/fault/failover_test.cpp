// A Sentinel failover under load: cache commands and in-app messages go on on the new master.
// Redis servers and a Sentinel of the test's own, so that the master can be switched without
// disturbing anybody else.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "application/applicationservice/messagehub.h"
#include "application/applicationservice/notificationservice.h"
#include "infra/cache/rediscache.h"
#include "infra/cache/servers.h"
#include "infra/diag/diag.h"
#include "fault/faults.h"
#include "support/database.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace servers = cache::servers;

const char* const kPass = "fault-failover-pass";
// The cache and the in-app messages share the master, as the default settings have it.
const char* const kMaster = "iifzdl66";

// A connection that keeps the subjects of the messages written to it.
class Sink : public applicationservice::MessageSink {
public:
    // Text that does not decode is not recorded, yet done still gets a null error, so to the
    // sender each write looks successful. A message that arrives twice leaves one entry in the
    // set, so duplicates go unnoticed here.
    void Send(std::string text, std::function<void(errors::Err)> done) override {
        viewmodel::Message m;
        if (!jsoncodec::Unmarshal(text, m)) {
            std::lock_guard lock(mu_);
            subjects_.insert(m.Content.Subject);
        }
        // The lock has been released by now, so whatever the callback runs may call Has without a
        // deadlock.
        done(nullptr);
    }
    bool Has(const std::string& subject) const {
        std::lock_guard lock(mu_);
        return subjects_.count(subject) > 0;
    }

private:
    mutable std::mutex mu_;
    std::set<std::string> subjects_;
};

// The fixture runs A as master, B as its replica and one Sentinel that watches A under the name
// kMaster. Each test starts its load, orders the switch with poll, and then looks at B directly to
// see where the data went.
class Failover : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, but gtest still calls TearDown, which is why the latter
        // checks dir_ before it removes anything.
        if (!servers::TestEnv()) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        redis_ = servers::FindBinary("redis-server");
        sentinel_ = servers::FindBinary("redis-sentinel");
        ASSERT_FALSE(redis_.empty());
        ASSERT_FALSE(sentinel_.empty());
        char tmpl[] = "/tmp/fault-failover-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        portA_ = servers::FreePort();
        portB_ = servers::FreePort();
        portS_ = servers::FreePort();
        ASSERT_TRUE(startRedis(a_, portA_, {}));
        ASSERT_TRUE(startRedis(b_, portB_, {"--replicaof", "127.0.0.1", std::to_string(portA_)}));
        ASSERT_TRUE(servers::WaitReady(portA_, kPass));
        ASSERT_TRUE(servers::WaitReady(portB_, kPass));
        // The Sentinel starts once B has caught up with A, so that its first look at A finds B
        // (it looks again only every ten seconds).
        ASSERT_TRUE(poll(portB_, kPass, {"INFO", "replication"}, [](const errors::Res<cache::Reply>& r) {
            // Until the first copy from A is complete, the link is reported as down and poll asks
            // again.
            return !r.err && r.value.str.find("master_link_status:up") != std::string::npos;
        }));
        {
            // The inner block closes the stream, so the whole file is on disk before the Sentinel
            // reads it.
            std::ofstream conf(dir_ + "/sentinel.conf");
            // The 1 after the port is the quorum: this single Sentinel may decide alone. With
            // 60000 ms of silence needed before it counts a master as down, the switch comes from
            // the tests' own FAILOVER command and not from a slow moment under load.
            conf << "port " << portS_ << "\nbind 127.0.0.1\ndaemonize no\ndir " << dir_ << "\nlogfile " << dir_
                 << "/sentinel.log\nsentinel monitor " << kMaster << " 127.0.0.1 " << portA_
                 << " 1\nsentinel auth-pass " << kMaster << " " << kPass << "\nsentinel down-after-milliseconds "
                 << kMaster << " 60000\n";
        }
        ASSERT_TRUE(s_.Start({sentinel_, dir_ + "/sentinel.conf"}));
        ASSERT_TRUE(servers::WaitReady(portS_, ""));
    }
    void TearDown() override {
        // The Sentinel ends before the two servers it watches, and the folder goes last because
        // all three keep their logs in it.
        s_.Stop();
        b_.Stop();
        a_.Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Both servers get the same password for clients and for replication, because they swap roles:
    // after the switch A has to log in to B just as B did to A. Snapshots and the append-only file
    // are off, so the data lives in memory only.
    bool startRedis(servers::Process& p, int port, std::vector<std::string> extra) {
        std::vector<std::string> args{redis_,          "--port",       std::to_string(port), "--bind",  "127.0.0.1",
                                      "--requirepass", kPass,          "--masterauth",       kPass,     "--save",
                                      "",              "--appendonly", "no",                 "--dir",   dir_,
                                      "--logfile",     dir_ + "/redis-" + std::to_string(port) + ".log",
                                      // The replica's first sync starts at once.
                                      "--repl-diskless-sync-delay", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return p.Start(args);
    }

    // Each attempt opens a new connection, so a server that is still starting or has just dropped
    // its clients merely costs another round of 100 ms. The command is sent again until ok accepts
    // its reply, so one with an effect, such as FAILOVER, must be harmless to repeat after a
    // refusal. The limit is checked between attempts and does not cut one short.
    template <class Ok>
    bool poll(int port, const std::string& pass, const std::vector<std::string>& cmd, Ok ok,
              std::chrono::seconds limit = 30s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (auto c = servers::Raw("127.0.0.1", port, pass)) {
                if (ok(c->Do(cmd))) return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Address and port are the Sentinel's, while the password is that of the Redis servers; the
    // current master is looked up by name, which is what lets a client follow the switch.
    std::shared_ptr<config::Config> config() const {
        auto c = std::make_shared<config::Config>();
        c->Cache.Server = "127.0.0.1";
        c->Cache.Port = portS_;
        c->Cache.Pass = kPass;
        c->Cache.Master = kMaster;
        c->Cache.Prefix = "fault";
        c->Cache.DefaultExpiration = 1min;
        return c;
    }

    std::string redis_, sentinel_, dir_;
    int portA_ = 0, portB_ = 0, portS_ = 0;
    servers::Process a_, b_, s_;
};

TEST_F(Failover, CacheAndInAppMessagesResumeOnTheNewMaster) {
    diag::Capture out;
    auto cfg = config();
    cache::RedisCache store(cfg);
    auto [hub, err] = applicationservice::newNotificationService(nullptr, nullptr, nullptr, cfg);
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    // Delivery needs a thread of its own for the whole test; it is joined only after hub->Close()
    // has told it to end.
    std::thread delivery([&] { hub->DeliverMessage(); });
    auto sink = std::make_shared<Sink>();
    viewmodel::User ann;
    ann.ID = "ann";
    ASSERT_EQ(hub->Subscribe(ann, sink).err, nullptr);

    // Load: cache writes and reads, and a message every 10 ms, each numbered.
    struct Op {
        // Taken before the operation starts, so an operation with a time after the switch ran
        // wholly after it.
        Clock::time_point at;
        bool ok;
        std::string key, value;
    };
    std::mutex mu;
    std::vector<Op> cacheOps;
    std::vector<std::pair<Clock::time_point, std::string>> sent;
    std::atomic<bool> stop{false};
    std::thread cacheLoad([&] {
        for (int i = 0; !stop; ++i) {
            auto at = Clock::now();
            // Fifty keys are reused, but each value is new, so a stale read counts as a failure:
            // round 120 writes "120" to k20, which held "70" from round 70.
            std::string key = "k" + std::to_string(i % 50), value = std::to_string(i);
            // The read is made only if the write succeeded, and it must return exactly the value
            // just written.
            bool ok = !store.SetString(key, value) && store.GetString(key).value == value;
            // The lock is taken after both cache calls, so one that hangs during the switch holds
            // up neither the other thread nor resumed.
            std::lock_guard lock(mu);
            cacheOps.push_back({at, ok, key, value});
        }
    });
    std::thread messages([&] {
        for (int i = 0; !stop; ++i) {
            viewmodel::Message m;
            m.DeliveryID = "ann";
            m.NotificationID = "n";
            m.Content.Type = "ride";
            m.Content.Subject = std::to_string(i);
            auto at = Clock::now();
            // The outcome of sending is judged by the sink alone, through the subject, which is
            // the message's number.
            hub->SendMessage(m);
            {
                std::lock_guard lock(mu);
                sent.emplace_back(at, m.Content.Subject);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(500ms);

    // The Sentinel learns of B from A's INFO; until then it has no replica to promote.
    ASSERT_TRUE(poll(portS_, "", {"SENTINEL", "FAILOVER", kMaster}, [](const errors::Res<cache::Reply>& r) {
        // A refusal, for instance because no replica is known yet, is not a status reply, so the
        // command is sent again.
        return !r.err && r.value.kind == cache::Reply::Kind::Status;
    }));
    ASSERT_TRUE(poll(portS_, "", {"SENTINEL", "get-master-addr-by-name", kMaster}, [&](const errors::Res<cache::Reply>& r) {
        return !r.err && r.value.elements.size() == 2 && r.value.elements[1].str == std::to_string(portB_);
    }));
    // The Sentinel then makes A a replica of B and drops A's clients, which find B through it.
    ASSERT_TRUE(poll(portA_, kPass, {"INFO", "replication"}, [](const errors::Res<cache::Reply>& r) {
        return !r.err && r.value.str.find("role:slave") != std::string::npos;
    }));
    // Operations before this moment may still have been served by A, so only later ones prove that
    // the clients moved.
    auto demoted = Clock::now();

    // Both resume; then two more seconds of load.
    auto resumed = [&](Clock::time_point since) {
        // Has takes the sink's own lock while mu is held. That order cannot deadlock, as Send
        // never takes mu.
        std::lock_guard lock(mu);
        bool cacheOk = false, messageOk = false;
        for (const auto& op : cacheOps) cacheOk = cacheOk || (op.at > since && op.ok);
        for (const auto& [at, subject] : sent) messageOk = messageOk || (at > since && sink->Has(subject));
        return cacheOk && messageOk;
    };
    while (!resumed(demoted) && Clock::now() < demoted + 10s) std::this_thread::sleep_for(50ms);
    // Also reached when the ten seconds run out, so the check that follows decides whether
    // anything resumed.
    auto back = Clock::now();
    ASSERT_TRUE(resumed(demoted)) << "nothing resumed within 10 s of the switch\n" << out.Text();
    std::this_thread::sleep_for(2s);
    stop = true;
    // After both joins nobody writes to cacheOps and sent any more, and the checks below read them
    // without the lock.
    cacheLoad.join();
    messages.join();
    // The last messages get a moment to arrive.
    std::this_thread::sleep_for(300ms);
    hub->Close();
    delivery.join();

    // Once back, nothing fails or goes missing.
    auto settled = back + 500ms;
    int cacheAfter = 0, messagesAfter = 0;
    for (const auto& op : cacheOps) {
        if (op.at < settled) continue;
        EXPECT_TRUE(op.ok);
        ++cacheAfter;
    }
    for (const auto& [at, subject] : sent) {
        // Messages are judged from 500 ms to 2 s after the return, at most about 150 at one per 10
        // ms. Those sent later, just before the stop, may still be under way.
        if (at < settled || at > back + 2s) continue;
        EXPECT_TRUE(sink->Has(subject)) << "message " << subject << " was lost";
        ++messagesAfter;
    }
    // Without these two counts, a load that had stalled would leave the loops above nothing to
    // check and the test would pass.
    EXPECT_GT(cacheAfter, 0);
    EXPECT_GT(messagesAfter, 0);
    // The last writes are on B.
    auto onB = servers::Raw("127.0.0.1", portB_, kPass);
    ASSERT_NE(onB, nullptr);
    ASSERT_FALSE(cacheOps.empty());
    // One thread does all the writes, so the last record holds the newest value of its key. The
    // stored name is the prefix, a dash and the key: k20 is kept as "fault-k20".
    EXPECT_EQ(onB->Do({"GET", "fault-" + cacheOps.back().key}).value.str, cacheOps.back().value);
}

// The service itself: a cached lookup keeps answering 200 through the switch, and its entries are
// written on the new master afterwards.
TEST_F(Failover, CachedLookupAnswersThroughTheSwitchAndCachesOnTheNewMaster) {
    auto created = support::TestDatabase::Create();
    // Only absent settings skip the test; a database that is configured but cannot be created
    // fails it below.
    if (created.err && !support::ServerSettings()) GTEST_SKIP() << "TEST_DB_HOST is not set";
    ASSERT_EQ(created.err, nullptr) << errors::Text(created.err);
    auto& db = *created.value;
    ASSERT_EQ(db.RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql"), nullptr);
    auto server = *support::ServerSettings();

    faults::Service svc;
    auto cfg = svc.Config({server.Host, server.User, server.Pass, db.Name(), static_cast<int>(server.Port)});
    // This replaces the whole cache section made by Config, so nothing of the shared test
    // Sentinel's settings remains.
    cfg["cache"] = {{"server", "127.0.0.1"},   {"port", portS_},       {"pass", kPass},
                    {"master-name", kMaster}, {"pubsub-master-name", kMaster}, {"prefix", "fault"},
                    {"default-expiration", "1s"}};
    ASSERT_EQ(svc.Start(cfg), nullptr);
    auto login = faults::StaffLogin(svc);
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string token = nlohmann::json::parse(login.body)["token"];
    const std::string url = svc.URL("/v1/portal/users/contacttype");
    // Four threads call this at once. It only reads the captured strings, and each call has its
    // own connection.
    auto lookup = [&] { return faults::Call("GET", url, "", {{"Token", "Bearer " + token}}); };
    auto first = lookup();
    ASSERT_EQ(first.status, 200) << first.body;

    std::mutex mu;
    std::vector<faults::Answer> answers;
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i) {
        load.emplace_back([&] {
            while (!stop) {
                auto a = lookup();
                std::lock_guard lock(mu);
                answers.push_back(std::move(a));
            }
        });
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(poll(portS_, "", {"SENTINEL", "FAILOVER", kMaster}, [](const errors::Res<cache::Reply>& r) {
        return !r.err && r.value.kind == cache::Reply::Kind::Status;
    }));
    ASSERT_TRUE(poll(portA_, kPass, {"INFO", "replication"}, [](const errors::Res<cache::Reply>& r) {
        return !r.err && r.value.str.find("role:slave") != std::string::npos;
    }));
    // From now on B is the only master: the entry, expiring every second, is written there again.
    auto onB = servers::Raw("127.0.0.1", portB_, kPass);
    ASSERT_NE(onB, nullptr);
    // While it was a replica, B copied the entry from A. Emptying B first means that an entry
    // found later was written on B itself.
    ASSERT_EQ(onB->Do({"FLUSHALL"}).err, nullptr);
    bool cachedOnB = false;
    for (auto deadline = Clock::now() + 10s; !cachedOnB && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        // An entry that lives for a second is hard to miss when looked for every 100 ms, as long
        // as the load keeps renewing it.
        cachedOnB = onB->Do({"EXISTS", "fault-GET/v1/portal/users/contacttype"}).value.integer == 1;
    }
    stop = true;
    for (auto& t : load) t.join();
    EXPECT_TRUE(cachedOnB) << svc.Log();
    EXPECT_GT(answers.size(), 10u);
    for (const auto& a : answers) {
        // A call that got no answer has status 0, so a refused or timed-out request fails here
        // too, including those made during the switch.
        EXPECT_EQ(a.status, 200) << errors::Text(a.err) << " " << a.body;
        EXPECT_EQ(a.body, first.body);
    }
}

}  // namespace
