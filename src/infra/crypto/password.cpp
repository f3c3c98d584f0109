#include "infra/crypto/password.h"

#include <sodium.h>

#include <algorithm>
#include <thread>

namespace crypto {

namespace {

bool libraryReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A non-null pointer for an empty password: the library refuses a null one.
const char* passData(std::string_view pass) { return pass.empty() ? "" : pass.data(); }

bool isArgon2(std::string_view stored) {
    return stored.starts_with("$argon2id$") || stored.starts_with("$argon2i$");
}

bool isOldDigest(std::string_view stored) {
    return stored.size() == 2 * crypto_hash_sha512_BYTES &&
           std::all_of(stored.begin(), stored.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A place among the hashes running at once, held for one hash.
class turn {
public:
    explicit turn(std::counting_semaphore<>& places) : places_(places) { places_.acquire(); }
    ~turn() { places_.release(); }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;

private:
    std::counting_semaphore<>& places_;
};

constexpr uint64_t kMinMemoryKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;
constexpr uint64_t kMaxMemoryKiB = crypto_pwhash_argon2id_MEMLIMIT_MAX / 1024;
constexpr uint64_t kMinPasses = crypto_pwhash_argon2id_OPSLIMIT_MIN;
constexpr uint64_t kMaxPasses = crypto_pwhash_argon2id_OPSLIMIT_MAX;

}  // namespace

errors::Res<PasswordCost> PasswordCostOf(int64_t memoryKiB, int64_t passes) {
    PasswordCost cost;
    if (memoryKiB != 0) {
        if (memoryKiB < 0 || static_cast<uint64_t>(memoryKiB) < kMinMemoryKiB ||
            static_cast<uint64_t>(memoryKiB) > kMaxMemoryKiB) {
            return {{}, errors::Errorf("the memory of a password hash must lie between %llu and %llu KiB, not %lld",
                                       static_cast<unsigned long long>(kMinMemoryKiB),
                                       static_cast<unsigned long long>(kMaxMemoryKiB),
                                       static_cast<long long>(memoryKiB))};
        }
        cost.MemoryKiB = static_cast<uint64_t>(memoryKiB);
    }
    if (passes != 0) {
        if (passes < 0 || static_cast<uint64_t>(passes) < kMinPasses || static_cast<uint64_t>(passes) > kMaxPasses) {
            return {{}, errors::Errorf("the passes of a password hash must lie between %llu and %llu, not %lld",
                                       static_cast<unsigned long long>(kMinPasses),
                                       static_cast<unsigned long long>(kMaxPasses), static_cast<long long>(passes))};
        }
        cost.Passes = static_cast<uint64_t>(passes);
    }
    return {cost, nullptr};
}

// Hashes at once, at most. The library maps fresh memory for every hash (19 MiB by default) and
// the kernel's page faults and unmaps on it do not run side by side: on 15 cores the checks per
// second rose from 50 with one thread to 99 with two and 110 with four, and stayed at 100 with
// eight and fifteen, while each hash running added its memory to the process. Beyond four, more
// at once only take memory; the sign-ins wait for a place instead.
constexpr unsigned kHashesAtOnce = 4;

PasswordHasher::PasswordHasher(PasswordCost cost)
    : cost_(cost),
      turns_(static_cast<std::ptrdiff_t>(std::min(kHashesAtOnce, std::max(1u, std::thread::hardware_concurrency())))) {}

errors::Res<std::string> PasswordHasher::Hash(std::string_view pass) const {
    if (!libraryReady()) return {{}, errors::New("the password hash library could not be initialised")};
    char out[crypto_pwhash_STRBYTES];
    int rc;
    {
        turn t(turns_);
        rc = crypto_pwhash_str_alg(out, passData(pass), pass.size(), cost_.Passes, cost_.MemoryKiB * 1024,
                                   crypto_pwhash_ALG_ARGON2ID13);
    }
    if (rc != 0) return {{}, errors::New("could not hash the password (out of memory?)")};
    return {std::string(out), nullptr};
}

PasswordCheck PasswordHasher::Verify(std::string_view stored, std::string_view pass) const {
    if (!libraryReady()) return {};
    if (isArgon2(stored)) {
        const std::string text(stored);  // the library reads a terminated string
        turn t(turns_);
        return {crypto_pwhash_str_verify(text.c_str(), passData(pass), pass.size()) == 0, false};
    }
    if (isOldDigest(stored)) {
        unsigned char want[crypto_hash_sha512_BYTES];
        unsigned char got[crypto_hash_sha512_BYTES];
        size_t len = 0;
        const bool decoded = sodium_hex2bin(want, sizeof want, stored.data(), stored.size(), nullptr, &len,
                                            nullptr) == 0 && len == sizeof want;
        crypto_hash_sha512(got, reinterpret_cast<const unsigned char*>(passData(pass)), pass.size());
        const bool match = decoded && sodium_memcmp(want, got, sizeof want) == 0;
        sodium_memzero(got, sizeof got);
        if (match) return {true, true};
    }
    spend(pass);
    return {};
}

void PasswordHasher::spend(std::string_view pass) const {
    const std::string& d = dummy();
    if (d.empty()) return;
    turn t(turns_);
    const int spent = crypto_pwhash_str_verify(d.c_str(), passData(pass), pass.size());
    (void)spent;  // only its time counts
}

const std::string& PasswordHasher::dummy() const {
    std::call_once(dummyOnce_, [this] {
        if (!libraryReady()) return;
        unsigned char seed[16];
        randombytes_buf(seed, sizeof seed);
        auto made = Hash(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed));
        if (!made.err) dummy_ = std::move(made.value);
    });
    return dummy_;
}

}  // namespace crypto
