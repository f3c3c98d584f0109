#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Users, logins, user contacts and addresses.
class userService {
public:
    explicit userService(const Service* svc) : svc(svc) {}

    // Within the reach, as the repository reads them.
    errors::Res<std::vector<entity::User>> GetAll(const entity::UserReach& reach) const;
    errors::Res<entity::User> GetByID(int64_t userID) const;
    errors::Res<entity::User> GetByUUID(const std::string& uuid, const std::string& profile) const;
    errors::Res<entity::User> GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                              const entity::UserReach& reach) const;
    errors::Res<int64_t> CountLoginsWithEmail(const std::string& email) const;
    errors::Res<entity::User> GetByMemberID(const std::string& memberID) const;
    errors::Res<entity::User> GetByEmail(const std::string& email) const;
    // FullLogin by e-mail.
    errors::Res<entity::User> Login(const std::string& email, const std::string& pass) const;
    // The active user whose login e-mail or phone number (loginType "email" or "phone_number") is
    // key and whose stored hash the password matches; the empty user and no error when none does.
    // The password is checked here, after the lookup, with no database connection held; a login
    // that still holds an old SHA-512 value is stored with a new hash of the password on success.
    // A wrong password and an unknown login cost one hash alike.
    errors::Res<entity::User> FullLogin(const std::string& loginType, const std::string& key,
                                        const std::string& pass, const std::string& profile) const;
    // Creates the user in a transaction of its own, so that the check of a new login's e-mail
    // address and the write are one step (domain::ErrEmailInUse() when another login holds it); a
    // failure stores nothing. The login stores a new hash of Pass (none when Pass is empty), made
    // before the transaction takes its connection.
    errors::Res<entity::User> Create(const entity::User& user) const;
    // Creates the users in one transaction, all or none, printing one line per user tried, each
    // with a new hash of its Pass, made before the transaction begins. The first failure rolls back
    // and gives an empty list with its error; so does a failed commit.
    errors::Res<std::vector<entity::User>> CreateBulk(std::vector<entity::User> users) const;
    // In a transaction of its own, as Create: an address that another login holds is refused.
    errors::Err UpdateLogin(const entity::User& user) const;
    errors::Res<std::vector<entity::User>> GetUsersByProfile(const std::string& profile,
                                                             const entity::UserReach& reach) const;
    errors::Err RemoveAddress(const std::string& addressUUID) const;
    errors::Res<entity::Address> SaveAddress(const entity::Address& address) const;
    // Stores a contact of the user named by the contact's User.UUID (any profile). A UUID that
    // names no user gives the not-found error and writes nothing.
    errors::Res<entity::ContactInfo> SaveContact(entity::ContactInfo contact) const;
    // Deletes a contact, with its User replaced by the user its User.UUID names (any profile).
    errors::Res<entity::ContactInfo> RemoveContact(entity::ContactInfo contact) const;
    // Marks the address inactive when it belongs to the user named by userUUID (any profile)
    // within the reach. The not-found error when there is no such user in reach or the address is
    // not one of theirs (an unknown address included); nothing changes then.
    errors::Err RemoveUserAddress(const std::string& userUUID, const std::string& addressUUID,
                                  const entity::UserReach& reach) const;
    // Deletes the contact when it belongs to the user named by userUUID (any profile) within the
    // reach; the not-found error otherwise, and nothing changes.
    errors::Err RemoveUserContact(const std::string& userUUID, const std::string& contactUUID,
                                  const entity::UserReach& reach) const;
    errors::Res<entity::Address> GetAddressByUUID(const std::string& addressUUID) const;
    errors::Res<std::vector<entity::ContactType>> GetContactType() const;

    const Service* const svc;  // the aggregate this belongs to; not owned

private:
    // Stores a new hash of the password in place of the user's old SHA-512 value.
    void upgradePassword(const entity::User& user, const std::string& pass) const;
    // PasswordHash made from Pass (empty for an empty Pass), and Pass cleared.
    errors::Err hashPassword(entity::User& user) const;
};

}  // namespace service
