// The eligibility exchange's answer: a SOAP envelope around a member eligibility response with the
// benefits-found flag and the X12 271 answer as XML text.
#pragma once

#include <string>
#include <string_view>

#include "application/third/eligibility/qarni/qarnimodel/request.h"
#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace qarnimodel {

struct ProcessingInfo {
    std::string Message;
};
JSONCODEC_RECORD(ProcessingInfo,
    JSONCODEC_FIELD(Message, "message", Never));

struct QueryResultSummary {
    bool BenefitsFound = false;
    qarnimodel::ProcessingInfo ProcessingInfo;
};
JSONCODEC_RECORD(QueryResultSummary,
    JSONCODEC_FIELD(BenefitsFound, "benefits_found", Never),
    JSONCODEC_SKIP(ProcessingInfo));

struct HIPAA271 {
    // The X12 271 as XML text, its markup possibly escaped as HTML entities (see T271Text).
    std::string T271;
};
JSONCODEC_RECORD(HIPAA271,
    JSONCODEC_FIELD(T271, "t271", Never));

struct QueryResult {
    HIPAA271 HIPPA271;
    qarnimodel::QueryResultSummary QueryResultSummary;
};
JSONCODEC_RECORD(QueryResult,
    JSONCODEC_FIELD(HIPPA271, "raw", Never),
    JSONCODEC_FIELD(QueryResultSummary, "summary", Never));

struct MemberEligibilityResponse {
    qarnimodel::Version Version;
    qarnimodel::QueryResult QueryResult;
};
JSONCODEC_RECORD(MemberEligibilityResponse,
    JSONCODEC_SKIP(Version),
    JSONCODEC_FIELD(QueryResult, "results", Never));

struct EnvelopeBodyResponse {
    qarnimodel::MemberEligibilityResponse MemberEligibilityResponse;
};

struct EnvelopeResponse {
    EnvelopeBodyResponse Body;
};

// Reads an answer whose root element is "Envelope" (any prefix); elements are matched by local
// name and others skipped. An envelope without a member eligibility response (a SOAP fault, for
// instance) reads as an empty response.
errors::Res<EnvelopeResponse> UnmarshalEnvelopeResponse(std::string_view text);

}  // namespace qarnimodel
