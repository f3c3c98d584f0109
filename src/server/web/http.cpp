/*
 * Implements the header list, the per-request context and the JSON and percent-encoding helpers
 * behind them. A handler reads parameters through the context, where the query string is parsed on
 * first use and then kept. The answer methods JSON, JSONText, String and NoContent all end in
 * Blob, which stores the answer in res_ and sets the committed flag. Hijack sets the same flag, so
 * a request is either answered once or has its connection taken over. JSON values pass through
 * EncodeJSON first and are re-indented as text only when wanted.
 */
#include "server/web/http.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "infra/textfmt/textfmt.h"
#include "server/web/engine.h"

namespace web {

bool EqualFold(std::string_view a, std::string_view b) {
    // Folding never changes the length, so different sizes can't match, and the loop below can
    // index both views with one counter.
    if (a.size() != b.size()) return false;
    // ASCII letters only, as the "C" locale folds them.
    auto lower = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch; };
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes from 0x80 up are left alone and
    // must match exactly.
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string Headers::Get(std::string_view name) const {
    const std::string* v = Find(name);
    return v ? *v : std::string();
}

const std::string* Headers::Find(std::string_view name) const {
    for (const auto& [k, v] : items_) {
        // The pointer refers to the string inside items_, so adding or deleting a header can leave
        // it dangling. Get returns a copy instead.
        if (EqualFold(k, name)) return &v;
    }
    return nullptr;
}

bool Headers::Has(std::string_view name) const {
    for (const auto& [k, v] : items_) {
        if (EqualFold(k, name)) return true;
    }
    return false;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : items_) {
        if (EqualFold(k, name)) out.push_back(v);
    }
    return out;
}

void Headers::Set(std::string_view name, std::string value) {
    // Removing all old values first keeps the name single. The new entry goes to the end of the
    // list, so a replaced header loses its former position.
    Del(name);
    items_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) { items_.emplace_back(std::string(name), std::move(value)); }

void Headers::Del(std::string_view name) {
    std::erase_if(items_, [&](const auto& kv) { return EqualFold(kv.first, name); });
}

// Only a reference to the engine is kept, so the engine must outlive every context made for it.
Context::Context(Engine& engine, Request request) : engine_(engine), req_(std::move(request)) {
    // Room for the answer fields the stages and a handler usually set.
    res_.headers.Reserve(8);
}

bool Context::Debug() const { return engine_.debug; }

std::string Context::Param(std::string_view name) const {
    for (const auto& [k, v] : params_) {
        if (k == name) return v;
    }
    return "";
}

const QueryValues& Context::Query() const {
    // The parsed result is cached, so later changes to rawQuery aren't seen through this context.
    if (!query_) query_ = ParseQuery(req_.rawQuery);
    return *query_;
}

// Names are compared exactly, case included. An absent key and a key with an empty value both give
// ""; HasQueryParam tells them apart.
std::string Context::QueryParam(std::string_view name) const {
    for (const auto& [k, v] : Query()) {
        if (k == name) return v.empty() ? "" : v.front();
    }
    return "";
}

bool Context::HasQueryParam(std::string_view name) const {
    for (const auto& [k, v] : Query()) {
        if (k == name) return true;
    }
    return false;
}

// Returns null for an unknown key. The pointer refers to the stored value itself, so a later Set
// with the same key changes what it points to.
const std::any* Context::Get(const std::string& key) const {
    auto it = store_.find(key);
    return it == store_.end() ? nullptr : &it->second;
}

std::any Context::Hijack() {
    // Without a hijacker, or on a second call, the result is an empty std::any and the state stays
    // as it was.
    if (!hijacker_ || hijacked_) return {};
    hijacked_ = true;
    // Marked committed before the connection is handed over, so a later Blob is refused and the
    // default error handler writes nothing.
    res_.committed = true;
    return hijacker_();
}

errors::Err Context::Blob(int status, std::string_view contentType, std::string body) {
    // The first answer wins: a second one gets an error back and leaves status, headers and body
    // untouched.
    if (res_.committed) return errors::New("response already committed");
    res_.committed = true;
    res_.status = status;
    if (!contentType.empty()) res_.headers.Set("Content-Type", std::string(contentType));
    // The size must be taken before the body is moved away on the next line.
    res_.bytesWritten += body.size();
    res_.body = std::move(body);
    return nullptr;
}

errors::Err Context::JSONText(int status, std::string_view json) {
    // Only the presence of "pretty" counts, so "?pretty" without a value is enough. In debug mode
    // the query isn't even parsed for this.
    std::string body = (Debug() || HasQueryParam("pretty")) ? IndentJSON(json) : std::string(json);
    body += '\n';
    return Blob(status, "application/json; charset=UTF-8", std::move(body));
}

errors::Err Context::JSON(int status, const nlohmann::json& value) { return JSONText(status, EncodeJSON(value)); }

errors::Err Context::String(int status, std::string text) {
    return Blob(status, "text/plain; charset=UTF-8", std::move(text));
}

errors::Err Context::NoContent(int status) { return Blob(status, "", ""); }

// Works on the characters in one pass without parsing, so the input must be well-formed JSON with
// balanced brackets. Blanks outside strings are dropped and laid out anew: {"a":[1,2]} puts "a" on
// its own line after two blanks, and 1 and 2 on lines of their own after four.
std::string IndentJSON(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    int depth = 0;
    bool inString = false;
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    for (size_t i = 0; i < in.size(); ++i) {
        char ch = in[i];
        if (inString) {
            out += ch;
            // The character after a backslash is copied along with it, so an escaped quote doesn't
            // end the string.
            if (ch == '\\' && i + 1 < in.size()) {
                out += in[++i];
            } else if (ch == '"') {
                inString = false;
            }
            continue;
        }
        switch (ch) {
            case ' ': case '\t': case '\n': case '\r':
                break;
            case '"':
                inString = true;
                out += ch;
                break;
            case '{': case '[': {
                // Empty containers stay compact.
                size_t j = i + 1;
                while (j < in.size() && (in[j] == ' ' || in[j] == '\t' || in[j] == '\n' || in[j] == '\r')) ++j;
                char close = ch == '{' ? '}' : ']';
                if (j < in.size() && in[j] == close) {
                    out += ch;
                    out += close;
                    // Jumps to the closing bracket, so the case for closing brackets never sees it
                    // and depth stays unchanged.
                    i = j;
                    break;
                }
                out += ch;
                newline(++depth);
                break;
            }
            case '}': case ']':
                // The depth drops before the line break, so the bracket lines up with the line
                // that opened it.
                newline(--depth);
                out += ch;
                break;
            case ',':
                out += ch;
                newline(depth);
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

namespace {

// Appends to one shared buffer and calls itself for nested values, so the stack depth follows the
// nesting of the value. Object members come out in the iteration order of nlohmann::json, which
// sorts by key.
void Encode(std::string& out, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            break;
        // Kept apart from the signed case because values above the int64_t maximum would not fit
        // there.
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out += textfmt::FormatFloat(v.get<double>());
            break;
        case nlohmann::json::value_t::string:
            textfmt::AppendJSONString(out, v.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                Encode(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                textfmt::AppendJSONString(out, it.key());
                out += ':';
                Encode(out, it.value());
            }
            out += '}';
            break;
        }
        // Binary values have no JSON form and are written as null.
        case nlohmann::json::value_t::binary:
            out += "null";
            break;
    }
}

int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On false, out holds only the part decoded before the bad escape, so callers must not use it as
// the result.
bool Unescape(std::string_view in, std::string& out, bool plusIsBlank) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both hex digits must lie within the input: "%4" at the end fails, while "%41"
            // passes.
            if (i + 2 >= in.size()) return false;
            int hi = HexVal(in[i + 1]);
            int lo = HexVal(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // For "%2F" this is 2 * 16 + 15 = 47, the code of '/'.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) {
    std::string out;
    Encode(out, value);
    return out;
}

bool UnescapePath(std::string_view in, std::string& out) { return Unescape(in, out, false); }
bool UnescapeQuery(std::string_view in, std::string& out) { return Unescape(in, out, true); }

// Keeps keys in order of first appearance by storing each key's position in out: "a=1&b=2&a=3"
// gives a with 1 and 3, then b with 2.
QueryValues ParseQuery(std::string_view raw) {
    QueryValues out;
    std::unordered_map<std::string, size_t> index;
    size_t pairs = 0;
    while (!raw.empty() && pairs < kMaxQueryPairs) {
        size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        // Counted before the checks below, so pairs that are skipped for a semicolon or a bad
        // escape also use up the limit; empty pairs don't.
        ++pairs;
        if (pair.find(';') != std::string_view::npos) continue;
        size_t eq = pair.find('=');
        std::string key, value;
        if (!UnescapeQuery(pair.substr(0, eq), key)) continue;
        if (eq != std::string_view::npos && !UnescapeQuery(pair.substr(eq + 1), value)) continue;
        // For a new key, out.size() is the position its entry is about to take. The map copies the
        // key, which leaves the original free to be moved into out.
        auto [it, added] = index.try_emplace(key, out.size());
        if (added) out.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
        else out[it->second].second.push_back(std::move(value));
    }
    return out;
}

}  // namespace web
