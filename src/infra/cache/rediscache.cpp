/*
 * Stores and reads cache entries as Redis strings through one FailoverClient, which the RedisCache
 * owns. A caller's key goes through buildKey before it is sent, and the replies to reads are
 * checked in GetItem, so GetString and GetStruct see a value, domain::ErrCacheMiss() or another
 * error. The writes meet in SetItem, which puts the configured default expiry on the command
 * through SetCommand. The struct calls wrap an encoder or decoder given by the caller around the
 * same string path.
 */
#include "infra/cache/rediscache.h"

#include <algorithm>

#include "domain/domain.h"

namespace cache {

ClientOptions Options(const config::CacheConfig& cfg) {
    ClientOptions o;
    o.master.sentinelHost = cfg.Server;
    o.master.sentinelPort = static_cast<int>(cfg.Port);
    o.master.masterName = cfg.Master;
    o.master.password = cfg.Pass;
    o.master.db = cfg.DB;
    o.master.timeouts.dial = std::chrono::seconds(5);
    o.master.timeouts.read = std::chrono::seconds(3);
    o.master.timeouts.write = std::chrono::seconds(3);
    o.maxRetries = 10;
    o.pool.size = 10;
    o.pool.waitTimeout = std::chrono::seconds(4);
    o.pool.idleTimeout = std::chrono::minutes(5);
    o.pool.idleCheckFrequency = std::chrono::minutes(1);
    return o;
}

// For example, 90 s gives "ex 90", 1500 ms gives "px 1500", and 400 microseconds, cut to 0 ms, is
// raised to "px 1".
std::vector<std::string> SetCommand(const std::string& key, const std::string& value,
                                    std::chrono::nanoseconds expiration) {
    std::vector<std::string> args{"set", key, value};
    // Redis refuses a SET with an expiry of zero or less, so the option is left out and the entry
    // gets no time limit.
    if (expiration.count() > 0) {
        if (expiration % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
            args.push_back("ex");
            args.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expiration).count()));
        } else {
            // Redis refuses "px 0": an expiry under one millisecond is sent as one millisecond.
            const auto millis =
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(expiration).count());
            args.push_back("px");
            args.push_back(std::to_string(millis));
        }
    }
    return args;
}

namespace {
errors::Err unexpected(const Reply& reply) {
    return errors::New("redis: unexpected reply of kind " + std::to_string(static_cast<int>(reply.kind)));
}
}  // namespace

// The pointer is copied into the other constructor, not moved, because the order in which
// arguments are evaluated is not fixed and Options still has to read it. A null configuration
// gives the settings of a default CacheConfig.
RedisCache::RedisCache(std::shared_ptr<const config::Config> cfg)
    : RedisCache(cfg, Options(cfg ? cfg->Cache : config::CacheConfig{})) {}

// The member is never null after this, which buildKey and SetItem rely on when they dereference it
// without a check.
RedisCache::RedisCache(std::shared_ptr<const config::Config> cfg, ClientOptions options)
    : cfg(cfg ? std::move(cfg) : std::make_shared<const config::Config>()),
      redis(std::make_unique<FailoverClient>(std::move(options))) {}

std::string RedisCache::buildKey(const std::string& key) const { return cfg->Cache.Prefix + "-" + key; }

errors::Res<std::string> RedisCache::GetItem(const std::string& key) {
    auto [reply, err] = redis->Do({"get", buildKey(key)});
    if (err) return {{}, WRAP(err)};
    // Redis answers Nil for an absent key, so a stored empty string is still a hit.
    if (reply.kind == Reply::Kind::Nil) return {{}, domain::ErrCacheMiss()};
    if (reply.kind != Reply::Kind::String) return {{}, WRAP(unexpected(reply))};
    return {std::move(reply.str), nullptr};
}

errors::Res<std::string> RedisCache::GetString(const std::string& key) {
    auto [value, err] = GetItem(key);
    // The miss is handed on unwrapped, because it is recognised by comparison with
    // domain::ErrCacheMiss(), as here.
    if (err == domain::ErrCacheMiss()) return {"", err};
    if (err) return {"", WRAP(err)};
    return {std::move(value), nullptr};
}

errors::Err RedisCache::GetStruct(const std::string& key, const Decoder& decode) {
    auto [value, err] = GetItem(key);
    if (err == domain::ErrCacheMiss()) return err;
    if (err) return WRAP(err);
    // Checked after the read, so an absent key is reported as a miss even when no decoder was
    // given.
    if (!decode) return WRAP(errors::New("no decoder"));
    errors::Err decodeErr;
    // A std::exception from the decoder becomes an ordinary error of this call.
    try {
        decodeErr = decode(value);
    } catch (const std::exception& e) {
        decodeErr = errors::New(e.what());
    }
    if (decodeErr) return WRAP(decodeErr);
    return nullptr;
}

errors::Err RedisCache::SetItem(const std::string& key, const std::string& value) {
    auto [reply, err] = redis->Do(SetCommand(buildKey(key), value, cfg->Cache.DefaultExpiration));
    if (err) return WRAP(err);
    return nullptr;
}

errors::Err RedisCache::SetString(const std::string& key, const std::string& value) {
    if (auto err = SetItem(key, value)) return WRAP(err);
    return nullptr;
}

errors::Err RedisCache::SetStruct(const std::string& key, const Encoder& encode) {
    // Encoding is finished before anything is sent, so a failure up to that point leaves the
    // stored entry as it was.
    if (!encode) return WRAP(errors::New("no encoder"));
    errors::Res<std::string> encoded;
    try {
        encoded = encode();
    } catch (const std::exception& e) {
        encoded.err = errors::New(e.what());
    }
    if (encoded.err) return WRAP(encoded.err);
    if (auto err = SetItem(key, encoded.value)) return WRAP(err);
    return nullptr;
}

// TTL answers in whole seconds, with -2 for an absent key and -1 for a key without expiry. Both
// come back as negative durations, not as errors.
errors::Res<std::chrono::nanoseconds> RedisCache::GetExpiration(const std::string& key) {
    auto [reply, err] = redis->Do({"ttl", buildKey(key)});
    if (err) return {{}, WRAP(err)};
    if (reply.kind != Reply::Kind::Integer) return {{}, WRAP(unexpected(reply))};
    return {std::chrono::seconds(reply.integer), nullptr};
}

errors::Err RedisCache::SetExpiration(const std::string& key, std::chrono::nanoseconds expiration) {
    // EXPIRE takes whole seconds, so the fraction is dropped: 90.7 s is sent as 90.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expiration).count();
    auto [reply, err] = redis->Do({"expire", buildKey(key), std::to_string(seconds)});
    if (err) return WRAP(err);
    return nullptr;
}

std::shared_ptr<contract::CacheManager> Instance(std::shared_ptr<const config::Config> cfg) {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until it is built.
    static const std::shared_ptr<contract::CacheManager> instance = std::make_shared<RedisCache>(std::move(cfg));
    return instance;
}

}  // namespace cache
