/*
 * Forwards health-plan lookups to the plan repository reached through the shared aggregate.
 * Arguments, results and errors pass through untouched, so a lookup that finds nothing is reported
 * however the repository reports it.
 */
#include "domain/service/planservice.h"

#include "domain/service/service.h"

namespace service {

errors::Res<entity::Plan> planService::GetByAlphaPrefix(const std::string& alphaPrefix) const {
    return svc->db->Plans()->GetByAlphaPrefix(alphaPrefix);
}

errors::Res<std::vector<entity::Plan>> planService::GetByUUID(const std::string& planUUID) const {
    return svc->db->Plans()->GetByUUID(planUUID);
}

errors::Res<std::vector<entity::Plan>> planService::GetByID(int64_t planID) const {
    return svc->db->Plans()->GetByID(planID);
}

errors::Res<entity::Plan> planService::GetByPrefixUUID(const std::string& prefixUUID) const {
    return svc->db->Plans()->GetByPrefixUUID(prefixUUID);
}

}  // namespace service
