#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Organisations with their types, contacts and addresses.
// Operations that take the signed-in user limit what they find or change to what that user's
// profiles may see.
class OrganizationRepo {
public:
    virtual ~OrganizationRepo() = default;

    // Stores a new organisation with its contacts and addresses. A "provider" organisation names
    // its provider by the reference id, and a provider has one: when it has one already, nothing is
    // stored and that one is returned as the user may see it (the no-rows error when they may
    // not). Inside a transaction, creations for one provider take turns on the provider's row.
    virtual errors::Res<entity::Organization> AddOrganization(
        const entity::Organization& organization, const entity::User& user) = 0;
    // The active addresses of an organisation.
    virtual errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationID(
        int64_t organizationID) = 0;
    // The active addresses of an organisation.
    virtual errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationUUID(
        const std::string& organizationUUID) = 0;
    // One address by its UUID.
    virtual errors::Res<entity::OrganizationAddress> GetAddressByUUID(
        const std::string& contactUUID) = 0;
    virtual errors::Res<std::vector<entity::OrganizationType>> GetAllTypes() = 0;
    virtual errors::Res<entity::Organization> GetByID(int64_t organizationID,
                                                      const entity::User& user) = 0;
    // Organisations whose name contains the text.
    virtual errors::Res<std::vector<entity::Organization>> GetByName(const std::string& name,
                                                                     const std::string& searchType,
                                                                     const entity::User& user) = 0;
    // Organisations of one type (all when the key is empty).
    virtual errors::Res<std::vector<entity::Organization>> GetByType(
        const std::string& organizationTypeKey, const entity::User& user) = 0;
    // The organisation of a type that stands for a given record.
    virtual errors::Res<entity::Organization> GetByTypeAndReferenceID(const std::string& typeKey,
                                                                      int64_t referenceID,
                                                                      const entity::User& user) = 0;
    virtual errors::Res<entity::Organization> GetByUUID(const std::string& organizationUUID,
                                                        const entity::User& user) = 0;
    // The child organisations.
    virtual errors::Res<std::vector<entity::Organization>> GetChildsByID(
        int64_t organizationID, const entity::User& user) = 0;
    // The active contacts of an organisation.
    virtual errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationID(
        int64_t organizationID) = 0;
    // The active contacts of an organisation.
    virtual errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationUUID(
        const std::string& organizationUUID) = 0;
    // One contact by its UUID.
    virtual errors::Res<entity::OrganizationContact> GetContactsByUUID(
        const std::string& contactUUID) = 0;
    virtual errors::Res<entity::OrganizationType> GetTypeByKey(const std::string& key) = 0;
    // Marks the address inactive.
    virtual errors::Err InactivateOrganizationAddress(const entity::OrganizationAddress& address,
                                                      const entity::User& user) = 0;
    // Marks the contact inactive.
    virtual errors::Err InactivateOrganizationContact(const entity::OrganizationContact& contact,
                                                      const entity::User& user) = 0;
    // Stores a new address of the organisation.
    virtual errors::Res<entity::OrganizationAddress> SetOrganizationAddress(
        const entity::OrganizationAddress& address, const entity::User& user) = 0;
    // Stores a new contact of the organisation.
    virtual errors::Res<entity::OrganizationContact> SetOrganizationContact(
        const entity::OrganizationContact& contact, const entity::User& user) = 0;
    virtual errors::Err SetParentOrganization(int64_t organizationID,
                                              int64_t parentOrganizationID) = 0;
};

}  // namespace contract
