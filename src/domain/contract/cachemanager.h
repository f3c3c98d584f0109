// The cache contract: what the cache's users may rely on, whatever server stands behind it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace contract {

// Every key is the caller's key; the cache adds its own prefix. A key that is absent is reported
// as domain::ErrCacheMiss(), unwrapped, so callers compare with it and fetch the value themselves.
class CacheManager {
public:
    // Fills the caller's target from the stored JSON text; called only on a hit.
    using Decoder = std::function<errors::Err(std::string_view json)>;
    // Makes the JSON text of the caller's value.
    using Encoder = std::function<errors::Res<std::string>()>;

    virtual ~CacheManager() = default;

    // The key's remaining time to live, in whole seconds as the server answers it.
    virtual errors::Res<std::chrono::nanoseconds> GetExpiration(const std::string& key) = 0;
    // The stored bytes; ErrCacheMiss when the key is absent.
    virtual errors::Res<std::string> GetItem(const std::string& key) = 0;
    // The stored text; empty text and ErrCacheMiss when absent.
    virtual errors::Res<std::string> GetString(const std::string& key) = 0;
    // Decodes the stored JSON into the caller's target; ErrCacheMiss (and the target untouched)
    // when absent.
    virtual errors::Err GetStruct(const std::string& key, const Decoder& decode) = 0;
    // Sets the key's time to live.
    virtual errors::Err SetExpiration(const std::string& key, std::chrono::nanoseconds expiration) = 0;
    // Stores the bytes with the default expiry.
    virtual errors::Err SetItem(const std::string& key, const std::string& value) = 0;
    // Stores the text with the default expiry.
    virtual errors::Err SetString(const std::string& key, const std::string& value) = 0;
    // Stores the value's JSON with the default expiry.
    virtual errors::Err SetStruct(const std::string& key, const Encoder& encode) = 0;

    // GetStruct into a record with the records' JSON reading rules (keys matched exactly first,
    // then without regard to case; unknown keys ignored; read over what target holds).
    template <class T>
        requires(!std::is_invocable_v<T&, std::string_view>)
    errors::Err GetStruct(const std::string& key, T& target) {
        return GetStruct(key, Decoder([&target](std::string_view json) { return jsoncodec::Unmarshal(json, target); }));
    }
    // SetStruct of a record written with the records' JSON writing rules.
    template <class T>
        requires(!std::is_invocable_v<const T&>)
    errors::Err SetStruct(const std::string& key, const T& value) {
        return SetStruct(key, Encoder([&value] { return jsoncodec::Marshal(value); }));
    }
};

}  // namespace contract
