// The JSON codec of the system's records: view records, cache values, the token's data, request
// bodies, answers and the bodies of the outside services.
//
// Declaring a record. Right after the struct, in the struct's own namespace, list its members once,
// in declaration order (which is the order of the written members):
//
//     struct Zipcode {
//         int64_t ID = 0;
//         std::string UUID;
//         bool Participating = false;
//     };
//     JSONCODEC_RECORD(Zipcode,
//         JSONCODEC_SKIP(ID),                                  // never written, never read
//         JSONCODEC_FIELD(UUID, "uuid", Never),                // always written
//         JSONCODEC_FIELD(Participating, "participating", Empty));  // left out when empty
//
// Using it:
//     errors::Res<std::string> text = jsoncodec::Marshal(record);      // also lists, maps, Any
//     errors::Err err = jsoncodec::Unmarshal(body, record);            // merges into record
//     jsoncodec::ToAny(record) / jsoncodec::FromAny(any, record)        // record <-> plain value
//
// Member types and their rules:
//   std::string, integers, double, bool  - "Empty" leaves out "", 0 and false
//   instant::Time                        - RFC 3339 with its own offset, up to nine fraction
//                                          digits; never left out; read strictly; null keeps it
//   std::optional<text|integer|double|instant::Time>
//                                        - left out (Empty) or null when absent; a present
//                                          optional is written even when its value is empty;
//                                          JSON null makes it absent
//   a record (nested)                    - always written, even under "Empty"
//   jsoncodec::Box<record>               - an optional nested record (records may nest
//                                          themselves); absent like an optional
//   std::vector<X>                       - "Empty" leaves out a list of length 0
//   std::optional<std::vector<X>>        - a list that is never left out: null when unset,
//                                          [] when present and empty
//   std::map<std::string, std::string>   - written with its keys in byte order
//   jsoncodec::Any (nlohmann::json)      - any value; null means "holds nothing"; objects are
//                                          written with keys in byte order, numbers as decimals
//
// Writing: strings escape <, > and & as \u003c \u003e \u0026 (and U+2028/U+2029), invalid UTF-8
// becomes U+FFFD, decimals take their shortest form (41.5, 3, 1e+21); NaN and infinities fail
// with UnsupportedValueError, a time with a year outside 0 to 9999 with an error of its own.
// Reading: invalid UTF-8 and escapes of lone surrogates become U+FFFD;
// a member's key matches a field's key exactly, otherwise without regard to ASCII case;
// unknown members are ignored; JSON null leaves texts, numbers, flags, times and nested records
// unchanged. A value of the wrong JSON type gives UnmarshalTypeError (the rest is still read, the
// first such error is returned); bad syntax and nesting deeper than kMaxDepth give SyntaxError;
// a time in another form fails with the time parser's error.
//
// Other code may walk a record's fields (member name, key, omit rule, member pointer)
// with std::apply over jsoncodec::FieldsOf<T>(), e.g. to bind form fields by member name.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace jsoncodec {

// Any JSON value; null means that it holds nothing.
using Any = nlohmann::json;

// Nesting of arrays and objects deeper than this fails the read. Reading and writing recurse once
// per level, about 2 KB of stack each, so a body at the limit needs some 2 MB of stack.
inline constexpr int kMaxDepth = 1000;

enum class Omit {
    Never,  // always written
    Empty,  // left out when empty: "", 0, false, an absent optional, a list of length 0
    Skip,   // not serialised: never written, ignored on reading
};

template <class T, class M>
struct Field {
    using Record = T;
    using Member = M;
    const char* name;  // the member's name
    const char* key;   // its JSON key ("" when not serialised)
    Omit omit;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> MakeField(const char* name, const char* key, Omit omit, M T::*member) {
    return Field<T, M>{name, key, omit, member};
}

#define JSONCODEC_FIELD(member, key, omit) \
    ::jsoncodec::MakeField(#member, key, ::jsoncodec::Omit::omit, &Self::member)
#define JSONCODEC_SKIP(member) ::jsoncodec::MakeField(#member, "", ::jsoncodec::Omit::Skip, &Self::member)
#define JSONCODEC_RECORD(Type, ...)                                                   \
    [[maybe_unused]] inline auto JsoncodecFields(const Type*) {                      \
        using Self = Type;                                                           \
        return std::make_tuple(__VA_ARGS__);                                         \
    }                                                                                \
    [[maybe_unused]] inline const char* JsoncodecName(const Type*) { return #Type; } \
    static_assert(true, "")

// An optional nested record that copies deeply; usable with a type that is still incomplete.
template <class T>
class Box {
public:
    Box() = default;
    Box(const T& v) : p_(std::make_unique<T>(v)) {}
    Box(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&& o) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&& o) noexcept = default;
    ~Box() = default;

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }
    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};

// Bad JSON text, or nesting deeper than kMaxDepth.
class SyntaxError : public errors::Error {
public:
    SyntaxError(std::string msg, int64_t offset) : Msg(std::move(msg)), Offset(offset) {}
    std::string Text() const override { return Msg; }
    std::string TypeName() const override { return "json.SyntaxError"; }
    std::string Msg;
    int64_t Offset;  // bytes read before the error
};

// A JSON value that does not fit the member it is read into.
class UnmarshalTypeError : public errors::Error {
public:
    std::string Text() const override;
    std::string TypeName() const override { return "json.UnmarshalTypeError"; }
    std::string Value;   // kind of JSON value: "string", "number", "number 1.5", "bool", "array", "object"
    std::string Type;    // the expected type: "string", "int64", "float64", "bool", "viewmodel.User", "[]viewmodel.Price", ...
    int64_t Offset = 0;  // bytes read when the value was met
    std::string Struct;  // the record holding the member
    std::string Field;   // dotted path of JSON keys from the top
};

// A value that JSON cannot carry (NaN, infinities).
class UnsupportedValueError : public errors::Error {
public:
    explicit UnsupportedValueError(std::string str) : Str(std::move(str)) {}
    std::string Text() const override { return "json: unsupported value: " + Str; }
    std::string TypeName() const override { return "json.UnsupportedValueError"; }
    std::string Str;
};

template <class T>
concept Record = requires(const T* p) { JsoncodecFields(p); };

// The field table of a record.
template <Record T>
const auto& FieldsOf() {
    static const auto fields = JsoncodecFields(static_cast<const T*>(nullptr));
    return fields;
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <>
struct IsStringMap<std::map<std::string, std::string>> : std::true_type {};
template <class T>
inline constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// A parsed JSON value; objects keep every member in document order, repeated keys included.
struct Node {
    enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
    // Declared so that clang with libstdc++ defines it only once Node is complete (members holds
    // pairs of Node).
    Node() = default;

    Kind kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string text;  // a string's value, or a number's text
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;
    int64_t offset = 0;  // bytes read when the value was complete (after '{' or '[' for containers)

    // The kind as type errors name it ("number", "string", ...).
    const char* KindName() const;
};

// Parses one complete JSON document (invalid UTF-8 is replaced by U+FFFD first).
errors::Res<Node> Parse(std::string_view data);

struct ReadCtx {
    errors::Err typeErr;             // first type error met
    std::vector<const char*> path;   // keys from the top
    const char* structName = "";     // record of the member being read

    void TypeError(std::string value, std::string type, int64_t offset);
};

// "package.Type" of a record type: the innermost named namespace and the type's name.
std::string QualifiedName(const std::type_info& type);

errors::Err ReadTime(const Node& n, instant::Time& t);
void ReadAnyValue(const Node& n, Any& a);
void WriteAnyValue(std::string& out, const Any& a, errors::Err& err);
void WriteDouble(std::string& out, double v, errors::Err& err);
void WriteString(std::string& out, std::string_view s);
void WriteTime(std::string& out, const instant::Time& t, errors::Err& err);
// Index of the field whose key matches: exact first, then without regard to ASCII case; -1 for none.
int FindKey(const char* const* keys, size_t n, std::string_view key);

template <class M>
std::string TypeName() {
    if constexpr (std::is_same_v<M, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<M, bool>) {
        return "bool";
    } else if constexpr (IsInteger<M>) {
        return std::string(std::is_signed_v<M> ? "int" : "uint") + std::to_string(sizeof(M) * 8);
    } else if constexpr (std::is_same_v<M, double>) {
        return "float64";
    } else if constexpr (std::is_same_v<M, instant::Time>) {
        return "time.Time";
    } else if constexpr (std::is_same_v<M, Any>) {
        return "interface {}";
    } else if constexpr (IsOptional<M>::value) {
        return TypeName<typename M::value_type>();
    } else if constexpr (IsBox<M>::value) {
        return TypeName<std::remove_cvref_t<decltype(*std::declval<const M&>())>>();
    } else if constexpr (IsVector<M>::value) {
        return "[]" + TypeName<typename M::value_type>();
    } else if constexpr (IsStringMap<M>::value) {
        return "map[string]string";
    } else if constexpr (Record<M>) {
        static const std::string name = QualifiedName(typeid(M));
        return name;
    } else {
        static_assert(sizeof(M) == 0, "type not supported by the JSON codec");
    }
}

template <class M>
bool IsEmpty(const M& v) {
    if constexpr (std::is_same_v<M, std::string>) {
        return v.empty();
    } else if constexpr (std::is_same_v<M, bool>) {
        return !v;
    } else if constexpr (IsInteger<M> || std::is_same_v<M, double>) {
        return v == 0;
    } else if constexpr (std::is_same_v<M, Any>) {
        return v.is_null();
    } else if constexpr (IsOptional<M>::value) {
        if constexpr (IsVector<typename M::value_type>::value) {
            return !v.has_value() || v->empty();
        } else {
            return !v.has_value();
        }
    } else if constexpr (IsBox<M>::value) {
        return !v.has_value();
    } else if constexpr (IsVector<M>::value || IsStringMap<M>::value) {
        return v.empty();
    } else {
        return false;  // nested records and times are never empty
    }
}

template <class M>
void WriteValue(std::string& out, const M& v, errors::Err& err);

template <Record T>
void WriteRecord(std::string& out, const T& v, errors::Err& err) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                if (field.omit == Omit::Skip) return;
                const auto& m = v.*(field.member);
                if (field.omit == Omit::Empty && IsEmpty(m)) return;
                if (!first) out += ',';
                first = false;
                WriteString(out, field.key);
                out += ':';
                WriteValue(out, m, err);
            };
            (one(f), ...);
        },
        FieldsOf<T>());
    out += '}';
}

template <class M>
void WriteValue(std::string& out, const M& v, errors::Err& err) {
    if constexpr (std::is_same_v<M, std::string>) {
        WriteString(out, v);
    } else if constexpr (std::is_same_v<M, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (IsInteger<M>) {
        out += std::to_string(v);
    } else if constexpr (std::is_same_v<M, double>) {
        WriteDouble(out, v, err);
    } else if constexpr (std::is_same_v<M, instant::Time>) {
        WriteTime(out, v, err);
    } else if constexpr (std::is_same_v<M, Any>) {
        WriteAnyValue(out, v, err);
    } else if constexpr (IsOptional<M>::value || IsBox<M>::value) {
        if (v.has_value()) {
            WriteValue(out, *v, err);
        } else {
            out += "null";
        }
    } else if constexpr (IsVector<M>::value) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            WriteValue(out, v[i], err);
        }
        out += ']';
    } else if constexpr (IsStringMap<M>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, s] : v) {
            if (!first) out += ',';
            first = false;
            WriteString(out, k);
            out += ':';
            WriteString(out, s);
        }
        out += '}';
    } else if constexpr (Record<M>) {
        WriteRecord(out, v, err);
    } else {
        static_assert(sizeof(M) == 0, "type not supported by the JSON codec");
    }
}

template <class M>
errors::Err ReadValue(const Node& n, M& v, ReadCtx& c);

template <Record T>
errors::Err ReadRecord(const Node& n, T& v, ReadCtx& c) {
    if (n.kind == Node::Kind::Null) return nullptr;
    if (n.kind != Node::Kind::Object) {
        c.TypeError(n.KindName(), TypeName<T>(), n.offset);
        return nullptr;
    }
    const auto& fields = FieldsOf<T>();
    constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    static const std::array<const char*, N> keys = std::apply(
        [](const auto&... f) {
            return std::array<const char*, N>{(f.omit == Omit::Skip ? nullptr : f.key)...};
        },
        fields);
    for (const auto& [key, value] : n.members) {
        int idx = FindKey(keys.data(), N, key);
        if (idx < 0) continue;
        errors::Err err;
        const char* outer = c.structName;
        c.path.push_back(keys[static_cast<size_t>(idx)]);
        [&]<size_t... I>(std::index_sequence<I...>) {
            (void)((static_cast<size_t>(idx) == I
                        ? (c.structName = JsoncodecName(static_cast<const T*>(nullptr)),
                           err = ReadValue(value, v.*(std::get<I>(fields).member), c), true)
                        : false) ||
                   ...);
        }(std::make_index_sequence<N>{});
        c.path.pop_back();
        c.structName = outer;
        if (err) return err;
    }
    return nullptr;
}

template <class M>
errors::Err ReadValue(const Node& n, M& v, ReadCtx& c) {
    using K = Node::Kind;
    if constexpr (std::is_same_v<M, Any>) {
        ReadAnyValue(n, v);
    } else if constexpr (IsOptional<M>::value || IsBox<M>::value) {
        if (n.kind == K::Null) {
            v.reset();
            return nullptr;
        }
        if (!v.has_value()) v.emplace();
        return ReadValue(n, *v, c);
    } else if constexpr (Record<M>) {
        return ReadRecord(n, v, c);
    } else if constexpr (std::is_same_v<M, instant::Time>) {
        return ReadTime(n, v);
    } else {
        if (n.kind == K::Null) {
            if constexpr (IsVector<M>::value || IsStringMap<M>::value) v.clear();
            return nullptr;
        }
        if constexpr (std::is_same_v<M, std::string>) {
            if (n.kind == K::String) {
                v = n.text;
            } else {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
            }
        } else if constexpr (std::is_same_v<M, bool>) {
            if (n.kind == K::Bool) {
                v = n.b;
            } else {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
            }
        } else if constexpr (IsInteger<M>) {
            bool ok = false;
            if (n.kind == K::Int) {
                if constexpr (std::is_signed_v<M>) {
                    ok = n.i >= std::numeric_limits<M>::min() && n.i <= std::numeric_limits<M>::max();
                } else {
                    ok = n.i >= 0 && static_cast<uint64_t>(n.i) <= std::numeric_limits<M>::max();
                }
                if (ok) v = static_cast<M>(n.i);
            } else if (n.kind == K::Uint) {
                ok = n.u <= static_cast<uint64_t>(std::numeric_limits<M>::max());
                if (ok) v = static_cast<M>(n.u);
            } else if (n.kind != K::Float) {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
                return nullptr;
            }
            if (!ok) c.TypeError("number " + n.text, TypeName<M>(), n.offset);
        } else if constexpr (std::is_same_v<M, double>) {
            if (n.kind == K::Int) {
                v = static_cast<double>(n.i);
            } else if (n.kind == K::Uint) {
                v = static_cast<double>(n.u);
            } else if (n.kind == K::Float) {
                if (n.d - n.d != 0) {  // out of range
                    c.TypeError("number " + n.text, TypeName<M>(), n.offset);
                } else {
                    v = n.d;
                }
            } else {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
            }
        } else if constexpr (IsVector<M>::value) {
            if (n.kind != K::Array) {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
                return nullptr;
            }
            M fresh;
            fresh.reserve(n.items.size());
            for (const auto& item : n.items) {
                fresh.emplace_back();
                if (auto err = ReadValue(item, fresh.back(), c)) {
                    v = std::move(fresh);
                    return err;
                }
            }
            v = std::move(fresh);
        } else if constexpr (IsStringMap<M>::value) {
            if (n.kind != K::Object) {
                c.TypeError(n.KindName(), TypeName<M>(), n.offset);
                return nullptr;
            }
            for (const auto& [key, value] : n.members) {
                if (value.kind == K::String) {
                    v[key] = value.text;
                } else if (value.kind == K::Null) {
                    v[key];
                } else {
                    c.TypeError(value.KindName(), "string", value.offset);
                }
            }
        } else {
            static_assert(sizeof(M) == 0, "type not supported by the JSON codec");
        }
    }
    return nullptr;
}

}  // namespace detail

// The JSON text of v.
template <class T>
errors::Res<std::string> Marshal(const T& v) {
    errors::Res<std::string> res;
    detail::WriteValue(res.value, v, res.err);
    if (res.err) res.value.clear();
    return res;
}

// Reads the JSON text data into v, over what v already holds.
template <class T>
errors::Err Unmarshal(std::string_view data, T& v) {
    auto [node, err] = detail::Parse(data);
    if (err) return err;
    detail::ReadCtx ctx;
    if (auto e = detail::ReadValue(node, v, ctx)) return e;
    return ctx.typeErr;
}

// v as a plain JSON value (objects then keep their keys in byte order).
template <class T>
errors::Res<Any> ToAny(const T& v) {
    auto [text, err] = Marshal(v);
    if (err) return {Any(), err};
    auto [node, perr] = detail::Parse(text);
    if (perr) return {Any(), perr};
    Any out;
    detail::ReadAnyValue(node, out);
    return {std::move(out), nullptr};
}

// Reads a plain JSON value into v, as Unmarshal reads its text.
template <class T>
errors::Err FromAny(const Any& a, T& v) {
    auto [text, err] = Marshal(a);
    if (err) return err;
    return Unmarshal(text, v);
}

}  // namespace jsoncodec
