/*
 * Converts between text forms: UTF-8 bytes and code points, JSON and backslash-escaped literals,
 * shortest decimal numbers and printf output. Both literal writers walk the input byte by byte and
 * call DecodeRune for anything outside ASCII, relying on its length of 1 for a bad byte to move
 * on. The three float formatters share one template, which rearranges the digits of std::to_chars.
 * Nothing is kept between calls.
 */
#include "infra/textfmt/textfmt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace textfmt {

// The caller must make sure that i is inside s. The lead byte gives the length and the top bits,
// and each further byte adds six: E2 82 AC goes 2, 130, 8364, which is U+20AC.
int32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Stays 1 on every failure, so a caller that steps by len retries at the very next byte.
    len = 1;
    if (c < 0x80) return c;
    size_t n;
    int32_t r;
    int32_t min;
    if ((c & 0xE0) == 0xC0) { n = 2; r = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; r = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; r = c & 0x07; min = 0x10000; }
    else return -1;
    // Checked before the loop, which would otherwise read past the end of a sequence that is cut
    // short.
    if (i + n > s.size()) return -1;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return -1;
        r = (r << 6) | (cc & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // above 0x10FFFF are not characters either.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
    len = n;
    return r;
}

void AppendRune(std::string& out, int32_t r) {
    // A value that UTF-8 cannot hold, including the -1 of DecodeRune, is written as the
    // replacement character.
    if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        // For 0xE9 the top bits give C3 and the low six give A9.
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

namespace {
// Characters a JSON string holds as they are: printable ASCII but for the quote, the backslash and
// the three characters HTML gives a meaning to.
constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    // Bytes from 0x80 up stay false, so they end a run and reach DecodeRune.
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
    return t;
}();
}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Runs of characters written as they are go out in one append.
        size_t run = i;
        while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i >= s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': case '>': case '&':
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t len;
        int32_t r = DecodeRune(s, i, len);
        if (r < 0) {
            out += "\\ufffd";
            // One byte at a time, so a sequence cut short after E2 82 gives two replacement
            // characters.
            i += 1;
            continue;
        }
        // Both are valid in JSON, but older JavaScript takes them for line ends inside a string
        // literal.
        if (r == 0x2028 || r == 0x2029) {
            out += r == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

std::string JSONString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    AppendJSONString(out, s);
    return out;
}

namespace {
// Shortest round-trip digits and decimal exponent of v (v finite, non-zero): v = 0.d1d2... * 10^exp
template <class F>
std::string formatShortest(F v, bool plain_only) {
    // NaN and the infinities leave first, because their text has no exponent for the parsing below
    // to find.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    char buf[64];
    // Without a precision to_chars writes the fewest digits that read back as the same value of
    // type F.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci is like "-1.2345e+05"
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    size_t epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp10 = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant) if (c != '.') digits += c;
    // value = 0.digits * 10^(exp10+1)
    int point = exp10 + 1;  // digits before the decimal point
    std::string out = neg ? "-" : "";
    // 1e-6 has exp10 -6 and stays plain as 0.000001, while 1e-7 and 1e21 take the exponent form.
    if (!plain_only && (exp10 < -6 || exp10 >= 21)) {
        // exponent form: d.ddde±XX with at least two exponent digits
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10 && exp10 > 0) out += '0';
        out += std::to_string(a);
        return out;
    }
    if (point <= 0) {
        out += "0.";
        // 0.00012 has the digits 12 and point -3, so three zeros go between the dot and the
        // digits.
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        // 1500 has the digits 15 and point 4, so two zeros fill it up.
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}
}  // namespace

std::string FormatFloat(double v) { return formatShortest(v, false); }
// Kept as a float: widened to double first, 0.1f would print as 0.10000000149011612.
std::string FormatFloat32(float v) { return formatShortest(v, false); }
std::string FormatFloatPlain(double v) { return formatShortest(v, true); }

std::string Quote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = 1;
        int32_t r = c < 0x80 ? c : DecodeRune(s, i, len);
        if (r < 0) {
            // The byte's value is kept, unlike in the JSON form, where every bad byte turns into
            // the same character.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            i += 1;
            continue;
        }
        switch (r) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                // The remaining ASCII control characters, those without a short escape above, take
                // two hex digits: 0x1B gives \x1b.
                if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    out += hex[r >> 4];
                    out += hex[r & 0xF];
                } else if (r < 0x80) {
                    out += static_cast<char>(r);
                } else if ((r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 || r == 0x2029 ||
                           r == 0xFEFF || (r >= 0xE000 && r <= 0xF8FF)) {
                    // not printable: escape
                    char b[16];
                    if (r < 0x10000) std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(r));
                    else std::snprintf(b, sizeof b, "\\U%08x", static_cast<unsigned>(r));
                    out += b;
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string VSprintf(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and args stays fresh for a
    // second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A formatting error gives an empty string.
    if (n < 0) return {};
    // n leaves out the closing zero byte, so 511 characters still fit the buffer and 512 need the
    // second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // One byte more for the zero that vsnprintf writes; the resize takes it off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // VSprintf may have used up args, so va_end is all that may follow.
    std::string s = VSprintf(format, args);
    va_end(args);
    return s;
}

}  // namespace textfmt
