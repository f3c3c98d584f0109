// The cache over Redis, found through its Sentinel.
//
// Keys carry the configured prefix ("<prefix>-<key>", also with an empty prefix), every write
// expires after the configured default expiry, and an absent key is domain::ErrCacheMiss().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "domain/contract/cachemanager.h"
#include "infra/cache/client.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"

namespace cache {

// The client settings of the cache: the Sentinel at cache.server:cache.port, the master under
// cache.master-name, cache.pass and cache.db, 10 retries, 10 pooled connections, time-outs of 5 s
// to dial, 3 s to read and to write and 4 s to wait for a free connection, idle connections
// closed after 5 minutes and looked for every minute.
ClientOptions Options(const config::CacheConfig& cfg);

// The arguments of a SET of value under key with the expiry: "ex" seconds when it is a whole
// number of seconds, "px" milliseconds otherwise (the rest below a millisecond dropped), none when
// it is zero or less.
std::vector<std::string> SetCommand(const std::string& key, const std::string& value,
                                    std::chrono::nanoseconds expiration);

class RedisCache : public contract::CacheManager {
public:
    // Makes no connection; the first command does.
    explicit RedisCache(std::shared_ptr<const config::Config> cfg);
    RedisCache(std::shared_ptr<const config::Config> cfg, ClientOptions options);

    // The stored key of the caller's key.
    std::string buildKey(const std::string& key) const;

    using contract::CacheManager::GetStruct;
    using contract::CacheManager::SetStruct;

    errors::Res<std::chrono::nanoseconds> GetExpiration(const std::string& key) override;
    errors::Res<std::string> GetItem(const std::string& key) override;
    errors::Res<std::string> GetString(const std::string& key) override;
    errors::Err GetStruct(const std::string& key, const Decoder& decode) override;
    errors::Err SetExpiration(const std::string& key, std::chrono::nanoseconds expiration) override;
    errors::Err SetItem(const std::string& key, const std::string& value) override;
    errors::Err SetString(const std::string& key, const std::string& value) override;
    errors::Err SetStruct(const std::string& key, const Encoder& encode) override;

private:
    std::shared_ptr<const config::Config> cfg;
    std::unique_ptr<FailoverClient> redis;
};

// The process-wide cache. The first call builds it from cfg; later calls return the same cache and
// ignore their argument. Makes no connection.
std::shared_ptr<contract::CacheManager> Instance(std::shared_ptr<const config::Config> cfg);

}  // namespace cache
