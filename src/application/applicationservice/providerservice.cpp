/*
 * Translates between view models and domain entities around the domain provider service. The
 * acting user and, for a store, the directory records go in as entities, and the providers that
 * come back leave as response models. The methods keep no state between calls and can be used in
 * any order.
 */
#include "application/applicationservice/providerservice.h"

namespace applicationservice {

errors::Res<std::vector<viewmodel::ProviderResp>> providerService::Save(
    const std::vector<dirxmodel::ProviderResponse>& providers, const viewmodel::User& user) const {
    // The answer is built from the providers the domain returns, not from the records passed in,
    // so the caller sees whatever storing set or changed.
    auto res = svc->Provider->Save(mapEntity->Provider.ToProviderEntitySlice(providers),
                                   mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Provider.ToProviderRespModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::ProviderResp>> providerService::GetAll(const viewmodel::User& user) const {
    auto res = svc->Provider->GetAll(mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Provider.ToProviderRespModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::ProviderResp>> providerService::Get(
    const std::string& query, double lat, double lng, int64_t distance, const std::string& planCode,
    const std::string& productID, const std::string& mukID, const std::string& internalID, const std::string& sort,
    const viewmodel::User& user) const {
    // Neighbouring arguments share a type (lat and lng, planCode through sort), so the compiler
    // cannot notice a swap; keep the order of the domain signature.
    auto res = svc->Provider->Get(query, lat, lng, distance, planCode, productID, mukID, internalID, sort,
                                  mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Provider.ToProviderRespModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::ProviderResp> providerService::GetByUUID(const std::string& providerUUID,
                                                                const viewmodel::User& user) const {
    auto res = svc->Provider->GetByUUID(providerUUID, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    // A null err does not prove a match, so a caller has to look at the provider itself before
    // using it.
    return {mapEntity->Provider.ToProviderRespModel(res.value), nullptr};
}

errors::Res<viewmodel::ProviderResp> providerService::GetByNPI(const std::string& NPI,
                                                               const viewmodel::User& user) const {
    auto res = svc->Provider->GetByNPI(NPI, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Provider.ToProviderRespModel(res.value), nullptr};
}

errors::Res<viewmodel::ProviderResp> providerService::GetByOrganization(const std::string& organizationUUID,
                                                                        const viewmodel::User& user) const {
    auto res = svc->Provider->GetByOrganization(organizationUUID, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Provider.ToProviderRespModel(res.value), nullptr};
}

}  // namespace applicationservice
