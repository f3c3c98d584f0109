/*
 * Carries user, login, address and contact requests from view records to the domain services and
 * back. A typical call turns its view record into an entity, calls the domain's user service, and
 * maps what that returned into a view record, or gives up with an empty value and the error.
 * Creating users takes an extra step first: the organizations named in the request are looked up
 * on behalf of the author, and only the records found that way are stored with the user.
 */
#include "application/applicationservice/userservice.h"

namespace applicationservice {

namespace {

// T has to be named at the call, as it cannot be deduced from the error, and must be
// default-constructible. The error is passed on as given, so wrapping it is up to the caller.
template <class T>
errors::Res<T> Failed(const errors::Err& err) {
    return {T{}, err};
}

}  // namespace

// The reach is the one argument handed to the domain service, so it alone decides which users come
// back.
errors::Res<std::vector<viewmodel::User>> userService::GetAll(int64_t /*quantity*/, int64_t /*page*/,
                                                              const entity::UserReach& reach) const {
    auto res = svc->Users->GetAll(reach);
    if (res.err) return Failed<std::vector<viewmodel::User>>(WRAP(res.err));
    return {mapEntity->User.ToUserModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::User> userService::GetByID(int64_t id) const {
    auto res = svc->Users->GetByID(id);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

errors::Res<viewmodel::User> userService::GetByUUID(const std::string& uuid, const std::string& profile) const {
    auto res = svc->Users->GetByUUID(uuid, profile);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

// Unlike GetByUUID, this hands the caller's reach to the domain service along with the UUID and
// profile.
errors::Res<viewmodel::User> userService::GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                                          const entity::UserReach& reach) const {
    auto res = svc->Users->GetByUUIDWithin(uuid, profile, reach);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

// The count needs no mapping, so the domain's result is returned as it is. On failure the value is
// 0, the same as for an e-mail without logins, so callers must check the error before they trust
// the number.
errors::Res<int64_t> userService::CountLoginsWithEmail(const std::string& email) const {
    auto res = svc->Users->CountLoginsWithEmail(email);
    if (res.err) return {0, WRAP(res.err)};
    return res;
}

errors::Res<viewmodel::User> userService::GetByMemberID(const std::string& memberID) const {
    auto res = svc->Users->GetByMemberID(memberID);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

errors::Res<viewmodel::User> userService::GetByEmail(const std::string& email) const {
    auto res = svc->Users->GetByEmail(email);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

errors::Res<viewmodel::User> userService::FullLogin(const std::string& loginType, const std::string& key,
                                                    const std::string& pass, const std::string& profile) const {
    auto res = svc->Users->FullLogin(loginType, key, pass, profile);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

errors::Res<viewmodel::User> userService::Login(const std::string& email, const std::string& pass) const {
    auto res = svc->Users->Login(email, pass);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

// Organizations are resolved before the user is stored, so a failed lookup returns early and no
// user is created. A user without organizations skips the loop and goes straight to the domain
// service.
errors::Res<viewmodel::User> userService::Create(const viewmodel::User& user, const viewmodel::User& author) const {
    entity::User u = mapEntity->User.ToUserEntity(user);
    const entity::User a = mapEntity->User.ToUserEntity(author);
    for (auto& org : u.Organizations) {
        auto seen = svc->Organization->GetByUUID(org.UUID, a);
        if (seen.err) return Failed<viewmodel::User>(seen.err);
        // The looked-up record replaces the one from the request, of which only the UUID was used;
        // other organization fields sent by the caller are dropped here.
        org = std::move(seen.value);
    }
    auto res = svc->Users->Create(u);
    if (res.err) return Failed<viewmodel::User>(WRAP(res.err));
    return {mapEntity->User.ToUserModel(res.value), nullptr};
}

// The organizations of the first user are applied to the whole batch. With three users, where the
// first names A and B and the second names C, A and B are looked up once each, all three users get
// A and B, and C is ignored. One failed lookup ends the call before any user is stored.
errors::Res<std::vector<viewmodel::User>> userService::CreateBulk(const std::vector<viewmodel::User>& users,
                                                                  const viewmodel::User& author) const {
    std::vector<entity::User> list = mapEntity->User.ToUserEntitySlice(users);
    const entity::User a = mapEntity->User.ToUserEntity(author);
    std::vector<entity::Organization> orgs;
    // front() on an empty vector is undefined, hence the check. An empty batch does no lookups but
    // still reaches the domain's CreateBulk.
    if (!list.empty()) {
        for (const auto& org : list.front().Organizations) {
            auto seen = svc->Organization->GetByUUID(org.UUID, a);
            if (seen.err) return Failed<std::vector<viewmodel::User>>(seen.err);
            orgs.push_back(std::move(seen.value));
        }
    }
    // Each user gets its own copy of the list, replacing whatever organizations it came with,
    // including when the first user had none.
    for (auto& u : list) u.Organizations = orgs;
    auto res = svc->Users->CreateBulk(std::move(list));
    if (res.err) return Failed<std::vector<viewmodel::User>>(WRAP(res.err));
    return {mapEntity->User.ToUserModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::User>> userService::GetUsersByProfile(const std::string& profile,
                                                                         const entity::UserReach& reach) const {
    auto res = svc->Users->GetUsersByProfile(profile, reach);
    if (res.err) return Failed<std::vector<viewmodel::User>>(WRAP(res.err));
    return {mapEntity->User.ToUserModelSlice(res.value), nullptr};
}

// Takes only the address UUID and returns the domain's error unchanged; RemoveUserAddress is the
// variant that also passes on the owning user and the caller's reach.
errors::Err userService::RemoveAddress(const std::string& addressUUID) const {
    return svc->Users->RemoveAddress(addressUUID);
}

errors::Err userService::RemoveUserAddress(const std::string& userUUID, const std::string& addressUUID,
                                           const entity::UserReach& reach) const {
    return WRAP(svc->Users->RemoveUserAddress(userUUID, addressUUID, reach));
}

errors::Err userService::RemoveUserContact(const std::string& userUUID, const std::string& contactUUID,
                                           const entity::UserReach& reach) const {
    return WRAP(svc->Users->RemoveUserContact(userUUID, contactUUID, reach));
}

// Only the error comes back, so a caller that needs the updated user has to read it again.
errors::Err userService::UpdateLogin(const viewmodel::User& user) const {
    return svc->Users->UpdateLogin(mapEntity->User.ToUserEntity(user));
}

// The answer is mapped from the record the domain service returned, not from the argument, so it
// shows the address as the domain reports it after saving.
errors::Res<viewmodel::Address> userService::SaveAddress(const viewmodel::Address& address) const {
    auto res = svc->Users->SaveAddress(mapEntity->Address.ToAddressEntity(address));
    if (res.err) return Failed<viewmodel::Address>(WRAP(res.err));
    return {mapEntity->Address.ToAddressModel(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::ContactType>> userService::GetContactType() const {
    auto res = svc->Users->GetContactType();
    if (res.err) return Failed<std::vector<viewmodel::ContactType>>(WRAP(res.err));
    return {mapEntity->User.ToContactTypeModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Contact> userService::SaveContact(const viewmodel::Contact& contact) const {
    auto res = svc->Users->SaveContact(mapEntity->User.ToContactEntity(contact));
    if (res.err) return Failed<viewmodel::Contact>(WRAP(res.err));
    return {mapEntity->User.ToContactModel(res.value), nullptr};
}

// Takes a whole contact record rather than a UUID and answers with the contact the domain service
// returned, while RemoveUserContact works by UUIDs within a reach and reports only an error.
errors::Res<viewmodel::Contact> userService::RemoveContact(const viewmodel::Contact& contact) const {
    auto res = svc->Users->RemoveContact(mapEntity->User.ToContactEntity(contact));
    if (res.err) return Failed<viewmodel::Contact>(WRAP(res.err));
    return {mapEntity->User.ToContactModel(res.value), nullptr};
}

}  // namespace applicationservice
