#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Users and their logins, profiles, contacts and addresses.
// Operations that take the signed-in user limit what they find or change to what that user's
// profiles may see.
class UserRepo {
public:
    virtual ~UserRepo() = default;

    // Creates the user with login, profiles and contacts, or takes over the existing member with
    // the same member id; returns the stored user. A new login's e-mail address must be one that
    // no login holds, compared as the column's collation compares (letter case and trailing
    // blanks do not count): otherwise domain::ErrEmailInUse(). The check and the write are one
    // step inside a transaction (every such check takes turns on one lock until the transaction
    // ends); outside one they are not.
    // A new login stores user.PasswordHash as it is (none when it is empty); Pass is not read.
    virtual errors::Res<entity::User> Create(const entity::User& user) = 0;
    // The active users whose login e-mail or phone number (loginType "email" or "phone_number")
    // is key, each with its login's stored PasswordHash (empty when it has none); the caller
    // checks the password.
    virtual errors::Res<std::vector<entity::User>> FindLogins(const std::string& loginType,
                                                              const std::string& key,
                                                              const std::string& profile) = 0;
    virtual errors::Res<entity::Address> GetAddressByUUID(const std::string& addressUUID) = 0;
    // All active users within the reach.
    virtual errors::Res<std::vector<entity::User>> GetAll(const entity::UserReach& reach) = 0;
    // With contacts and addresses.
    virtual errors::Res<entity::User> GetByEmail(const std::string& email) = 0;
    // With contacts and addresses.
    virtual errors::Res<entity::User> GetByID(int64_t userID) = 0;
    virtual errors::Res<entity::User> GetByMemberID(const std::string& memberID) = 0;
    // Limited to members when profile is "US".
    virtual errors::Res<entity::User> GetByUUID(const std::string& uuid,
                                                const std::string& profile) = 0;
    // GetByUUID within the reach: a user out of it is not found (the empty user, no error).
    virtual errors::Res<entity::User> GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                                      const entity::UserReach& reach) = 0;
    // How many logins hold the e-mail address, compared as the column's collation compares.
    virtual errors::Res<int64_t> CountLoginsWithEmail(const std::string& email) = 0;
    // The visible contact types.
    virtual errors::Res<std::vector<entity::ContactType>> GetContactType() = 0;
    // Active users holding the profile, every non-member when the profile is empty; within the
    // reach.
    virtual errors::Res<std::vector<entity::User>> GetUsersByProfile(
        const std::string& profile, const entity::UserReach& reach) = 0;
    // Marks the address inactive.
    virtual errors::Err RemoveAddress(const std::string& addressUUID) = 0;
    // Deletes the contact.
    virtual errors::Res<entity::ContactInfo> RemoveContact(const entity::ContactInfo& contact) = 0;
    // Deletes the contact only when it belongs to the contact's User (by its ID); a contact of
    // another user is left as it is, as an unknown one is.
    virtual errors::Res<entity::ContactInfo> RemoveUserContact(
        const entity::ContactInfo& contact) = 0;
    // Marks the address inactive only when it belongs to the user; otherwise changes nothing.
    virtual errors::Err RemoveUserAddress(int64_t userID, const std::string& addressUUID) = 0;
    // Stores a new address; returns it with id and UUID.
    virtual errors::Res<entity::Address> SaveAddress(const entity::Address& address) = 0;
    // Stores the contact unless the same one exists; returns it with id and UUID.
    virtual errors::Res<entity::ContactInfo> SaveContact(const entity::ContactInfo& contact) = 0;
    // Changes the login's e-mail and phone number. An e-mail address that another user's login
    // holds is refused with domain::ErrEmailInUse(), as Create refuses it.
    virtual errors::Err UpdateLogin(const entity::User& user) = 0;
    // Stores a new password hash for the user's login.
    virtual errors::Err UpdatePassword(const std::string& userUUID, const std::string& passwordHash) = 0;
    // Replaces the login's password hash with newHash only while it still is oldHash, so that a
    // password set meanwhile stays; no error when it was not.
    virtual errors::Err UpgradePassword(int64_t loginID, const std::string& oldHash,
                                        const std::string& newHash) = 0;
};

}  // namespace contract
