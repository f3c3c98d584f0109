/*
 * Turns loosely typed configuration values into the types of the record's fields, in two layers.
 * The text parsers are strict and report bad input as nullopt; the conversions of a JSON value
 * choose a route by its type and replace a failure with zero, false or empty. ParseInt strips the
 * sign and leaves the digits to ParseUint, while ParseDuration consumes its text from the front,
 * one number and unit at a time. The YAML reader also types plain scalars with ParseInt and
 * ParseUint, so a change to the number syntax changes how YAML files read.
 */
#include "infra/config/convert.h"

#include <cmath>
#include <limits>

#include "infra/config/config.h"
#include "infra/textfmt/textfmt.h"

namespace config {

namespace {

// 2^63, one more than the largest int64 and also the magnitude of the smallest, so the range
// checks differ by sign: a positive value must stay below it, a negative one may reach it.
constexpr uint64_t kInt64Cutoff = uint64_t{1} << 63;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Underscores may only stand between digits (or after a base prefix).
bool underscoreOK(std::string_view s) {
    char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); i++) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// Takes a decoded code point, not a byte: 0xA0 also occurs as the second byte of "à" in UTF-8, so
// a test by bytes would cut that letter in two.
bool isSpaceRune(int32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Leading decimal integer of s; false on overflow beyond 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
    x = 0;
    size_t i = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c < '0' || c > '9') break;
        // Tested before multiplying, so x * 10 + 9 still fits in 64 bits and the exact test below
        // sees a true value. 2^63 itself passes because ParseDuration has already removed the
        // sign, and the most negative duration has that magnitude.
        if (x > kInt64Cutoff / 10) return false;
        x = x * 10 + static_cast<uint64_t>(c - '0');
        if (x > kInt64Cutoff) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Leading fraction digits of s as x / scale; digits beyond the precision are dropped.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c < '0' || c > '9') break;
        // Digits past the precision are still consumed, so that s ends up at the unit; x and scale
        // stay as they were.
        if (overflow) continue;
        if (x > (kInt64Cutoff - 1) / 10) {
            overflow = true;
            continue;
        }
        uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
        if (y > kInt64Cutoff) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

std::optional<uint64_t> unitOf(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000;
    if (u == "m") return uint64_t{60} * 1000000000;
    if (u == "h") return uint64_t{3600} * 1000000000;
    return std::nullopt;
}

// A double as int64, truncated toward zero; 0 when it does not fit.
int64_t truncate(double d) {
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    // The upper bound is excluded because 2^63 is representable as a double but not as an int64,
    // and converting an out-of-range double is undefined behaviour.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
}

}  // namespace

std::optional<uint64_t> ParseUint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view s0 = s;
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            // A leading zero alone means octal: "010" gives 8 and "08" fails at its 8. "0" leaves
            // no digits and yields 0, and a bare "0x" also lands here and fails at the x.
            base = 8;
            s.remove_prefix(1);
        }
    }
    // The smallest n whose product with base overflows; for base 10 it is 1844674407370955162. One
    // step below, the product fits but adding the digit may wrap, which the n1 < n test catches.
    const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
    bool underscores = false;
    uint64_t n = 0;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        if (n >= cutoff) return std::nullopt;
        n *= base;
        uint64_t n1 = n + d;
        if (n1 < n) return std::nullopt;
        n = n1;
    }
    // Checked on s0 because the prefix, already cut from s, decides where underscores may stand.
    if (underscores && !underscoreOK(s0)) return std::nullopt;
    return n;
}

std::optional<int64_t> ParseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    auto un = ParseUint(s);
    if (!un) return std::nullopt;
    if (!neg && *un >= kInt64Cutoff) return std::nullopt;
    if (neg && *un > kInt64Cutoff) return std::nullopt;
    // Negating while unsigned keeps -9223372036854775808 reachable: 0 - 2^63 is 2^63 again, whose
    // bits are the smallest int64.
    if (neg) return static_cast<int64_t>(0 - *un);
    return static_cast<int64_t>(*un);
}

std::optional<bool> ParseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return std::nullopt;
}

// Each pass of the loop takes a whole part, an optional fraction and a unit, and adds their
// nanoseconds to d. "1h30m" adds 3600000000000 and 1800000000000; "1.5s" adds 1000000000 plus 5 *
// (1000000000 / 10).
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
    uint64_t d = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return std::nullopt;
    while (!s.empty()) {
        if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
        size_t pl = s.size();
        uint64_t v = 0;
        if (!leadingInt(s, v)) return std::nullopt;
        bool pre = pl != s.size();
        bool post = false;
        uint64_t f = 0;
        double scale = 1;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t fl = s.size();
            leadingFraction(s, f, scale);
            post = fl != s.size();
        }
        // The lengths before and after tell whether digits were read, so "1.s" and ".5s" pass but
        // ".s" does not.
        if (!pre && !post) return std::nullopt;
        size_t i = 0;
        // The unit runs to the next digit or dot, so a space becomes part of it: "1h 30m" looks up
        // "h " and fails.
        for (; i < s.size(); i++) {
            char c = s[i];
            if (c == '.' || (c >= '0' && c <= '9')) break;
        }
        if (i == 0) return std::nullopt;
        auto unit = unitOf(s.substr(0, i));
        s.remove_prefix(i);
        if (!unit) return std::nullopt;
        if (v > kInt64Cutoff / *unit) return std::nullopt;
        v *= *unit;
        if (f > 0) {
            v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
            if (v > kInt64Cutoff) return std::nullopt;
        }
        d += v;
        if (d > kInt64Cutoff) return std::nullopt;
    }
    if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - d));
    if (d > kInt64Cutoff - 1) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

std::chrono::nanoseconds DurationFromText(std::string_view text) {
    // A text without any unit letter is a count of nanoseconds.
    static constexpr std::string_view kUnitChars[] = {"n", "s", "u", "\xC2\xB5", "m", "h"};
    bool hasUnit = false;
    for (auto u : kUnitChars) hasUnit = hasUnit || text.find(u) != std::string_view::npos;
    // "250" becomes "250ns". "10d" holds none of the unit letters either, so it is tried as
    // "10dns", an unknown unit, and reads as zero.
    std::optional<std::chrono::nanoseconds> d =
        hasUnit ? ParseDuration(text) : ParseDuration(std::string(text) + "ns");
    return d.value_or(std::chrono::nanoseconds(0));
}

std::vector<std::string> Fields(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    bool in = false;
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 1;
        int32_t r = static_cast<unsigned char>(s[i]) < 0x80 ? s[i] : textfmt::DecodeRune(s, i, len);
        // Guarantees progress: with a length of 0 the loop would not end.
        if (len == 0) len = 1;
        if (r >= 0 && isSpaceRune(r)) {
            if (in) out.push_back(std::move(cur));
            cur.clear();
            in = false;
        } else {
            cur.append(s.substr(i, len));
            in = true;
        }
        i += len;
    }
    if (in) out.push_back(std::move(cur));
    return out;
}

// A null, an array or an object gives the empty text, so a nested value inside a list becomes an
// empty entry in ToList instead of vanishing.
std::string ToText(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string: return v.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer: return std::to_string(v.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return textfmt::FormatFloatPlain(v.get<double>());
        default: return "";
    }
}

// The JSON parser stores a non-negative integer as unsigned, hence the two integer cases.
// Out-of-range numbers give 0 rather than the nearest limit, 2.9 gives 2, and text follows
// ParseInt, so "0x10" gives 16.
int64_t ToInt(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::number_integer: return v.get<int64_t>();
        case nlohmann::json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            return u < kInt64Cutoff ? static_cast<int64_t>(u) : 0;
        }
        case nlohmann::json::value_t::number_float: return truncate(v.get<double>());
        case nlohmann::json::value_t::string: return ParseInt(v.get_ref<const std::string&>()).value_or(0);
        default: return 0;
    }
}

// A number is not a flag here: 1 reads as false while the text "1" reads as true.
bool ToFlag(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return ParseBool(v.get_ref<const std::string&>()).value_or(false);
    return false;
}

std::vector<std::string> ToList(const nlohmann::json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& e : v) out.push_back(ToText(e));
    } else if (v.is_string()) {
        out = Fields(v.get_ref<const std::string&>());
    }
    return out;
}

// A number counts nanoseconds and goes through ToInt, so 1.9 gives 1 ns; text may carry units.
std::chrono::nanoseconds ToDuration(const nlohmann::json& v) {
    if (v.is_string()) return DurationFromText(v.get_ref<const std::string&>());
    if (v.is_number()) return std::chrono::nanoseconds(ToInt(v));
    return std::chrono::nanoseconds(0);
}

}  // namespace config
