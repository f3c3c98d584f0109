/*
 * Maps a view record to a domain record, calls the domain services and maps their answer back.
 * Saving completes the domain record from stored data, the pickup place first and then the
 * provider, and writes it as the last step. Reading one visit starts with the visit, because it
 * holds the keys under which its member and its provider are looked up. The first failing call
 * ends an operation, so nothing after it runs.
 */
#include "application/applicationservice/visitservice.h"

#include <utility>

#include "infra/diag/diag.h"

namespace applicationservice {

namespace {

constexpr const char* kHomeAddressType = "home";

template <class T>
errors::Res<T> Failed(const errors::Err& err) {
    return {T{}, err};
}

}  // namespace

errors::Res<viewmodel::Visit> visitService::Save(const viewmodel::Visit& visit) const {
    entity::Visit v = mapEntity->Visit.ToVisitEntity(visit);
    // The loop does not stop at a match: with two home addresses A and B both are looked up and
    // B's values overwrite A's, yet a failed lookup of A ends the save before B is tried. With no
    // home address the pickup stays as the mapping made it.
    for (const auto& address : visit.User.Addresses) {
        if (address.AddressType != kHomeAddressType) continue;
        auto stored = svc->Users->GetAddressByUUID(address.UUID);
        if (stored.err) {
            diag::Println("Application Visit: Address UUID: ", address.UUID);
            diag::Println("Application Visit: Address Error: ", stored.err);
            return Failed<viewmodel::Visit>(stored.err);
        }
        // Only the UUID of the request's address counts; name, text and coordinates come from the
        // stored record.
        v.PickupAddressID = stored.value.ID;
        v.Pickup.ID = stored.value.UUID;
        v.Pickup.Name = stored.value.Name;
        v.Pickup.Address = stored.value.Address;
        v.Pickup.Latitude = stored.value.Latitude;
        v.Pickup.Longitude = stored.value.Longitude;
    }

    auto provider = svc->Provider->GetByUUID(v.Provider.ProviderUUID, v.CreatedUser);
    if (provider.err) {
        diag::Println("Application Visit: Provider UUID: ", v.Provider.ProviderUUID);
        diag::Println("Application Visit: Provider Error: ", provider.err);
        return Failed<viewmodel::Visit>(WRAP(provider.err));
    }
    // The stored provider replaces the mapped one whole, so other provider fields sent with the
    // request do not reach Create.
    v.Provider = std::move(provider.value);

    auto created = svc->Visits->Create(v);
    if (created.err) {
        diag::Println("Application Visit: Create Visit Error: ", created.err);
        return Failed<viewmodel::Visit>(WRAP(created.err));
    }
    return {mapEntity->Visit.ToVisitModel(created.value), nullptr};
}

// Unlike Save, this looks nothing up: pickup and provider reach the domain as mapped from the
// request.
errors::Res<viewmodel::Visit> visitService::Create(const viewmodel::Visit& visit) const {
    auto created = svc->Visits->Create(mapEntity->Visit.ToVisitEntity(visit));
    if (created.err) return Failed<viewmodel::Visit>(WRAP(created.err));
    return {mapEntity->Visit.ToVisitModel(created.value), nullptr};
}

errors::Res<std::vector<viewmodel::Visit>> visitService::GetAll(const viewmodel::User& user) const {
    auto res = svc->Visits->GetAll(mapEntity->User.ToUserEntity(user));
    if (res.err) return Failed<std::vector<viewmodel::Visit>>(WRAP(res.err));
    return {mapEntity->Visit.ToVisitModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Visit> visitService::GetByUUID(const std::string& visitUUID,
                                                      const viewmodel::User& user) const {
    const entity::User u = mapEntity->User.ToUserEntity(user);
    auto visit = svc->Visits->GetByUUID(visitUUID, u);
    if (visit.err) {
        diag::Println("Visit Application: Error getting visit: ", visit.err);
        return Failed<viewmodel::Visit>(WRAP(visit.err));
    }
    auto member = svc->Users->GetByUUID(visit.value.User.UUID, entity::kProfileUS);
    if (member.err) {
        diag::Println("Visit Application: Error getting user: ", member.err);
        return Failed<viewmodel::Visit>(WRAP(member.err));
    }
    // The whole user is replaced, so an empty member found without an error also clears the UUID
    // that the visit came with.
    visit.value.User = std::move(member.value);
    auto provider = svc->Provider->GetByUUID(visit.value.Provider.ProviderUUID, u);
    if (provider.err) {
        diag::Println("Visit Application: Error getting provider: ", provider.err);
        return Failed<viewmodel::Visit>(WRAP(provider.err));
    }
    visit.value.Provider = std::move(provider.value);
    return {mapEntity->Visit.ToVisitModel(visit.value), nullptr};
}

}  // namespace applicationservice
