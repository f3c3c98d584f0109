// Replays every fuzz target's corpus (corpus/<name>/) and a fixed set of mutations of it: the
// same inputs on every run, so that a failure reproduces. A crash, a leak or undefined behaviour
// shows under the sanitizer build. To get the input at fault, run test_fuzz again with
// FUZZ_REPLAY_KEEP=1: each input is then written to fuzz-input-<name> in the working directory
// before it is fed, so the file left behind by the crash holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace fuzz {

namespace {

std::map<std::string, Target>& Registry() {
    static std::map<std::string, Target> targets;
    return targets;
}

}  // namespace

bool Register(const char* name, Target target) {
    Registry().emplace(name, target);
    return true;
}

}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

// Mutated inputs per target, spread over its corpus files.
constexpr int kMutations = 2500;
// Mutations never grow an input beyond this.
constexpr size_t kMaxInput = 16 * 1024;

const fs::path kCorpusRoot = fs::path(SOURCE_ROOT) / "tests" / "fuzz" / "corpus";

const bool keepInputs = std::getenv("FUZZ_REPLAY_KEEP") != nullptr;

void KeepInput(const std::string& name, const std::string& input) {
    std::string file = "fuzz-input-" + name;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Corpus(const std::string& name) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kCorpusRoot / name))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(ReadFile(f));
    return out;
}

// Bytes that matter to one parser or another.
using namespace std::string_view_literals;
constexpr std::string_view kSpecial = "{}[]<>\"'&;=%+:/\\?#*,.-_ \t\r\n\0!$@e0179aZxuU"sv;

class Mutator {
public:
    Mutator(const std::string& name, const std::vector<std::string>& corpus)
        : rng_(std::hash<std::string>{}(name) ^ 0x5eed), corpus_(corpus) {}

    std::string Next(const std::string& seed) {
        std::string s = seed;
        int ops = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < ops; ++i) Apply(s);
        if (s.size() > kMaxInput) s.resize(kMaxInput);
        return s;
    }

private:
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    char Special() { return kSpecial[Below(kSpecial.size())]; }

    void Apply(std::string& s) {
        size_t pos = Below(s.size() + 1);
        switch (Below(8)) {
            case 0:  // flip a bit
                if (!s.empty()) s[pos % s.size()] ^= static_cast<char>(1u << Below(8));
                break;
            case 1:  // a special byte in place of another
                if (!s.empty()) s[pos % s.size()] = Special();
                break;
            case 2:  // a special or any byte more
                s.insert(pos, 1, Below(2) ? Special() : static_cast<char>(Below(256)));
                break;
            case 3: {  // a few bytes less
                size_t n = 1 + Below(8);
                if (pos < s.size()) s.erase(pos, n);
                break;
            }
            case 4: {  // a piece copied elsewhere
                if (s.empty()) break;
                size_t from = Below(s.size());
                size_t n = 1 + Below(std::min<size_t>(s.size() - from, 64));
                std::string piece = s.substr(from, n);
                s.insert(Below(s.size() + 1), piece);
                break;
            }
            case 5: {  // a piece of another corpus file, spliced in
                const std::string& other = corpus_[Below(corpus_.size())];
                if (other.empty()) break;
                size_t from = Below(other.size());
                size_t n = 1 + Below(other.size() - from);
                if (Below(2) && pos < s.size()) s.erase(pos, Below(s.size() - pos + 1));
                s.insert(pos, other.substr(from, n));
                break;
            }
            case 6: {  // a short piece repeated, for deep nesting and long runs
                if (s.empty()) break;
                size_t from = Below(s.size());
                std::string piece = s.substr(from, 1 + Below(std::min<size_t>(s.size() - from, 4)));
                size_t times = 2 + Below(Below(2) ? 16 : 2000);
                std::string run;
                for (size_t i = 0; i < times && run.size() < kMaxInput; ++i) run += piece;
                s.insert(pos, run);
                break;
            }
            default:  // cut short
                s.resize(pos);
                break;
        }
    }

    std::mt19937_64 rng_;
    const std::vector<std::string>& corpus_;
};

void Feed(const std::string& name, fuzz::Target target, const std::string& input) {
    if (keepInputs) KeepInput(name, input);
    // A copy of exactly the input's size, so that a read past its end is seen.
    std::vector<uint8_t> bytes(input.begin(), input.end());
    target(bytes.data(), bytes.size());
}

TEST(FuzzReplay, EveryTargetHasACorpus) {
    std::set<std::string> dirs;
    for (const auto& e : fs::directory_iterator(kCorpusRoot))
        if (e.is_directory()) dirs.insert(e.path().filename().string());
    std::set<std::string> targets;
    for (const auto& [name, target] : fuzz::Registry()) targets.insert(name);
    EXPECT_EQ(dirs, targets);
}

TEST(FuzzReplay, CorpusAndMutations) {
    for (const auto& [name, target] : fuzz::Registry()) {
        SCOPED_TRACE(name);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> corpus = Corpus(name);
        ASSERT_FALSE(corpus.empty()) << "no corpus for " << name;
        for (const auto& input : corpus) Feed(name, target, input);
        Mutator mutator(name, corpus);
        for (int i = 0; i < kMutations; ++i) Feed(name, target, mutator.Next(corpus[i % corpus.size()]));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%-18s %3zu corpus files, %d mutations, %lld ms\n", name.c_str(), corpus.size(), kMutations,
                    static_cast<long long>(ms.count()));
    }
}

}  // namespace
