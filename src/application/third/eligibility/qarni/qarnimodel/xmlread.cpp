/*
 * Loads XML text with pugixml, finds elements by local name and turns their texts into values. A
 * caller starts with ParseRoot, which fills the caller's document and hands out its root, then
 * goes down with EachChild and takes texts with OwnText; ParseFlag and ParseInteger convert such
 * texts. Nodes and the names from LocalName point into that document, so it must outlive them.
 * When pugixml refuses the text, FirstStartTag scans the raw characters again to decide which
 * error is reported.
 */
#include "application/third/eligibility/qarni/qarnimodel/xmlread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "infra/textfmt/textfmt.h"

namespace qarnimodel {

namespace {

// Returns a part of s without copying, so the result is valid only as long as the characters
// behind s.
std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The first start tag of text as a reader that goes token by token meets it, skipping the
// declaration, comments, directives and text before it: its name and the offset just past its
// ">". False when the text ends before one, or meets an end tag or a nameless tag first.
bool FirstStartTag(std::string_view text, std::string_view& name, size_t& end) {
    size_t i = 0;
    for (;;) {
        i = text.find('<', i);
        if (i == std::string_view::npos) return false;
        std::string_view rest = text.substr(i);
        // The order of these tests matters: "<!--" and "<![CDATA[" also begin with "<!" and must
        // be recognised before the general directive.
        if (rest.starts_with("<?")) {
            size_t close = text.find("?>", i + 2);
            if (close == std::string_view::npos) return false;
            i = close + 2;
        } else if (rest.starts_with("<!--")) {
            // The search starts after the four opening characters, so the dashes of "<!-->" do not
            // count as its own end.
            size_t close = text.find("-->", i + 4);
            if (close == std::string_view::npos) return false;
            i = close + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            size_t close = text.find("]]>", i + 9);
            if (close == std::string_view::npos) return false;
            i = close + 3;
        } else if (rest.starts_with("<!")) {
            // A directive such as <!DOCTYPE ...>, possibly with an internal subset in brackets.
            size_t k = i + 2;
            int depth = 0;
            char quote = 0;
            // Only a ">" outside quotes and brackets ends the directive. In <!DOCTYPE r [<!ENTITY
            // a "b">]> the first ">" is met at depth 1 and passed over, and the one after "]" ends
            // it.
            for (; k < text.size(); ++k) {
                char c = text[k];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    break;
                }
            }
            if (k >= text.size()) return false;
            i = k + 1;
        } else if (rest.starts_with("</")) {
            return false;
        } else {
            size_t k = i + 1;
            // The name is kept with its prefix; ParseRoot drops that with AfterPrefix.
            while (k < text.size() && text[k] != '>' && text[k] != '/' && text[k] != ' ' && text[k] != '\t' &&
                   text[k] != '\n' && text[k] != '\r') {
                ++k;
            }
            if (k == i + 1) return false;
            name = text.substr(i + 1, k - i - 1);
            char quote = 0;
            // Attribute values may contain ">", so quotes are followed here too: <a b="x>y"> ends
            // at the last character. When the text runs out first, name is already set though the
            // result is false, so a caller may use name and end only after true.
            for (; k < text.size(); ++k) {
                char c = text[k];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    end = k + 1;
                    return true;
                }
            }
            return false;
        }
    }
}

// The same rule as LocalName, for a name taken from raw text when there is no node to ask.
std::string_view AfterPrefix(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::string_view LocalName(const pugi::xml_node& node) {
    std::string_view n = node.name();
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Pieces separated by a child element or a comment are joined without a gap, so "ab<x/>cd" gives
// "abcd". Nothing is trimmed; ParseFlag and ParseInteger do that themselves.
std::string OwnText(const pugi::xml_node& node) {
    std::string out;
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    }
    return out;
}

void EachChild(const pugi::xml_node& node, std::string_view name, const std::function<void(const pugi::xml_node&)>& fn) {
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && LocalName(child) == name) fn(child);
    }
}

errors::Err ParseRoot(std::string_view text, std::string_view root, pugi::xml_document& doc, pugi::xml_node& root_out) {
    // By default pugixml drops text made only of blanks; this option keeps it, so an element
    // holding a single space reads as a space and not as empty.
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    auto result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (result.status == pugi::status_no_document_element) return errors::New("EOF");
    if (!result) {
        // The root's name is judged as soon as its start tag is read: a page that breaks only
        // further on (an HTML error page, say) is refused for its root, not for its syntax.
        std::string_view first;
        size_t firstEnd = 0;
        // The root is judged only if the parser got past its start tag. In "<html><br></html>"
        // that tag ends at offset 6 and the mismatch comes later, so the error names html; damage
        // inside the first tag itself stays a syntax error. The max keeps a negative offset from
        // turning into a huge size_t.
        if (FirstStartTag(text, first, firstEnd) && static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)) >= firstEnd &&
            AfterPrefix(first) != root) {
            return errors::New("expected element type <" + std::string(root) + "> but have <" +
                               std::string(AfterPrefix(first)) + ">");
        }
        size_t upto = std::min(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)), text.size());
        int64_t line = 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(upto), '\n');
        // Text that ends before the broken construct is closed was cut short.
        bool cut = upto >= text.size() || text.find('>', upto) == std::string_view::npos;
        std::string what = cut ? "unexpected EOF" : result.description();
        return errors::New("XML syntax error on line " + std::to_string(line) + ": " + what);
    }
    pugi::xml_node first;
    for (auto child = doc.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            first = child;
            break;
        }
    }
    if (!first) return errors::New("EOF");
    if (LocalName(first) != root) {
        return errors::New("expected element type <" + std::string(root) + "> but have <" +
                           std::string(LocalName(first)) + ">");
    }
    // Set only on success; after an error the caller's node is as it was.
    root_out = first;
    return nullptr;
}

errors::Err ParseFlag(const std::string& text, bool& out) {
    // Tested before trimming, so only a truly empty text is false. Text of blanks alone is trimmed
    // to nothing, matches no spelling and is an error, as are "yes" and "tRUE". On an error out
    // keeps its value.
    if (text.empty()) {
        out = false;
        return nullptr;
    }
    std::string_view t = Trim(text);
    if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
        out = true;
        return nullptr;
    }
    if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
        out = false;
        return nullptr;
    }
    return errors::New("strconv.ParseBool: parsing " + textfmt::Quote(t) + ": invalid syntax");
}

errors::Err ParseInteger(const std::string& text, int64_t& out) {
    if (text.empty()) {
        out = 0;
        return nullptr;
    }
    // strtoll needs text that ends with a null character, which a trimmed view does not guarantee,
    // hence the copy.
    std::string t(Trim(text));
    auto invalid = [&] { return errors::New("strconv.ParseInt: parsing " + textfmt::Quote(t) + ": invalid syntax"); };
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return invalid();
    // strtoll would stop quietly at the first foreign character and read "12a" as 12, so each
    // character is checked beforehand. A sign with no digits has already been refused above.
    for (size_t k = i; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return invalid();
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail. 9223372036854775808, one above the largest int64_t, is refused this way
    // and out stays unchanged.
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return errors::New("strconv.ParseInt: parsing " + textfmt::Quote(t) + ": value out of range");
    out = v;
    return nullptr;
}

}  // namespace qarnimodel
