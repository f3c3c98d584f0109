/*
 * Checks the Redis-backed cache from both sides: values go in through RedisCache and are looked at
 * over a separate raw connection, or the other way round. The cache is configured with a
 * Sentinel's address and a master name, from which it finds the Redis server. The tests cover key
 * prefixes, expiry, misses, JSON records, wrapped errors, sharing between threads and the single
 * shared instance. Most use a prefix of their own, so that their keys do not meet on the common
 * server, and delete leftovers where an old key could mislead them.
 */
#include "infra/cache/rediscache.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "domain/domain.h"
#include "infra/cache/sentinel.h"
#include "infra/cache/subscriber.h"
#include "infra/cache/servers.h"
#include "mocks/domain/contract/cachemanager_mock.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

// The test double covers every operation of the contract.
static_assert(!std::is_abstract_v<contract::MockCacheManager>);

// A plain record with the records' JSON rules.
struct Trip {
    std::string name;
    int64_t seats = 0;
};
JSONCODEC_RECORD(Trip, JSONCODEC_FIELD(name, "name", Never), JSONCODEC_FIELD(seats, "seats", Never));

// The chain of operation names an error was wrapped with, outermost first.
std::vector<std::string> wrapPath(errors::Err err) {
    // Each round takes the nearest WrappedError, notes its path and goes on with what it wraps. A
    // null error or one that was never wrapped gives an empty list, so the length of the list is
    // the number of wrappings.
    std::vector<std::string> out;
    while (auto w = errors::As<errors::WrappedError>(err)) {
        out.push_back(w->Path());
        err = w->Wrapped();
    }
    return out;
}

// raw_ is signed in to Redis directly and knows nothing of prefixes, so tests that use it spell
// out the stored key, such as "exp-ex" for the key "ex" under the prefix "exp".
class RedisCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = servers::TestEnv();
        if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        env_ = *env;
        raw_ = servers::Raw(env_.host, env_.redisPort, env_.pass);
        ASSERT_NE(raw_, nullptr);
    }

    // Server and Port are the Sentinel's, not those of Redis. An expiration of 0 stores keys
    // without expiry.
    std::shared_ptr<config::Config> config(std::string prefix, std::chrono::nanoseconds expiration = 0ns) const {
        auto cfg = std::make_shared<config::Config>();
        cfg->Cache.Server = env_.host;
        cfg->Cache.Port = env_.sentinelPort;
        cfg->Cache.Master = env_.master;
        cfg->Cache.Pass = env_.pass;
        cfg->Cache.Prefix = std::move(prefix);
        cfg->Cache.DefaultExpiration = expiration;
        return cfg;
    }

    Reply raw(std::vector<std::string> args) {
        auto [reply, err] = raw_->Do(args);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        return reply;
    }

    servers::Env env_;
    std::unique_ptr<Conn> raw_;
};

// Whole seconds are sent as "ex", anything finer as "px" in milliseconds cut down to a whole
// number but never below 1: 1500us is 1.5 ms and becomes 1, 500us would become 0 and is raised to
// 1. Zero and negative times add no expiry at all. No server is needed.
TEST(SetCommand, ExpiryForms) {
    struct Row {
        std::chrono::nanoseconds expiration;
        std::vector<std::string> tail;
    } rows[] = {
        {90s, {"ex", "90"}},
        {1500ms, {"px", "1500"}},
        {1500us, {"px", "1"}},
        {500us, {"px", "1"}},  // "px 0" would be refused by the server
        {1ns, {"px", "1"}},
        {0s, {}},
        {-5s, {}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> want{"set", "k", "v"};
        want.insert(want.end(), r.tail.begin(), r.tail.end());
        EXPECT_EQ(SetCommand("k", "v", r.expiration), want) << r.expiration.count();
    }
}

TEST_F(RedisCacheTest, KeyCarriesThePrefix) {
    struct Row {
        std::string prefix;
        // The dash is added even when the prefix is empty, so "k" is then stored as "-k".
        std::string stored;
    } rows[] = {{"api", "api-k"}, {"", "-k"}};
    for (const auto& r : rows) {
        raw({"DEL", r.stored});
        RedisCache cache(config(r.prefix));
        EXPECT_EQ(cache.buildKey("k"), r.stored);
        ASSERT_EQ(cache.SetString("k", "value of " + r.prefix), nullptr);
        EXPECT_EQ(raw({"GET", r.stored}).str, "value of " + r.prefix);
        auto [got, err] = cache.GetString("k");
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(got, "value of " + r.prefix);
    }
}

TEST_F(RedisCacheTest, WritesCarryTheDefaultExpiry) {
    RedisCache ex(config("exp", 90s));
    ASSERT_EQ(ex.SetItem("ex", "1"), nullptr);
    // Redis rounds TTL to the nearest second, so the few milliseconds since the write still read
    // as 90.
    EXPECT_EQ(raw({"TTL", "exp-ex"}).integer, 90);
    auto [ttl, err] = ex.GetExpiration("ex");
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(ttl, 90s);

    RedisCache px(config("exp", 1500ms));
    ASSERT_EQ(px.SetString("px", "1"), nullptr);
    auto pttl = raw({"PTTL", "exp-px"}).integer;
    // More than 1000 shows that the half second was not cut off, and leaves 500 ms for a slow run.
    EXPECT_GT(pttl, 1000);
    EXPECT_LE(pttl, 1500);

    RedisCache none(config("exp", 0s));
    ASSERT_EQ(none.SetStruct("none", Trip{"a", 1}), nullptr);
    // Redis answers -1 for a key that exists but has no expiry.
    EXPECT_EQ(raw({"TTL", "exp-none"}).integer, -1);

    // Under a millisecond: written with the shortest expiry Redis takes.
    RedisCache tooShort(config("exp", 500us));
    ASSERT_EQ(tooShort.SetItem("short", "1"), nullptr);
    EXPECT_LE(raw({"PTTL", "exp-short"}).integer, 1);  // -2 once it has expired
}

TEST_F(RedisCacheTest, ExpirationOfKeys) {
    RedisCache cache(config("ttl"));
    raw({"DEL", "ttl-gone"});
    ASSERT_EQ(cache.SetItem("k", "v"), nullptr);
    auto [none, err] = cache.GetExpiration("k");
    EXPECT_EQ(err, nullptr);
    // Redis's special answers come through as durations and not as errors: -1s for a key without
    // expiry, -2s for a key that does not exist.
    EXPECT_EQ(none, -1s);
    auto [gone, goneErr] = cache.GetExpiration("gone");
    EXPECT_EQ(goneErr, nullptr);
    EXPECT_EQ(gone, -2s);

    ASSERT_EQ(cache.SetExpiration("k", 30900ms), nullptr);
    // 30900ms is cut to 30 whole seconds. Sent in milliseconds, it would read as 31 here, since
    // TTL rounds to the nearest second.
    EXPECT_EQ(raw({"TTL", "ttl-k"}).integer, 30);
    // Zero means something else here than in the default expiration, where it stores the key for
    // good.
    ASSERT_EQ(cache.SetExpiration("k", 0s), nullptr);  // EXPIRE 0 deletes the key
    EXPECT_EQ(raw({"EXISTS", "ttl-k"}).integer, 0);
}

TEST_F(RedisCacheTest, MissIsTheUnwrappedCacheMiss) {
    RedisCache cache(config("miss"));
    raw({"DEL", "miss-never"});

    auto [item, itemErr] = cache.GetItem("never");
    // The comparison is with the error value itself, so the miss has to be passed on without
    // wrapping, through GetString and GetStruct as well.
    EXPECT_EQ(itemErr, domain::ErrCacheMiss());
    auto [text, textErr] = cache.GetString("never");
    EXPECT_EQ(textErr, domain::ErrCacheMiss());
    EXPECT_EQ(text, "");

    // Filled beforehand, so that a miss that cleared or overwrote the caller's record would be
    // noticed.
    Trip target{"untouched", 7};
    EXPECT_EQ(cache.GetStruct("never", target), domain::ErrCacheMiss());
    EXPECT_EQ(target.name, "untouched");
    EXPECT_EQ(target.seats, 7);
}

TEST_F(RedisCacheTest, StructRoundTrip) {
    RedisCache cache(config("struct", 60s));
    ASSERT_EQ(cache.SetStruct("trip", Trip{"to the clinic", 3}), nullptr);
    // The exact text matters, because other programs may read the entry: fields in the order of
    // the record, no spaces.
    EXPECT_EQ(raw({"GET", "struct-trip"}).str, R"({"name":"to the clinic","seats":3})");
    Trip got;
    ASSERT_EQ(cache.GetStruct("trip", got), nullptr);
    EXPECT_EQ(got.name, "to the clinic");
    EXPECT_EQ(got.seats, 3);

    // Entries written by others: keys in another case and unknown keys are read as records are.
    raw({"SET", "struct-other", R"({"Name":"written elsewhere","SEATS":2,"extra":true})"});
    Trip other;
    ASSERT_EQ(cache.GetStruct("other", other), nullptr);
    EXPECT_EQ(other.name, "written elsewhere");
    EXPECT_EQ(other.seats, 2);

    // Any decoder may stand in for the records' rules.
    std::string seen;
    ASSERT_EQ(cache.GetStruct("trip", [&](std::string_view json) -> errors::Err {
        // Assigning to a string copies the text; a string_view does not own what it points to, so
        // it should not be kept beyond the call.
        seen = json;
        return nullptr;
    }),
              nullptr);
    EXPECT_EQ(seen, R"({"name":"to the clinic","seats":3})");
}

// Callers that hold the contract reach the double's operations through the record helpers.
TEST(CacheManagerDouble, RecordHelpersGoThroughTheOperations) {
    using ::testing::_;
    // The double has no storage. Its GetStruct feeds a fixed text to the decoder it is given, and
    // its SetStruct runs the encoder and keeps the result, so what is tested is how the record
    // helpers build those two functions.
    contract::MockCacheManager mock;
    EXPECT_CALL(mock, GetStruct("k", _))
        .WillOnce([](const std::string&, const contract::CacheManager::Decoder& decode) {
            return decode(R"({"name":"from the double","seats":4})");
        });
    std::string written;
    EXPECT_CALL(mock, SetStruct("k", _))
        .WillOnce([&](const std::string&, const contract::CacheManager::Encoder& encode) {
            auto [text, err] = encode();
            written = text;
            return err;
        });
    contract::CacheManager& cache = mock;
    Trip trip;
    ASSERT_EQ(cache.GetStruct("k", trip), nullptr);
    EXPECT_EQ(trip.name, "from the double");
    EXPECT_EQ(trip.seats, 4);
    ASSERT_EQ(cache.SetStruct("k", Trip{"<&>", 1}), nullptr);
    EXPECT_EQ(written, R"({"name":"\u003c\u0026\u003e","seats":1})");
}

TEST_F(RedisCacheTest, OtherFailuresAreWrapped) {
    RedisCache cache(config("wrap"));
    raw({"DEL", "wrap-list"});
    raw({"RPUSH", "wrap-list", "x"});  // GET of a list is refused (WRONGTYPE)

    auto [item, itemErr] = cache.GetItem("list");
    EXPECT_EQ(wrapPath(itemErr), (std::vector<std::string>{"cache.RedisCache.GetItem"}));
    auto [text, textErr] = cache.GetString("list");
    // The path has two steps because GetString gets its value through GetItem, and each of them
    // wraps the error; the outermost comes first.
    EXPECT_EQ(wrapPath(textErr),
              (std::vector<std::string>{"cache.RedisCache.GetString", "cache.RedisCache.GetItem"}));
    Trip target;
    auto structErr = cache.GetStruct("list", target);
    EXPECT_EQ(wrapPath(structErr),
              (std::vector<std::string>{"cache.RedisCache.GetStruct", "cache.RedisCache.GetItem"}));
    // GetOriginalError goes through all the wrappings to the server's own reply. The rfind with
    // position 0 below is a test for a prefix.
    auto original = errors::As<ServerError>(errors::GetOriginalError(structErr));
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(original->Text().rfind("WRONGTYPE", 0), 0u);

    // A stored text that is no record: the decoding error, wrapped.
    ASSERT_EQ(cache.SetString("bad", "not json"), nullptr);
    auto decodeErr = cache.GetStruct("bad", target);
    // Just one step this time: GetItem succeeded, and the failure arose in GetStruct's own
    // decoding.
    EXPECT_EQ(wrapPath(decodeErr), (std::vector<std::string>{"cache.RedisCache.GetStruct"}));

    // An encoding error, wrapped; nothing is written.
    raw({"DEL", "wrap-enc"});
    // The encoder runs before anything is sent, so its error leaves the key absent; the DEL above
    // makes sure that EXISTS isn't answered by an old entry.
    auto encErr = cache.SetStruct("enc", [] { return errors::Res<std::string>{"", errors::New("cannot encode")}; });
    EXPECT_EQ(wrapPath(encErr), (std::vector<std::string>{"cache.RedisCache.SetStruct"}));
    EXPECT_EQ(raw({"EXISTS", "wrap-enc"}).integer, 0);
}

TEST_F(RedisCacheTest, KeysAndValuesAreBinarySafe) {
    RedisCache cache(config("bin"));
    // The length is given because a string built from the bare literal would end at the \0. Here
    // it is 5 + 2 + 12 + 1 + 8 = 28 bytes.
    const std::string key("a key\r\nwith SET x y\0and more", 28);
    const std::string value("line one\nline two\0\xff end", 24);
    ASSERT_EQ(cache.SetItem(key, value), nullptr);
    EXPECT_EQ(raw({"GET", "bin-" + key}).str, value);
    // The "SET x y" behind the line break has to stay part of the key; a key x on the server would
    // mean that it had been run as a command.
    EXPECT_EQ(raw({"EXISTS", "x"}).integer, 0);
    auto [got, err] = cache.GetItem(key);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(got, value);
}

TEST_F(RedisCacheTest, SelectsTheDatabase) {
    auto cfg = config("db");
    cfg->Cache.DB = 3;
    RedisCache cache(cfg);
    ASSERT_EQ(cache.SetString("k", "in three"), nullptr);
    // SELECT changes the state of the raw connection. Each test has its own, so this does not
    // carry over to others.
    raw({"SELECT", "3"});
    EXPECT_EQ(raw({"GET", "db-k"}).str, "in three");
    raw({"SELECT", "0"});
    EXPECT_EQ(raw({"EXISTS", "db-k"}).integer, 0);
}

TEST_F(RedisCacheTest, WrongPasswordIsAnErrorNotAMiss) {
    auto cfg = config("auth");
    cfg->Cache.Pass = "not the password";
    RedisCache cache(cfg);
    auto [text, err] = cache.GetString("k");
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err, domain::ErrCacheMiss());
    EXPECT_NE(errors::As<errors::WrappedError>(err), nullptr);
    EXPECT_NE(errors::Text(err).find("WRONGPASS"), std::string::npos) << errors::Text(err);
    // The server's reason has to reach the caller, but the password that was tried must not end up
    // in the error text, which may well be logged.
    EXPECT_EQ(errors::Text(err).find("not the password"), std::string::npos);
}

TEST_F(RedisCacheTest, UnreachableSentinelIsAWrappedError) {
    auto cfg = config("down");
    // A port on which nobody listens, so the lookup fails before any Redis server comes into play.
    cfg->Cache.Port = servers::FreePort();
    RedisCache cache(cfg);
    Trip target{"untouched", 1};
    auto err = cache.GetStruct("k", target);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err, domain::ErrCacheMiss());
    EXPECT_NE(errors::As<errors::WrappedError>(err), nullptr);
    EXPECT_EQ(errors::Text(errors::GetOriginalError(err)), "redis: all sentinels are unreachable");
    EXPECT_EQ(target.name, "untouched");
}

TEST_F(RedisCacheTest, UnknownMasterNameIsAnError) {
    auto cfg = config("unknown");
    cfg->Cache.Master = "nobody-monitors-this";
    RedisCache cache(cfg);
    auto err = cache.SetString("k", "v");
    ASSERT_NE(err, nullptr);
    // The message has to carry the name that was looked up, so that a wrong setting can be told
    // from a server that is down.
    EXPECT_NE(errors::Text(err).find("nobody-monitors-this"), std::string::npos);
}

TEST_F(RedisCacheTest, ManyThreadsShareTheCache) {
    RedisCache cache(config("many", 60s));
    constexpr int kThreads = 16;  // more than the pool holds
    constexpr int kRounds = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread has keys of its own and uses five of them over and over, so it must
                // read back exactly what it wrote last. Thread 3 in round 7 uses the key "t3-2"
                // and the value "3007". A reply that reached the wrong thread would show as a
                // different value, since t * 1000 + i is unique while there are fewer than 1000
                // rounds.
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 5);
                std::string value = std::to_string(t * 1000 + i);
                if (cache.SetString(key, value)) ++failures;
                auto [got, err] = cache.GetString(key);
                if (err || got != value) ++failures;
                Trip trip{key, i};
                if (cache.SetStruct(key + "s", trip)) ++failures;
                Trip back;
                if (cache.GetStruct(key + "s", back) || back.name != key || back.seats != i) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(RedisCacheTest, InstanceIsBuiltOnce) {
    // The first call in the process decides the configuration, and the second one's is ignored:
    // the key below lands under "once". A test that called Instance earlier in the same process
    // would break this one.
    auto first = Instance(config("once"));
    auto second = Instance(config("other"));
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(first->SetString("k", "v"), nullptr);
    EXPECT_EQ(raw({"GET", "once-k"}).str, "v");
}

// The in-app message connection finds its master under another name through the same Sentinel and
// talks publish/subscribe on connections of its own.
TEST_F(RedisCacheTest, OtherMasterNameAndSubscriber) {
    // The test Sentinel must know this second name too, and it must lead to the same Redis server.
    Sentinel sentinel(env_.host, env_.sentinelPort, Timeouts{});
    auto [addr, err] = sentinel.MasterAddr("iifzdl66");
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    EXPECT_EQ(addr.host, env_.host);
    EXPECT_EQ(addr.port, env_.redisPort);

    MasterOptions options{env_.host, env_.sentinelPort, "iifzdl66", env_.pass, 0, Timeouts{}};
    auto [subConn, subErr] = DialMaster(options);
    ASSERT_EQ(subErr, nullptr) << errors::Text(subErr);
    Subscriber sub(std::move(subConn));
    ASSERT_EQ(sub.Subscribe({"user-1", "user-2"}), nullptr);

    // Publishing needs a second connection, as the first one is now in subscribed mode.
    auto [pub, pubErr] = DialMaster(options);
    ASSERT_EQ(pubErr, nullptr);
    auto [receivers, sendErr] = pub->Do({"PUBLISH", "user-2", "{\"text\":\"hello\"}"});
    ASSERT_EQ(sendErr, nullptr);
    // PUBLISH answers with the number of subscribers reached. It can be 1 straight away because
    // Subscribe returned after the server had taken the subscription.
    EXPECT_EQ(receivers.integer, 1);
    auto [msg, recvErr] = sub.Receive();
    ASSERT_EQ(recvErr, nullptr);
    EXPECT_EQ(msg.channel, "user-2");
    EXPECT_EQ(msg.payload, "{\"text\":\"hello\"}");

    // A reader blocked on the subscriber is woken by Interrupt.
    std::thread reader([&] {
        auto [none, stopErr] = sub.Receive();
        EXPECT_NE(stopErr, nullptr);
    });
    // The reader may not have reached Receive yet. Either order must end in an error, or the join
    // below would wait forever.
    sub.Interrupt();
    reader.join();
}

}  // namespace
}  // namespace cache
