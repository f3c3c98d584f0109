// The user repository: users with their logins and profile grants, their contacts and addresses,
// the login lookup of the sign-in (the password is checked by the service, against the stored hash),
// and the creation of users.
//
// The lists and GetByUUIDWithin read within a signed-in user's reach over people
// (entity::UserReach); every other operation sees every user. A user read stands for the grants
// of one login whose user, login, grant and profile rows are in the same active state; a user with
// several grants comes back once with all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/userrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

class userRepo : public contract::UserRepo {
public:
    explicit userRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<entity::User> Create(const entity::User& user) override;
    errors::Res<std::vector<entity::User>> FindLogins(const std::string& loginType, const std::string& key,
                                                      const std::string& profile) override;
    errors::Res<entity::Address> GetAddressByUUID(const std::string& addressUUID) override;
    errors::Res<std::vector<entity::User>> GetAll(const entity::UserReach& reach) override;
    errors::Res<entity::User> GetByEmail(const std::string& email) override;
    errors::Res<entity::User> GetByID(int64_t userID) override;
    errors::Res<entity::User> GetByMemberID(const std::string& memberID) override;
    errors::Res<entity::User> GetByUUID(const std::string& uuid, const std::string& profile) override;
    errors::Res<entity::User> GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                              const entity::UserReach& reach) override;
    errors::Res<int64_t> CountLoginsWithEmail(const std::string& email) override;
    errors::Res<std::vector<entity::ContactType>> GetContactType() override;
    errors::Res<std::vector<entity::User>> GetUsersByProfile(const std::string& profile,
                                                             const entity::UserReach& reach) override;
    errors::Err RemoveAddress(const std::string& addressUUID) override;
    errors::Res<entity::ContactInfo> RemoveContact(const entity::ContactInfo& contact) override;
    errors::Res<entity::ContactInfo> RemoveUserContact(const entity::ContactInfo& contact) override;
    errors::Err RemoveUserAddress(int64_t userID, const std::string& addressUUID) override;
    errors::Res<entity::Address> SaveAddress(const entity::Address& address) override;
    errors::Res<entity::ContactInfo> SaveContact(const entity::ContactInfo& contact) override;
    errors::Err UpdateLogin(const entity::User& user) override;
    errors::Err UpdatePassword(const std::string& userUUID, const std::string& passwordHash) override;
    errors::Err UpgradePassword(int64_t loginID, const std::string& oldHash, const std::string& newHash) override;

    // Every contact of the user; errors unwrapped.
    errors::Res<std::vector<entity::ContactInfo>> GetContacts(int64_t userID);

private:
    // One row of the user statement: the user with its one profile and its view addresses; with
    // withPasswordHash, a row of the login lookup (the stored hash in front).
    static errors::Res<entity::User> parseEntity(Scanner& row, bool withPasswordHash = false);
    // The users of a result, one entry per user UUID in the order first met, each with the
    // profiles of all its rows.
    static errors::Res<std::vector<entity::User>> parseSet(errors::Res<Rows> rows, bool withPasswordHash = false);
    static errors::Res<entity::Address> parseAddressEntity(Scanner& row);
    static errors::Res<entity::ContactInfo> parseContactEntity(Scanner& row);

    // The first user that the condition finds, with its contacts and active addresses.
    errors::Res<entity::User> getOne(const std::string& condition, const Params& args);
    errors::Res<entity::ContactInfo> addContactInfo(const entity::ContactInfo& contact);
    errors::Res<entity::Address> getAddressSecondaryData(const entity::Address& address);
    errors::Res<entity::Address> getAddressByID(int64_t addressID);
    errors::Res<std::vector<entity::Address>> getAddressByUserID(int64_t userID);

    errors::Res<std::vector<entity::User>> getUserByMember(const std::string& memberID);
    // The new user's id (the insert's id) and UUID.
    errors::Res<entity::User> createUser(const entity::User& user);
    errors::Res<entity::User> getUserLogin(const entity::User& user);
    errors::Res<entity::User> createLogin(const entity::User& user);
    errors::Res<int64_t> getCompanyProfile(const std::string& key);
    errors::Err addProfileToUser(int64_t loginID, int64_t profileID, int64_t organizationID);
    // ErrEmailInUse() when a login of another user than ownUUID (none when empty) holds the
    // address and ownUUID's does not; takes the lock of every such check first.
    errors::Err claimEmail(const std::string& email, const std::string& ownUUID);

    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
