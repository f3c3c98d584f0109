/*
 * Reads the XML of a 271 answer into nested structs and copies those into view records. Read271
 * first lets T271Text undo one level of HTML escaping where the text does not start with markup,
 * then Unmarshal271 walks the element tree, one reader for each kind of loop. Elements that are
 * absent stay empty strings and are no error; only ParseRoot can make the reading fail.
 * ToViewModel is a separate step over the finished structs, follows the same nesting and cannot
 * report an error.
 */
#include "application/third/eligibility/qarni/qarnimodel/x12.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <tuple>

#include "application/third/eligibility/qarni/qarnimodel/xmlread.h"

namespace qarnimodel {

const std::string& Segment::At(int position) const {
    // The method returns a reference, so the empty text must outlive the call; a local string
    // would leave the caller with a dangling reference.
    static const std::string empty;
    if (position < 1 || position > 16) return empty;
    return Elements[static_cast<size_t>(position - 1)];
}

namespace {

// Element children "<prefix>01".."<prefix><count>" of a segment element.
void ReadSegment(const pugi::xml_node& n, std::string_view prefix, int count, Segment& seg) {
    // A name counts only as the prefix plus exactly two digits. With prefix "N3", "N301" gives the
    // digits 0 and 1, position 1 and Elements[0], while "N3011" is one character too long and is
    // skipped. The length test comes first because the two digit reads below index past the
    // prefix.
    for (auto child = n.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = LocalName(child);
        if (name.size() != prefix.size() + 2 || name.substr(0, prefix.size()) != prefix) continue;
        char d1 = name[prefix.size()], d2 = name[prefix.size() + 1];
        if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9') continue;
        int pos = (d1 - '0') * 10 + (d2 - '0');
        // Position "00" would index before the array. count must not exceed 16, the size of
        // Elements, as this is the only upper bound checked before the write.
        if (pos < 1 || pos > count) continue;
        seg.Elements[static_cast<size_t>(pos - 1)] = OwnText(child);
    }
}

// Without a matching child seg keeps its empty elements. Several matching children are laid over
// one another in the same Segment: a later one replaces the positions it carries and leaves the
// others.
void Seg(const pugi::xml_node& parent, std::string_view name, std::string_view prefix, int count, Segment& seg) {
    EachChild(parent, name, [&](const pugi::xml_node& c) { ReadSegment(c, prefix, count, seg); });
}

// Unlike Seg, this gives each matching child its own entry, so repeats are kept apart and a child
// without elements still adds an empty segment.
void SegList(const pugi::xml_node& parent, std::string_view name, std::string_view prefix, std::vector<Segment>& list) {
    EachChild(parent, name, [&](const pugi::xml_node& c) {
        list.emplace_back();
        ReadSegment(c, prefix, 16, list.back());
    });
}

// The entry is appended first and filled in place. The reference from back() stays valid during
// read because a reader grows only the lists inside its own entry, not this one.
template <class T, class F>
void List(const pugi::xml_node& parent, std::string_view name, std::vector<T>& list, F read) {
    EachChild(parent, name, [&](const pugi::xml_node& c) {
        list.emplace_back();
        read(c, list.back());
    });
}

void ReadNM10920(const pugi::xml_node& n, LoopNM10920& l) {
    Seg(n, "NM1_0920", "NM1", 16, l.NM1_0920);
    SegList(n, "REF_0930", "REF", l.REF_0930);
    Seg(n, "N3_0950", "N3", 16, l.N3_0950);
    Seg(n, "N4_0960", "N4", 16, l.N4_0960);
    Seg(n, "DMG_1000", "DMG", 16, l.DMG_1000);
    Seg(n, "INS_1010", "INS", 16, l.INS_1010);
}

// EachChild looks at direct children only, so the loops must be nested as the readers are: HL_0030
// holds HL_0460, which holds HL_0890, which holds NM1_0920. A loop placed at another depth is not
// picked up.
void ReadHL0890(const pugi::xml_node& n, LoopHL0890& l) {
    Seg(n, "HL_0890", "HL", 16, l.HL_0890);
    Seg(n, "TRN_0900", "TRN", 16, l.TRN_0900);
    List(n, "Loop_NM1_0920", l.NM1_0920, ReadNM10920);
}

void ReadHL0460(const pugi::xml_node& n, LoopHL0460& l) {
    Seg(n, "HL_0460", "HL", 16, l.HL_0460);
    List(n, "Loop_NM1_0490", l.NM1_0490,
         [](const pugi::xml_node& c, LoopNM10490& x) { Seg(c, "NM1_0490", "NM1", 16, x.NM1_0490); });
    List(n, "Loop_HL_0890", l.HL_0890, ReadHL0890);
}

void ReadHL0030(const pugi::xml_node& n, LoopHL0030271& l) {
    Seg(n, "HL_0030", "HL", 16, l.HL_0030);
    List(n, "Loop_NM1_0060", l.NM1_0060,
         [](const pugi::xml_node& c, LoopNM10060& x) { Seg(c, "NM1_0060", "NM1", 16, x.NM10060); });
    List(n, "Loop_HL_0460", l.HL_0460, ReadHL0460);
}

// The leading byte tells the length and each further byte carries six bits. U+00E9 takes two
// bytes: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. The caller must pass a code point up to
// 0x10FFFF that is no surrogate; Reference replaces the others before it calls.
void AppendUTF8(std::string& out, uint32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

// Windows-1252 characters of the references 0x80 to 0x9F.
constexpr uint32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The -1 for a character that is no hex digit is what ends the digit loop in Reference.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The named character references of HTML, sorted by name: each name with its ";", and the legacy
// ones that HTML also reads without it. htmlentities.inc is the standard's table as Python 3.11
// keeps it, made in this folder with
//   python3 -c 'import html.entities as e; print("\n".join("{\"%s\", \"%s\"}," % (k, "".join("\\x%02X" % b for b in v.encode())) for k, v in sorted(e.html5.items())))' > htmlentities.inc
struct Named {
    // Stored without the leading "&", because Reference looks up the text that follows it.
    std::string_view name;
    std::string_view text;  // UTF-8
};
constexpr Named kNamed[] = {
#include "application/third/eligibility/qarni/qarnimodel/htmlentities.inc"
};

// The comparison is strict, so a name listed twice fails as well as one out of order. The binary
// search in Reference relies on this order, and a table that breaks it stops the build instead of
// making lookups miss.
constexpr bool SortedByName() {
    for (size_t k = 1; k < std::size(kNamed); ++k) {
        if (!(kNamed[k - 1].name < kNamed[k].name)) return false;
    }
    return true;
}
static_assert(SortedByName(), "htmlentities.inc must be sorted by name");

// Bounds the scan in Reference, so a long run of letters after an "&" costs no more than the
// longest name in the table.
constexpr size_t LongestName() {
    size_t n = 0;
    for (const auto& e : kNamed) n = std::max(n, e.name.size());
    return n;
}
constexpr size_t kLongestName = LongestName();

// One reference at s[i] == '&'; appends its character and returns the length read, or 0 when it
// is not a reference.
size_t Reference(std::string_view s, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        size_t start = j;
        uint64_t v = 0;
        for (; j < s.size(); ++j) {
            int d = hex ? HexValue(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
            if (d < 0) break;
            // Once v is above 0x10FFFF it is no longer multiplied, so a very long number cannot
            // wrap round to a valid character. The remaining digits are still consumed and the
            // whole reference becomes U+FFFD.
            if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        }
        // "&#;" and "&#x" have no digits. Nothing has been appended at this point, so the caller
        // can copy the "&" as plain text.
        if (j == start) return 0;
        // The ";" is optional but belongs to the reference when present: "&#65;" reads 5
        // characters and "&#65 " reads 4, both giving "A".
        if (j < s.size() && s[j] == ';') ++j;
        uint32_t r;
        if (v >= 0x80 && v <= 0x9F) {
            // For example "&#150;" is 0x96, index 22 of the table, which is the en dash U+2013.
            r = kWindows1252[v - 0x80];
        } else if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            r = 0xFFFD;
        } else {
            r = static_cast<uint32_t>(v);
        }
        AppendUTF8(out, r);
        return j - i;
    }
    // The longest name of the table that the text starts with, as HTML reads text.
    const size_t start = j;
    while (j < s.size() && j - start < kLongestName && IsAlnum(s[j])) ++j;
    if (j < s.size() && s[j] == ';') ++j;
    // Tries the longest candidate first and drops one character at a time. For "&notit;" the
    // candidates "notit;", "notit" and "noti" fail and "not" matches, so 4 characters are read and
    // "it;" stays as text. Starting from the short end would cut longer names such as "notin;"
    // down to "not".
    for (size_t len = j - start; len > 0; --len) {
        const std::string_view name = s.substr(start, len);
        const auto* it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                                          [](const Named& n, std::string_view v) { return n.name < v; });
        if (it != std::end(kNamed) && it->name == name) {
            out += it->text;
            // The 1 stands for the "&", which is not part of name.
            return 1 + len;
        }
    }
    return 0;
}

}  // namespace

std::string UnescapeHTML(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            size_t n = Reference(s, i, out);
            if (n > 0) {
                // Reading goes on after the reference and does not look at what was appended, so
                // one level of escaping is removed per call: "&amp;lt;" becomes "&lt;" and not
                // "<".
                i += n;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string T271Text(std::string_view t271) {
    size_t i = 0;
    while (i < t271.size() && (t271[i] == ' ' || t271[i] == '\t' || t271[i] == '\n' || t271[i] == '\r')) ++i;
    // Leading blanks are passed over for this test only; the returned text still has them. Text
    // that is empty or all blanks takes the other path and comes out unchanged.
    if (i < t271.size() && t271[i] == '<') return std::string(t271);
    return UnescapeHTML(t271);
}

errors::Res<Interchange271> Unmarshal271(std::string_view xml) {
    // doc owns the nodes that root and the readers walk. Whatever goes into out is copied into
    // strings, so the result does not depend on doc after the return.
    pugi::xml_document doc;
    pugi::xml_node root;
    if (auto err = ParseRoot(xml, "Interchange", doc, root)) return {Interchange271{}, err};
    Interchange271 out;
    Seg(root, "ISA", "ISA", 16, out.Isa);
    // There is one Division in the result. If the root has several, their HL_0030 loops are
    // collected in one list in document order, while their segments are laid over one another as
    // in Seg.
    EachChild(root, "Division", [&](const pugi::xml_node& d) {
        Seg(d, "GS", "GS", 8, out.Division.GS);
        EachChild(d, "Health_Care_Eligibility_Benefit_Response", [&](const pugi::xml_node& h) {
            auto& r = out.Division.HealthCareEligibilityResponse;
            Seg(h, "ST_0010", "ST", 16, r.ST0010);
            Seg(h, "BHT_0020", "BHT", 16, r.BHT0020);
            List(h, "Loop_HL_0030", r.LoopHL0030, ReadHL0030);
        });
        Seg(d, "GE", "GE", 2, out.Division.GE);
    });
    Seg(root, "IEA", "IEA", 2, out.IEA);
    return {std::move(out), nullptr};
}

// The string made by T271Text is a temporary that lives until the call has finished, so the view
// passed to Unmarshal271 stays valid throughout.
errors::Res<Interchange271> Read271(std::string_view t271) { return Unmarshal271(T271Text(t271)); }

namespace {

// A view segment's fields are its elements in position order.
template <class T>
T View(const Segment& s) {
    T out;
    size_t i = 0;
    // The fold over the comma operator runs from left to right, so the first field takes
    // Elements[0], the second Elements[1] and so on. The order of the fields in FieldsOf<T> is
    // therefore the mapping: moving a field there shifts values without any compile error. T may
    // have at most 16 fields, as i is not checked.
    std::apply([&](const auto&... f) { ((out.*(f.member) = s.Elements[i++]), ...); }, jsoncodec::FieldsOf<T>());
    return out;
}

// T cannot be deduced and is named by the caller. Order and length of the list are kept, and an
// empty list gives an empty one.
template <class T, class From, class F>
std::vector<T> ViewList(const std::vector<From>& list, F convert) {
    std::vector<T> out;
    out.reserve(list.size());
    for (const auto& x : list) out.push_back(convert(x));
    return out;
}

// A plain View(x) selects one of these overloads by its argument, since the template's T cannot be
// deduced; segments need the explicit View<T>(s). Each overload stands after the ones it calls,
// from the innermost loop outwards.
viewmodel::LoopNM10920 View(const LoopNM10920& l) {
    viewmodel::LoopNM10920 v;
    v.NM1_0920 = View<viewmodel::NM1>(l.NM1_0920);
    v.REF_0930 = ViewList<viewmodel::REF>(l.REF_0930, [](const REF& r) { return View<viewmodel::REF>(r); });
    v.N3_0950 = View<viewmodel::N3>(l.N3_0950);
    v.N4_0960 = View<viewmodel::N4>(l.N4_0960);
    v.DMG_1000 = View<viewmodel::DMG>(l.DMG_1000);
    v.INS_1010 = View<viewmodel::INS>(l.INS_1010);
    return v;
}

viewmodel::LoopHL0890 View(const LoopHL0890& l) {
    viewmodel::LoopHL0890 v;
    v.HL_0890 = View<viewmodel::HL>(l.HL_0890);
    v.TRN_0900 = View<viewmodel::TRN>(l.TRN_0900);
    // The lambda is needed because the bare name View stands for several functions, from which the
    // type F could not be deduced.
    v.NM1_0920 = ViewList<viewmodel::LoopNM10920>(l.NM1_0920, [](const LoopNM10920& x) { return View(x); });
    return v;
}

viewmodel::LoopHL0460 View(const LoopHL0460& l) {
    viewmodel::LoopHL0460 v;
    v.HL_0460 = View<viewmodel::HL>(l.HL_0460);
    v.NM1_0490 = ViewList<viewmodel::LoopNM10490>(
        l.NM1_0490, [](const LoopNM10490& x) { return viewmodel::LoopNM10490{View<viewmodel::NM1>(x.NM1_0490)}; });
    v.HL_0890 = ViewList<viewmodel::LoopHL0890>(l.HL_0890, [](const LoopHL0890& x) { return View(x); });
    return v;
}

viewmodel::LoopHL0030271 View(const LoopHL0030271& l) {
    viewmodel::LoopHL0030271 v;
    v.HL_0030 = View<viewmodel::HL>(l.HL_0030);
    v.NM1_0060 = ViewList<viewmodel::LoopNM10060>(
        l.NM1_0060, [](const LoopNM10060& x) { return viewmodel::LoopNM10060{View<viewmodel::NM1>(x.NM10060)}; });
    v.HL_0460 = ViewList<viewmodel::LoopHL0460>(l.HL_0460, [](const LoopHL0460& x) { return View(x); });
    return v;
}

}  // namespace

// Copies each text and leaves ic unchanged, so the result can outlive it.
viewmodel::Interchange271 ToViewModel(const Interchange271& ic) {
    viewmodel::Interchange271 v;
    v.Isa = View<viewmodel::ISA271>(ic.Isa);
    v.Division.GS = View<viewmodel::GS271>(ic.Division.GS);
    const auto& r = ic.Division.HealthCareEligibilityResponse;
    auto& vr = v.Division.HealthCareEligibilityResponse;
    vr.ST0010 = View<viewmodel::ST>(r.ST0010);
    vr.BHT0020 = View<viewmodel::BHT>(r.BHT0020);
    vr.LoopHL0030 = ViewList<viewmodel::LoopHL0030271>(r.LoopHL0030, [](const LoopHL0030271& x) { return View(x); });
    v.Division.GE = View<viewmodel::GE271>(ic.Division.GE);
    v.IEA = View<viewmodel::IEA271>(ic.IEA);
    return v;
}

}  // namespace qarnimodel
