// Test double of the cache contract.
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/cachemanager.h"

namespace contract {

// Overriding GetStruct and SetStruct here would hide other base overloads of those names; the
// using declarations keep them callable on the mock.
class MockCacheManager : public CacheManager {
public:
    using CacheManager::GetStruct;
    using CacheManager::SetStruct;

    MOCK_METHOD((errors::Res<std::chrono::nanoseconds>), GetExpiration, (const std::string& key), (override));
    MOCK_METHOD((errors::Res<std::string>), GetItem, (const std::string& key), (override));
    MOCK_METHOD((errors::Res<std::string>), GetString, (const std::string& key), (override));
    // The mock does not call decode by itself. A test that wants the target filled must set an
    // action that calls it.
    MOCK_METHOD(errors::Err, GetStruct, (const std::string& key, const Decoder& decode), (override));
    MOCK_METHOD(errors::Err, SetExpiration, (const std::string& key, std::chrono::nanoseconds expiration),
                (override));
    MOCK_METHOD(errors::Err, SetItem, (const std::string& key, const std::string& value), (override));
    MOCK_METHOD(errors::Err, SetString, (const std::string& key, const std::string& value), (override));
    // Likewise, encode runs only if an action calls it.
    MOCK_METHOD(errors::Err, SetStruct, (const std::string& key, const Encoder& encode), (override));
};

}  // namespace contract
