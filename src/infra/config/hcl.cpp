// Reader of the HCL format (version 1 syntax):
//   key = value            "quoted key" = value        key.with.points = value
//   name { ... }           name "sub" { ... }          name = { ... }
// Values are double-quoted strings with backslash escapes, heredocs (<<EOF and <<-EOF), numbers
// (decimal, 0x hexadecimal, leading-0 octal, fractions and exponents), true and false, lists
// [a, b,] and objects. Comments are #, // and /* */. A block is read as a section; a block that
// is written again is merged into the first, and a later entry of the same key wins.
#include <charconv>
#include <cmath>
#include <string>

#include "infra/config/convert.h"
#include "infra/config/formats.h"
#include "infra/textfmt/textfmt.h"

namespace config {

namespace {

using json = nlohmann::json;

// Bytes from 0x80 up count as letters, so a name in UTF-8 passes without being decoded. The
// parameter is unsigned because a plain char may be signed, and such a byte would then compare as
// negative; callers cast before the call.
bool isIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
// Keys, bare words and heredoc anchors run on while this holds. As the point is included, a.b = 1
// yields the single key "a.b"; this reader does not split it into sections.
bool isIdentChar(unsigned char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Value of one hexadecimal digit, or -1 for any other character, which the callers use as the end
// of a number or as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sets value at obj[key]: objects are merged into an object already there, anything else
// replaces what was there.
void assign(json& obj, const std::string& key, json value) {
    // Indexing creates a null entry when the key is new. Null is not an object, so a first entry
    // takes the replacing branch below.
    json& slot = obj[key];
    if (slot.is_object() && value.is_object()) {
        // Merging goes down level by level: a { x = 1 } followed by a { y = 2 } leaves a with both
        // x and y, while a repeated x takes the later value. Lists are not joined; the later one
        // replaces the earlier.
        for (auto it = value.begin(); it != value.end(); ++it) assign(slot, it.key(), std::move(it.value()));
    } else {
        slot = std::move(value);
    }
}

// Recursive descent over one text, with pos_ as the shared cursor. File starts objectList, which
// calls objectItem for each entry; objectItem reads the key words and then either a value through
// parseValue or a block through objectList again. Each parsing method returns false on failure
// after recording the message in error_, and its caller must return false at once, leaving cursor
// and partial output as they are. An instance serves one call of File, since neither the cursor
// nor the error is reset. The text is viewed, not copied, so it must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    errors::Res<json> File() {
        json root = json::object();
        // The top level has depth 0 and ends with the text, not with a brace. A partly filled root
        // is dropped on failure, so the caller gets an empty object with the error.
        if (!objectList(root, false, 0)) return {json::object(), errors::New(error_)};
        return {std::move(root), nullptr};
    }

private:
    std::string_view s_;
    // Byte offset of the next unread character. It may equal the size of the text, which is what
    // atEnd tests.
    size_t pos_ = 0;
    std::string error_;

    bool fail(const std::string& msg) { return failAt(pos_, msg); }
    bool failAt(size_t at, const std::string& msg) {
        // The first failure wins, so a later one cannot hide the place where reading really broke
        // off.
        if (!error_.empty()) return false;
        // The position is worked out only on failure, by counting from the start. Both numbers
        // begin at 1 and columns count bytes: in "a = 1\nb ?" offset 8 is the third byte of the
        // second line and gives 2:3.
        size_t line = 1, col = 1;
        for (size_t i = 0; i < at && i < s_.size(); i++) {
            if (s_[i] == '\n') {
                line++;
                col = 1;
            } else {
                col++;
            }
        }
        error_ = "At " + std::to_string(line) + ":" + std::to_string(col) + ": " + msg;
        return false;
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // Past the end this yields '\0' instead of reading out of bounds. A NUL byte in the text looks
    // the same, so code that must tell the two apart asks atEnd.
    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    // Skips blanks, line breaks and comments.
    bool skip() {
        while (!atEnd()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                pos_++;
            } else if (c == '#' || (c == '/' && peek(1) == '/')) {
                while (!atEnd() && peek() != '\n') pos_++;
            } else if (c == '/' && peek(1) == '*') {
                size_t start = pos_;
                size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return failAt(start, "comment not terminated");
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::string describe() const {
        if (atEnd()) return "end of file";
        return textfmt::Quote(std::string(1, peek()));
    }

    // Items until '}' (nested) or the end of the text (top level).
    bool objectList(json& obj, bool nested, int depth) {
        for (;;) {
            if (!skip()) return false;
            if (atEnd()) {
                // The end of the text is normal at the top level but an error inside braces.
                if (nested) return fail("object not terminated: expected '}'");
                return true;
            }
            if (nested && peek() == '}') {
                pos_++;
                return true;
            }
            if (!objectItem(obj, depth)) return false;
            if (!skip()) return false;
            // The comma between entries is optional and a line break is not required, so "a = 1 b
            // = 2" reads as two entries. One comma at most is taken; a second would reach key and
            // be refused there.
            if (peek() == ',') pos_++;
        }
    }

    bool key(std::string& out) {
        char c = peek();
        if (c == '"') return quoted(out);
        // An unquoted key cannot begin with a digit, a point or a hyphen, though it may contain
        // them. A quoted key has no such limit.
        if (!isIdentStart(static_cast<unsigned char>(c))) return fail("expected a key, found " + describe());
        size_t start = pos_;
        while (!atEnd() && isIdentChar(static_cast<unsigned char>(peek()))) pos_++;
        out.assign(s_.substr(start, pos_ - start));
        return true;
    }

    // Gathers key words until '=' or '{' shows what follows, then reads the value and stores it
    // under the first word. Words after the first are block labels and may be quoted or bare.
    bool objectItem(json& obj, int depth) {
        std::vector<std::string> keys;
        size_t start = pos_;
        for (;;) {
            std::string k;
            if (!key(k)) return false;
            keys.push_back(LowerKey(k));
            if (!skip()) return false;
            char c = peek();
            if (c == '=' || c == '{') break;
            if (c != '"' && !isIdentStart(static_cast<unsigned char>(c)))
                return fail("expected '=' or '{' after the key, found " + describe());
        }
        json value;
        if (peek() == '=') {
            // Labels belong to blocks, so a "b" = 1 is refused, and the error points at the first
            // word rather than at the '='.
            if (keys.size() > 1) return failAt(start, "nested object expected: '{' instead of '='");
            pos_++;
            if (!skip()) return false;
            if (!parseValue(value, depth + 1)) return false;
        } else {
            // The check comes before the recursion, which bounds the call stack: a block inside
            // depth 255 opens at 256 and passes, the next one inside it is refused. Values get the
            // same check at the top of parseValue.
            if (depth + 1 > kMaxDepth) return fail("nesting too deep");
            pos_++;
            value = json::object();
            if (!objectList(value, true, depth + 1)) return false;
        }
        // a "b" "c" { ... } nests as a -> b -> c.
        for (size_t i = keys.size(); i-- > 1;) {
            // Wrapping runs from the last label inwards to index 1. With keys a, b, c the value
            // goes under c first, then that object goes under b; a is left for assign, so that
            // blocks sharing their first words merge.
            json wrap = json::object();
            wrap[keys[i]] = std::move(value);
            value = std::move(wrap);
        }
        assign(obj, keys[0], std::move(value));
        return true;
    }

    bool parseValue(json& out, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        char c = peek();
        // This test must precede the others so that the end of the text is reported as such and
        // not as an unexpected character.
        if (atEnd()) return fail("expected a value, found end of file");
        if (c == '"') {
            std::string v;
            if (!quoted(v)) return false;
            out = std::move(v);
            return true;
        }
        if (c == '<' && peek(1) == '<') {
            std::string v;
            if (!heredoc(v)) return false;
            out = std::move(v);
            return true;
        }
        if (c == '[') return list(out, depth);
        if (c == '{') {
            pos_++;
            // The brace is already consumed, as objectList expects. The depth is passed on
            // unchanged because the caller has already counted this level.
            out = json::object();
            return objectList(out, true, depth);
        }
        if (c == '-' || c == '+' || c == '.' || isDigit(c)) return number(out);
        if (isIdentStart(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            while (!atEnd() && isIdentChar(static_cast<unsigned char>(peek()))) pos_++;
            // The whole word is compared, and case matters: "truely" and "True" are both unknown
            // values, and there is no null.
            std::string_view word = s_.substr(start, pos_ - start);
            if (word == "true") {
                out = true;
                return true;
            }
            if (word == "false") {
                out = false;
                return true;
            }
            return failAt(start, "unknown value " + textfmt::Quote(word));
        }
        return fail("expected a value, found " + describe());
    }

    bool list(json& out, int depth) {
        pos_++;  // '['
        out = json::array();
        for (;;) {
            if (!skip()) return false;
            if (atEnd()) return fail("list not terminated: expected ']'");
            if (peek() == ']') {
                pos_++;
                return true;
            }
            json e;
            // Elements are one level deeper than their list, so lists within lists count towards
            // the depth limit just as blocks do.
            if (!parseValue(e, depth + 1)) return false;
            out.push_back(std::move(e));
            if (!skip()) return false;
            // After a comma the loop looks for ']' again, which is what permits [a, b,]. An empty
            // place as in [a,,b] fails, because parseValue finds a comma where a value should
            // start.
            if (peek() == ',') {
                pos_++;
            } else if (peek() != ']') {
                return fail("expected ',' or ']' in the list, found " + describe());
            }
        }
    }

    // First finds the extent of the number and whether it is a fraction, then converts that piece.
    // Whole numbers go through ParseInt and stay integers in the tree; a point or an exponent
    // makes the result a double, so 1e3 is stored as 1000.0.
    bool number(json& out) {
        size_t start = pos_;
        if (peek() == '-' || peek() == '+') pos_++;
        bool isFloat = false;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            pos_ += 2;
            while (!atEnd() && hexValue(peek()) >= 0) pos_++;
        } else {
            while (!atEnd() && isDigit(peek())) pos_++;
            if (peek() == '.') {
                isFloat = true;
                pos_++;
                while (!atEnd() && isDigit(peek())) pos_++;
            }
            if (peek() == 'e' || peek() == 'E') {
                isFloat = true;
                pos_++;
                if (peek() == '-' || peek() == '+') pos_++;
                while (!atEnd() && isDigit(peek())) pos_++;
            }
        }
        // A number must not run into a word or a second point: 12ab, 0x1G and 1.2.3 are refused
        // here instead of being cut into a number and a stray key.
        if (!atEnd() && isIdentChar(static_cast<unsigned char>(peek())))
            return failAt(start, "invalid number");
        std::string text(s_.substr(start, pos_ - start));
        if (!isFloat) {
            auto v = ParseInt(text);
            if (!v) return failAt(start, "invalid number " + textfmt::Quote(text));
            out = *v;
            return true;
        }
        std::string_view f = text;
        // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
        if (!f.empty() && f[0] == '+') f.remove_prefix(1);
        double d = 0;
        auto r = std::from_chars(f.data(), f.data() + f.size(), d);
        // The conversion must use up the whole piece. For "1e" it stops after the 1, leaving the
        // pointer short of the end, and the number is refused; 1e999 is refused as out of range.
        if (r.ec != std::errc() || r.ptr != f.data() + f.size() || !std::isfinite(d))
            return failAt(start, "invalid number " + textfmt::Quote(text));
        out = d;
        return true;
    }

    bool quoted(std::string& out) {
        size_t start = pos_;
        pos_++;  // opening quote
        out.clear();
        for (;;) {
            // Errors about a missing end point at the opening quote, since the place where the
            // text ran out says little about which literal was left open.
            if (atEnd()) return failAt(start, "literal not terminated");
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c == '\n') return failAt(start, "literal not terminated");
            if (c == '$' && peek() == '{') {
                // An interpolation is kept as written, up to its closing brace.
                size_t open = pos_ - 1;
                // The opening brace is still unread, so the loop counts it first and the count
                // returns to 0 at its partner: in ${a{b}c} it goes 1, 2, 1, 0. Quotes and
                // backslashes in between are copied without their usual meaning, so ${f("x")} does
                // not end the literal.
                int braces = 0;
                out += c;
                while (!atEnd()) {
                    char d = s_[pos_++];
                    out += d;
                    if (d == '{') braces++;
                    if (d == '}' && --braces == 0) break;
                    if (d == '\n') return failAt(open, "literal not terminated");
                }
                if (braces != 0) return failAt(open, "literal not terminated");
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return failAt(start, "literal not terminated");
            size_t esc = pos_ - 1;
            char e = s_[pos_++];
            switch (e) {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case '\'': out += '\''; break;
                case 'x':
                case 'u':
                case 'U': {
                    size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    // Eight hex digits reach 0xFFFFFFFF: unsigned, so that the range check sees them.
                    uint32_t r = 0;
                    // Exactly n digits are required; a shorter run is an error rather than a
                    // shorter escape.
                    for (size_t k = 0; k < n; k++) {
                        int h = atEnd() ? -1 : hexValue(peek());
                        if (h < 0) return failAt(esc, "invalid escape sequence");
                        r = r * 16 + static_cast<uint32_t>(h);
                        pos_++;
                    }
                    if (e == 'x') {
                        out += static_cast<char>(r);
                    } else {
                        if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000))
                            return failAt(esc, "invalid escape sequence");
                        textfmt::AppendRune(out, static_cast<int32_t>(r));
                    }
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        int32_t r = e - '0';
                        // Octal escapes have exactly three digits: \101 gives (1 * 8 + 0) * 8 + 1
                        // = 65, the letter A. Three digits can reach 511, hence the check against
                        // 255 below.
                        for (int k = 0; k < 2; k++) {
                            if (atEnd() || peek() < '0' || peek() > '7') return failAt(esc, "invalid escape sequence");
                            r = r * 8 + (s_[pos_++] - '0');
                        }
                        if (r > 255) return failAt(esc, "invalid escape sequence");
                        out += static_cast<char>(r);
                        break;
                    }
                    return failAt(esc, "invalid escape sequence");
            }
        }
    }

    // Collects the raw lines up to the one holding the anchor, then joins them. Backslashes and
    // quotes stay as written, and every line kept gets a '\n', the last one included. The views in
    // lines point into the text, so nothing is copied before the joining.
    bool heredoc(std::string& out) {
        size_t start = pos_;
        pos_ += 2;
        bool indented = false;
        if (peek() == '-') {
            indented = true;
            pos_++;
        }
        size_t a = pos_;
        if (!isIdentStart(static_cast<unsigned char>(peek()))) return failAt(start, "heredoc anchor expected");
        while (!atEnd() && isIdentChar(static_cast<unsigned char>(peek()))) pos_++;
        std::string_view anchor = s_.substr(a, pos_ - a);
        if (peek() == '\r') pos_++;
        if (peek() != '\n') return failAt(start, "heredoc anchor must end the line");
        pos_++;
        std::vector<std::string_view> lines;
        for (;;) {
            if (atEnd()) return failAt(start, "heredoc not terminated");
            size_t e = s_.find('\n', pos_);
            // A last line without a line break still counts, so the anchor may be the very end of
            // the text.
            if (e == std::string_view::npos) e = s_.size();
            std::string_view line = s_.substr(pos_, e - pos_);
            pos_ = e < s_.size() ? e + 1 : e;
            std::string_view trimmed = line;
            if (!trimmed.empty() && trimmed.back() == '\r') trimmed.remove_suffix(1);
            size_t lead = 0;
            while (lead < trimmed.size() && (trimmed[lead] == ' ' || trimmed[lead] == '\t')) lead++;
            // Blanks before the anchor are allowed in both forms, but nothing except a carriage
            // return may follow it: "EOF," is an ordinary line.
            if (trimmed.substr(lead) == anchor) {
                // The text after the anchor goes on with the rest of the file.
                if (e < s_.size()) pos_ = e;
                break;
            }
            lines.push_back(line);
        }
        size_t cut = 0;
        if (indented) {
            // The largest value stands for "no line measured yet", so the minimum settles on the
            // smallest indentation. Lines indented by 4, 2 and 6 lose 2 characters each; a tab
            // counts as one.
            cut = std::string_view::npos;
            for (auto l : lines) {
                size_t lead = 0;
                while (lead < l.size() && (l[lead] == ' ' || l[lead] == '\t')) lead++;
                if (lead == l.size()) continue;  // blank lines do not count
                cut = std::min(cut, lead);
            }
            if (cut == std::string_view::npos) cut = 0;
        }
        out.clear();
        for (auto l : lines) {
            // A blank line may be shorter than the cut, and substr throws when asked to start past
            // the end; such a line becomes empty.
            out.append(l.size() >= cut ? l.substr(cut) : std::string_view());
            out += '\n';
        }
        return true;
    }
};

}  // namespace

errors::Res<json> ParseHCL(std::string_view text) {
    return Parser(text).File();
}

}  // namespace config
