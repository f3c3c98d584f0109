// The organisation use cases: lookups of organisations and their types as the acting user may see
// them, the parent link, the addresses and contacts of an organisation, and the creation of an
// organisation, which for a "provider" organisation carrying a provider-directory record in its
// "reference" also stores that provider and takes over its street address and phone number.
//
// Errors of the domain layer come back as they came, with an empty result; AddOrganization
// reports every failure by the empty organisation (no UUID) and no error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class organizationService {
public:
    organizationService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    errors::Res<std::vector<viewmodel::OrganizationType>> GetAllTypes() const;
    // The empty key lists every organisation the user may see.
    errors::Res<std::vector<viewmodel::Organization>> GetByType(const std::string& organizationTypeKey,
                                                                const viewmodel::User& user) const;
    // With its active contacts and addresses, its children and its parent. Prints a line on failure.
    errors::Res<viewmodel::Organization> GetByUUID(const std::string& organizationUUID,
                                                   const viewmodel::User& user) const;
    errors::Res<viewmodel::Organization> GetByTypeAndReferenceID(const std::string& typeKey, int64_t referenceID,
                                                                 const viewmodel::User& user) const;
    errors::Res<std::vector<viewmodel::Organization>> GetByName(const std::string& name,
                                                                const std::string& searchType,
                                                                const viewmodel::User& user) const;
    // Hangs the organisation under the parent and returns it read again. An empty parent UUID
    // detaches it; a child or a non-empty parent UUID that names no organisation the user may see
    // is the no-rows error, and nothing changes.
    errors::Res<viewmodel::Organization> SetParentOrganization(const std::string& organizationUUID,
                                                               const std::string& parentOrganizationUUID,
                                                               const viewmodel::User& user) const;
    // The record's "last_editor" becomes its editor; a UUID that names no user stores user id 0.
    errors::Err InactivateOrganizationAddress(const std::string& organizationUUID,
                                              const viewmodel::OrganizationAddress& address,
                                              const viewmodel::User& userView) const;
    // The record's "author" becomes its creator and editor; a UUID that names no user stores
    // user id 0.
    errors::Res<viewmodel::OrganizationAddress> SetOrganizationAddress(const std::string& organizationUUID,
                                                                       const viewmodel::OrganizationAddress& address,
                                                                       const viewmodel::User& userView) const;
    errors::Err InactivateOrganizationContact(const std::string& organizationUUID,
                                              const viewmodel::OrganizationContact& contact,
                                              const viewmodel::User& userView) const;
    errors::Res<viewmodel::OrganizationContact> SetOrganizationContact(const std::string& organizationUUID,
                                                                       const viewmodel::OrganizationContact& contact,
                                                                       const viewmodel::User& userView) const;
    // Stores a new organisation, authored and last edited by the user of its "author". A
    // "provider" organisation with a directory record in "reference" first stores that provider
    // (which stays stored when the organisation then fails) and gets its "Main Address" and
    // "Main Phone". Every failure prints a line (the author lookup excepted) and gives the empty
    // organisation and no error.
    errors::Res<viewmodel::Organization> AddOrganization(const viewmodel::Organization& organization,
                                                         const viewmodel::User& user) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
