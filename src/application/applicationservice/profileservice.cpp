/*
 * Each lookup asks the domain profile service, hands a failure back beside an empty value, and
 * otherwise converts the entities to view models with the mapper.
 */
#include "application/applicationservice/profileservice.h"

namespace applicationservice {

errors::Res<std::vector<viewmodel::Profile>> profileService::GetAll() const {
    auto res = svc->Profile->GetAll();
    // The empty value looks like a search without matches, so a caller must test err before
    // reading value.
    if (res.err) return {{}, res.err};
    return {mapEntity->Profile.ToProfileModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Profile> profileService::GetByKey(const std::string& key) const {
    auto res = svc->Profile->GetByKey(key);
    if (res.err) return {{}, res.err};
    return {mapEntity->Profile.ToProfileModel(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::Profile>> profileService::GetVisibles(bool visible) const {
    auto res = svc->Profile->GetVisibles(visible);
    if (res.err) return {{}, res.err};
    return {mapEntity->Profile.ToProfileModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::Profile>> profileService::GetByOrganizationType(
    const std::string& organizationTypeKey) const {
    // The domain query selects by the type's numeric ID, while callers hold only its key, so the
    // key is resolved first.
    auto type = svc->Organization->GetTypeByKey(organizationTypeKey);
    if (type.err) return {{}, type.err};
    auto res = svc->Profile->GetByOrganizationType(type.value.ID);
    if (res.err) return {{}, res.err};
    return {mapEntity->Profile.ToProfileModelSlice(res.value), nullptr};
}

}  // namespace applicationservice
