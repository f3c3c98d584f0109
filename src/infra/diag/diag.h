// The one sink for plain diagnostic lines on standard output.
//
// Each call writes one whole line with a single write, so lines of concurrent threads never
// interleave and nothing is left in a buffer when the process ends with _exit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/textfmt/textfmt.h"

namespace diag {

// Writes text (which should end in a line break) to standard output, or to the capture in force.
void Write(std::string_view text);

// Text of one operand as the diagnostic lines show it.
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s ? s : ""; }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
inline std::string ToText(const errors::Err& e) { return errors::Text(e); }
template <class E, std::enable_if_t<std::is_base_of_v<errors::Error, E>, int> = 0>
std::string ToText(const std::shared_ptr<E>& e) { return e ? e->Text() : std::string("<nil>"); }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string ToText(T v) { return std::to_string(v); }
inline std::string ToText(double v) { return textfmt::FormatFloat(v); }
inline std::string ToText(float v) { return textfmt::FormatFloat32(v); }

// Operands separated by one blank, then a line break.
template <class... Args>
std::string Sprintln(const Args&... args) {
    std::string out;
    bool first = true;
    ((out += (first ? "" : " "), out += ToText(args), first = false), ...);
    out += '\n';
    return out;
}

template <class... Args>
void Println(const Args&... args) { Write(Sprintln(args...)); }

// printf-style; the format carries its own line break.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While alive, every diagnostic line goes into this capture instead of standard output.
// Captures do not nest; tests use one at a time.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Everything written so far.
    std::string Text() const;
    // The lines written so far, without their line breaks.
    std::vector<std::string> Lines() const;

private:
    friend void Write(std::string_view text);
    mutable std::mutex mu_;
    std::string text_;
};

}  // namespace diag
