/*
 * Answers organisation requests by turning each into calls on svc->Organization and writing the
 * result or the error as the response. Handlers of a path organisation go through loadPath, which
 * yields the user and the stored organisation or an error already answered; those that change
 * something then ask the authorization functions before they call the store. Address, contact and
 * child changes end in reloadAndAnswer, so that the answer shows the state after the change. The
 * types and the name search go through the response cache instead. Register ties all handlers to
 * one shared controller, which keeps no state per request.
 */
#include "server/router/organizationroute/organizationroute.h"

#include <algorithm>
#include <string>
#include <utility>

#include "application/viewmodel/viewmodel.h"
#include "infra/auth/auth.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/authorization/authorization.h"
#include "server/routeutils/responsecache.h"
#include "server/routeutils/routeutils.h"
#include "server/web/binder.h"

namespace organizationroute {

namespace {

using routeutils::HandleAPIError;

// Lets auth::GetUserDetail read the headers of a web::Context. It holds the context by reference
// and must not outlive it; each use here is a temporary that ends with the call it is passed to.
class contextHeaders : public auth::RequestHeaders {
public:
    explicit contextHeaders(const web::Context& c) : c_(c) {}
    std::string Get(std::string_view name) const override { return c_.Req().headers.Get(name); }

private:
    const web::Context& c_;
};

// What every handler of a path organisation has read before it acts: the path's UUID, the
// signed-in user and the organisation as that user sees it. A failed step has written its answer.
struct pathOrganization {
    std::string uuid;
    viewmodel::User user;
    viewmodel::Organization org;
    errors::Err written;
    // Callers test this flag, not written: written is just what HandleAPIError returned, to be
    // handed on as the handler's own result.
    bool failed = false;
};

// Reads in the order UUID, user, organisation, because GetByUUID needs the first two, and stops at
// the first failure. After a failure the caller must return p.written at once, since the response
// has been dealt with and org is still empty.
pathOrganization loadPath(const controller& ctl, web::Context& c) {
    pathOrganization p;
    auto fail = [&](const errors::Err& err) {
        p.failed = true;
        p.written = HandleAPIError(c, err);
        // p belongs to the enclosing function and is captured by reference, so it would be copied
        // without the explicit move. It is moved from afterwards, which is why each call of fail
        // is itself returned.
        return std::move(p);
    };
    auto uuid = routeutils::GetAndValidateStringParam(c, "org_uuid", "Org ID is mandatory");
    if (uuid.err) return fail(uuid.err);
    p.uuid = std::move(uuid.value);
    auto user = auth::GetUserDetail(contextHeaders(c), *ctl.cfg);
    if (user.err) return fail(user.err);
    p.user = std::move(user.value);
    auto org = ctl.svc->Organization->GetByUUID(p.uuid, p.user);
    if (org.err) return fail(org.err);
    p.org = std::move(org.value);
    return p;
}

// Loads the path organisation a second time, since p.org was read before the change and would show
// the old addresses, contacts or children. If this read fails the client gets an error although
// the change itself has been made.
errors::Err reloadAndAnswer(const controller& ctl, web::Context& c, const pathOrganization& p) {
    auto org = ctl.svc->Organization->GetByUUID(p.uuid, p.user);
    if (org.err) return HandleAPIError(c, org.err);
    return routeutils::ResponseAPIOKValue(c, org.value);
}

// Whether the list (the organisation's active addresses or contacts) holds a record of the UUID.
template <class T>
bool holds(const std::optional<std::vector<T>>& list, const std::string& uuid) {
    // An absent list holds nothing, and an empty UUID never matches, not even a record whose own
    // UUID is empty. A removal whose body names no record is thus answered as not found.
    if (!list || uuid.empty()) return false;
    return std::any_of(list->begin(), list->end(), [&](const T& r) { return r.UUID == uuid; });
}

}  // namespace

// Hands the query's "type" to GetByType as it came, without a check here, together with the user
// for whom the list is made.
errors::Err controller::handle(web::Context& c) const {
    const std::string type = c.QueryParam("type");
    auto user = auth::GetUserDetail(contextHeaders(c), *cfg);
    if (user.err) return HandleAPIError(c, user.err);
    auto list = svc->Organization->GetByType(type, user.value);
    if (list.err) return HandleAPIError(c, list.err);
    return routeutils::ResponseAPIOKValue(c, list.value);
}

// Binds the body, finds the user, settles the parent, checks the right and only then stores. The
// result of AddOrganization is answered directly, without a reload.
errors::Err controller::handleAddOrganization(web::Context& c) const {
    viewmodel::Organization org;
    if (auto err = web::Bind(c, org)) return HandleAPIError(c, err);
    auto user = auth::GetUserDetail(contextHeaders(c), *cfg);
    if (user.err) return HandleAPIError(c, user.err);
    // The new organisation gets a UUID of its own from the store, so what decides is where it
    // will hang: the parent as stored and visible to the user, or none.
    viewmodel::Organization parent;
    // A missing parent and a parent with an empty UUID both mean top level: parent stays empty and
    // the check below judges that empty organisation.
    if (org.Parent && !org.Parent->UUID.empty()) {
        auto loaded = svc->Organization->GetByUUID(org.Parent->UUID, user.value);
        if (loaded.err) return HandleAPIError(c, loaded.err);
        parent = std::move(loaded.value);
    }
    if (!authorization::CanCreateOrganization(user.value, parent)) return routeutils::ResponseAPIAuthorizationError(c);
    if (parent.UUID.empty()) {
        org.Parent.reset();
    } else {
        // Only the UUID of the loaded parent is passed on, so other parent fields sent in the body
        // do not reach the store. A body parent of UUID "A" with a changed name becomes a
        // reference holding just "A".
        viewmodel::Organization ref;
        ref.UUID = parent.UUID;
        org.Parent = std::move(ref);
    }
    // Author and last editor are the signed-in user, whatever IDs the body carries.
    org.Author.ID = user.value.ID;
    org.LastEditor.ID = user.value.ID;
    auto created = svc->Organization->AddOrganization(org, user.value);
    if (created.err) return HandleAPIError(c, created.err);
    return routeutils::ResponseAPIOKValue(c, created.value);
}

errors::Err controller::handleDetail(web::Context& c) const {
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    return routeutils::ResponseAPIOKValue(c, p.org);
}

// GetAllTypes takes no user, so the cache key is built from the request alone.
errors::Err controller::handleTypes(web::Context& c) const {
    return routeutils::AnswerThroughCache<std::vector<viewmodel::OrganizationType>>(
        c, cache.get(), routeutils::StandardCacheKey(c), [this] { return svc->Organization->GetAllTypes(); });
}

errors::Err controller::handleNameSearch(web::Context& c) const {
    auto name = routeutils::GetAndValidateStringQueryParam(c, "name", "Name is mandatory");
    if (name.err) return HandleAPIError(c, name.err);
    auto user = auth::GetUserDetail(contextHeaders(c), *cfg);
    if (user.err) return HandleAPIError(c, user.err);
    const std::string type = c.QueryParam("type");
    // The search runs for the signed-in user, so the key is built with the user's ID; without it
    // one user could be given the results cached for another.
    return routeutils::AnswerThroughCache<std::vector<viewmodel::Organization>>(
        c, cache.get(), routeutils::NameSearchCacheKey(c, user.value.ID),
        [&] { return svc->Organization->GetByName(name.value, type, user.value); });
}

// Moves the path organisation under the one named by the body. Of the body only the UUID is used,
// and the right is checked on the stored path organisation.
errors::Err controller::handleParent(web::Context& c) const {
    viewmodel::Organization parent;
    if (auto err = web::Bind(c, parent)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanUpdateOrganization(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    // The first UUID is the organisation that moves, the second its new parent. With path A and
    // body B this call is (A, B), while handleChild makes it (B, A).
    auto moved = svc->Organization->SetParentOrganization(p.uuid, parent.UUID, p.user);
    if (moved.err) return HandleAPIError(c, moved.err);
    return routeutils::ResponseAPIOKValue(c, moved.value);
}

// The mirror of handleParent: the path organisation becomes the parent and the body names the one
// that moves.
errors::Err controller::handleChild(web::Context& c) const {
    viewmodel::Organization child;
    if (auto err = web::Bind(c, child)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanUpdateOrganization(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    // Adopting moves the child as well: the user needs the same right over it, as stored.
    auto stored = svc->Organization->GetByUUID(child.UUID, p.user);
    if (stored.err) return HandleAPIError(c, stored.err);
    if (!authorization::CanUpdateOrganization(p.user, stored.value)) return routeutils::ResponseAPIAuthorizationError(c);
    auto moved = svc->Organization->SetParentOrganization(child.UUID, p.uuid, p.user);
    if (moved.err) return HandleAPIError(c, moved.err);
    // The move was made on the child, but the answer is the path organisation, so it is read
    // again.
    return reloadAndAnswer(*this, c, p);
}

// Stores the body's address under the path organisation. The body is bound first, so one that
// cannot be read is answered before the user or the organisation is looked up.
errors::Err controller::handleAddAddress(web::Context& c) const {
    viewmodel::OrganizationAddress address;
    if (auto err = web::Bind(c, address)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanCreateAddress(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    // Both user IDs are overwritten with the signed-in user's, so the body cannot name somebody
    // else as the creator or editor.
    address.CreatedUser.ID = p.user.ID;
    address.UpdatedUser.ID = p.user.ID;
    auto stored = svc->Organization->SetOrganizationAddress(p.uuid, address, p.user);
    if (stored.err) return HandleAPIError(c, stored.err);
    return reloadAndAnswer(*this, c, p);
}

// Works as handleAddAddress does, with the contact's own right, CanCreateContact.
errors::Err controller::handleAddContact(web::Context& c) const {
    viewmodel::OrganizationContact contact;
    if (auto err = web::Bind(c, contact)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanCreateContact(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    contact.CreatedUser.ID = p.user.ID;
    contact.UpdatedUser.ID = p.user.ID;
    auto stored = svc->Organization->SetOrganizationContact(p.uuid, contact, p.user);
    if (stored.err) return HandleAPIError(c, stored.err);
    return reloadAndAnswer(*this, c, p);
}

// Inactivates an address, under the same right as adding one, CanCreateAddress.
errors::Err controller::handleRemoveAddress(web::Context& c) const {
    viewmodel::OrganizationAddress address;
    if (auto err = web::Bind(c, address)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanCreateAddress(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    // Ties the body's UUID to the path organisation: an address of another organisation is not
    // found here, even if it exists. The right is checked first, so a user without it gets the
    // authorization error and does not learn whether the address is there.
    if (!holds(p.org.Addresses, address.UUID)) return routeutils::ResponseAPINotFoundError(c);
    address.UpdatedUser.ID = p.user.ID;
    if (auto err = svc->Organization->InactivateOrganizationAddress(p.uuid, address, p.user)) {
        return HandleAPIError(c, err);
    }
    return reloadAndAnswer(*this, c, p);
}

// The counterpart of handleRemoveAddress for contacts, with CanCreateContact as the right and
// p.org.Contacts as the list that must hold the UUID.
errors::Err controller::handleRemoveContact(web::Context& c) const {
    viewmodel::OrganizationContact contact;
    if (auto err = web::Bind(c, contact)) return HandleAPIError(c, err);
    pathOrganization p = loadPath(*this, c);
    if (p.failed) return p.written;
    if (!authorization::CanCreateContact(p.user, p.org)) return routeutils::ResponseAPIAuthorizationError(c);
    if (!holds(p.org.Contacts, contact.UUID)) return routeutils::ResponseAPINotFoundError(c);
    contact.UpdatedUser.ID = p.user.ID;
    if (auto err = svc->Organization->InactivateOrganizationContact(p.uuid, contact, p.user)) {
        return HandleAPIError(c, err);
    }
    return reloadAndAnswer(*this, c, p);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<contract::CacheManager> cache) {
    // A function-local static is initialised once, even when several threads arrive together. The
    // arguments of later calls are ignored.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(cache));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    using Method = errors::Err (controller::*)(web::Context&) const;
    // The first text is the part of the handler's key after "organizationroute.", so
    // "handleDetail" is registered as "organizationroute.handleDetail". A new handler needs a row
    // here to be registered.
    const std::pair<const char*, Method> all[] = {
        {"handle", &controller::handle},
        {"handleAddOrganization", &controller::handleAddOrganization},
        {"handleDetail", &controller::handleDetail},
        {"handleTypes", &controller::handleTypes},
        {"handleNameSearch", &controller::handleNameSearch},
        {"handleParent", &controller::handleParent},
        {"handleChild", &controller::handleChild},
        {"handleAddAddress", &controller::handleAddAddress},
        {"handleRemoveAddress", &controller::handleRemoveAddress},
        {"handleAddContact", &controller::handleAddContact},
        {"handleRemoveContact", &controller::handleRemoveContact},
    };
    for (const auto& [name, method] : all) {
        // Each handler holds its own copy of ctl, which keeps the controller alive as long as the
        // table does. Assigning by key replaces a handler already registered under the same name.
        handlers[std::string("organizationroute.") + name] = [ctl, method](web::Context& c) {
            return ((*ctl).*method)(c);
        };
    }
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<contract::CacheManager> cache) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(cache)));
}

}  // namespace organizationroute
