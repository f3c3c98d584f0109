/*
 * Turns JSON text into a tree of Nodes that carry byte offsets, and writes values back as JSON
 * text. Parse first repairs bytes and escapes the parser would refuse, then lets the parser's
 * events build the tree in TreeBuilder, and last maps offsets back to the text as received.
 * ReadTime and ReadAnyValue take values out of the finished tree. WriteTime, WriteDouble and
 * WriteAnyValue append to a shared output string and keep only the first error, so a caller must
 * look at err before it uses the output.
 */
#include "infra/jsoncodec/jsoncodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <iterator>

#include "infra/textfmt/textfmt.h"

namespace jsoncodec {

std::string UnmarshalTypeError::Text() const {
    // Either name being set is enough for the field form, so a type error inside a struct names
    // its place.
    if (!Struct.empty() || !Field.empty()) {
        return "json: cannot unmarshal " + Value + " into struct field " + Struct + "." + Field +
               " of type " + Type;
    }
    return "json: cannot unmarshal " + Value + " into value of type " + Type;
}

namespace detail {

const char* Node::KindName() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Int:
        case Kind::Uint:
        case Kind::Float: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
    }
    return "value";
}

// Records a mismatch without stopping the read. Only the first one is kept, with the path joined
// by points: "a" and "b" become "a.b".
void ReadCtx::TypeError(std::string value, std::string type, int64_t offset) {
    if (typeErr) return;
    auto e = std::make_shared<UnmarshalTypeError>();
    e->Value = std::move(value);
    e->Type = std::move(type);
    e->Offset = offset;
    e->Struct = structName;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) e->Field += '.';
        e->Field += path[i];
    }
    typeErr = std::move(e);
}

namespace {

// Counts the bytes the parser has taken, so that values can carry their offsets.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    // A pointer, so that the copies of the iterator the parser makes all advance the same counter,
    // which TreeBuilder reads as well.
    size_t* count = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        ++*count;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
    bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Receives the parser's events and grows the tree under root. A value goes where Slot says, and
// start and end events push and pop stack_. Returning false stops the parser.
class TreeBuilder {
public:
    using json = nlohmann::json;

    TreeBuilder(std::string_view data, const size_t* count) : data_(data), count_(count) {}

    bool null() {
        // Only the offset is set; the node keeps its default kind.
        Slot(static_cast<int64_t>(*count_));
        return true;
    }
    bool boolean(bool v) {
        Node& n = Slot(static_cast<int64_t>(*count_));
        n.kind = Node::Kind::Bool;
        n.b = v;
        return true;
    }
    bool number_integer(json::number_integer_t v) {
        Node& n = Slot(NumberEnd());
        n.kind = Node::Kind::Int;
        n.i = v;
        n.text = std::to_string(v);
        return true;
    }
    // The library reports integers without a minus sign here and negative ones through
    // number_integer. Those too large for 64 bits arrive as floats, with their source text.
    bool number_unsigned(json::number_unsigned_t v) {
        Node& n = Slot(NumberEnd());
        n.kind = Node::Kind::Uint;
        n.u = v;
        n.text = std::to_string(v);
        return true;
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        Node& n = Slot(NumberEnd());
        n.kind = Node::Kind::Float;
        n.d = v;
        n.text = text;
        return true;
    }
    bool string(json::string_t& v) {
        Node& n = Slot(static_cast<int64_t>(*count_));
        n.kind = Node::Kind::String;
        n.text = std::move(v);
        return true;
    }
    // JSON text has no binary values; the event exists for the library's binary formats.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(Node::Kind::Object); }
    bool key(json::string_t& k) {
        // Adds the member with an empty node, which the next value event fills through Slot.
        // Repeated keys all stay in the list, in the order read.
        stack_.back()->members.emplace_back(std::move(k), Node{});
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return Open(Node::Kind::Array); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        std::string msg = ex.what();
        // Drops the library's bracketed exception id, so the message starts with the text that
        // follows "] ".
        if (!msg.empty() && msg[0] == '[') {
            size_t close = msg.find("] ");
            if (close != std::string::npos) msg.erase(0, close + 2);
        }
        // The parser counts the end of the input as one more byte read.
        error_ = std::make_shared<SyntaxError>(std::move(msg),
                                               static_cast<int64_t>(std::min(position, data_.size())));
        return false;
    }

    Node root;
    errors::Err error_;

private:
    // Picks the node for the next value: root when no container is open, a new item in an array,
    // or the node that key has just added in an object.
    Node& Slot(int64_t offset) {
        Node* n = &root;
        if (!stack_.empty()) {
            Node* top = stack_.back();
            if (top->kind == Node::Kind::Array) {
                top->items.emplace_back();
                n = &top->items.back();
            } else {
                n = &top->members.back().second;
            }
        }
        n->offset = offset;
        return *n;
    }
    bool Open(Node::Kind kind) {
        // Refuses a container once kMaxDepth are open. This also bounds RestoreOffsets and
        // ReadAnyValue, which recurse once per level of the tree.
        if (static_cast<int>(stack_.size()) >= kMaxDepth) {
            error_ = std::make_shared<SyntaxError>("exceeded max depth", static_cast<int64_t>(*count_));
            return false;
        }
        Node& n = Slot(static_cast<int64_t>(*count_));
        n.kind = kind;
        stack_.push_back(&n);
        return true;
    }
    // The parser reads one byte past a number before it hands the number over.
    int64_t NumberEnd() const {
        // In "[12," the counter stands at 4 when 12 is reported and the last byte is a comma, so
        // the end is 3. A number that ends the input has no byte after it, and the count stands as
        // it is.
        size_t c = *count_;
        if (c > 0 && c <= data_.size()) {
            char last = data_[c - 1];
            bool numeric = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                           last == '+' || last == '-';
            if (!numeric) --c;
        }
        return static_cast<int64_t>(c);
    }

    std::string_view data_;
    const size_t* count_;
    // Open containers; only the innermost one grows, so these pointers stay valid.
    std::vector<Node*> stack_;
};

// data with every byte that is not part of valid UTF-8 replaced by U+FFFD; marks receives where
// each replacement starts in out.
bool SanitizeUTF8(std::string_view data, std::string& out, std::vector<size_t>& marks) {
    size_t i = 0;
    bool changed = false;
    while (i < data.size()) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        size_t len = 1;
        if (c >= 0x80 && textfmt::DecodeRune(data, i, len) < 0) {
            // The copy starts at the first bad byte, so valid input costs no copy and leaves out
            // untouched.
            if (!changed) out.assign(data.substr(0, i));
            changed = true;
            marks.push_back(out.size());
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so each bad byte gets its own three-byte replacement and
            // the text grows by exactly 2 each time. OriginalOffset counts on this.
            i += 1;
            continue;
        }
        if (changed) out.append(data.substr(i, len));
        i += len;
    }
    return changed;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at s[i], or -1.
int EscapedUnit(std::string_view s, size_t i) {
    // The length test comes first, so an escape cut off by the end of the text gives -1 and is not
    // read past the end.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int h = HexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Escapes of lone UTF-16 surrogates inside strings become \ufffd (same length, so offsets hold);
// the parser would refuse them, while they only stand for a character that cannot be shown.
bool ReplaceLoneSurrogates(std::string_view data, std::string& out) {
    bool changed = false;
    bool inString = false;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (!inString) {
            if (c == '"') inString = true;
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        int unit = EscapedUnit(data, i);
        // This also takes -1, meaning any other escape. Skipping the next character keeps an
        // escaped quote from ending the string and the second half of an escaped backslash from
        // starting an escape.
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++i;  // skip the escaped character
            continue;
        }
        if (unit <= 0xDBFF) {
            int low = EscapedUnit(data, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high unit followed by a low one is a valid pair and stays. With the loop's own
                // step, this passes all 12 bytes.
                i += 11;
                continue;
            }
        }
        if (!changed) out.assign(data);
        changed = true;
        // Only this escape is replaced; one that follows is judged on its own turn. Both texts
        // keep the same length, so i is valid in data and in out alike.
        out.replace(i, 6, "\\ufffd");
        i += 5;
    }
    return changed;
}

// An offset in the text with replacements, as an offset in the text as received: each
// replacement took the place of one byte.
int64_t OriginalOffset(const std::vector<size_t>& marks, int64_t offset) {
    // Works on marks in ascending order, as SanitizeUTF8 leaves them. For "a", one bad byte and
    // "b", marks holds 1 and the repaired text has 5 bytes: offset 5 maps to 5 - 2 = 3, and offset
    // 2, inside the replacement, maps to 2, just after the bad byte.
    if (marks.empty() || offset <= 0) return offset;
    // Replacements that start before offset.
    auto before = static_cast<int64_t>(
        std::lower_bound(marks.begin(), marks.end(), static_cast<size_t>(offset)) - marks.begin());
    if (before == 0) return offset;
    auto last = static_cast<int64_t>(marks[static_cast<size_t>(before - 1)]);
    if (offset < last + 3) return last - 2 * (before - 1) + 1;  // inside that replacement
    return offset - 2 * before;
}

void RestoreOffsets(Node& n, const std::vector<size_t>& marks) {
    n.offset = OriginalOffset(marks, n.offset);
    for (auto& item : n.items) RestoreOffsets(item, marks);
    for (auto& member : n.members) RestoreOffsets(member.second, marks);
}

char FoldASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes outside A-Z and a-z must match exactly, so letters beyond ASCII are not folded.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldASCII(a[i]) != FoldASCII(b[i])) return false;
    }
    return true;
}

}  // namespace

errors::Res<Node> Parse(std::string_view data) {
    std::string sanitized;
    std::vector<size_t> marks;
    // data becomes a view of the local copies, which therefore have to live until parsing ends.
    // Bytes are repaired before escapes; the second step keeps the length, so marks stays right.
    if (SanitizeUTF8(data, sanitized, marks)) data = sanitized;
    std::string unpaired;
    if (ReplaceLoneSurrogates(data, unpaired)) data = unpaired;
    size_t count = 0;
    TreeBuilder builder(data, &count);
    try {
        CountingIterator first{data.data(), &count};
        CountingIterator last{data.data() + data.size(), &count};
        // The last two arguments demand that the input holds nothing after the value and that
        // comments are errors.
        bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            true, false);
        if (!ok || builder.error_) {
            errors::Err err = builder.error_;
            // Errors raised during parsing carry offsets in the repaired text, so a new error is
            // made with the offset the caller's text has.
            if (auto* se = errors::As<SyntaxError>(err)) {
                err = std::make_shared<SyntaxError>(se->Msg, OriginalOffset(marks, se->Offset));
            }
            // Covers a parser that stopped without leaving an error, so a failed parse never
            // returns a null one.
            if (!err) {
                err = std::make_shared<SyntaxError>("invalid JSON", OriginalOffset(marks, static_cast<int64_t>(count)));
            }
            return {Node{}, err};
        }
    } catch (const std::exception& e) {
        return {Node{}, std::make_shared<SyntaxError>(e.what(), OriginalOffset(marks, static_cast<int64_t>(count)))};
    }
    if (!marks.empty()) RestoreOffsets(builder.root, marks);
    return {std::move(builder.root), nullptr};
}

// Gives the last two parts of the demangled type name, with unnamed namespaces left out: "a::b::C"
// becomes "b.C". If demangling fails, the raw name is split instead.
std::string QualifiedName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string full = status == 0 && demangled ? demangled.get() : type.name();
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t sep = full.find("::", start);
        std::string part = full.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part != "(anonymous namespace)") parts.push_back(part);
        if (sep == std::string::npos) break;
        start = sep + 2;
    }
    if (parts.empty()) return full;
    if (parts.size() == 1) return parts[0];
    return parts[parts.size() - 2] + "." + parts.back();
}

errors::Err ReadTime(const Node& n, instant::Time& t) {
    // A null is accepted and leaves t as it was; a failed parse does not change t either.
    if (n.kind == Node::Kind::Null) return nullptr;
    if (n.kind != Node::Kind::String) return errors::New("Time.UnmarshalJSON: input is not a JSON string");
    auto [parsed, err] = instant::Time::ParseRFC3339(n.text);
    if (err) return err;
    t = parsed;
    return nullptr;
}

// Every number becomes a double, so integers beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992. Unlike ReadTime, a null here overwrites the target.
void ReadAnyValue(const Node& n, Any& a) {
    using K = Node::Kind;
    switch (n.kind) {
        case K::Null: a = nullptr; break;
        case K::Bool: a = n.b; break;
        case K::Int: a = static_cast<double>(n.i); break;
        case K::Uint: a = static_cast<double>(n.u); break;
        case K::Float: a = n.d; break;
        case K::String: a = n.text; break;
        case K::Array: {
            Any arr = Any::array();
            for (const auto& item : n.items) {
                Any v;
                ReadAnyValue(item, v);
                arr.push_back(std::move(v));
            }
            a = std::move(arr);
            break;
        }
        case K::Object: {
            Any obj = Any::object();
            for (const auto& [key, value] : n.members) {
                Any v;
                ReadAnyValue(value, v);
                obj[key] = std::move(v);  // a repeated key: the later one wins
            }
            a = std::move(obj);
            break;
        }
    }
}

void WriteString(std::string& out, std::string_view s) { textfmt::AppendJSONString(out, s); }

void WriteTime(std::string& out, const instant::Time& t, errors::Err& err) {
    // Years 0 to 9999 at the time's own offset: from 0000-01-01 (year 0 has 366 days) up to
    // 10000-01-01.
    int64_t local = t.UnixSeconds() + t.Offset();
    if (local < instant::kZeroUnix - 366 * 86400 || local >= 253402300800LL) {
        // Writes null in place of the value, so the output stays well formed while err carries the
        // failure.
        if (!err) err = errors::New("Time.MarshalJSON: year outside of range [0,9999]");
        out += "null";
        return;
    }
    out += '"';
    out += t.RFC3339Nano();
    out += '"';
}

void WriteDouble(std::string& out, double v, errors::Err& err) {
    // JSON has no form for NaN or the infinities.
    if (std::isnan(v) || std::isinf(v)) {
        if (!err) err = std::make_shared<UnsupportedValueError>(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"));
        out += "null";
        return;
    }
    out += textfmt::FormatFloat(v);
}

void WriteAnyValue(std::string& out, const Any& a, errors::Err& err) {
    using T = Any::value_t;
    switch (a.type()) {
        // Discarded and binary values have no JSON form, so they are written as null without an
        // error.
        case T::null:
        case T::discarded:
        case T::binary: out += "null"; break;
        case T::boolean: out += a.get<bool>() ? "true" : "false"; break;
        // Integers go through double, so they get the same number format as the floats
        // ReadAnyValue produces.
        case T::number_integer: WriteDouble(out, static_cast<double>(a.get<int64_t>()), err); break;
        case T::number_unsigned: WriteDouble(out, static_cast<double>(a.get<uint64_t>()), err); break;
        case T::number_float: WriteDouble(out, a.get<double>(), err); break;
        case T::string: WriteString(out, a.get_ref<const std::string&>()); break;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : a) {
                if (!first) out += ',';
                first = false;
                // An error in an item does not end the loop; the rest is still written and the
                // brackets are closed.
                WriteAnyValue(out, item, err);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : a.items()) {  // std::map: keys in byte order
                if (!first) out += ',';
                first = false;
                WriteString(out, key);
                out += ':';
                WriteAnyValue(out, value, err);
            }
            out += '}';
            break;
        }
    }
}

// An exact match anywhere wins over one that differs in letter case: with keys "ID" and "id", "id"
// gives 1, while "Id" gives 0, the first folded match. Null entries are skipped but keep their
// index, and no match gives -1.
int FindKey(const char* const* keys, size_t n, std::string_view key) {
    for (size_t i = 0; i < n; ++i) {
        if (keys[i] && key == keys[i]) return static_cast<int>(i);
    }
    for (size_t i = 0; i < n; ++i) {
        if (keys[i] && EqualFoldASCII(key, keys[i])) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace detail
}  // namespace jsoncodec
