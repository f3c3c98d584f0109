// Checks of one stored password hash on every core, as the sign-in makes them: the service's own
// hasher (crypto::PasswordHasher) verifying a password against the stored value, from as many
// threads as there are cores, for a number of seconds; the hasher lets at most four checks run at
// once, as in the service, and the other threads wait their turn. Prints the checks made, the
// seconds, the checks per second and the CPU time per check in milliseconds.
//
//   pwhash STORED_HASH PASSWORD SECONDS [THREADS]
//   pwhash '$argon2id$v=19$m=19456,t=2,p=1$...' demo-password 10
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "infra/crypto/password.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pwhash STORED_HASH PASSWORD SECONDS [THREADS]\n");
        return 2;
    }
    const std::string stored = argv[1];
    const std::string pass = argv[2];
    const double seconds = std::atof(argv[3]);
    const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : std::thread::hardware_concurrency();
    // The cost of a check is the stored string's own; the hasher's cost only matters for the
    // checks that fail, which this program does not make.
    crypto::PasswordHasher hasher;
    if (!hasher.Verify(stored, pass).Match) {
        std::fprintf(stderr, "the password does not match the stored hash\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::vector<std::thread> pool;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                (void)hasher.Verify(stored, pass);
                ++n;
            }
            checks += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    const long n = checks.load();
    std::printf("%ld %.3f %.1f %.3f\n", n, elapsed, n / elapsed, n > 0 ? cpu / static_cast<double>(n) * 1000 : 0.0);
    return 0;
}
