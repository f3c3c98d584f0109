/*
 * Turns raw request bytes into the intermediate shapes that the header's templates copy into
 * record members: name and value lists for forms and queries, an XMLNode tree for XML, and the
 * length of the leading value for JSON. Bind first asks HasDeclaredEmptyBody, then chooses by
 * content type between the JSON scan, ParseXML and ParseForm. The resulting texts reach SetInt,
 * SetBool or SetFloat through SetScalar, with Lookup finding form values by name. No mutable state
 * outlives a call, and failures travel back as returned errors.
 */
#include "server/web/binder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <pugixml.hpp>

#include "infra/textfmt/textfmt.h"

namespace web::binder {

// Also true for an empty text. Bind asks this before FirstValueEnd, which gives npos for blank
// input as well, so that a blank body is answered "EOF" and a truncated one "unexpected EOF".
bool OnlyBlanks(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Measures the extent of the value without validating it: both bracket kinds share one depth, so
// `[1}` ends at 3 and the decoder has to reject it. For ` {"a":"}"} x` the result is 10, because
// the brace inside the string is not counted.
size_t FirstValueEnd(std::string_view s) {
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) return std::string_view::npos;
    char first = s[i];
    if (first == '{' || first == '[') {
        int depth = 0;
        bool inString = false;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (inString) {
                // Steps over the escaped character so that `\"` does not close the string. A
                // backslash at the very end moves i past the text, and the scan ends with npos.
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') inString = true;
            else if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return std::string_view::npos;
    }
    if (first == '"') {
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return i + 1;
        }
        return std::string_view::npos;
    }
    // A bare value such as a number or `true` has no closing mark, so it ends at a blank, a
    // structural character or the end of the text: `12,3` gives 2. If the first character is
    // itself a stopper, the value is empty and only the leading blanks are handed on.
    while (i < s.size() && !blank(s[i]) && s[i] != '{' && s[i] != '[' && s[i] != '"' && s[i] != ',' &&
           s[i] != '}' && s[i] != ']') {
        ++i;
    }
    return i;
}

// Both typed errors are looked for before the general text is used, since they carry the offset
// shown to the client. The original error is passed along in each case.
errors::Err JSONError(const errors::Err& err) {
    if (auto* te = errors::As<jsoncodec::UnmarshalTypeError>(err)) {
        return NewFrameworkError(400,
                                 "Unmarshal type error: expected=" + te->Type + ", got=" + te->Value +
                                     ", offset=" + std::to_string(te->Offset),
                                 err);
    }
    if (auto* se = errors::As<jsoncodec::SyntaxError>(err)) {
        return NewFrameworkError(400, "Syntax error: offset=" + std::to_string(se->Offset) + ", error=" + se->Text(),
                                 err);
    }
    return NewFrameworkError(400, errors::Text(err), err);
}

// A declared length decides alone. Without one, a request with Transfer-Encoding does not count as
// empty even if nothing arrived, so a GET of that kind goes on to the content type check instead
// of binding its query.
bool HasDeclaredEmptyBody(const Request& r) {
    if (r.contentLength) return *r.contentLength == 0;
    return !r.headers.Has("Transfer-Encoding") && r.body.empty();
}

// The exact pass covers the whole list first, so with `ID` before `id` a lookup of "id" still
// finds the second. The pointer refers into data and holds only while that list is unchanged; null
// lets the binder leave the member as it was.
const std::vector<std::string>* Lookup(const FormValues& data, std::string_view name) {
    for (const auto& [k, v] : data) {
        if (k == name) return &v;
    }
    for (const auto& [k, v] : data) {
        if (EqualFold(k, name)) return &v;
    }
    return nullptr;
}

namespace {

std::string Quoted(std::string_view v) { return textfmt::Quote(v); }

// Collects form values by name in the order of their first appearance, in linear time.
class FormBuilder {
public:
    // Names already in the list are indexed first, so later values for them join the existing
    // entry. The index keeps positions rather than pointers because the vector may reallocate as
    // it grows.
    explicit FormBuilder(FormValues& out) : out_(out) {
        for (size_t i = 0; i < out_.size(); ++i) index_.try_emplace(out_[i].first, i);
    }
    // False once the form holds kMaxFormFields values.
    bool Add(std::string key, std::string value) {
        if (count_ >= kMaxFormFields) return false;
        ++count_;
        // The size is taken before the append and is therefore the new entry's position. The index
        // stores its own copy of the key, which leaves the original free to be moved into the
        // list.
        auto [it, added] = index_.try_emplace(key, out_.size());
        if (added) out_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
        else out_[it->second].second.push_back(std::move(value));
        return true;
    }

private:
    FormValues& out_;
    std::unordered_map<std::string, size_t> index_;
    size_t count_ = 0;
};

errors::Err TooManyFields() { return errors::New("form: more than " + std::to_string(kMaxFormFields) + " fields"); }

// Every pair of an urlencoded text; the first bad pair's error is reported, the others are kept.
errors::Err ParseURLEncoded(std::string_view raw, FormValues& out) {
    errors::Err first;
    FormBuilder form(out);
    while (!raw.empty()) {
        size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        // Tested on the raw text, before unescaping, so a semicolon written as `%3B` is accepted.
        if (pair.find(';') != std::string_view::npos) {
            if (!first) first = errors::New("invalid semicolon separator in query");
            continue;
        }
        // Only the first `=` splits: `a=b=c` gives the value "b=c", and a lone `a` gives an empty
        // value, which the number and boolean conversions read as zero or false.
        size_t eq = pair.find('=');
        std::string key, value;
        std::string_view rawKey = pair.substr(0, eq);
        std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (!UnescapeQuery(rawKey, key)) {
            if (!first) first = errors::New("invalid URL escape " + Quoted(rawKey.substr(rawKey.find('%'), 3)));
            continue;
        }
        if (!UnescapeQuery(rawValue, value)) {
            if (!first) first = errors::New("invalid URL escape " + Quoted(rawValue.substr(rawValue.find('%'), 3)));
            continue;
        }
        if (!form.Add(std::move(key), std::move(value))) return TooManyFields();
    }
    return first;
}

// The parameter of a header value ("multipart/form-data; boundary=xyz").
std::string HeaderParam(std::string_view value, std::string_view name) {
    size_t pos = 0;
    while ((pos = value.find(';', pos)) != std::string_view::npos) {
        ++pos;
        while (pos < value.size() && value[pos] == ' ') ++pos;
        size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) break;
        if (EqualFold(value.substr(pos, eq - pos), name)) {
            std::string_view v = value.substr(eq + 1);
            if (!v.empty() && v.front() == '"') {
                size_t close = v.find('"', 1);
                return std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            }
            return std::string(v.substr(0, v.find(';')));
        }
    }
    return "";
}

errors::Err ParseMultipart(std::string_view body, std::string_view contentType, FormValues& out) {
    FormBuilder form(out);
    std::string boundary = HeaderParam(contentType, "boundary");
    if (boundary.empty()) return errors::New("no multipart boundary param in Content-Type");
    const std::string delim = "--" + boundary;
    // Text ahead of the first delimiter is skipped. From here on, pos stands at the start of a
    // delimiter whenever the loop begins.
    size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return errors::New("multipart: NextPart: EOF");
    while (true) {
        pos += delim.size();
        if (body.substr(pos, 2) == "--") return nullptr;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return errors::New("multipart: NextPart: EOF");
        pos += 2;
        size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string_view::npos) return errors::New("multipart: NextPart: EOF");
        std::string_view head = body.substr(pos, headEnd - pos);
        // The line break before a delimiter belongs to the delimiter, so it is part of the search
        // text and stays out of the content.
        size_t next = body.find("\r\n" + delim, headEnd + 4);
        if (next == std::string_view::npos) return errors::New("multipart: NextPart: EOF");
        std::string_view content = body.substr(headEnd + 4, next - headEnd - 4);
        std::string disposition;
        size_t line = 0;
        // The head was cut before its final line break, so the last header line has no terminator
        // and is handled by the npos case before the loop breaks.
        while (line <= head.size()) {
            size_t endl = head.find("\r\n", line);
            std::string_view h = head.substr(line, endl == std::string_view::npos ? std::string_view::npos : endl - line);
            size_t colon = h.find(':');
            if (colon != std::string_view::npos && EqualFold(h.substr(0, colon), "Content-Disposition")) {
                disposition = std::string(h.substr(colon + 1));
            }
            if (endl == std::string_view::npos) break;
            line = endl + 2;
        }
        std::string name = HeaderParam(disposition, "name");
        bool isFile = disposition.find("filename=") != std::string::npos;
        if (!name.empty() && !isFile && !form.Add(name, std::string(content))) return TooManyFields();
        // Skips the line break found with the delimiter, restoring the position the next round
        // expects.
        pos = next + 2;
    }
}

}  // namespace

// Body values are added before query values. A single-valued member reads only the first value, so
// the body wins when both supply a name, while a list member receives both. On failure the list
// may be partly filled, so the error must be checked first.
errors::Res<FormValues> ParseForm(const Request& r, std::string_view contentType) {
    FormValues out;
    errors::Err err;
    if (contentType.rfind("multipart/form-data", 0) == 0) {
        err = ParseMultipart(r.body, contentType, out);
    } else {
        err = ParseURLEncoded(r.body, out);
    }
    FormValues query;
    errors::Err qerr = ParseURLEncoded(r.rawQuery, query);
    FormBuilder form(out);
    for (auto& [k, vals] : query) {
        for (auto& v : vals) {
            // Once an error is set nothing more is merged, and a body error takes precedence over
            // a malformed query.
            if (!err && !form.Add(k, std::move(v))) err = TooManyFields();
        }
    }
    if (!err) err = qerr;
    return {std::move(out), err};
}

// Writes only si or only ui, depending on isSigned, and neither on failure. Empty text counts as
// 0. A sign is accepted for signed types only; for unsigned ones `+5` fails at its first
// character.
errors::Err SetInt(std::string_view v, int bits, bool isSigned, int64_t& si, uint64_t& ui) {
    if (v.empty()) v = "0";
    const char* fn = isSigned ? "strconv.ParseInt" : "strconv.ParseUint";
    auto fail = [&](const char* why) {
        return std::make_shared<errors::TextError>(std::string(fn) + ": parsing " + Quoted(v) + ": " + why,
                                                   "strconv.NumError");
    };
    size_t i = 0;
    bool neg = false;
    if (isSigned && (v[0] == '+' || v[0] == '-')) {
        neg = v[0] == '-';
        i = 1;
    }
    if (i == v.size()) return fail("invalid syntax");
    unsigned __int128 acc = 0;
    bool over = false;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return fail("invalid syntax");
        acc = acc * 10 + static_cast<unsigned>(v[i] - '0');
        // Holding the sum at 2^65 keeps the next multiplication within 128 bits however long the
        // text is. The loop carries on so that a later non-digit is still reported as invalid
        // syntax rather than out of range.
        if (acc > (static_cast<unsigned __int128>(1) << 65)) over = true, acc = static_cast<unsigned __int128>(1) << 65;
    }
    if (isSigned) {
        // The negative side reaches one further: with 8 bits the limit is 128 for `-128` but 127
        // for `128`, which is refused.
        unsigned __int128 limit = (static_cast<unsigned __int128>(1) << (bits - 1)) - (neg ? 0 : 1);
        if (over || acc > limit) return fail("value out of range");
        // Negated in 128 bits, because the magnitude of the smallest 64-bit value does not fit in
        // int64_t.
        si = neg ? static_cast<int64_t>(-static_cast<__int128>(acc)) : static_cast<int64_t>(acc);
    } else {
        unsigned __int128 limit = (static_cast<unsigned __int128>(1) << bits) - 1;
        if (over || acc > limit) return fail("value out of range");
        ui = static_cast<uint64_t>(acc);
    }
    return nullptr;
}

// Only these spellings count, so `yes` or `tRUE` is an error and leaves b unchanged.
errors::Err SetBool(std::string_view v, bool& b) {
    if (v.empty()) v = "false";
    static const std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto t : kTrue) {
        if (v == t) return b = true, nullptr;
    }
    for (auto f : kFalse) {
        if (v == f) return b = false, nullptr;
    }
    return std::make_shared<errors::TextError>("strconv.ParseBool: parsing " + Quoted(v) + ": invalid syntax",
                                               "strconv.NumError");
}

errors::Err SetFloat(std::string_view v, double& d) {
    if (v.empty()) v = "0.0";
    std::string text(v);
    auto fail = [&](const char* why) {
        return std::make_shared<errors::TextError>("strconv.ParseFloat: parsing " + Quoted(v) + ": " + why,
                                                   "strconv.NumError");
    };
    // strtod would skip leading blanks and accept the `nan(...)` form, so both are refused
    // beforehand.
    if (std::isspace(static_cast<unsigned char>(text[0])) || text.find('(') != std::string::npos) {
        return fail("invalid syntax");
    }
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be mistaken for a new failure.
    errno = 0;
    char* end = nullptr;
    double x = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return fail("invalid syntax");
    // ERANGE can also signal underflow, so only an infinite result is refused: `1e400` fails,
    // while `1e-400` is accepted as a value at or near zero.
    if (errno == ERANGE && std::isinf(x)) return fail("value out of range");
    d = x;
    return nullptr;
}

namespace {

// The element tree as records; false when it nests deeper than kMaxXMLDepth (checked before
// descending, so the recursion is bounded).
bool Convert(const pugi::xml_node& n, XMLNode& out, int depth) {
    if (depth > kMaxXMLDepth) return false;
    out.name = n.name();
    for (const pugi::xml_node& c : n.children()) {
        if (c.type() == pugi::node_element) {
            out.children.emplace_back();
            if (!Convert(c, out.children.back(), depth + 1)) return false;
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            // Joins the element's direct text pieces and leaves nested text to the children:
            // `<a>1<b>2</b>3</a>` gives "13" for a and "2" for b.
            out.text += c.value();
        }
    }
    return true;
}

// Passes over text and comments. The null node returned when there is no element tests as false,
// which FirstTooDeep relies on.
pugi::xml_node FirstElementChild(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return c;
    }
    return {};
}

pugi::xml_node NextElementSibling(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.next_sibling(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return c;
    }
    return {};
}

// The first element (in document order) nested deeper than kMaxXMLDepth, found without
// recursion; none when the tree keeps within the limit.
pugi::xml_node FirstTooDeep(const pugi::xml_node& root) {
    // Tracks the level of n: one more on descending, the same on moving to a sibling, one less on
    // climbing. The root is level 1, as in Convert.
    int depth = 1;
    pugi::xml_node n = root;
    while (true) {
        if (depth > kMaxXMLDepth) return n;
        if (pugi::xml_node child = FirstElementChild(n)) {
            n = child;
            ++depth;
            continue;
        }
        // Up until an element sibling follows.
        while (n != root) {
            if (pugi::xml_node sib = NextElementSibling(n)) {
                n = sib;
                break;
            }
            n = n.parent();
            --depth;
        }
        // The climb stops either at a sibling, which is never the root, or at the root itself,
        // which means the tree is exhausted.
        if (n == root) return {};
    }
}

}  // namespace

// The root element's own name is kept but not compared with anything when binding, so its children
// alone decide what is filled.
errors::Res<XMLNode> ParseXML(std::string_view body) {
    pugi::xml_document doc;
    // The extra flag keeps blank text when it is an element's only content, so `<a> </a>` yields "
    // ", while blanks between elements are dropped.
    pugi::xml_parse_result res = doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!res) {
        if (res.status == pugi::status_no_document_element) return {XMLNode{}, NewFrameworkError(400, "EOF")};
        size_t upto = std::min(static_cast<size_t>(res.offset), body.size());
        int line = 1 + static_cast<int>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(upto), '\n'));
        std::string text = "XML syntax error on line " + std::to_string(line) + ": " + res.description();
        return {XMLNode{}, NewFrameworkError(400, "Syntax error: line=" + std::to_string(line) + ", error=" + text,
                                             errors::New(text))};
    }
    XMLNode root;
    pugi::xml_node element = doc.document_element();
    if (!element) return {XMLNode{}, NewFrameworkError(400, "EOF")};
    if (pugi::xml_node deep = FirstTooDeep(element)) {
        size_t upto = std::min(static_cast<size_t>(std::max<ptrdiff_t>(deep.offset_debug(), 0)), body.size());
        int line = 1 + static_cast<int>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(upto), '\n'));
        std::string text = "XML syntax error on line " + std::to_string(line) + ": exceeded max depth";
        return {XMLNode{}, NewFrameworkError(400, "Syntax error: line=" + std::to_string(line) + ", error=" + text,
                                             errors::New(text))};
    }
    // The result can be ignored because FirstTooDeep has already applied the same limit from the
    // same starting level.
    Convert(element, root, 1);
    return {std::move(root), nullptr};
}

}  // namespace web::binder
