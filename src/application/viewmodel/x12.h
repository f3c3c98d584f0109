// The X12 271 eligibility answer as view records: the interchange, its division and the loops
// down to the subscriber's name, address and demographics, with their JSON form. Every text key
// is left out when empty and every list when it has no entries; nested records are always
// written. Each segment record holds its elements by position: the field is the segment's name
// and a two-digit position (N301, N302, ...), the JSON key the same in lower case ("n301").
//
// The records are filled from the eligibility client's 271 reader (qarnimodel::ToViewModel).
#pragma once

#include <string>
#include <vector>

#include "infra/jsoncodec/jsoncodec.h"

namespace viewmodel {

#define VIEWMODEL_X12_FIELD(P, p, n) JSONCODEC_FIELD(P##n, p #n, Empty)

// A segment of 16, 8 or 2 text elements named P01 to P16 (P08, P02), keys "p01" to "p16".
#define VIEWMODEL_X12_SEGMENT16(Type, P, p)                                                           \
    struct Type {                                                                                     \
        std::string P##01, P##02, P##03, P##04, P##05, P##06, P##07, P##08, P##09, P##10, P##11,      \
            P##12, P##13, P##14, P##15, P##16;                                                        \
    };                                                                                                \
    JSONCODEC_RECORD(Type, VIEWMODEL_X12_FIELD(P, p, 01), VIEWMODEL_X12_FIELD(P, p, 02),              \
                     VIEWMODEL_X12_FIELD(P, p, 03), VIEWMODEL_X12_FIELD(P, p, 04),                    \
                     VIEWMODEL_X12_FIELD(P, p, 05), VIEWMODEL_X12_FIELD(P, p, 06),                    \
                     VIEWMODEL_X12_FIELD(P, p, 07), VIEWMODEL_X12_FIELD(P, p, 08),                    \
                     VIEWMODEL_X12_FIELD(P, p, 09), VIEWMODEL_X12_FIELD(P, p, 10),                    \
                     VIEWMODEL_X12_FIELD(P, p, 11), VIEWMODEL_X12_FIELD(P, p, 12),                    \
                     VIEWMODEL_X12_FIELD(P, p, 13), VIEWMODEL_X12_FIELD(P, p, 14),                    \
                     VIEWMODEL_X12_FIELD(P, p, 15), VIEWMODEL_X12_FIELD(P, p, 16))
#define VIEWMODEL_X12_SEGMENT8(Type, P, p)                                                            \
    struct Type {                                                                                     \
        std::string P##01, P##02, P##03, P##04, P##05, P##06, P##07, P##08;                           \
    };                                                                                                \
    JSONCODEC_RECORD(Type, VIEWMODEL_X12_FIELD(P, p, 01), VIEWMODEL_X12_FIELD(P, p, 02),              \
                     VIEWMODEL_X12_FIELD(P, p, 03), VIEWMODEL_X12_FIELD(P, p, 04),                    \
                     VIEWMODEL_X12_FIELD(P, p, 05), VIEWMODEL_X12_FIELD(P, p, 06),                    \
                     VIEWMODEL_X12_FIELD(P, p, 07), VIEWMODEL_X12_FIELD(P, p, 08))
#define VIEWMODEL_X12_SEGMENT2(Type, P, p)                                                            \
    struct Type {                                                                                     \
        std::string P##01, P##02;                                                                     \
    };                                                                                                \
    JSONCODEC_RECORD(Type, VIEWMODEL_X12_FIELD(P, p, 01), VIEWMODEL_X12_FIELD(P, p, 02))

// Envelope segments.
VIEWMODEL_X12_SEGMENT16(ISA271, Isa, "isa");
VIEWMODEL_X12_SEGMENT8(GS271, GS, "gs");
VIEWMODEL_X12_SEGMENT2(GE271, GE, "ge");
VIEWMODEL_X12_SEGMENT2(IEA271, IEA, "iea");
// Transaction segments.
VIEWMODEL_X12_SEGMENT16(ST, ST, "st");
VIEWMODEL_X12_SEGMENT16(BHT, BHT, "bht");
VIEWMODEL_X12_SEGMENT16(HL, HL, "hl");
VIEWMODEL_X12_SEGMENT16(TRN, TRN, "trn");
VIEWMODEL_X12_SEGMENT16(REF, REF, "ref");
VIEWMODEL_X12_SEGMENT16(N3, N3, "n3");
VIEWMODEL_X12_SEGMENT16(N4, N4, "n4");
VIEWMODEL_X12_SEGMENT16(DMG, DMG, "dmg");
VIEWMODEL_X12_SEGMENT16(INS, INS, "ins");
VIEWMODEL_X12_SEGMENT16(NM1, NM1, "nm1");

#undef VIEWMODEL_X12_SEGMENT16
#undef VIEWMODEL_X12_SEGMENT8
#undef VIEWMODEL_X12_SEGMENT2
#undef VIEWMODEL_X12_FIELD

// Subscriber name (loop 2100C): the member's name, ids, home address and demographics.
struct LoopNM10920 {
    viewmodel::NM1 NM1_0920;
    std::vector<viewmodel::REF> REF_0930;
    viewmodel::N3 N3_0950;
    viewmodel::N4 N4_0960;
    viewmodel::DMG DMG_1000;
    viewmodel::INS INS_1010;
};
JSONCODEC_RECORD(LoopNM10920,
    JSONCODEC_FIELD(NM1_0920, "nm1_0920", Empty),
    JSONCODEC_FIELD(REF_0930, "ref_0930", Empty),
    JSONCODEC_FIELD(N3_0950, "n3_0950", Empty),
    JSONCODEC_FIELD(N4_0960, "n4_0960", Empty),
    JSONCODEC_FIELD(DMG_1000, "dmg_1000", Empty),
    JSONCODEC_FIELD(INS_1010, "ins_1010", Empty));

// Subscriber (loop 2000C).
struct LoopHL0890 {
    viewmodel::HL HL_0890;
    viewmodel::TRN TRN_0900;
    std::vector<LoopNM10920> NM1_0920;
};
JSONCODEC_RECORD(LoopHL0890,
    JSONCODEC_FIELD(HL_0890, "hl_0890", Empty),
    JSONCODEC_FIELD(TRN_0900, "trn_0900", Empty),
    JSONCODEC_FIELD(NM1_0920, "nm1_0920", Empty));

// Information receiver name (loop 2100B).
struct LoopNM10490 {
    viewmodel::NM1 NM1_0490;
};
JSONCODEC_RECORD(LoopNM10490,
    JSONCODEC_FIELD(NM1_0490, "nm1_0490", Empty));

// Information receiver (loop 2000B).
struct LoopHL0460 {
    viewmodel::HL HL_0460;
    std::vector<LoopNM10490> NM1_0490;
    std::vector<LoopHL0890> HL_0890;
};
JSONCODEC_RECORD(LoopHL0460,
    JSONCODEC_FIELD(HL_0460, "hl_0460", Empty),
    JSONCODEC_FIELD(NM1_0490, "nm1_0490", Empty),
    JSONCODEC_FIELD(HL_0890, "hl_0890", Empty));

// Information source name (loop 2100A).
struct LoopNM10060 {
    viewmodel::NM1 NM10060;
};
JSONCODEC_RECORD(LoopNM10060,
    JSONCODEC_FIELD(NM10060, "nm1_0060", Empty));

// Information source (loop 2000A).
struct LoopHL0030271 {
    viewmodel::HL HL_0030;
    std::vector<LoopNM10060> NM1_0060;
    std::vector<LoopHL0460> HL_0460;
};
JSONCODEC_RECORD(LoopHL0030271,
    JSONCODEC_FIELD(HL_0030, "hl_0030", Empty),
    JSONCODEC_FIELD(NM1_0060, "nm1_0060", Empty),
    JSONCODEC_FIELD(HL_0460, "hl_0460", Empty));

struct HealthCareEligibilityBenefitResponse271 {
    viewmodel::ST ST0010;
    viewmodel::BHT BHT0020;
    std::vector<LoopHL0030271> LoopHL0030;
};
JSONCODEC_RECORD(HealthCareEligibilityBenefitResponse271,
    JSONCODEC_FIELD(ST0010, "st0010", Empty),
    JSONCODEC_FIELD(BHT0020, "bht0020", Empty),
    JSONCODEC_FIELD(LoopHL0030, "hl0030", Empty));

struct Division271 {
    GS271 GS;
    HealthCareEligibilityBenefitResponse271 HealthCareEligibilityResponse;
    GE271 GE;
};
JSONCODEC_RECORD(Division271,
    JSONCODEC_FIELD(GS, "gs", Empty),
    JSONCODEC_FIELD(HealthCareEligibilityResponse, "eligibility_response", Empty),
    JSONCODEC_FIELD(GE, "ge", Empty));

// The whole answer; its XML root element is "Interchange".
struct Interchange271 {
    ISA271 Isa;
    Division271 Division;
    IEA271 IEA;
};
JSONCODEC_RECORD(Interchange271,
    JSONCODEC_FIELD(Isa, "isa", Empty),
    JSONCODEC_FIELD(Division, "division", Empty),
    JSONCODEC_FIELD(IEA, "iea", Empty));

}  // namespace viewmodel
