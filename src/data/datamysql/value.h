// A statement parameter: NULL, an integer, a number, a text or a time.
//
// Parameters always travel apart from the statement text. Flags go as the integers 1 and 0; times
// go as UTC text "YYYY-MM-DD HH:MM:SS" with the fraction only when it is not zero (trailing zeros
// dropped), and the zero time as "0000-00-00".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "infra/instant/time.h"

namespace datamysql {

class Value {
public:
    enum class Kind { Null, Int, UInt, Double, Text };

    Value() = default;  // NULL
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(bool b) : kind_(Kind::Int), i_(b ? 1 : 0) {}
    Value(const char* s) : kind_(s ? Kind::Text : Kind::Null), s_(s ? s : "") {}
    Value(std::string s) : kind_(Kind::Text), s_(std::move(s)) {}
    Value(std::string_view s) : kind_(Kind::Text), s_(s) {}
    Value(double d) : kind_(Kind::Double), d_(d) {}
    Value(float f) : kind_(Kind::Double), d_(f) {}
    Value(const instant::Time& t) : kind_(Kind::Text), s_(TimeText(t)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            kind_ = Kind::UInt;
            u_ = v;
        } else {
            kind_ = Kind::Int;
            i_ = static_cast<int64_t>(v);
        }
    }
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    int64_t Int() const { return i_; }
    uint64_t UInt() const { return u_; }
    double Double() const { return d_; }
    const std::string& Text() const { return s_; }

    // The text form of a time as it is sent: UTC, "0000-00-00" for the zero time.
    static std::string TimeText(const instant::Time& t);

    bool operator==(const Value& o) const = default;

private:
    Kind kind_ = Kind::Null;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    std::string s_;
};

using Params = std::vector<Value>;

}  // namespace datamysql
