/*
 * Saves and looks up providers, joining each single provider to the organisation that stands for
 * it. The link is the pair of the provider type key and the provider's ID, which the organisation
 * holds as its reference ID. Lookups of one provider follow it from provider to organisation, and
 * the lookup by organisation follows it backwards. Saving runs in a transaction; list queries go
 * directly to the repository and attach no organisation here.
 */
#include "domain/service/providerservice.h"

#include <utility>

#include "domain/service/service.h"
#include "domain/service/txguard.h"
#include "infra/diag/diag.h"

namespace service {

namespace {

// The type key of the organisations that stand for providers.
constexpr const char* kProviderOrganizationType = "provider";

}  // namespace

// The whole batch shares one transaction: if the repository reports an error, no provider of the
// batch is kept, and the caller gets an empty list with the error.
errors::Res<std::vector<entity::Provider>> providerService::Save(
    const std::vector<entity::ProviderResponse>& providers, const entity::User& user) const {
    auto began = svc->db->Begin();
    if (began.err) return {{}, began.err};
    txGuard tx(std::move(began.value));

    auto saved = tx->Provider()->Save(providers, user);
    if (saved.err) return {{}, saved.err};  // the guard rolls back

    // Saved providers are handed out only once the commit has succeeded, so a failed commit yields
    // an empty list.
    if (auto err = tx.Commit()) return {{}, err};
    return {std::move(saved.value), nullptr};
}

errors::Res<std::vector<entity::Provider>> providerService::GetAll(const entity::User& user) const {
    return svc->db->Provider()->GetAll(user);
}

errors::Res<std::vector<entity::Provider>> providerService::Get(
    const std::string& query, double lat, double lng, int64_t distance, const std::string& planCode,
    const std::string& productID, const std::string& mukID, const std::string& internalID,
    const std::string& sort, const entity::User& user) const {
    return svc->db->Provider()->Get(query, lat, lng, distance, planCode, productID, mukID, internalID,
                                    sort, user);
}

errors::Res<entity::Provider> providerService::GetByMukID(const std::string& mukID,
                                                          const entity::User& user) const {
    auto provider = svc->db->Provider()->GetByMukID(mukID, user);
    if (provider.err) return provider;
    auto org = svc->db->Organization()->GetByTypeAndReferenceID(kProviderOrganizationType,
                                                                provider.value.ProviderID, user);
    // A provider whose organisation cannot be loaded still comes back filled, together with the
    // error. Callers that test only the error lose nothing, but a filled value does not mean
    // success.
    if (org.err) return {std::move(provider.value), org.err};
    provider.value.Organization = std::move(org.value);
    return {std::move(provider.value), nullptr};
}

// Works like GetByMukID but also prints the failing key and error to the diagnostic output,
// separately for the provider step and the organisation step, which shows which of the two lookups
// failed.
errors::Res<entity::Provider> providerService::GetByUUID(const std::string& providerUUID,
                                                         const entity::User& user) const {
    auto provider = svc->db->Provider()->GetByUUID(providerUUID, user);
    if (provider.err) {
        diag::Println("providerService.GetByUUID: Provider UUID: ", providerUUID);
        diag::Println("providerService.GetByUUID: Provider Error: ", provider.err);
        return provider;
    }
    auto org = svc->db->Organization()->GetByTypeAndReferenceID(kProviderOrganizationType,
                                                                provider.value.ProviderID, user);
    if (org.err) {
        diag::Println("providerService.GetByUUID: OrganizationByType ProviderID : ",
                      provider.value.ProviderID);
        diag::Println("providerService.GetByUUID: OrganizationByType Error: ", org.err);
        return {std::move(provider.value), org.err};
    }
    provider.value.Organization = std::move(org.value);
    return {std::move(provider.value), nullptr};
}

errors::Res<entity::Provider> providerService::GetByNPI(const std::string& NPI,
                                                        const entity::User& user) const {
    auto provider = svc->db->Provider()->GetByNPI(NPI, user);
    if (provider.err) return provider;
    auto org = svc->db->Organization()->GetByTypeAndReferenceID(kProviderOrganizationType,
                                                                provider.value.ProviderID, user);
    if (org.err) return {std::move(provider.value), org.err};
    provider.value.Organization = std::move(org.value);
    return {std::move(provider.value), nullptr};
}

// Follows the link backwards: an organisation of type "provider" with ReferenceID 42 leads to the
// provider with ID 42. Unlike the other single lookups, it returns an empty provider on every
// error and does not put the organisation it loaded into the result.
errors::Res<entity::Provider> providerService::GetByOrganization(const std::string& organizationUUID,
                                                                 const entity::User& user) const {
    auto org = svc->db->Organization()->GetByUUID(organizationUUID, user);
    if (org.err) return {{}, org.err};
    // The type must be checked before ReferenceID is used, because for another type that number
    // need not be a provider ID and could pick out an unrelated provider.
    if (org.value.Type.Key != kProviderOrganizationType) {
        return {{}, errors::New("invalid organization")};
    }
    auto provider = svc->db->Provider()->GetByID(org.value.ReferenceID, user);
    if (provider.err) return {{}, provider.err};
    return {std::move(provider.value), nullptr};
}

}  // namespace service
