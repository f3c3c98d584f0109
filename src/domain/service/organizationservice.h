#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Organisations, their types, contacts and addresses.
class organizationService {
public:
    explicit organizationService(const Service* svc) : svc(svc) {}

    errors::Res<std::vector<entity::OrganizationType>> GetAllTypes() const;
    errors::Res<std::vector<entity::Organization>> GetByType(const std::string& organizationTypeKey,
                                                             const entity::User& user) const;
    errors::Res<std::vector<entity::Organization>> GetByName(const std::string& name,
                                                             const std::string& searchType,
                                                             const entity::User& user) const;
    errors::Res<entity::Organization> GetByTypeAndReferenceID(const std::string& typeKey,
                                                              int64_t referenceID,
                                                              const entity::User& user) const;
    // The organisation with its active contacts and addresses, its children and (when ParentID is
    // above 0) its parent as a bare record. The first failing lookup ends the assembly: the record
    // comes back filled up to that step, with that error. A failed parent lookup leaves Parent
    // empty and is not reported.
    errors::Res<entity::Organization> GetByUUID(const std::string& organizationUUID,
                                                const entity::User& user) const;
    errors::Err SetParentOrganization(int64_t organizationID, int64_t parentOrganizationID) const;
    errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationUUID(
        const std::string& organizationUUID) const;
    errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationID(
        int64_t organizationID) const;
    errors::Res<entity::OrganizationContact> GetContactsByUUID(const std::string& contactUUID) const;
    errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationUUID(
        const std::string& organizationUUID) const;
    errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationID(
        int64_t organizationID) const;
    errors::Res<entity::OrganizationAddress> GetAddressByUUID(const std::string& addressUUID) const;
    errors::Err InactivateOrganizationAddress(const entity::OrganizationAddress& address,
                                              const entity::User& user) const;
    errors::Res<entity::OrganizationAddress> SetOrganizationAddress(
        const entity::OrganizationAddress& address, const entity::User& user) const;
    errors::Err InactivateOrganizationContact(const entity::OrganizationContact& contact,
                                              const entity::User& user) const;
    errors::Res<entity::OrganizationContact> SetOrganizationContact(
        const entity::OrganizationContact& contact, const entity::User& user) const;
    // In one transaction, committed when the repository stored (or found) the organisation and
    // rolled back otherwise.
    errors::Res<entity::Organization> AddOrganization(const entity::Organization& organization,
                                                      const entity::User& user) const;
    errors::Res<entity::OrganizationType> GetTypeByKey(const std::string& key) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
