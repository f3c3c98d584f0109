// The provider use cases: storing provider-directory records as providers, the provider search,
// and the single lookups by provider UUID, NPI and organisation.
//
// Every operation converts the acting user, calls the domain provider service and hands its error
// back as it came, with an empty result. The single lookups give the empty provider and no error
// when nothing matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/third/dirx/dirxmodel/dirxmodel.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class providerService {
public:
    providerService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    // Stores the records in one transaction, all or none; answers the stored providers.
    errors::Res<std::vector<viewmodel::ProviderResp>> Save(const std::vector<dirxmodel::ProviderResponse>& providers,
                                                           const viewmodel::User& user) const;
    errors::Res<std::vector<viewmodel::ProviderResp>> GetAll(const viewmodel::User& user) const;
    // The search values go to the domain search unchanged; distance is in miles.
    errors::Res<std::vector<viewmodel::ProviderResp>> Get(const std::string& query, double lat, double lng,
                                                          int64_t distance, const std::string& planCode,
                                                          const std::string& productID, const std::string& mukID,
                                                          const std::string& internalID, const std::string& sort,
                                                          const viewmodel::User& user) const;
    // One provider with its "provider" organisation.
    errors::Res<viewmodel::ProviderResp> GetByUUID(const std::string& providerUUID, const viewmodel::User& user) const;
    errors::Res<viewmodel::ProviderResp> GetByNPI(const std::string& NPI, const viewmodel::User& user) const;
    // The provider an organisation of type "provider" stands for; "invalid organization" for any
    // other organisation.
    errors::Res<viewmodel::ProviderResp> GetByOrganization(const std::string& organizationUUID,
                                                           const viewmodel::User& user) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
