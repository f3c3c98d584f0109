// The user use cases: lookups, logins, portal users one by one and in bulk, users by profile,
// user addresses and contacts, contact types and the login-data update.
//
// Results that are one record come back empty with any error; lists come back empty with an
// error and, on success, hold what was found (possibly nothing). Most domain errors are wrapped
// on the way up; RemoveAddress, UpdateLogin and the organisation lookups of Create and
// CreateBulk hand them back as they came.
//
// Member intake (CheckAndCreateMember) checks a member's eligibility with the health plan's
// exchange, takes the home address from its X12 271 answer, creates or refreshes the member and
// stores the geocoded home address. Every failure of it is a viewmodel::ValidationError: with the
// field errors when the member record is invalid or its e-mail address is another login's
// (callers answer 422), without them otherwise (callers answer 503); but a stored member out of
// the acting user's reach, which is the not-found error (404).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/third/eligibility/qarni/qarni.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class userService {
public:
    userService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity,
                std::shared_ptr<qarni::Service> qarni, std::shared_ptr<const config::Config> cfg)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)), qarni(std::move(qarni)), cfg(std::move(cfg)) {}

    // Every active user within the reach (authorization::ReachOf); quantity and page are not used.
    errors::Res<std::vector<viewmodel::User>> GetAll(int64_t quantity, int64_t page,
                                                     const entity::UserReach& reach) const;
    errors::Res<viewmodel::User> GetByID(int64_t id) const;
    // The key "US" matches members only, any other key (the empty one included) any user. A UUID
    // that names no user gives the empty user and no error.
    errors::Res<viewmodel::User> GetByUUID(const std::string& uuid, const std::string& profile) const;
    // GetByUUID within the reach: a user out of it gives the empty user, as an unknown one does.
    errors::Res<viewmodel::User> GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                                 const entity::UserReach& reach) const;
    // How many logins hold the e-mail address, compared as the database compares it.
    errors::Res<int64_t> CountLoginsWithEmail(const std::string& email) const;
    errors::Res<viewmodel::User> GetByMemberID(const std::string& memberID) const;
    errors::Res<viewmodel::User> GetByEmail(const std::string& email) const;
    // The user whose login matches; the empty user and no error when none does.
    errors::Res<viewmodel::User> FullLogin(const std::string& loginType, const std::string& key,
                                           const std::string& pass, const std::string& profile) const;
    errors::Res<viewmodel::User> Login(const std::string& email, const std::string& pass) const;
    // Stores a user with each of its organisations as the author may see it (one the author may
    // not see stays in the list as an empty organisation). A failed organisation lookup stores
    // nothing; so does an e-mail address that a login holds already (domain::ErrEmailInUse,
    // wrapped).
    errors::Res<viewmodel::User> Create(const viewmodel::User& user, const viewmodel::User& author) const;
    // Stores the users in one transaction, all or none, in the order given. Every user of the
    // batch gets the organisations of the first one, as the author may see them. Two users of one
    // batch cannot share an e-mail address either.
    errors::Res<std::vector<viewmodel::User>> CreateBulk(const std::vector<viewmodel::User>& users,
                                                         const viewmodel::User& author) const;
    // With the empty key, every user whose profile is not "US"; otherwise the active users
    // having that profile; within the reach.
    errors::Res<std::vector<viewmodel::User>> GetUsersByProfile(const std::string& profile,
                                                                const entity::UserReach& reach) const;
    errors::Err RemoveAddress(const std::string& addressUUID) const;
    errors::Err UpdateLogin(const viewmodel::User& user) const;
    errors::Res<viewmodel::Address> SaveAddress(const viewmodel::Address& address) const;
    errors::Res<std::vector<viewmodel::ContactType>> GetContactType() const;
    errors::Res<viewmodel::Contact> SaveContact(const viewmodel::Contact& contact) const;
    errors::Res<viewmodel::Contact> RemoveContact(const viewmodel::Contact& contact) const;
    // Owner-scoped removals: the address is marked inactive, the contact deleted, only when it
    // belongs to the user named by userUUID and that user is within the reach; the not-found
    // error (wrapped) otherwise, with nothing changed.
    errors::Err RemoveUserAddress(const std::string& userUUID, const std::string& addressUUID,
                                  const entity::UserReach& reach) const;
    errors::Err RemoveUserContact(const std::string& userUUID, const std::string& contactUUID,
                                  const entity::UserReach& reach) const;

    // Member intake: validates the member, finds the stored member (by UUID among members, else
    // or when the UUID names nobody by subscriber id) and refuses one that the acting user does
    // not reach (authorization::ReachOf); asks the exchange with the member's stored data, the
    // provider (by NPI, else UUID, else the eligibility.default-* settings) and the plan of the
    // subscriber id's first three characters; takes the home address from the 271, checks its zip
    // code unless app.disable-zip-validation; updates the login's e-mail and phone (known member:
    // its grants, organisations and password stay) or creates the member (profile "US" alone,
    // granted in the organisation of the acting user's reach when it has one and in none
    // otherwise, a random password, not a test user: nothing else of the request's user is read); geocodes the address; deactivates the caller's listed "home" addresses that are the
    // member's own and stores the new one. Returns the member
    // with its addresses as loaded or created followed by the new one. Nothing is undone after a
    // failure; nothing is written before the zip-code check has passed. Two outside calls, in
    // sequence: the exchange, then the geocoder.
    errors::Res<viewmodel::User> CheckAndCreateMember(const viewmodel::User& user, const viewmodel::ProviderResp& provider,
                                                      const viewmodel::User& authorUser) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
    // The eligibility exchange's client.
    const std::shared_ptr<qarni::Service> qarni;
    const std::shared_ptr<const config::Config> cfg;
};

// low plus a pseudo-random integer from 0 up to but not including hi - low, in decimal; the
// process-wide generator is seeded once from the system's random device. hi must exceed low.
std::string rangeIn(int64_t low, int64_t hi);

}  // namespace applicationservice
