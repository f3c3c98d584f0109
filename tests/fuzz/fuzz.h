// Fuzz targets of the parsers that read outside input. Each tests/fuzz/<name>_fuzz.cpp holds one,
// written as
//
//     FUZZ_TARGET(name) {
//         ... feed data[0, size) to the parser, ignore its verdict ...
//         return 0;
//     }
//
// Compiled with FUZZ_LIBFUZZER (the FUZZ=ON build, scripts/fuzz.sh) it is the libFuzzer entry
// function of the program fuzz_<name>; otherwise it registers itself with the corpus replay of
// test_fuzz, which feeds it corpus/<name>/ and a fixed set of mutations of those files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// Adds a target to the replay; the result only serves the static registration.
bool Register(const char* name, Target target);

inline std::string_view Text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line break and the text after it (all of it when there is none).
inline std::pair<std::string_view, std::string_view> FirstLine(std::string_view s) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) return {std::string_view(), s};
    return {s.substr(0, nl), s.substr(nl + 1)};
}

}  // namespace fuzz

#ifdef FUZZ_LIBFUZZER
#define FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define FUZZ_TARGET(name)                                                                  \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                          \
    [[maybe_unused]] static const bool fuzzRegistered_##name = ::fuzz::Register(#name, FuzzOne_##name); \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif
