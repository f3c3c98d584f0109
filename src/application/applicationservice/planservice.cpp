/*
 * Looks up plans by prefix or by plan identifier through the domain service and maps the entities
 * to view models; a domain error comes back unchanged with an empty result.
 */
#include "application/applicationservice/planservice.h"

namespace applicationservice {

errors::Res<viewmodel::Plan> planService::GetByAlphaPrefix(const std::string& alphaPrefix) const {
    auto res = svc->Plans->GetByAlphaPrefix(alphaPrefix);
    if (res.err) return {{}, res.err};
    return {mapEntity->Plan.ToPlanModel(res.value), nullptr};
}

errors::Res<viewmodel::Plan> planService::GetByPrefixUUID(const std::string& prefixUUID) const {
    auto res = svc->Plans->GetByPrefixUUID(prefixUUID);
    if (res.err) return {{}, res.err};
    return {mapEntity->Plan.ToPlanModel(res.value), nullptr};
}

// The lookups by plan UUID and plan id return a list, unlike the two by prefix, so callers must
// not assume exactly one element.
errors::Res<std::vector<viewmodel::Plan>> planService::GetByUUID(const std::string& planUUID) const {
    auto res = svc->Plans->GetByUUID(planUUID);
    if (res.err) return {{}, res.err};
    return {mapEntity->Plan.ToPlanModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::Plan>> planService::GetByID(int64_t planID) const {
    auto res = svc->Plans->GetByID(planID);
    if (res.err) return {{}, res.err};
    return {mapEntity->Plan.ToPlanModelSlice(res.value), nullptr};
}

}  // namespace applicationservice
