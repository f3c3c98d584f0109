// The X12 271 answer as the exchange renders it in XML: the interchange, its division and the
// loops down to the subscriber's name, address and demographics. Benefit segments and every other
// element not named here are skipped when it is read.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "application/viewmodel/x12.h"
#include "infra/errors/errors.h"

namespace qarnimodel {

// A segment: up to 16 text elements, named by the segment and a two-digit position ("N301").
struct Segment {
    std::array<std::string, 16> Elements{};
    // The element at a position from 1 to 16; empty text for any other position.
    const std::string& At(int position) const;
};

using ISA271 = Segment;  // ISA01..ISA16
using GS271 = Segment;   // GS01..GS08
using GE271 = Segment;   // GE01, GE02
using IEA271 = Segment;  // IEA01, IEA02
using ST = Segment;
using BHT = Segment;
using HL = Segment;
using TRN = Segment;
using REF = Segment;
using N3 = Segment;
using N4 = Segment;
using DMG = Segment;
using INS = Segment;
using NM1 = Segment;

// Subscriber name.
struct LoopNM10920 {
    NM1 NM1_0920;
    std::vector<REF> REF_0930;
    N3 N3_0950;
    N4 N4_0960;
    DMG DMG_1000;
    INS INS_1010;
};

// Subscriber.
struct LoopHL0890 {
    HL HL_0890;
    TRN TRN_0900;
    std::vector<LoopNM10920> NM1_0920;
};

struct LoopNM10490 {
    NM1 NM1_0490;
};

// Information receiver.
struct LoopHL0460 {
    HL HL_0460;
    std::vector<LoopNM10490> NM1_0490;
    std::vector<LoopHL0890> HL_0890;
};

struct LoopNM10060 {
    NM1 NM10060;
};

// Information source.
struct LoopHL0030271 {
    HL HL_0030;
    std::vector<LoopNM10060> NM1_0060;
    std::vector<LoopHL0460> HL_0460;
};

struct HealthCareEligibilityBenefitResponse271 {
    ST ST0010;
    BHT BHT0020;
    std::vector<LoopHL0030271> LoopHL0030;
};

struct Division271 {
    GS271 GS;
    HealthCareEligibilityBenefitResponse271 HealthCareEligibilityResponse;
    GE271 GE;
};

struct Interchange271 {
    ISA271 Isa;
    Division271 Division;
    IEA271 IEA;
};

// Reads 271 XML text whose root element is "Interchange".
errors::Res<Interchange271> Unmarshal271(std::string_view xml);

// Unescapes HTML character references as HTML reads text: every named reference of the HTML
// standard's table, the longest name that matches ("&eacute;", and the legacy ones that the table
// lists without ";" also so: "&copy 2024"), and decimal and hexadecimal numeric ones (references
// 0x80-0x9F as Windows-1252, invalid ones as U+FFFD). Anything else stays as it is.
std::string UnescapeHTML(std::string_view s);

// The 271 XML of a t271 text. The reply's XML reader has decoded the text once already; when the
// exchange escaped the 271 twice its markup is still escaped and is unescaped here. Text that
// already begins with markup is taken as it is, so that an "&amp;" in its data stays escaped.
std::string T271Text(std::string_view t271);

// T271Text read with Unmarshal271.
errors::Res<Interchange271> Read271(std::string_view t271);

// The same answer as view records: each element at its position, lists in document order.
viewmodel::Interchange271 ToViewModel(const Interchange271& ic);

}  // namespace qarnimodel
