// The client against Redis servers and a Sentinel of the test's own, so that connections can be
// dropped and the master switched without disturbing anybody else.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "infra/cache/client.h"
#include "infra/cache/servers.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

// One password serves --requirepass, --masterauth, the Sentinel's auth-pass and the clients. It
// has to be the same on both servers, since either one may be the master and the other must sign
// in to it as a replica.
const char* const kPass = "failover-test-pass";
const char* const kMaster = "fo";

// Each test gets a fresh set of three processes: master A, its replica B and one Sentinel watching
// A. The clients under test are given the Sentinel's port, while the helpers talk to a server's
// port directly.
class OwnServers : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment's values are not used here; their presence merely decides whether the
        // test runs. A skip leaves SetUp at once, but TearDown still runs, with dir_ empty and no
        // process started.
        if (!servers::TestEnv()) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        redis_ = servers::FindBinary("redis-server");
        sentinel_ = servers::FindBinary("redis-sentinel");
        ASSERT_FALSE(redis_.empty());
        ASSERT_FALSE(sentinel_.empty());
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/cache-failover-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;

        portA_ = servers::FreePort();
        portB_ = servers::FreePort();
        portS_ = servers::FreePort();
        ASSERT_TRUE(startRedis(a_, portA_, {}));
        ASSERT_TRUE(startRedis(b_, portB_, {"--replicaof", "127.0.0.1", std::to_string(portA_)}));
        {
            // The inner block closes the stream, so the file is complete on disk before the
            // Sentinel reads it. A quorum of 1 lets this lone Sentinel act by itself. With 60000
            // ms before a silent master counts as down, a switch comes from the test's own
            // FAILOVER command and not from a short stall.
            std::ofstream conf(dir_ + "/sentinel.conf");
            conf << "port " << portS_ << "\nbind 127.0.0.1\ndaemonize no\ndir " << dir_ << "\nlogfile " << dir_
                 << "/sentinel.log\nsentinel monitor " << kMaster << " 127.0.0.1 " << portA_
                 << " 1\nsentinel auth-pass " << kMaster << " " << kPass << "\nsentinel down-after-milliseconds "
                 << kMaster << " 60000\n";
        }
        ASSERT_TRUE(s_.Start({sentinel_, dir_ + "/sentinel.conf"}));
        // Start only reports that the process was spawned; listening comes later. The Sentinel has
        // no password of its own, and the empty one makes Raw leave out AUTH.
        ASSERT_TRUE(servers::WaitReady(portA_, kPass));
        ASSERT_TRUE(servers::WaitReady(portB_, kPass));
        ASSERT_TRUE(servers::WaitReady(portS_, ""));
    }

    void TearDown() override {
        // The processes keep their logs in dir_, so they are stopped and waited for before it is
        // removed.
        s_.Stop();
        b_.Stop();
        a_.Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    bool startRedis(servers::Process& p, int port, std::vector<std::string> extra) {
        // The empty value after --save turns snapshots off. The extra arguments go last, which is
        // how B gets its --replicaof.
        std::vector<std::string> args{redis_,        "--port",     std::to_string(port), "--bind", "127.0.0.1",
                                      "--requirepass", kPass,      "--masterauth",       kPass,    "--save",
                                      "",            "--appendonly", "no",               "--dir",  dir_,
                                      "--logfile",   dir_ + "/redis-" + std::to_string(port) + ".log"};
        args.insert(args.end(), extra.begin(), extra.end());
        return p.Start(args);
    }

    ClientOptions options(int retries, bool follow) const {
        ClientOptions o;
        o.master = {"127.0.0.1", portS_, kMaster, kPass, 0, Timeouts{}};
        o.maxRetries = retries;
        o.followSwitches = follow;
        return o;
    }

    // Asks the server until the reply satisfies ok, or gives up after the limit.
    template <class Ok>
    bool poll(int port, const std::string& pass, const std::vector<std::string>& cmd, Ok ok,
              std::chrono::seconds limit = 60s) {
        // Each try opens a new connection, so a refused or dropped one costs just that try. The
        // deadline is checked between tries, so a slow last try can run past the limit.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto c = servers::Raw("127.0.0.1", port, pass)) {
                auto res = c->Do(cmd);
                if (ok(res)) return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string getOn(int port, const std::string& key) {
        auto c = servers::Raw("127.0.0.1", port, kPass);
        // A text that no test stores, so a failed connection shows up as such in the comparison.
        if (!c) return "<no connection>";
        return c->Do({"GET", key}).value.str;
    }

    std::string redis_, sentinel_, dir_;
    int portA_ = 0, portB_ = 0, portS_ = 0;
    servers::Process a_, b_, s_;
};

TEST_F(OwnServers, CommandIsSentAgainAfterTheConnectionIsDropped) {
    struct Row {
        int retries;
        bool survives;
    } rows[] = {{10, true}, {0, false}};
    for (const auto& r : rows) {
        // Both rows lose their connection in the same way; ten retries must hide that from the
        // caller, and none must hand it over as an error.
        FailoverClient client(options(r.retries, false));
        // Besides storing the value, this makes the client open the connection that is killed
        // below.
        ASSERT_EQ(client.Do({"SET", "k", "v"}).err, nullptr);
        auto admin = servers::Raw("127.0.0.1", portA_, kPass);
        ASSERT_NE(admin, nullptr);
        // CLIENT KILL spares the calling connection by default, and TYPE normal leaves B's
        // replication link alone. The count may exceed 1, because the Sentinel's command
        // connection to A is a normal client too.
        auto [killed, killErr] = admin->Do({"CLIENT", "KILL", "TYPE", "normal"});
        ASSERT_EQ(killErr, nullptr);
        ASSERT_GE(killed.integer, 1);

        auto [reply, err] = client.Do({"GET", "k"});
        if (r.survives) {
            ASSERT_EQ(err, nullptr) << errors::Text(err);
            EXPECT_EQ(reply.str, "v");
        } else {
            ASSERT_NE(err, nullptr);
            auto net = errors::As<NetError>(err);
            ASSERT_NE(net, nullptr) << errors::Text(err);
            EXPECT_TRUE(net->Retryable());
            // The broken connection is gone; the next command gets a new one.
            EXPECT_EQ(client.Do({"GET", "k"}).value.str, "v");
        }
    }
}

TEST_F(OwnServers, WritesFindTheNewMasterAfterAFailover) {
    // B has caught up with A.
    ASSERT_TRUE(poll(portB_, kPass, {"INFO", "replication"}, [](const errors::Res<Reply>& r) {
        return !r.err && r.value.str.find("master_link_status:up") != std::string::npos;
    }));

    FailoverClient demoted(options(10, false));  // learns of the switch from READONLY answers only
    FailoverClient follower(options(10, true));  // follows the Sentinel's notices
    // Both clients must have talked to A before the switch; a first command sent later would
    // simply be led to B and test nothing.
    ASSERT_EQ(demoted.Do({"SET", "before", "1"}).err, nullptr);
    ASSERT_EQ(follower.Do({"SET", "before", "2"}).err, nullptr);
    // Publish/subscribe keeps nothing for late subscribers, so the follower has to be listening
    // before the failover starts.
    ASSERT_TRUE(follower.WaitFollowing(10s));

    // The Sentinel learns of B from A's INFO; until then it has no replica to promote.
    ASSERT_TRUE(poll(portS_, "", {"SENTINEL", "FAILOVER", kMaster}, [](const errors::Res<Reply>& r) {
        return !r.err && r.value.kind == Reply::Kind::Status;
    }));
    // The OK above means that the failover has begun, not that it is done. The answer here is a
    // pair of host and port, and the port turns from A's to B's once the Sentinel has switched.
    ASSERT_TRUE(poll(portS_, "", {"SENTINEL", "get-master-addr-by-name", kMaster}, [&](const errors::Res<Reply>& r) {
        return !r.err && r.value.elements.size() == 2 && r.value.elements[1].str == std::to_string(portB_);
    }));

    // The notice retires the follower's connections to A: its next write goes to B.
    ASSERT_TRUE(follower.WaitSwitches(1, 60s));
    ASSERT_EQ(follower.Do({"SET", "after-notice", "x"}).err, nullptr);
    EXPECT_EQ(getOn(portB_, "after-notice"), "x");

    // A, now a replica of B, answers writes with READONLY: the other client asks the Sentinel again.
    auto admin = servers::Raw("127.0.0.1", portA_, kPass);
    ASSERT_NE(admin, nullptr);
    // Sent by the test itself, so that A is surely a replica by the next write, whenever the
    // Sentinel gets round to demoting it.
    ASSERT_EQ(admin->Do({"REPLICAOF", "127.0.0.1", std::to_string(portB_)}).err, nullptr);
    auto [reply, err] = demoted.Do({"SET", "after-readonly", "y"});
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    EXPECT_EQ(getOn(portB_, "after-readonly"), "y");
}

}  // namespace
}  // namespace cache
