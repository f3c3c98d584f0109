/*
 * Parses configuration text as JSON, TOML or YAML into one neutral tree whose object keys are
 * lowercase. Each parser lets its library read the text, then walks the result recursively into a
 * fresh JSON value, passing the depth down so that nesting past kMaxDepth ends the walk with an
 * error. Library exceptions are caught and returned as errors, with an empty object as the tree.
 * On success the top level is an object too, so callers can look up keys without testing its type.
 */
#include "infra/config/formats.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "infra/config/convert.h"
#include "infra/textfmt/textfmt.h"

namespace config {

using json = nlohmann::json;

std::string LowerKey(std::string_view key) {
    std::string out(key);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

errors::Err tooDeep() { return errors::New("nesting too deep"); }

// ---- JSON ----

bool lowerJSON(const json& in, json& out, int depth) {
    if (depth > kMaxDepth) return false;
    if (in.is_object()) {
        out = json::object();
        for (auto it = in.begin(); it != in.end(); ++it) {
            json v;
            if (!lowerJSON(it.value(), v, depth + 1)) return false;
            // Two keys that differ in case share one slot and the later write wins. The parsed
            // object iterates in byte order, capitals first, so {"port": 1, "Port": 2} gives port
            // 1.
            out[LowerKey(it.key())] = std::move(v);
        }
    } else if (in.is_array()) {
        out = json::array();
        for (const auto& e : in) {
            json v;
            if (!lowerJSON(e, v, depth + 1)) return false;
            out.push_back(std::move(v));
        }
    } else {
        out = in;
    }
    return true;
}

// ---- TOML ----

bool fromTOML(const toml::node& n, json& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (n.type()) {
        case toml::node_type::table: {
            out = json::object();
            for (const auto& [k, v] : *n.as_table()) {
                json e;
                if (!fromTOML(v, e, depth + 1)) return false;
                out[LowerKey(k.str())] = std::move(e);
            }
            return true;
        }
        case toml::node_type::array: {
            out = json::array();
            for (const auto& v : *n.as_array()) {
                json e;
                if (!fromTOML(v, e, depth + 1)) return false;
                out.push_back(std::move(e));
            }
            return true;
        }
        case toml::node_type::string: out = n.as_string()->get(); return true;
        case toml::node_type::integer: out = n.as_integer()->get(); return true;
        case toml::node_type::floating_point: out = n.as_floating_point()->get(); return true;
        case toml::node_type::boolean: out = n.as_boolean()->get(); return true;
        // JSON has no date or time type, so the three TOML kinds are stored as the text toml++
        // prints for them.
        case toml::node_type::date: {
            std::ostringstream s;
            s << n.as_date()->get();
            out = s.str();
            return true;
        }
        case toml::node_type::time: {
            std::ostringstream s;
            s << n.as_time()->get();
            out = s.str();
            return true;
        }
        case toml::node_type::date_time: {
            std::ostringstream s;
            s << n.as_date_time()->get();
            out = s.str();
            return true;
        }
        default: out = nullptr; return true;
    }
}

// ---- YAML ----

bool isYAMLFloat(std::string_view s) {
    // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
    size_t i = 0;
    // Consumes a run of digits and returns its length, so a caller can demand at least one: "."
    // and "1e" fail, while "1." passes with an empty fraction.
    auto digits = [&] {
        size_t st = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
        return i - st;
    };
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    if (i < s.size() && s[i] == '.') {
        i++;
        if (digits() == 0) return false;
    } else {
        if (digits() == 0) return false;
        if (i < s.size() && s[i] == '.') {
            i++;
            digits();
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// The typed value of a plain (unquoted) scalar.
json resolvePlain(const std::string& s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF")
        return std::numeric_limits<double>::infinity();
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
    char c = s[0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
        std::string plain;
        // Underscores are dropped for the number tests alone: "1_000" becomes 1000, while a value
        // that is no number is returned at the end with its underscores intact.
        for (char ch : s)
            if (ch != '_') plain += ch;
        // The order matters. Signed comes first, unsigned takes 2^63 to 2^64 - 1, and the rest is
        // tried as a float. That includes larger integers and "08", which is not valid octal and
        // so becomes 8.0, while an unquoted 010 becomes 8.
        if (auto i = ParseInt(plain)) return *i;
        if (auto u = ParseUint(plain)) return *u;
        if (isYAMLFloat(plain)) {
            std::string_view f = plain;
            // std::from_chars accepts a minus but no leading plus.
            if (f[0] == '+') f.remove_prefix(1);
            double d = 0;
            auto r = std::from_chars(f.data(), f.data() + f.size(), d);
            // A magnitude too large for a double, such as 1e999, sets r.ec, and the scalar stays
            // text.
            if (r.ec == std::errc() && r.ptr == f.data() + f.size()) return d;
        }
    }
    return s;
}

// Walks one document; nodes and error span the whole recursion, so ParseYAML makes a new reader
// for each call. nodes counts visits, not distinct nodes, because an alias is walked again
// wherever it is used. Six nested levels of lists with ten aliases each come to 1111111 visits
// from a very short text, which kMaxNodes stops.
struct YAMLReader {
    size_t nodes = 0;
    std::string error;

    static constexpr size_t kMaxNodes = 1000000;

    bool fail(std::string msg) {
        if (error.empty()) error = std::move(msg);
        return false;
    }

    bool scalar(const YAML::Node& n, json& out) {
        const std::string& tag = n.Tag();
        const std::string& text = n.Scalar();
        // yaml-cpp tags a plain scalar "?" and a quoted one "!", so 123 becomes a number and "123"
        // stays text. An explicit !!int or !!bool goes through the same resolution and is not
        // enforced: !!int abc stays the text abc.
        if (tag == "?" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
            tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null")
            out = resolvePlain(text);
        else
            out = text;
        return true;
    }

    bool isMergeKey(const YAML::Node& k) {
        // A quoted "<<" carries another tag and is an ordinary key.
        return k.IsScalar() && k.Tag() == "?" && k.Scalar() == "<<";
    }

    bool node(const YAML::Node& n, json& out, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        if (++nodes > kMaxNodes) return fail("document contains excessive aliasing");
        switch (n.Type()) {
            case YAML::NodeType::Null: out = nullptr; return true;
            case YAML::NodeType::Scalar: return scalar(n, out);
            case YAML::NodeType::Sequence: {
                out = json::array();
                for (const auto& e : n) {
                    json v;
                    if (!node(e, v, depth + 1)) return false;
                    out.push_back(std::move(v));
                }
                return true;
            }
            case YAML::NodeType::Map: return map(n, out, depth);
            default: out = nullptr; return true;
        }
    }

    bool map(const YAML::Node& n, json& out, int depth) {
        out = json::object();
        // Holds the keys as written, so an exact repeat is an error, whereas Port and port both
        // pass and the later one replaces the earlier in out.
        std::set<std::string> seen;
        std::vector<json> merges;
        for (const auto& kv : n) {
            const YAML::Node& k = kv.first;
            if (isMergeKey(k)) {
                json v;
                if (!node(kv.second, v, depth + 1)) return false;
                if (v.is_object()) {
                    merges.push_back(std::move(v));
                } else if (v.is_array()) {
                    for (auto& e : v) {
                        if (!e.is_object()) return fail("map merge requires map or sequence of maps as the value");
                        merges.push_back(std::move(e));
                    }
                } else {
                    return fail("map merge requires map or sequence of maps as the value");
                }
                continue;
            }
            // A null key leaves this empty, so its value is stored under the empty name.
            std::string key;
            if (k.IsScalar())
                key = k.Scalar();
            else if (!k.IsNull())
                return fail("invalid map key at line " + std::to_string(k.Mark().line + 1));
            if (!seen.insert(key).second)
                return fail("mapping key " + textfmt::Quote(key) + " already defined (line " +
                            std::to_string(k.Mark().line + 1) + ")");
            json v;
            if (!node(kv.second, v, depth + 1)) return false;
            out[LowerKey(key)] = std::move(v);
        }
        // Merged last and just into free slots, so the mapping's own keys win wherever "<<"
        // stands, and among several merged maps the first with a key wins. A base of {host: a,
        // port: 1} merged into an own port: 2 gives host a, port 2. Merged keys are already
        // lowercase, since node converted them.
        for (auto& m : merges)
            for (auto it = m.begin(); it != m.end(); ++it)
                if (!out.contains(it.key())) out[it.key()] = std::move(it.value());
        return true;
    }

};

}  // namespace

// Empty text is a syntax error here, whereas a top-level null counts as an empty configuration.
errors::Res<json> ParseJSON(std::string_view text) {
    bool deep = false;
    json parsed;
    try {
        parsed = json::parse(
            text.begin(), text.end(),
            [&deep](int depth, json::parse_event_t, json&) {
                // Returning false makes the parser discard that value and go on, so the flag is
                // what remembers that the tree is incomplete; it is tested below before the tree
                // is used.
                if (depth > kMaxDepth) {
                    deep = true;
                    return false;
                }
                return true;
            });
    } catch (const std::exception& e) {
        return {json::object(), errors::New(e.what())};
    }
    if (deep) return {json::object(), tooDeep()};
    if (parsed.is_null()) return {json::object(), nullptr};
    if (!parsed.is_object())
        return {json::object(), errors::New(std::string("the top-level value is ") + parsed.type_name() +
                                            ", not an object")};
    json out;
    if (!lowerJSON(parsed, out, 0)) return {json::object(), tooDeep()};
    return {std::move(out), nullptr};
}

errors::Res<json> ParseTOML(std::string_view text) {
    try {
        toml::table tbl = toml::parse(text);
        json out;
        if (!fromTOML(tbl, out, 0)) return {json::object(), tooDeep()};
        return {std::move(out), nullptr};
    } catch (const toml::parse_error& e) {
        // description() holds no position, so the line and column are added. This handler must
        // stay ahead of the std::exception one, because parse_error derives from it.
        std::string msg(e.description());
        const auto& b = e.source().begin;
        msg += " (line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ")";
        return {json::object(), errors::New(msg)};
    } catch (const std::exception& e) {
        return {json::object(), errors::New(e.what())};
    }
}

errors::Res<json> ParseYAML(std::string_view text) {
    try {
        YAML::Node root = YAML::Load(std::string(text));
        // An empty document, or one of comments alone, is an empty configuration and not an error.
        if (!root.IsDefined() || root.IsNull()) return {json::object(), nullptr};
        if (!root.IsMap()) return {json::object(), errors::New("the document is not a mapping")};
        YAMLReader r;
        json out;
        if (!r.node(root, out, 0)) return {json::object(), errors::New(r.error)};
        return {std::move(out), nullptr};
    } catch (const std::exception& e) {
        return {json::object(), errors::New(e.what())};
    }
}

}  // namespace config
