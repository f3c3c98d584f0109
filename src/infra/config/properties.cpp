// Reader of the properties format: one "key = value", "key: value" or "key value" entry per
// logical line; "#" and "!" start comment lines; a line ending in an odd number of backslashes
// continues on the next line (whose leading blanks are dropped); escapes \t \n \r \f \uXXXX, and a
// backslash before any other character stands for that character. A later entry of the same key
// wins. The keys are written whole ("db.host") and split into sections at their points.
#include <string>
#include <vector>

#include "infra/config/formats.h"
#include "infra/textfmt/textfmt.h"

namespace config {

namespace {

using json = nlohmann::json;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Resolves the escapes of a key or value; false on a malformed \u escape.
bool unescape(std::string_view s, std::string& out) {
    out.clear();
    int32_t pendingHigh = -1;  // a high surrogate waiting for its low half
    auto flushHigh = [&] {
        if (pendingHigh >= 0) textfmt::AppendRune(out, 0xFFFD);
        pendingHigh = -1;
    };
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c != '\\') {
            flushHigh();
            out += c;
            continue;
        }
        if (++i >= s.size()) break;  // a lone backslash at the very end is dropped
        c = s[i];
        if (c != 'u') {
            flushHigh();
            switch (c) {
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 'f': out += '\f'; break;
                default: out += c; break;
            }
            continue;
        }
        if (i + 4 >= s.size()) return false;
        int32_t r = 0;
        for (size_t k = 1; k <= 4; k++) {
            int h = hexValue(s[i + k]);
            if (h < 0) return false;
            r = r * 16 + h;
        }
        i += 4;
        if (r >= 0xD800 && r < 0xDC00) {
            flushHigh();
            pendingHigh = r;
        } else if (r >= 0xDC00 && r < 0xE000) {
            if (pendingHigh >= 0) {
                textfmt::AppendRune(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (r - 0xDC00));
                pendingHigh = -1;
            } else {
                textfmt::AppendRune(out, 0xFFFD);
            }
        } else {
            flushHigh();
            textfmt::AppendRune(out, r);
        }
    }
    flushHigh();
    return true;
}

// Stores value under the key's words, replacing any entry that stands in the way.
void put(json& root, const std::string& key, std::string value) {
    json* m = &root;
    size_t i = 0;
    for (;;) {
        size_t j = key.find('.', i);
        std::string word = LowerKey(key.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) {
            (*m)[word] = std::move(value);
            return;
        }
        json& next = (*m)[word];
        if (!next.is_object()) next = json::object();
        m = &next;
        i = j + 1;
    }
}

bool endsContinued(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[line.size() - 1 - n] == '\\') n++;
    return n % 2 == 1;
}

}  // namespace

errors::Res<json> ParseProperties(std::string_view text) {
    // Natural lines, ended by \n, \r or \r\n.
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r') j++;
        lines.push_back(text.substr(i, j - i));
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') j++;
        i = j + 1;
    }

    json root = json::object();
    for (size_t n = 0; n < lines.size(); n++) {
        size_t first = n + 1;
        std::string_view l = lines[n];
        size_t b = 0;
        while (b < l.size() && isBlank(l[b])) b++;
        l.remove_prefix(b);
        if (l.empty() || l[0] == '#' || l[0] == '!') continue;
        std::string logical(l);
        while (endsContinued(logical)) {
            logical.pop_back();
            if (n + 1 >= lines.size()) break;
            std::string_view next = lines[++n];
            size_t k = 0;
            while (k < next.size() && isBlank(next[k])) k++;
            logical.append(next.substr(k));
        }
        // The key ends at the first unescaped '=', ':' or blank.
        size_t k = 0;
        while (k < logical.size()) {
            char c = logical[k];
            if (c == '\\') {
                k += 2;
                continue;
            }
            if (c == '=' || c == ':' || isBlank(c)) break;
            k++;
        }
        if (k > logical.size()) k = logical.size();
        std::string_view rawKey(logical.data(), k);
        size_t v = k;
        while (v < logical.size() && isBlank(logical[v])) v++;
        if (v < logical.size() && (logical[v] == '=' || logical[v] == ':')) {
            v++;
            while (v < logical.size() && isBlank(logical[v])) v++;
        }
        std::string_view rawValue = std::string_view(logical).substr(v);
        std::string key, value;
        if (!unescape(rawKey, key) || !unescape(rawValue, value))
            return {json::object(), errors::New("line " + std::to_string(first) + ": invalid unicode escape")};
        put(root, key, std::move(value));
    }
    return {std::move(root), nullptr};
}

}  // namespace config
