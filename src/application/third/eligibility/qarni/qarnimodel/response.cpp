/*
 * Parses the SOAP answer and copies the version, benefits flag, message and 271 text into plain
 * records. UnmarshalEnvelopeResponse checks the root and descends to the member response, where
 * one Reader goes down level by level. Its read methods return nothing; a bad number or flag is
 * kept in the shared err, which is examined once after the walk.
 */
#include "application/third/eligibility/qarni/qarnimodel/response.h"

#include "application/third/eligibility/qarni/qarnimodel/xmlread.h"

namespace qarnimodel {

namespace {

// The first failure of a value that does not read as its type; reading goes on to the end.
struct Reader {
    errors::Err err;

    void Int(const pugi::xml_node& n, int64_t& out) {
        // A later failure does not replace an earlier one. Version is read before the results, so
        // with a bad majorVersion and a bad benefits-found the version's error is reported.
        if (auto e = ParseInteger(OwnText(n), out); e && !err) err = e;
    }
    void Flag(const pugi::xml_node& n, bool& out) {
        if (auto e = ParseFlag(OwnText(n), out); e && !err) err = e;
    }
    void ReadVersion(const pugi::xml_node& n, Version& v) {
        EachChild(n, "majorVersion", [&](const pugi::xml_node& c) { Int(c, v.MajorVersion); });
        EachChild(n, "minorVersion", [&](const pugi::xml_node& c) { Int(c, v.MinorVersion); });
    }
    void ReadSummary(const pugi::xml_node& n, QueryResultSummary& s) {
        // Without this element the flag keeps its default, false.
        EachChild(n, "benefits-found", [&](const pugi::xml_node& c) { Flag(c, s.BenefitsFound); });
        EachChild(n, "processing-info", [&](const pugi::xml_node& p) {
            EachChild(p, "message", [&](const pugi::xml_node& c) { s.ProcessingInfo.Message = OwnText(c); });
        });
    }
    void ReadResult(const pugi::xml_node& n, QueryResult& r) {
        EachChild(n, "vcml-271", [&](const pugi::xml_node& h) {
            // The text is stored as a string here; its own markup is not parsed at this stage.
            EachChild(h, "t271", [&](const pugi::xml_node& c) { r.HIPPA271.T271 = OwnText(c); });
        });
        EachChild(n, "query-result-summary", [&](const pugi::xml_node& c) { ReadSummary(c, r.QueryResultSummary); });
    }
    void ReadMember(const pugi::xml_node& n, MemberEligibilityResponse& m) {
        EachChild(n, "version", [&](const pugi::xml_node& c) { ReadVersion(c, m.Version); });
        EachChild(n, "eligibility-benefits-query-results", [&](const pugi::xml_node& c) { ReadResult(c, m.QueryResult); });
    }
};

}  // namespace

errors::Res<EnvelopeResponse> UnmarshalEnvelopeResponse(std::string_view text) {
    // Nodes in pugixml are handles into their document, so doc has to outlive root and the walk
    // below.
    pugi::xml_document doc;
    pugi::xml_node root;
    if (auto err = ParseRoot(text, "Envelope", doc, root)) return {EnvelopeResponse{}, err};
    EnvelopeResponse out;
    Reader r;
    EachChild(root, "Body", [&](const pugi::xml_node& body) {
        EachChild(body, "MemberEligibilityResponse",
                  [&](const pugi::xml_node& m) { r.ReadMember(m, out.Body.MemberEligibilityResponse); });
    });
    // One unreadable value discards the whole record, including the parts that were read well.
    if (r.err) return {EnvelopeResponse{}, r.err};
    return {std::move(out), nullptr};
}

}  // namespace qarnimodel
