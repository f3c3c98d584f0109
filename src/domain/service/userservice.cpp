/*
 * Handles users, their sign-in, and their contacts and addresses on top of the user repository.
 * Passwords are hashed and checked here, outside any transaction, because a hash is slow and would
 * otherwise hold a database connection; the repository is given hashes to store. Creating users
 * and changing a login run inside a txGuard, so an early return rolls back and only an explicit
 * commit keeps the work. The removals limited by a reach first load the owner within that reach,
 * then check that the item is the owner's, and only then write.
 */
#include "domain/service/userservice.h"

#include <algorithm>
#include <utility>

#include "domain/domain.h"
#include "domain/service/service.h"
#include "domain/service/txguard.h"
#include "infra/diag/diag.h"

namespace service {

errors::Res<std::vector<entity::User>> userService::GetAll(const entity::UserReach& reach) const {
    return svc->db->Users()->GetAll(reach);
}

errors::Res<entity::User> userService::GetByID(int64_t userID) const {
    return svc->db->Users()->GetByID(userID);
}

errors::Res<entity::User> userService::GetByUUID(const std::string& uuid,
                                                 const std::string& profile) const {
    return svc->db->Users()->GetByUUID(uuid, profile);
}

errors::Res<entity::User> userService::GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                                       const entity::UserReach& reach) const {
    return svc->db->Users()->GetByUUIDWithin(uuid, profile, reach);
}

errors::Res<int64_t> userService::CountLoginsWithEmail(const std::string& email) const {
    return svc->db->Users()->CountLoginsWithEmail(email);
}

errors::Res<entity::User> userService::GetByMemberID(const std::string& memberID) const {
    return svc->db->Users()->GetByMemberID(memberID);
}

errors::Res<entity::User> userService::GetByEmail(const std::string& email) const {
    return svc->db->Users()->GetByEmail(email);
}

errors::Res<entity::User> userService::Login(const std::string& email, const std::string& pass) const {
    return FullLogin("email", email, pass, "US");
}

errors::Res<entity::User> userService::FullLogin(const std::string& loginType, const std::string& key,
                                                 const std::string& pass,
                                                 const std::string& profile) const {
    // The same repository object serves the lookup only; a password upgrade further down asks the
    // DataManager for one of its own.
    auto repo = svc->db->Users();
    // The lookup's connection is back in the pool before the first hash starts.
    auto found = repo->FindLogins(loginType, key, profile);
    // Only a failed lookup is reported as an error. A wrong password and an unknown key both end
    // in an empty user without error, so callers must test the user itself before treating the
    // sign-in as successful.
    if (found.err) return {{}, found.err};
    if (found.value.empty()) {
        (void)svc->Passwords->Verify("", pass);  // as long as a wrong password takes
        return {{}, nullptr};
    }
    // Logins that share the key (older rows) are tried in turn: the first whose password matches.
    for (auto& user : found.value) {
        // With two logins under one key, where only the second hash matches, the first is skipped
        // and the second user is returned. A third would not be checked.
        const crypto::PasswordCheck check = svc->Passwords->Verify(user.PasswordHash, pass);
        if (!check.Match) continue;
        if (check.Outdated) upgradePassword(user, pass);
        // Cleared after the upgrade, which still needs the old hash, and before the return, so the
        // hash does not leave this method with the user.
        user.PasswordHash.clear();
        return {std::move(user), nullptr};
    }
    return {{}, nullptr};
}

void userService::upgradePassword(const entity::User& user, const std::string& pass) const {
    // The sign-in goes on when this fails: the old value still holds, and the next sign-in tries
    // again.
    auto hash = svc->Passwords->Hash(pass);
    errors::Err err = hash.err;
    // Runs only when hashing succeeded. It passes the old hash along with the new one, so
    // user.PasswordHash must still hold the value read at the lookup.
    if (!err) err = svc->db->Users()->UpgradePassword(user.LoginID, user.PasswordHash, hash.value);
    if (err) {
        diag::Printf("The password of login %s was not stored anew: %s\n", user.LoginUUID.c_str(),
                     errors::Text(err).c_str());
    }
}

errors::Err userService::hashPassword(entity::User& user) const {
    // A hash supplied by the caller is discarded, so the stored one can only come from Pass. With
    // an empty Pass it stays empty.
    user.PasswordHash.clear();
    if (!user.Pass.empty()) {
        auto hash = svc->Passwords->Hash(user.Pass);
        if (hash.err) return WRAP(hash.err);
        user.PasswordHash = std::move(hash.value);
    }
    // Removes the plain password before the record goes on to the repository.
    user.Pass.clear();
    return nullptr;
}

errors::Res<entity::User> userService::Create(const entity::User& user) const {
    // Works on a copy, since hashing changes the record and the caller's user must stay as it was.
    entity::User u = user;
    if (auto err = hashPassword(u)) return {{}, err};
    auto began = svc->db->Begin();
    if (began.err) return {{}, began.err};
    txGuard tx(std::move(began.value));
    auto created = tx->Users()->Create(u);
    if (created.err) return {{}, created.err};  // the guard rolls back
    // The created user is returned only after the commit succeeds; until then its row could still
    // be rolled back.
    if (auto err = tx.Commit()) return {{}, err};
    return created;
}

errors::Res<std::vector<entity::User>> userService::CreateBulk(std::vector<entity::User> users) const {
    // Every hash is made before the transaction takes its connection.
    for (auto& user : users) {
        // A hash that fails for one user ends the whole batch before anything is written.
        if (auto err = hashPassword(user)) return {{}, err};
    }
    auto began = svc->db->Begin();
    if (began.err) return {{}, began.err};
    txGuard tx(std::move(began.value));

    auto repo = tx->Users();
    for (auto& user : users) {
        auto created = repo->Create(user);
        // Each input is replaced by the stored record, so the list returned at the end holds what
        // the repository created, in the order given. The error is a separate field and survives
        // this move.
        user = std::move(created.value);
        if (created.err) {
            diag::Printf("Email %s got error: %s\n", user.Email.c_str(),
                         errors::Text(created.err).c_str());
            return {{}, created.err};  // the guard rolls back the users created so far
        }
        diag::Printf("Email %s created\n", user.Email.c_str());
    }

    if (auto err = tx.Commit()) return {{}, err};
    return {std::move(users), nullptr};
}

// Unlike Create, this does no hashing: the user goes to the repository as given.
errors::Err userService::UpdateLogin(const entity::User& user) const {
    auto began = svc->db->Begin();
    if (began.err) return began.err;
    txGuard tx(std::move(began.value));
    if (auto err = tx->Users()->UpdateLogin(user)) return err;
    return tx.Commit();
}

errors::Res<std::vector<entity::User>> userService::GetUsersByProfile(
    const std::string& profile, const entity::UserReach& reach) const {
    return svc->db->Users()->GetUsersByProfile(profile, reach);
}

errors::Err userService::RemoveAddress(const std::string& addressUUID) const {
    return svc->db->Users()->RemoveAddress(addressUUID);
}

errors::Res<entity::Address> userService::SaveAddress(const entity::Address& address) const {
    return svc->db->Users()->SaveAddress(address);
}

errors::Res<entity::ContactInfo> userService::SaveContact(entity::ContactInfo contact) const {
    auto users = svc->db->Users();
    auto found = users->GetByUUID(contact.User.UUID, "");
    if (found.err) return {{}, found.err};
    // A lookup that finds nobody gives the empty user; a contact row must not be written for it.
    if (found.value.ID == 0) return {{}, errors::NewNotFoundError()};
    // The loaded user replaces the caller's, of which only the UUID was used, so the contact is
    // saved with the stored user's data.
    contact.User = std::move(found.value);
    return users->SaveContact(contact);
}

errors::Res<entity::ContactInfo> userService::RemoveContact(entity::ContactInfo contact) const {
    auto users = svc->db->Users();
    auto found = users->GetByUUID(contact.User.UUID, "");
    if (found.err) return {{}, found.err};
    // The delete goes by the contact's own UUID, so a contact without a known user is still
    // removed.
    contact.User = std::move(found.value);
    return users->RemoveContact(contact);
}

errors::Err userService::RemoveUserAddress(const std::string& userUUID, const std::string& addressUUID,
                                           const entity::UserReach& reach) const {
    auto users = svc->db->Users();
    auto owner = users->GetByUUIDWithin(userUUID, "", reach);
    if (owner.err) return owner.err;
    // ID 0 marks the empty user. Stopping here means the address is not even looked up for a user
    // outside the reach.
    if (owner.value.ID == 0) return errors::NewNotFoundError();
    auto address = users->GetAddressByUUID(addressUUID);
    // Must come before the general error check, which would otherwise pass the database's no-rows
    // error on in place of the not-found error.
    if (domain::IsNoRows(address.err)) return errors::NewNotFoundError();
    if (address.err) return address.err;
    // If the owner has ID 7 and the address belongs to user 9, the answer is the same as for an
    // unknown address, so the caller does not learn that it exists.
    if (address.value.User.ID != owner.value.ID) return errors::NewNotFoundError();
    // The update names the owner as well, so it cannot reach another user's row.
    return users->RemoveUserAddress(owner.value.ID, addressUUID);
}

errors::Err userService::RemoveUserContact(const std::string& userUUID, const std::string& contactUUID,
                                           const entity::UserReach& reach) const {
    auto users = svc->db->Users();
    auto owner = users->GetByUUIDWithin(userUUID, "", reach);
    if (owner.err) return owner.err;
    if (owner.value.ID == 0) return errors::NewNotFoundError();
    // The user's lookup brings every contact they hold (removed contacts are deleted).
    const auto& held = owner.value.Contacts;
    auto it = std::find_if(held.begin(), held.end(), [&](const entity::ContactInfo& c) { return c.UUID == contactUUID; });
    // An empty UUID is refused outright, as it would otherwise match a held contact whose UUID is
    // empty.
    if (contactUUID.empty() || it == held.end()) return errors::NewNotFoundError();
    // Copied before the next line moves the owner, because the iterator points into the owner's
    // own contact list.
    entity::ContactInfo contact = *it;
    contact.User = std::move(owner.value);
    return users->RemoveUserContact(contact).err;
}

errors::Res<entity::Address> userService::GetAddressByUUID(const std::string& addressUUID) const {
    return svc->db->Users()->GetAddressByUUID(addressUUID);
}

errors::Res<std::vector<entity::ContactType>> userService::GetContactType() const {
    return svc->db->Users()->GetContactType();
}

}  // namespace service
