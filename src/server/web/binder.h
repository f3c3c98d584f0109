// The frame's body binder: a request body (JSON, XML or form) or, for GET and DELETE without a
// body, the query parameters, read into a record declared for the JSON codec.
//
// Failures are framework errors with the statuses and texts the clients know:
//   400 "Request body can't be empty"          declared length 0 (other than GET and DELETE)
//   400 "Unmarshal type error: expected=%v, got=%v, offset=%v"
//   400 "Syntax error: offset=%v, error=%v"    bad JSON
//   400 "Unsupported type error: type=%v, error=%v", "Syntax error: line=%v, error=%v"  XML
//   400 <the error's text>                     any other decoding or conversion failure
//   415 "Unsupported Media Type"               any other content type
// Like a streaming decoder, JSON binding reads the first value of the body and ignores what
// follows it. Form and query values are bound by the record's member names (without regard to
// case); XML elements by member name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/web/engine.h"
#include "server/web/http.h"

namespace web {

namespace binder {

// Values by name, in the order they came.
using FormValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The end of the first JSON value of s (leading blanks included); npos when s ends inside it.
size_t FirstValueEnd(std::string_view s);
bool OnlyBlanks(std::string_view s);

// Form fields of an urlencoded or multipart body (files are skipped), after the query's. More
// than kMaxFormFields values in all is an error.
inline constexpr size_t kMaxFormFields = 10000;
errors::Res<FormValues> ParseForm(const Request& r, std::string_view contentType);

// Conversions as the form binder does them; the texts are those of the number parser.
errors::Err SetInt(std::string_view v, int bits, bool isSigned, int64_t& si, uint64_t& ui);
errors::Err SetBool(std::string_view v, bool& b);
errors::Err SetFloat(std::string_view v, double& d);

const std::vector<std::string>* Lookup(const FormValues& data, std::string_view name);

template <class M>
errors::Err SetScalar(std::string_view v, M& m) {
    if constexpr (std::is_same_v<M, std::string>) {
        m = std::string(v);
        return nullptr;
    } else if constexpr (std::is_same_v<M, bool>) {
        return SetBool(v, m);
    } else if constexpr (std::is_integral_v<M>) {
        int64_t si = 0;
        uint64_t ui = 0;
        auto err = SetInt(v, static_cast<int>(sizeof(M) * 8), std::is_signed_v<M>, si, ui);
        if (!err) m = std::is_signed_v<M> ? static_cast<M>(si) : static_cast<M>(ui);
        return err;
    } else if constexpr (std::is_same_v<M, double>) {
        return SetFloat(v, m);
    } else {
        return nullptr;
    }
}

template <class M>
inline constexpr bool IsScalar = std::is_same_v<M, std::string> || std::is_arithmetic_v<M>;

template <class T>
errors::Err BindData(T& rec, const FormValues& data);

template <class M>
errors::Err BindMember(const char* name, M& m, const FormValues& data) {
    using jsoncodec::detail::IsOptional;
    using jsoncodec::detail::IsVector;
    if constexpr (IsScalar<M>) {
        const auto* vals = Lookup(data, name);
        if (!vals || vals->empty()) return nullptr;
        return SetScalar((*vals)[0], m);
    } else if constexpr (IsOptional<M>::value) {
        using V = typename M::value_type;
        if constexpr (IsScalar<V>) {
            const auto* vals = Lookup(data, name);
            if (!vals || vals->empty()) return nullptr;
            V v{};
            if (auto err = SetScalar((*vals)[0], v)) return err;
            m = v;
        }
        return nullptr;
    } else if constexpr (IsVector<M>::value) {
        using V = typename M::value_type;
        if constexpr (IsScalar<V>) {
            const auto* vals = Lookup(data, name);
            if (!vals) return nullptr;
            M out;
            for (const auto& s : *vals) {
                V v{};
                if (auto err = SetScalar(s, v)) return err;
                out.push_back(v);
            }
            m = std::move(out);
        }
        return nullptr;
    } else if constexpr (jsoncodec::Record<M>) {
        return BindData(m, data);
    } else {
        return nullptr;
    }
}

// Binds the values into the record's members by member name.
template <class T>
errors::Err BindData(T& rec, const FormValues& data) {
    errors::Err err;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                if (err) return;
                err = BindMember(field.name, rec.*(field.member), data);
            };
            (one(f), ...);
        },
        jsoncodec::FieldsOf<T>());
    return err;
}

// XML: the document's root element is the record; its child elements are matched to members by
// name. The values are converted like form values.
struct XMLNode {
    std::string name;
    std::string text;
    std::vector<XMLNode> children;
};
// Elements nested deeper than kMaxXMLDepth are refused as a syntax error.
inline constexpr int kMaxXMLDepth = 1000;
errors::Res<XMLNode> ParseXML(std::string_view body);

template <class T>
errors::Err BindXMLRecord(T& rec, const XMLNode& node);

template <class M>
errors::Err BindXMLMember(M& m, const XMLNode& node) {
    using jsoncodec::detail::IsOptional;
    using jsoncodec::detail::IsVector;
    if constexpr (IsScalar<M>) {
        return SetScalar(node.text, m);
    } else if constexpr (IsOptional<M>::value) {
        typename M::value_type v{};
        if (auto err = BindXMLMember(v, node)) return err;
        m = std::move(v);
        return nullptr;
    } else if constexpr (IsVector<M>::value) {
        typename M::value_type v{};
        if (auto err = BindXMLMember(v, node)) return err;
        m.push_back(std::move(v));
        return nullptr;
    } else if constexpr (jsoncodec::Record<M>) {
        return BindXMLRecord(m, node);
    } else if constexpr (std::is_same_v<M, jsoncodec::Any>) {
        m = node.text;
        return nullptr;
    } else {
        return nullptr;
    }
}

template <class T>
errors::Err BindXMLRecord(T& rec, const XMLNode& node) {
    errors::Err err;
    for (const XMLNode& child : node.children) {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& field) {
                    if (err || field.omit == jsoncodec::Omit::Skip || child.name != field.name) return;
                    err = BindXMLMember(rec.*(field.member), child);
                };
                (one(f), ...);
            },
            jsoncodec::FieldsOf<T>());
        if (err) return err;
    }
    return nullptr;
}

// The framework error of a JSON decoding failure.
errors::Err JSONError(const errors::Err& err);
bool HasDeclaredEmptyBody(const Request& r);

}  // namespace binder

// Reads the request into rec.
template <class T>
errors::Err Bind(Context& c, T& rec) {
    const Request& r = c.Req();
    // A list is bound from a JSON body only; fields and elements bind to the members of a record.
    constexpr bool isList = jsoncodec::detail::IsVector<T>::value;
    if (binder::HasDeclaredEmptyBody(r)) {
        if (r.method == "GET" || r.method == "DELETE") {
            if constexpr (isList) {
                return NewFrameworkError(400, "binding element must be a struct");
            } else {
                auto err = binder::BindData(rec, ParseQuery(r.rawQuery));
                return err ? NewFrameworkError(400, err->Text(), err) : nullptr;
            }
        }
        return NewFrameworkError(400, "Request body can't be empty");
    }
    if (r.bodyTooLarge) return NewFrameworkError(413, "Request Entity Too Large");
    std::string ctype = r.headers.Get("Content-Type");
    auto starts = [&](std::string_view p) { return ctype.rfind(p, 0) == 0; };
    if (starts("application/json")) {
        std::string_view body = r.body;
        if (binder::OnlyBlanks(body)) return NewFrameworkError(400, "EOF");
        size_t end = binder::FirstValueEnd(body);
        if (end == std::string_view::npos) return NewFrameworkError(400, "unexpected EOF");
        if (auto err = jsoncodec::Unmarshal(body.substr(0, end), rec)) return binder::JSONError(err);
        return nullptr;
    }
    if (starts("application/xml") || starts("text/xml")) {
        if constexpr (isList) {
            return NewFrameworkError(400, "binding element must be a struct");
        } else {
            auto doc = binder::ParseXML(r.body);
            if (doc.err) return doc.err;
            if (auto err = binder::BindXMLRecord(rec, doc.value)) return NewFrameworkError(400, err->Text(), err);
            return nullptr;
        }
    }
    if (starts("application/x-www-form-urlencoded") || starts("multipart/form-data")) {
        if constexpr (isList) {
            return NewFrameworkError(400, "binding element must be a struct");
        } else {
            auto form = binder::ParseForm(r, ctype);
            if (form.err) return NewFrameworkError(400, form.err->Text(), form.err);
            if (auto err = binder::BindData(rec, form.value)) return NewFrameworkError(400, err->Text(), err);
            return nullptr;
        }
    }
    return NewFrameworkError(415, "Unsupported Media Type");
}

}  // namespace web
