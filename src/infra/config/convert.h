// Conversions of configuration values (from the file tree or the environment) to the record's
// field types. They never fail: a value that does not convert reads as the zero value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace config {

// Integer text with an optional sign: decimal, "0x" hexadecimal, "0o" or leading-"0" octal,
// "0b" binary, "_" allowed between digits; no white space. nullopt when malformed or out of range.
std::optional<int64_t> ParseInt(std::string_view s);
// The same without a sign, up to the full unsigned range.
std::optional<uint64_t> ParseUint(std::string_view s);

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False" only.
std::optional<bool> ParseBool(std::string_view s);

// A duration text: an optional sign and a sequence of decimal numbers (fractions allowed), each
// with a unit of "ns", "us", "µs", "μs", "ms", "s", "m" or "h"; "0" alone is allowed.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// The words of s, split at white space (Unicode's), empty parts dropped.
std::vector<std::string> Fields(std::string_view s);

// Conversions of one value of the neutral tree.
std::string ToText(const nlohmann::json& v);
int64_t ToInt(const nlohmann::json& v);
bool ToFlag(const nlohmann::json& v);
std::vector<std::string> ToList(const nlohmann::json& v);
std::chrono::nanoseconds ToDuration(const nlohmann::json& v);

}  // namespace config
