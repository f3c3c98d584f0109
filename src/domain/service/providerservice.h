#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Providers.
class providerService {
public:
    explicit providerService(const Service* svc) : svc(svc) {}

    // Stores the directory answers in one transaction: all of them or none.
    errors::Res<std::vector<entity::Provider>> Save(
        const std::vector<entity::ProviderResponse>& providers, const entity::User& user) const;
    errors::Res<std::vector<entity::Provider>> GetAll(const entity::User& user) const;
    errors::Res<std::vector<entity::Provider>> Get(const std::string& query, double lat, double lng,
                                                   int64_t distance, const std::string& planCode,
                                                   const std::string& productID,
                                                   const std::string& mukID,
                                                   const std::string& internalID,
                                                   const std::string& sort,
                                                   const entity::User& user) const;
    // The provider with its organisation of type "provider". On a failed provider lookup the
    // provider comes back as the lookup gave it; on a failed organisation lookup without
    // organisation; both with the error.
    errors::Res<entity::Provider> GetByMukID(const std::string& mukID, const entity::User& user) const;
    // As GetByMukID; prints two diagnostic lines for each failure.
    errors::Res<entity::Provider> GetByUUID(const std::string& providerUUID,
                                            const entity::User& user) const;
    // As GetByMukID.
    errors::Res<entity::Provider> GetByNPI(const std::string& NPI, const entity::User& user) const;
    // The provider an organisation of type "provider" stands for (without its Organization);
    // "invalid organization" for an organisation of any other type.
    errors::Res<entity::Provider> GetByOrganization(const std::string& organizationUUID,
                                                    const entity::User& user) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
