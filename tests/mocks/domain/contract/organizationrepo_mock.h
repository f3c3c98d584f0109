/*
 * Replaces OrganizationRepo with gMock methods, so code that takes the interface can run in a test
 * on scripted organisations, addresses, contacts and types. Expectations must be set before the
 * code under test makes its calls, as gMock requires. No state links the methods: an address
 * passed to SetOrganizationAddress does not turn up in a later GetAddressByUUID unless the test
 * scripts that too.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/organizationrepo.h"

namespace contract {

class MockOrganizationRepo : public OrganizationRepo {
public:
    // An expectation with arguments needs a matcher for both the organisation and the user; a
    // plain value is compared with ==, so use _ or Field where only a part matters.
    MOCK_METHOD(errors::Res<entity::Organization>, AddOrganization,
                (const entity::Organization& organization, const entity::User& user), (override));
    // The address and contact lookups take no user, unlike the lookups of organisations, so a test
    // cannot check through them who asked.
    MOCK_METHOD(errors::Res<std::vector<entity::OrganizationAddress>>, GetAddressByOrganizationID,
                (int64_t organizationID), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::OrganizationAddress>>, GetAddressByOrganizationUUID,
                (const std::string& organizationUUID), (override));
    MOCK_METHOD(errors::Res<entity::OrganizationAddress>, GetAddressByUUID,
                (const std::string& contactUUID), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::OrganizationType>>, GetAllTypes, (), (override));
    MOCK_METHOD(errors::Res<entity::Organization>, GetByID,
                (int64_t organizationID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Organization>>, GetByName,
                (const std::string& name, const std::string& searchType, const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Organization>>, GetByType,
                (const std::string& organizationTypeKey, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::Organization>, GetByTypeAndReferenceID,
                (const std::string& typeKey, int64_t referenceID, const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Organization>, GetByUUID,
                (const std::string& organizationUUID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Organization>>, GetChildsByID,
                (int64_t organizationID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::OrganizationContact>>, GetContactsByOrganizationID,
                (int64_t organizationID), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::OrganizationContact>>,
                GetContactsByOrganizationUUID, (const std::string& organizationUUID), (override));
    // Returns one contact despite the plural in the name, so the action supplies a single
    // OrganizationContact and not a vector.
    MOCK_METHOD(errors::Res<entity::OrganizationContact>, GetContactsByUUID,
                (const std::string& contactUUID), (override));
    MOCK_METHOD(errors::Res<entity::OrganizationType>, GetTypeByKey, (const std::string& key),
                (override));
    // Answers with an Err alone, while SetOrganizationAddress returns the entity, so a test
    // scripts just success or failure here.
    MOCK_METHOD(errors::Err, InactivateOrganizationAddress,
                (const entity::OrganizationAddress& address, const entity::User& user), (override));
    MOCK_METHOD(errors::Err, InactivateOrganizationContact,
                (const entity::OrganizationContact& contact, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::OrganizationAddress>, SetOrganizationAddress,
                (const entity::OrganizationAddress& address, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::OrganizationContact>, SetOrganizationContact,
                (const entity::OrganizationContact& contact, const entity::User& user), (override));
    // Both identifiers are int64_t, so swapped arguments still compile; give them different values
    // in the expectation to notice a swap.
    MOCK_METHOD(errors::Err, SetParentOrganization,
                (int64_t organizationID, int64_t parentOrganizationID), (override));
};

}  // namespace contract
