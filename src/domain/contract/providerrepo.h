#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Providers with their directory keys.
// Operations that take the signed-in user limit what they find or change to what that user's
// profiles may see.
class ProviderRepo {
public:
    virtual ~ProviderRepo() = default;

    // The providers within the distance of the point that match the filters, with their keys.
    virtual errors::Res<std::vector<entity::Provider>> Get(
        const std::string& query, double lat, double lng, int64_t distance,
        const std::string& planCode, const std::string& productID, const std::string& mukID,
        const std::string& internalID, const std::string& sort, const entity::User& user) = 0;
    // Every provider the user may see, with keys.
    virtual errors::Res<std::vector<entity::Provider>> GetAll(const entity::User& user) = 0;
    virtual errors::Res<entity::Provider> GetByID(int64_t providerID, const entity::User& user) = 0;
    // The lookups by directory key and by NPI find nothing for the empty text.
    virtual errors::Res<entity::Provider> GetByMukID(const std::string& mukID,
                                                     const entity::User& user) = 0;
    virtual errors::Res<entity::Provider> GetByNPI(const std::string& NPI,
                                                   const entity::User& user) = 0;
    virtual errors::Res<entity::Provider> GetByUUID(const std::string& providerUUID,
                                                    const entity::User& user) = 0;
    // Stores the directory's answers as providers with their keys. A provider is the one of its
    // directory key or, without one, the one of its NPI: a record whose provider is stored
    // already adds its key groups to it.
    virtual errors::Res<std::vector<entity::Provider>> Save(
        const std::vector<entity::ProviderResponse>& providers, const entity::User& user) = 0;
};

}  // namespace contract
