// The password hashes of the tests: the low cost that the suite's services hash with (a hash at
// the default cost takes some 20 ms), and stored values made as the service makes them.
#pragma once

#include <sodium.h>

#include <string>

#include "infra/config/config.h"
#include "infra/crypto/crypto.h"
#include "infra/crypto/password.h"

namespace support {

inline constexpr crypto::PasswordCost kTestPasswordCost{.MemoryKiB = 64, .Passes = 1};

// The settings ask for the tests' low cost.
inline void UseTestPasswordCost(config::Config& cfg) {
    cfg.HTTP.Auth.PasswordMemoryKiB = static_cast<int64_t>(kTestPasswordCost.MemoryKiB);
    cfg.HTTP.Auth.PasswordPasses = static_cast<int64_t>(kTestPasswordCost.Passes);
}

// An Argon2id string of the password at the tests' cost, as a login stores it.
inline std::string StoredPassword(const std::string& pass) {
    static const crypto::PasswordHasher hasher(kTestPasswordCost);
    auto hash = hasher.Hash(pass);
    return hash.err ? std::string() : hash.value;
}

// True when the stored value is an Argon2id string that the password matches.
inline bool IsArgon2idOf(const std::string& stored, const std::string& pass) {
    static const crypto::PasswordHasher hasher(kTestPasswordCost);
    return stored.starts_with("$argon2id$") && hasher.Verify(stored, pass).Match;
}

// The unsalted SHA-512 value (hexadecimal) that logins held before the Argon2id strings.
inline std::string OldPasswordDigest(const std::string& pass) {
    unsigned char md[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(md, reinterpret_cast<const unsigned char*>(pass.data()), pass.size());
    return crypto::Hex(std::string(reinterpret_cast<const char*>(md), sizeof md));
}

}  // namespace support
