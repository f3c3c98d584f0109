/*
 * Forwards profile lookups to the profile repository reached through the shared aggregate. Nothing
 * is filtered, sorted or cached at this level; the visibility flag and organisation type ID are
 * handed down as given.
 */
#include "domain/service/profileservice.h"

#include "domain/service/service.h"

namespace service {

errors::Res<std::vector<entity::Profile>> profileService::GetAll() const {
    return svc->db->Profile()->GetAll();
}

errors::Res<entity::Profile> profileService::GetByKey(const std::string& key) const {
    return svc->db->Profile()->GetByKey(key);
}

errors::Res<std::vector<entity::Profile>> profileService::GetVisibles(bool visible) const {
    return svc->db->Profile()->GetVisibles(visible);
}

errors::Res<std::vector<entity::Profile>> profileService::GetByOrganizationType(
    int64_t organizationTypeID) const {
    return svc->db->Profile()->GetByOrganizationType(organizationTypeID);
}

}  // namespace service
