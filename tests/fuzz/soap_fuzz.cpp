// The eligibility exchange's SOAP answer, and the 271 it carries read as the service reads it.
#include "application/third/eligibility/qarni/qarnimodel/response.h"
#include "application/third/eligibility/qarni/qarnimodel/x12.h"
#include "fuzz/fuzz.h"

FUZZ_TARGET(soap) {
    auto env = qarnimodel::UnmarshalEnvelopeResponse(fuzz::Text(data, size));
    if (!env.err) {
        const auto& t271 = env.value.Body.MemberEligibilityResponse.QueryResult.HIPPA271.T271;
        if (!t271.empty()) (void)qarnimodel::Read271(t271);
    }
    return 0;
}
