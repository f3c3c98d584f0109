#include "application/third/eligibility/qarni/qarnimodel/xmlread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "infra/textfmt/textfmt.h"

namespace qarnimodel {

namespace {

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view LocalName(const pugi::xml_node& node) {
    std::string_view n = node.name();
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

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
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    auto result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (result.status == pugi::status_no_document_element) return errors::New("EOF");
    if (!result) {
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
    root_out = first;
    return nullptr;
}

errors::Err ParseFlag(const std::string& text, bool& out) {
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
    std::string t(Trim(text));
    auto invalid = [&] { return errors::New("strconv.ParseInt: parsing " + textfmt::Quote(t) + ": invalid syntax"); };
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return invalid();
    for (size_t k = i; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return invalid();
    }
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return errors::New("strconv.ParseInt: parsing " + textfmt::Quote(t) + ": value out of range");
    out = v;
    return nullptr;
}

}  // namespace qarnimodel
