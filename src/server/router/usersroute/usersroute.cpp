/*
 * Turns user requests into calls on the application service and its results into HTTP answers.
 * Most handlers take the same path: read the path parameters, resolve the signed-in user from the
 * request headers, derive that user's reach, pass the reach to the service and hand errors to
 * HandleAPIError. A missing user comes back from a lookup as a user with an empty ID, not as an
 * error, so the detail and save handlers test for that separately. The creation handlers work from
 * the signed-in user's rights instead of a reach, and load the organisations from storage before
 * judging them. The controller keeps no state between requests beyond its shared pointers, and its
 * handlers are const.
 */
#include "server/router/usersroute/usersroute.h"

#include <string>
#include <utility>

#include "infra/auth/auth.h"
#include "infra/crypto/crypto.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/authorization/authorization.h"
#include "server/routeutils/responsecache.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/validation/validation.h"
#include "server/web/binder.h"

namespace usersroute {

namespace {

using routeutils::HandleAPIError;

// The request's headers as the token reader reads them.
class contextHeaders : public auth::RequestHeaders {
public:
    // Keeps a reference, not a copy, so the adapter must not outlive the request's context;
    // actingUser builds it as a temporary that lives just for the one call.
    explicit contextHeaders(const web::Context& c) : c_(c) {}
    std::string Get(std::string_view name) const override { return c_.Req().headers.Get(name); }

private:
    const web::Context& c_;
};

// Resolves the caller anew on each call from the headers and the configuration. The creation
// handlers and handleTokenInfo use it directly because they need no reach; the others go through
// signedIn.
errors::Res<viewmodel::User> actingUser(const controller& ctl, const web::Context& c) {
    return auth::GetUserDetail(contextHeaders(c), *ctl.cfg);
}

// The signed-in user and what it reaches of people (authorization::ReachOf).
struct Caller {
    viewmodel::User user;
    entity::UserReach reach;
};

errors::Res<Caller> signedIn(const controller& ctl, const web::Context& c) {
    auto acting = actingUser(ctl, c);
    if (acting.err) return {{}, acting.err};
    Caller out;
    // The reach has to be computed before the next line moves the user out of acting; the other
    // way round it would be derived from a moved-from user.
    out.reach = authorization::ReachOf(acting.value);
    out.user = std::move(acting.value);
    return {std::move(out), nullptr};
}

// A member names no one but itself: any other user of the path is refused whether or not it
// exists.
bool namesAnother(const Caller& who, const std::string& uuid) {
    // Both halves are needed: staff may name other users and are limited by their reach instead,
    // while a member passes only with its own ID.
    return authorization::MembersOnly(who.user) && uuid != who.user.ID;
}

// The path's user was not found within the reach: a caller that reaches everyone gets the route's
// own answer for an unknown user (unknown422: 422 "User not found"; otherwise none, the route
// goes on with the empty user), every other caller 404, so that a user out of reach and an
// unknown one look alike. True when an answer was written.
bool answerUnreached(web::Context& c, const Caller& who, bool unknown422, errors::Err& answer) {
    // The scope is tested before unknown422, so that flag matters only to callers that reach
    // everyone. With unknown422 true the function always writes an answer; with false it can
    // return false, leaving answer untouched.
    if (who.reach.scope != entity::UserReach::Scope::Everyone) {
        answer = routeutils::ResponseAPINotFoundError(c);
        return true;
    }
    if (!unknown422) return false;
    answer = routeutils::ResponseAPIValidationError(c, "User not found");
    return true;
}

// Joins the entries' own JSON into an array: two entries give [a,b], an empty list gives []. The
// result is finished JSON, so callers wrap it in JSONText instead of passing it as a plain string.
std::string validationListJSON(const std::vector<errors::ValidationError>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ",";
        out += list[i].ToJSON();
    }
    return out + "]";
}

// An absent value and an empty string both count as missing, so a body that sends "" for a field
// is treated like one that leaves it out.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// The checks that portal creation makes of each new user after the access rule, in their order:
// false when the user passes (its password then decoded in place); true when one refused it, with
// the error of writing that refusal in written.
bool refuseIncomplete(web::Context& c, viewmodel::User& user, errors::Err& written) {
    // Writes the refusal and returns true, so each check below can end the function in one
    // statement. The outcome of the writing goes to written, which callers return as the handler's
    // result.
    auto refuse = [&](const char* message) {
        written = routeutils::ResponseAPIAuthError(c, message, false);
        return true;
    };
    if (user.Profiles.empty()) return refuse("profile is required");
    if (!present(user.PhoneNumber)) return refuse("phonenumber is required");
    if (!present(user.Email)) return refuse("email is required");
    if (user.Pass.empty()) return refuse("password is required");
    // The password arrives Base64-encoded. Text that does not decode is refused here, before
    // anything tries to judge or store it.
    auto pass = crypto::DecodeBase64(user.Pass);
    if (pass.err) return refuse("Invalid password");
    // From here on Pass holds the decoded text, which ValidatePassword and the creation calls then
    // receive. Running this function twice on one user would decode the password a second time, so
    // call it once per user.
    user.Pass = std::move(pass.value);
    return false;
}

// Any one of the three names is enough. It is kept apart from refuseIncomplete so that
// handlePortal can report a weak password before a missing name.
bool refuseNameless(web::Context& c, const viewmodel::User& user, errors::Err& written) {
    if (user.Name.empty() && user.First.empty() && user.Last.empty()) {
        written = routeutils::ResponseAPIAuthError(c, "name is required", false);
        return true;
    }
    return false;
}

void finishPortalUser(viewmodel::User& user) {
    // A full first and last name win over a name sent in the body: "Ann" and "Lee" store "Ann Lee"
    // whatever Name held. With only one of the two present, Name stays as sent.
    if (!user.First.empty() && !user.Last.empty()) user.Name = user.First + " " + user.Last;
    user.Test = true;
}

// The organisations as the signed-in user sees them in storage, by the UUIDs the body names.
errors::Res<std::vector<viewmodel::Organization>> loadOrganizations(const controller& ctl,
                                                                    const std::vector<viewmodel::Organization>& named,
                                                                    const viewmodel::User& acting) {
    // The result keeps the order and length of the named list, so an organisation named twice is
    // loaded twice and an empty list gives an empty result. Only the UUIDs of the body are used;
    // its other organisation fields are dropped. The first failed load ends the loop and no
    // partial list is returned.
    std::vector<viewmodel::Organization> out;
    out.reserve(named.size());
    for (const auto& org : named) {
        auto loaded = ctl.svc->Organization->GetByUUID(org.UUID, acting);
        if (loaded.err) return {{}, loaded.err};
        out.push_back(std::move(loaded.value));
    }
    return {std::move(out), nullptr};
}

// A member's details with the rides the signed-in user may see; notFound422 answers an unknown
// member 422 instead of the empty user. A member reading itself gets its record without rides:
// the ride rules show a member none (its rides are followed through their links).
errors::Err memberDetail(const controller& ctl, web::Context& c, bool notFound422) {
    auto uuid = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (uuid.err) return HandleAPIError(c, uuid.err);
    auto who = signedIn(ctl, c);
    if (who.err) return HandleAPIError(c, who.err);
    // Refused before any lookup, so a member gets the same 403 for an existing and for an invented
    // user.
    if (namesAnother(who.value, uuid.value)) return routeutils::ResponseAPIForbidden(c);
    auto member = ctl.svc->Users->GetByUUIDWithin(uuid.value, "US", who.value.reach);
    if (member.err) return HandleAPIError(c, member.err);
    errors::Err answer;
    // For an unknown UUID, a caller that reaches everyone gets 422 when notFound422 is set and
    // otherwise falls through with the empty user; a caller with a narrower reach gets 404 in both
    // cases.
    if (member.value.ID.empty() && answerUnreached(c, who.value, notFound422, answer)) return answer;
    if (authorization::MembersOnly(who.value.user)) return routeutils::ResponseAPIOKValue(c, member.value);
    // The rides are selected by the signed-in user's own rights, not by the reach used for the
    // member, so the two lookups can differ in what they let through.
    auto rides = ctl.svc->Rides->GetByUserUUID(uuid.value, who.value.user);
    if (rides.err) return HandleAPIError(c, rides.err);
    member.value.Rides = std::move(rides.value);
    return routeutils::ResponseAPIOKValue(c, member.value);
}

// Stores an address of the path's user; rereadProfile is the key of the lookup that fills the
// answer's "user".
errors::Err saveAddress(const controller& ctl, web::Context& c, const char* rereadProfile) {
    auto uuid = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (uuid.err) return HandleAPIError(c, uuid.err);
    auto who = signedIn(ctl, c);
    if (who.err) return HandleAPIError(c, who.err);
    // The target is looked up before the body is read, so a user out of reach is answered as such
    // even when the body is malformed.
    auto target = ctl.svc->Users->GetByUUIDWithin(uuid.value, "", who.value.reach);
    if (target.err) return HandleAPIError(c, target.err);
    errors::Err answer;
    if (target.value.ID.empty() && answerUnreached(c, who.value, true, answer)) return answer;
    viewmodel::Address address;
    if (auto err = web::Bind(c, address)) return HandleAPIError(c, err);
    // Set after Bind on purpose: the owner comes from the path and the creator from the token,
    // overwriting whatever the body sent for either. Assigned before Bind, the body could replace
    // them.
    address.User = std::move(target.value);
    address.CreatedUserUUID = who.value.user.ID;
    auto stored = ctl.svc->Users->SaveAddress(address);
    if (stored.err) return HandleAPIError(c, stored.err);
    // Read again because the first lookup's user was moved into the address, and because the
    // answer needs the user as found under rereadProfile.
    auto owner = ctl.svc->Users->GetByUUIDWithin(uuid.value, rereadProfile, who.value.reach);
    if (owner.err) return HandleAPIError(c, owner.err);
    stored.value.User = std::move(owner.value);
    return routeutils::ResponseAPIOKValue(c, stored.value);
}

// A portal creation refused for its e-mail address answers 422 with the entry on "email".
errors::Err answerCreation(web::Context& c, const errors::Err& err) {
    errors::Err answer;
    if (routeutils::AnswerEmailInUse(c, err, "User validation failed", answer)) return answer;
    return HandleAPIError(c, err);
}

}  // namespace

bool mayCreateWithEveryGrant(const viewmodel::User& currentUser, const viewmodel::User& newUser,
                             const std::vector<viewmodel::Organization>& organizations) {
    // Without this test an empty list would leave the loops with nothing to check, and the
    // function would end in true, granting the creation.
    if (newUser.Profiles.empty() || organizations.empty()) return false;
    // A probe user carrying one profile key and one organisation at a time, so that CanCreateUser
    // judges a single pair. Two profiles in three organisations make six checks, and one refused
    // pair refuses the whole creation; permission for one pair never covers another.
    viewmodel::User grant;
    grant.Profiles.resize(1);
    grant.Organizations.resize(1);
    for (const auto& profile : newUser.Profiles) {
        grant.Profiles.front().Key = profile.Key;
        for (const auto& org : organizations) {
            grant.Organizations.front() = org;
            if (!authorization::CanCreateUser(currentUser, grant)) return false;
        }
    }
    return true;
}

// ---- lists ----

errors::Err controller::handleGetAll(web::Context& c) const {
    const routeutils::Paging paging = routeutils::GetPagingParams(c);
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    // Paging and reach go to the service together. Filtering by reach here, after a page was
    // taken, would leave pages short.
    auto users = svc->Users->GetAll(paging.quantity, paging.page, who.value.reach);
    if (users.err) return HandleAPIError(c, users.err);
    return routeutils::ResponseAPIOKValue(c, users.value);
}

// The same lookup as handleGetMember with an empty profile key, and without rides.
errors::Err controller::handleGetPortal(web::Context& c) const {
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    auto users = svc->Users->GetUsersByProfile("", who.value.reach);
    if (users.err) return HandleAPIError(c, users.err);
    return routeutils::ResponseAPIOKValue(c, users.value);
}

errors::Err controller::handleGetMember(web::Context& c) const {
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    auto members = svc->Users->GetUsersByProfile("US", who.value.reach);
    if (members.err) return HandleAPIError(c, members.err);
    // No member to give rides to (a caller that reaches itself alone): no ride lookup either.
    if (members.value.empty()) return routeutils::ResponseAPIOKValue(c, members.value);
    // The rides are loaded once for the whole list and matched in memory, instead of one lookup
    // per member. The cost is members times rides: 100 members and 2,000 rides make 200,000
    // comparisons.
    auto rides = svc->Rides->GetAll(who.value.user);
    if (rides.err) return HandleAPIError(c, rides.err);
    for (auto& member : members.value) {
        for (const auto& ride : rides.value) {
            // Each ride is copied to the member whose ID it carries. Rides of users not in the
            // list are dropped, and a member without a match is still listed.
            if (ride.User.ID == member.ID) member.Rides.push_back(ride);
        }
    }
    return routeutils::ResponseAPIOKValue(c, members.value);
}

// ---- details ----

errors::Err controller::handleGetByID(web::Context& c) const { return memberDetail(*this, c, false); }

// Differs from handleGetByID only for a caller that reaches everyone and names an unknown member:
// this route answers 422, the other the empty user.
errors::Err controller::handleMemberDetail(web::Context& c) const { return memberDetail(*this, c, true); }

errors::Err controller::handlePortalDetail(web::Context& c) const {
    auto uuid = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (uuid.err) return HandleAPIError(c, uuid.err);
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    if (namesAnother(who.value, uuid.value)) return routeutils::ResponseAPIForbidden(c);
    auto user = svc->Users->GetByUUIDWithin(uuid.value, "SP", who.value.reach);
    if (user.err) return HandleAPIError(c, user.err);
    errors::Err answer;
    // With true passed here the empty user is always answered, so the OK answer below is reached
    // only with a user that was found.
    if (user.value.ID.empty() && answerUnreached(c, who.value, true, answer)) return answer;
    return routeutils::ResponseAPIOKValue(c, user.value);
}

// ---- addresses and contacts ----

errors::Err controller::handleMemberAddress(web::Context& c) const { return saveAddress(*this, c, "US"); }

errors::Err controller::handlePortalAddress(web::Context& c) const { return saveAddress(*this, c, ""); }

errors::Err controller::handleRemoveAddress(web::Context& c) const {
    auto address = routeutils::GetAndValidateStringParam(c, "address_uuid", "mandatory field");
    if (address.err) return HandleAPIError(c, address.err);
    auto owner = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (owner.err) return HandleAPIError(c, owner.err);
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    // There is no lookup of the user beforehand: the service receives owner, row and reach in one
    // call and reports a mismatch as an error. Owner and row are both strings, so swapping them
    // would still compile; the owner comes first.
    if (auto err = svc->Users->RemoveUserAddress(owner.value, address.value, who.value.reach)) {
        return HandleAPIError(c, err);
    }
    return routeutils::ResponseNoContent(c);
}

errors::Err controller::handlePortalContact(web::Context& c) const {
    auto uuid = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (uuid.err) return HandleAPIError(c, uuid.err);
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    auto target = svc->Users->GetByUUIDWithin(uuid.value, "", who.value.reach);
    if (target.err) return HandleAPIError(c, target.err);
    errors::Err answer;
    if (target.value.ID.empty() && answerUnreached(c, who.value, true, answer)) return answer;
    viewmodel::Contact contact;
    if (auto err = web::Bind(c, contact)) return HandleAPIError(c, err);
    // As in saveAddress, owner and author replace what the body sent, so this must follow Bind.
    // The signed-in user is moved out here, which is possible because the reach and the reach
    // check are already done with.
    contact.User = std::move(target.value);
    contact.Author = std::move(who.value.user);
    auto stored = svc->Users->SaveContact(contact);
    if (stored.err) return HandleAPIError(c, stored.err);
    return routeutils::ResponseAPIOKValue(c, stored.value);
}

errors::Err controller::handleRemoveContact(web::Context& c) const {
    auto contact = routeutils::GetAndValidateStringParam(c, "contact_uuid", "mandatory field");
    if (contact.err) return HandleAPIError(c, contact.err);
    auto owner = routeutils::GetAndValidateStringParam(c, "user_uuid", "mandatory field");
    if (owner.err) return HandleAPIError(c, owner.err);
    auto who = signedIn(*this, c);
    if (who.err) return HandleAPIError(c, who.err);
    if (auto err = svc->Users->RemoveUserContact(owner.value, contact.value, who.value.reach)) {
        return HandleAPIError(c, err);
    }
    return routeutils::ResponseNoContent(c);
}

errors::Err controller::handleContactType(web::Context& c) const {
    // The only handler here that does not resolve the signed-in user itself. The loader is passed
    // as a function, so the service is asked only when AnswerThroughCache calls it.
    return routeutils::AnswerThroughCache<std::vector<viewmodel::ContactType>>(
        c, cache.get(), routeutils::StandardCacheKey(c), [this] { return svc->Users->GetContactType(); });
}

// ---- creation ----

errors::Err controller::handleMember(web::Context& c) const {
    viewmodel::User user;
    if (auto err = web::Bind(c, user)) return HandleAPIError(c, err);
    auto acting = actingUser(*this, c);
    if (acting.err) return HandleAPIError(c, acting.err);
    // One way to reach the member is enough here, unlike portal creation, which demands both phone
    // number and e-mail.
    if (!present(user.PhoneNumber) && !present(user.Email)) {
        return routeutils::ResponseAPIAuthError(c, "phonenumber or email is required", false);
    }
    auto member = svc->Users->CheckAndCreateMember(user, viewmodel::ProviderResp{}, acting.value);
    if (member.err) {
        // The error may arrive wrapped, so the original one is unwrapped before its type is
        // tested. A validation error with field entries answers with that list, one with a message
        // alone becomes a service error, and any other type goes to HandleAPIError.
        if (const auto* v = errors::As<viewmodel::ValidationError>(errors::GetOriginalError(member.err))) {
            if (v->Errors.empty()) return routeutils::ResponseAPIServiceError(c, v->Message);
            return routeutils::ResponseAPICustomValidationError(c, v->Message,
                                                                routeutils::JSONText{validationListJSON(v->Errors)});
        }
        return HandleAPIError(c, member.err);
    }
    return routeutils::ResponseAPIOKValue(c, member.value);
}

errors::Err controller::handlePortal(web::Context& c) const {
    viewmodel::User user;
    if (auto err = web::Bind(c, user)) return HandleAPIError(c, err);
    auto acting = actingUser(*this, c);
    if (acting.err) return HandleAPIError(c, acting.err);
    // Portal creation makes staff: it never takes over a member by its member id.
    user.Member.reset();
    // The organisations are loaded before the access check because a body could claim any fields
    // for them; judging the stored records under the caller's visibility closes that gap.
    auto orgs = loadOrganizations(*this, user.Organizations, acting.value);
    if (orgs.err) return HandleAPIError(c, orgs.err);
    // Comes before the field checks, so a caller without the right gets the authorization answer
    // whatever else the body lacks. A body with no profiles or no organisations also ends here,
    // since an empty list is refused.
    if (!mayCreateWithEveryGrant(acting.value, user, orgs.value)) {
        return routeutils::ResponseAPIAuthorizationError(c);
    }
    // Replaces the body's organisations with the loaded ones, so what was judged is exactly what
    // is stored. The move has to follow the check, which still reads orgs.
    user.Organizations = std::move(orgs.value);
    errors::Err written;
    // Must run before ValidatePassword: it decodes the password, and strength has to be measured
    // on the decoded text, not on its Base64 form.
    if (refuseIncomplete(c, user, written)) return written;
    validation::Errors weak = validation::ValidatePassword(user);
    if (!weak.empty()) {
        return routeutils::ResponseAPICustomValidationError(c, "Password not strong enough",
                                                            routeutils::JSONText{validationListJSON(weak)});
    }
    if (refuseNameless(c, user, written)) return written;
    finishPortalUser(user);
    auto created = svc->Users->Create(user, acting.value);
    if (created.err) return answerCreation(c, created.err);
    return routeutils::ResponseAPIOKValue(c, created.value);
}

errors::Err controller::handleBulkPortal(web::Context& c) const {
    std::vector<viewmodel::User> users;
    if (auto err = web::Bind(c, users)) return HandleAPIError(c, err);
    auto acting = actingUser(*this, c);
    if (acting.err) return HandleAPIError(c, acting.err);
    // Every user of the batch is stored with the first user's organisations, so each is judged
    // against those.
    std::vector<viewmodel::Organization> orgs;
    // The guard protects front() on an empty batch, which then skips the loop and passes an empty
    // list to CreateBulk. If the first user names no organisation, orgs stays empty and the access
    // check refuses the batch at that user.
    if (!users.empty()) {
        auto loaded = loadOrganizations(*this, users.front().Organizations, acting.value);
        if (loaded.err) return HandleAPIError(c, loaded.err);
        orgs = std::move(loaded.value);
    }
    errors::Err written;
    // All users are checked before CreateBulk is called, so one refused user ends the request with
    // none of the batch handed to storage. Only the first refusal is reported; with the third of
    // five users incomplete, the last two are not looked at.
    for (auto& user : users) {
        user.Member.reset();
        if (!mayCreateWithEveryGrant(acting.value, user, orgs)) return routeutils::ResponseAPIAuthorizationError(c);
        if (refuseIncomplete(c, user, written)) return written;
        if (refuseNameless(c, user, written)) return written;
        finishPortalUser(user);
        // Copied, not moved, since the following users are judged against the same list.
        // Organisations that later users named themselves are overwritten.
        user.Organizations = orgs;
    }
    auto created = svc->Users->CreateBulk(users, acting.value);
    if (created.err) return answerCreation(c, created.err);
    return routeutils::ResponseAPIOKValue(c, created.value);
}

errors::Err controller::handleTokenInfo(web::Context& c) const {
    auto acting = actingUser(*this, c);
    if (acting.err) return HandleAPIError(c, acting.err);
    // Answers the user exactly as resolved from the request, without asking the user service, so
    // it shows what the other handlers base their decisions on.
    return routeutils::ResponseAPIOKValue(c, acting.value);
}

// ---- registration ----

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<contract::CacheManager> cache) {
    // A function-local static is initialised once, even when threads race for the first call.
    // Arguments of later calls are ignored; to serve with a different controller, pass it to
    // bindHandlers directly.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(cache));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    using Method = errors::Err (controller::*)(web::Context&) const;
    // The names are plain strings that the compiler cannot match against the methods or the route
    // table, so renaming a handler means changing its text here too. A new handler is registered
    // only once it has a row.
    const std::pair<const char*, Method> all[] = {
        {"handleGetAll", &controller::handleGetAll},
        {"handleGetByID", &controller::handleGetByID},
        {"handleMemberAddress", &controller::handleMemberAddress},
        {"handleRemoveAddress", &controller::handleRemoveAddress},
        {"handleMemberDetail", &controller::handleMemberDetail},
        {"handleGetMember", &controller::handleGetMember},
        {"handlePortalDetail", &controller::handlePortalDetail},
        {"handleGetPortal", &controller::handleGetPortal},
        {"handlePortalAddress", &controller::handlePortalAddress},
        {"handlePortalContact", &controller::handlePortalContact},
        {"handleRemoveContact", &controller::handleRemoveContact},
        {"handleContactType", &controller::handleContactType},
        {"handleMember", &controller::handleMember},
        {"handlePortal", &controller::handlePortal},
        {"handleBulkPortal", &controller::handleBulkPortal},
        {"handleTokenInfo", &controller::handleTokenInfo},
    };
    for (const auto& [name, method] : all) {
        // Keys take the form "usersroute.handleGetAll", and an entry already stored under a key is
        // replaced. Each lambda holds its own copy of the shared pointer, keeping the controller
        // alive as long as the handlers exist. The pointer is dereferenced first because
        // shared_ptr has no ->* operator.
        handlers[std::string("usersroute.") + name] = [ctl, method](web::Context& c) { return ((*ctl).*method)(c); };
    }
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<contract::CacheManager> cache) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(cache)));
}

}  // namespace usersroute
