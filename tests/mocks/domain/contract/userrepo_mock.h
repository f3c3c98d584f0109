/*
 * Replaces UserRepo with gMock methods for users and their logins, addresses and contacts. Some
 * lookups also take an entity::UserReach, the type that authorization::ReachOf returns, so a test
 * can check the reach handed over as well as use the result. The mock narrows nothing by it: it
 * returns what the expectation says, whatever the reach.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/userrepo.h"

namespace contract {

class MockUserRepo : public UserRepo {
public:
    MOCK_METHOD(errors::Res<entity::User>, Create, (const entity::User& user), (override));
    // Three strings in a row: a swapped key and profile still compile, so an expectation should
    // give them different values.
    MOCK_METHOD(errors::Res<std::vector<entity::User>>, FindLogins,
                (const std::string& loginType, const std::string& key, const std::string& profile),
                (override));
    MOCK_METHOD(errors::Res<entity::Address>, GetAddressByUUID, (const std::string& addressUUID),
                (override));
    MOCK_METHOD(errors::Res<std::vector<entity::User>>, GetAll, (const entity::UserReach& reach),
                (override));
    MOCK_METHOD(errors::Res<entity::User>, GetByEmail, (const std::string& email), (override));
    MOCK_METHOD(errors::Res<entity::User>, GetByID, (int64_t userID), (override));
    MOCK_METHOD(errors::Res<entity::User>, GetByMemberID, (const std::string& memberID),
                (override));
    MOCK_METHOD(errors::Res<entity::User>, GetByUUID,
                (const std::string& uuid, const std::string& profile), (override));
    // Takes the arguments of GetByUUID plus a reach. As the names differ, a call to one does not
    // meet an expectation on the other, so a test can pin down that the lookup with a reach was
    // used.
    MOCK_METHOD(errors::Res<entity::User>, GetByUUIDWithin,
                (const std::string& uuid, const std::string& profile, const entity::UserReach& reach),
                (override));
    MOCK_METHOD(errors::Res<int64_t>, CountLoginsWithEmail, (const std::string& email), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::ContactType>>, GetContactType, (), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::User>>, GetUsersByProfile,
                (const std::string& profile, const entity::UserReach& reach), (override));
    MOCK_METHOD(errors::Err, RemoveAddress, (const std::string& addressUUID), (override));
    MOCK_METHOD(errors::Res<entity::ContactInfo>, RemoveContact,
                (const entity::ContactInfo& contact), (override));
    // Same signature as RemoveContact, so the compiler cannot notice one called in place of the
    // other; only the expectation can.
    MOCK_METHOD(errors::Res<entity::ContactInfo>, RemoveUserContact,
                (const entity::ContactInfo& contact), (override));
    MOCK_METHOD(errors::Err, RemoveUserAddress, (int64_t userID, const std::string& addressUUID),
                (override));
    MOCK_METHOD(errors::Res<entity::Address>, SaveAddress, (const entity::Address& address),
                (override));
    MOCK_METHOD(errors::Res<entity::ContactInfo>, SaveContact, (const entity::ContactInfo& contact),
                (override));
    MOCK_METHOD(errors::Err, UpdateLogin, (const entity::User& user), (override));
    MOCK_METHOD(errors::Err, UpdatePassword,
                (const std::string& userUUID, const std::string& passwordHash), (override));
    // Keyed by loginID, while UpdatePassword is keyed by userUUID. The old hash comes before the
    // new one and both are strings, so use different values to notice a swap.
    MOCK_METHOD(errors::Err, UpgradePassword,
                (int64_t loginID, const std::string& oldHash, const std::string& newHash), (override));
};

}  // namespace contract
