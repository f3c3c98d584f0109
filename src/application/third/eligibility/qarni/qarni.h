// The client of the health plan's eligibility exchange: one signed SOAP request asking whether a
// member has benefits, answered with a benefits-found flag and the X12 271 answer. Also a second
// reading of the 271 and the payer lookup of the plan-prefix service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/third/eligibility/qarni/qarnimodel/request.h"
#include "application/third/eligibility/qarni/qarnimodel/response.h"
#include "application/third/eligibility/qarni/qarnimodel/x12.h"
#include "application/viewmodel/eligibility.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace qarni {

// The payer asked when the request names none.
inline constexpr const char* kDefaultPayerID = "621";
inline constexpr const char* kDefaultPayerName = "plov_alliance_il";

// An item of the payer lookup.
struct EntityResponse {
    int64_t EntityID = 0;
    std::string ID;
    std::string Name;
    bool Status = false;
};
JSONCODEC_RECORD(EntityResponse,
    JSONCODEC_FIELD(EntityID, "entity_id", Never),
    JSONCODEC_FIELD(ID, "id", Never),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Status, "status", Never));

using Clock = std::function<instant::Time()>;

class zrqService {
public:
    // clock: the current local time (empty: the machine's clock).
    explicit zrqService(std::shared_ptr<const config::Config> cfg, Clock clock = {});

    // Posts the envelope of the request to zrq.url and reads the answer.
    errors::Res<qarnimodel::MemberEligibilityResponse> CheckEligibility(viewmodel::Eligibility e) const;
    // CheckEligibility, then its 271 read.
    errors::Res<qarnimodel::Interchange271> Get271(const viewmodel::Eligibility& e) const;
    // The payers of a plan prefix (the first three characters of the subscriber id).
    errors::Res<std::vector<EntityResponse>> GetPayerDetails(const std::string& subscriberID) const;

    // Lower-case hexadecimal MD5 of key, secret and the current Unix seconds.
    std::string getSignature(const std::string& key, const std::string& secret) const;

private:
    instant::Time now() const;

    std::shared_ptr<const config::Config> cfg;
    Clock clock;
};

struct Service {
    std::shared_ptr<zrqService> ZRQ;
};

// Lower-case hexadecimal MD5 of the text.
std::string MD5Hex(const std::string& text);

// "2006-01-02 15:04:05 PM": a 24-hour clock followed by AM or PM, at the time's own offset.
std::string CallTimeText(const instant::Time& t);

// The process-wide Service: built on the first call, the same on every later one.
std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg);

}  // namespace qarni
