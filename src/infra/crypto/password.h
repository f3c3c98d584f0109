// Password hashes: Argon2id strings made and checked with libsodium, and the check of the older
// unsalted SHA-512 values (128 hexadecimal digits) that logins held before.
//
// A hash costs its memory and passes on the calling thread (some 20 ms at the default cost), so
// callers run it on a worker and never while they hold a database connection. At most four
// hashes (fewer on a smaller machine) run at once in one hasher; the others wait for a turn, which
// keeps the memory of a burst of logins at four times the cost's memory.
//
//   crypto::PasswordHasher hasher(crypto::PasswordCost{});
//   auto stored = hasher.Hash(pass);                 // "$argon2id$v=19$m=19456,t=2,p=1$..."
//   auto check = hasher.Verify(stored.value, pass);  // check.Match
#pragma once

#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>

#include "infra/errors/errors.h"

namespace crypto {

// The cost of a new hash: Argon2id's memory in KiB and its number of passes over it (one lane).
// The defaults are the minimum that current guidance asks of Argon2id: 19 MiB and 2 passes.
struct PasswordCost {
    uint64_t MemoryKiB = 19456;
    uint64_t Passes = 2;
};

// The cost of the given values, zero meaning the default one; an error when a value lies outside
// what the library takes (memory from 8 KiB, passes from 1).
errors::Res<PasswordCost> PasswordCostOf(int64_t memoryKiB, int64_t passes);

// What a check of a password against a stored value found.
struct PasswordCheck {
    bool Match = false;
    // The stored value is an old SHA-512 one: store a new hash of the password in its place.
    bool Outdated = false;
};

class PasswordHasher {
public:
    explicit PasswordHasher(PasswordCost cost = {});
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    const PasswordCost& Cost() const { return cost_; }

    // A new Argon2id string of the password, with a random salt and the hasher's cost. Errors only
    // when the library fails (out of memory); the error never holds the password.
    errors::Res<std::string> Hash(std::string_view pass) const;

    // Checks the password against a stored value: an Argon2 string (its own cost applies) or an old
    // SHA-512 value, compared in constant time. Any other value, the empty one included (a login
    // that does not exist), matches nothing. Each check costs about one hash at the hasher's cost
    // whatever it was handed, so that a wrong password and an unknown login take alike long; a
    // matching old value leaves that cost to the hash that replaces it.
    PasswordCheck Verify(std::string_view stored, std::string_view pass) const;

private:
    // One check against a hash of nothing in particular, for the time it takes.
    void spend(std::string_view pass) const;
    const std::string& dummy() const;

    PasswordCost cost_;
    mutable std::counting_semaphore<> turns_;  // free places among the hashes running at once
    mutable std::once_flag dummyOnce_;
    mutable std::string dummy_;
};

}  // namespace crypto
