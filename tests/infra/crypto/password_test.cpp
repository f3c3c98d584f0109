/*
 * Exercises the password hasher from several sides: the format and cost of new hashes, the
 * checking of Argon2 strings and older digests, the time a failed check takes, use from many
 * threads, and the reading of the cost from settings. Hash produces a string that carries its own
 * salt and cost, and Verify takes such a string back with a password and answers whether it
 * matches and whether it is outdated. Most tests use a very small cost to stay quick; the timing
 * test raises it so that hashing dominates what is measured.
 */
#include "infra/crypto/password.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/passwords.h"

namespace {

// Shows up in the hash strings as m=64,t=1.
constexpr crypto::PasswordCost kLow{.MemoryKiB = 64, .Passes = 1};

using support::OldPasswordDigest;

std::string upper(std::string s) {
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(PasswordHash, AnArgon2idStringWithTheCostAndASaltOfItsOwn) {
    crypto::PasswordHasher hasher(kLow);
    auto a = hasher.Hash("correct horse");
    auto b = hasher.Hash("correct horse");
    ASSERT_EQ(a.err, nullptr);
    ASSERT_EQ(b.err, nullptr);
    EXPECT_TRUE(a.value.starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << a.value;
    // The same password gives two different strings because each hash draws its own salt.
    EXPECT_NE(a.value, b.value);
    EXPECT_EQ(a.value.find("correct horse"), std::string::npos);
    EXPECT_LT(a.value.size(), 255u);  // the column's width

    // A hasher built without a cost uses 19456 KiB and 2 passes.
    crypto::PasswordHasher defaults;
    auto d = defaults.Hash("x");
    ASSERT_EQ(d.err, nullptr);
    EXPECT_TRUE(d.value.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << d.value;
}

TEST(PasswordHash, VerifyTakesArgon2StringsAndOldDigests) {
    crypto::PasswordHasher hasher(kLow);
    // Bytes outside ASCII check that the password is handled as raw bytes. The hex escapes end at
    // 't', which is not a hex digit.
    const std::string pass = "s3cret \xc3\xa9t\xc3\xa9";
    const std::string argon = hasher.Hash(pass).value;
    // An Argon2i string of another cost, as another setting or an older library made it.
    char argon2i[crypto_pwhash_STRBYTES];
    // libsodium takes the memory limit in bytes, so this is 32 KiB with 3 passes. The result is a
    // zero-terminated string, which converts to std::string in the table below.
    ASSERT_EQ(crypto_pwhash_str_alg(argon2i, pass.data(), pass.size(), 3, 32 * 1024, crypto_pwhash_ALG_ARGON2I13), 0);
    const std::string old = OldPasswordDigest(pass);

    struct Case {
        const char* name;
        std::string stored;
        std::string pass;
        bool match;
        bool outdated;
    };
    // Outdated is expected only together with a match on an old digest; a wrong password for one
    // gives false in both fields. An Argon2i string of another cost still matches and is not
    // outdated. Damaged, empty or clear-text values never match, not even when the password equals
    // the stored text or both are empty.
    const std::vector<Case> cases = {
        {"Argon2id", argon, pass, true, false},
        {"Argon2id, wrong", argon, pass + " ", false, false},
        {"Argon2id, empty password", argon, "", false, false},
        {"Argon2i", argon2i, pass, true, false},
        {"Argon2i, wrong", argon2i, "s3cret", false, false},
        {"old digest", old, pass, true, true},
        {"old digest in capitals", upper(old), pass, true, true},
        {"old digest, wrong", old, "S3cret \xc3\xa9t\xc3\xa9", false, false},
        {"old digest cut short", old.substr(0, 127), pass, false, false},
        {"not hexadecimal", std::string(127, 'a') + "g", pass, false, false},
        {"nothing stored", "", pass, false, false},
        {"nothing stored, empty password", "", "", false, false},
        {"the clear password stored", pass, pass, false, false},
        {"a damaged Argon2id string", argon.substr(0, argon.size() - 4), pass, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = hasher.Verify(c.stored, c.pass);
        EXPECT_EQ(got.Match, c.match);
        EXPECT_EQ(got.Outdated, c.outdated);
    }
}

// Whatever is stored, a check that fails costs about what a check of a stored hash costs, so that
// an unknown login cannot be told from a wrong password by the time of the answer.
TEST(PasswordHash, EveryFailedCheckCostsAboutOneHash) {
    const crypto::PasswordCost cost{.MemoryKiB = 8192, .Passes = 1};
    crypto::PasswordHasher hasher(cost);
    const std::string argon = hasher.Hash("right").value;
    const std::string old = OldPasswordDigest("right");
    // Times seven checks and returns the middle one, index 3 after sorting, so a single slow run
    // does not sway the result.
    auto median = [&](const std::string& stored, const std::string& pass) {
        std::vector<double> ms;
        for (int i = 0; i < 7; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            (void)hasher.Verify(stored, pass);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    (void)hasher.Verify("", "warm up");  // the first unknown login makes the hasher's dummy hash
    // The baseline is a wrong password against a real Argon2id hash, and it is taken after the
    // warm-up so that the one-off dummy hash is in none of the timings.
    const double wrong = median(argon, "wrong");
    struct Case {
        const char* name;
        std::string stored;
    };
    for (const auto& c : {Case{"unknown login", ""}, Case{"old digest", old}, Case{"no hash at all", "clear"}}) {
        const double ms = median(c.stored, "wrong");
        // The factor of three leaves room for a noisy machine: with a baseline of 12 ms, anything
        // between 4 and 36 ms passes. An early return without hashing would fall below the lower
        // bound.
        EXPECT_GT(ms, wrong / 3) << c.name << ": " << ms << " ms against " << wrong << " ms";
        EXPECT_LT(ms, wrong * 3) << c.name << ": " << ms << " ms against " << wrong << " ms";
    }
}

// Many workers at once, the first checks of unknown logins among them (they make the hasher's
// dummy hash once): every hash and check comes out as alone.
TEST(PasswordHash, ManyThreadsAtOnce) {
    crypto::PasswordHasher hasher(kLow);
    const std::string stored = hasher.Hash("shared").value;
    // Counts wrong outcomes across the threads, so it has to be atomic; the main thread judges it
    // after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // t is captured by value because the loop changes it while the threads run. The hasher,
        // the stored hash and the counter are captured by reference and outlive the threads, which
        // are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (hasher.Verify("", "x").Match) ++wrong;
                const std::string own = "pass-" + std::to_string(t) + "-" + std::to_string(i);
                auto h = hasher.Hash(own);
                // The error is tested first, so the value is verified only if hashing succeeded.
                // The hash must accept its own password and refuse another one.
                if (h.err || !hasher.Verify(h.value, own).Match || hasher.Verify(h.value, "shared").Match) ++wrong;
                if (!hasher.Verify(stored, "shared").Match) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PasswordHash, CostFromSettings) {
    struct Case {
        int64_t memory, passes;
        bool ok;
        uint64_t wantMemory, wantPasses;
    };
    // Zero selects the default for that field alone: {0, 1} gives 19456 KiB with 1 pass, and
    // {4096, 0} gives 4096 KiB with 2. A memory of 8 KiB is accepted and 7 is refused. Negative
    // numbers are errors, so they never turn into huge unsigned costs.
    const std::vector<Case> cases = {
        {0, 0, true, 19456, 2},   {8, 1, true, 8, 1},      {65536, 3, true, 65536, 3},
        {7, 0, false, 0, 0},      {-1, 0, false, 0, 0},    {0, -2, false, 0, 0},
        {0, 1, true, 19456, 1},   {4096, 0, true, 4096, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " KiB, " + std::to_string(c.passes) + " passes");
        auto got = crypto::PasswordCostOf(c.memory, c.passes);
        EXPECT_EQ(got.err == nullptr, c.ok) << errors::Text(got.err);
        if (c.ok) {
            EXPECT_EQ(got.value.MemoryKiB, c.wantMemory);
            EXPECT_EQ(got.value.Passes, c.wantPasses);
        }
    }
}

}  // namespace
