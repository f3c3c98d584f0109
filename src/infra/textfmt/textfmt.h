// Text forms shared by the log, the cache, the tokens and the API's JSON.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace textfmt {

// A JSON string literal (with its quotes): <, > and & as \u003c, \u003e, \u0026; U+2028 and
// U+2029 escaped; control characters as \u00XX (lower-case hex) except \b \f \n \r \t;
// invalid UTF-8 bytes replaced by U+FFFD.
std::string JSONString(std::string_view s);
// Appends the same to out.
void AppendJSONString(std::string& out, std::string_view s);

// Shortest decimal form that reads back as the same double: plain notation for 1e-6 <= |v| < 1e21,
// exponent form ("1e+21", "1e-7") outside, as JSON numbers are written by the API.
std::string FormatFloat(double v);
// The same for a float32 value.
std::string FormatFloat32(float v);
// Shortest 'f' form: never an exponent (1e21 -> "1000000000000000000000").
std::string FormatFloatPlain(double v);

// A double-quoted literal with backslash escapes (\a \b \f \n \r \t \v \\ \"), non-printable
// characters as \xHH, \uHHHH or \UHHHHHHHH, invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view s);

// printf into a std::string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VSprintf(const char* format, va_list args);

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len (1 with -1 for invalid).
int32_t DecodeRune(std::string_view s, size_t i, size_t& len);
void AppendRune(std::string& out, int32_t r);

}  // namespace textfmt
