/*
 * Turns a fixed table of routes into live registrations on the web engine. Register merges the
 * caller's handlers with three built-in ones, then walks the table in order: it skips debug rows
 * outside debug mode, picks the group that the row's base calls for and looks the handler up by
 * name. Rows that need the access token also get a check of the caller's profiles, except for a
 * short list of names that members may call. That check reads the claims which must already be in
 * the request context when the handler runs. FullPath builds the same paths as plain strings,
 * without an engine.
 */
#include "server/router/router.h"

#include <any>
#include <set>

#include <nlohmann/json.hpp>

#include "application/viewmodel/viewmodel.h"
#include "server/authorization/authorization.h"
#include "server/router/docsroute/docsroute.h"
#include "server/router/healthroute/healthroute.h"
#include "server/routeutils/routeutils.h"

namespace router {

// Handler names are plain strings, so the compiler can't catch a misspelling: the row still
// registers, but answers 501. One name may serve several rows, as usersroute.handleRemoveAddress
// does for members and portal users.
const std::vector<RouteRow>& RouteTable() {
    // The two closing booleans are open and debugOnly, in that order, and swapping them still
    // compiles. For example, "/tokeninfo" ends in false, true: it needs the token and exists only
    // in debug mode. An empty routePath and "/" give different paths: "/rides" with "" ends in
    // "/rides", while "/visits" with "/" ends in "/visits/".
    static const std::vector<RouteRow> kTable = {
        {"GET", Base::Root, "/health", "/", "healthroute.handle", true, false},
        {"GET", Base::Prefix, "/docs", "/yaml", "docsroute.yaml", true, true},
        {"GET", Base::Prefix, "/docs", "/yaml/*", "docsroute.yaml", true, true},
        {"GET", Base::Prefix, "/docs", "/", "docsroute.swagger", true, true},
        {"GET", Base::Prefix, "/docs", "/*", "docsroute.swagger", true, true},
        {"GET", Base::Prefix, "/notification", "", "notificationroute.handle", false, false},
        {"GET", Base::Prefix, "/notification", "/ws", "notificationroute.handleSocket", true, false},
        {"GET", Base::Prefix, "/notification", "/:user_uuid/:status", "notificationroute.handleNotification", false, false},
        {"POST", Base::Prefix, "/twilio", "", "twilioroute.handleTwilio", true, false},
        {"GET", Base::Prefix, "/twilio", "/ws", "twilioroute.handleSocket", true, false},
        {"POST", Base::Prefix, "/lyfthook", "", "lyfthookroute.handle", true, false},
        {"GET", Base::Prefix, "/lyfthook", "/:ride_uuid/:status", "lyfthookroute.handleStateChange", true, true},
        {"GET", Base::Prefix, "/ext", "/:ride_uuid/:user_uuid", "extroute.handle", true, false},
        {"PUT", Base::Prefix, "/ext", "/:ride_uuid/:user_uuid/cancel", "extroute.handleCancel", true, false},
        {"POST", Base::Prefix, "/ext", "/:ride_uuid/:user_uuid/message", "extroute.handleMessage", true, false},
        {"POST", Base::Prefix, "/ext", "/:ride_uuid/:user_uuid/ready", "extroute.handleReady", true, false},
        {"POST", Base::Prefix, "/authenticate", "/portal", "authenticateroute.handlePortal", true, false},
        {"POST", Base::Prefix, "/authenticate", "/member", "authenticateroute.handleMember", true, false},
        {"POST", Base::Prefix, "/selfregister", "/", "selfregisterroute.handle", true, false},
        {"POST", Base::Prefix, "/passwordreset", "/request/:email", "passwordresetroute.handleResetRequest", true, false},
        {"POST", Base::Prefix, "/passwordreset", "/complete/:token", "passwordresetroute.handleResetComplete", true, false},
        {"POST", Base::Prefix, "/passwordreset", "/open/:token", "passwordresetroute.handleTokenOpen", true, false},
        {"GET", Base::App, "/users", "/", "usersroute.handleGetAll", false, false},
        {"GET", Base::App, "/users", "/:user_uuid/", "usersroute.handleGetByID", false, false},
        {"POST", Base::App, "/users", "/member/:user_uuid/address", "usersroute.handleMemberAddress", false, false},
        {"PUT", Base::App, "/users", "/member/:user_uuid/address/:address_uuid", "usersroute.handleRemoveAddress", false, false},
        {"GET", Base::App, "/users", "/member/:user_uuid", "usersroute.handleMemberDetail", false, false},
        {"GET", Base::App, "/users", "/member", "usersroute.handleGetMember", false, false},
        {"GET", Base::App, "/users", "/portal/:user_uuid", "usersroute.handlePortalDetail", false, false},
        {"GET", Base::App, "/users", "/portal", "usersroute.handleGetPortal", false, false},
        {"POST", Base::App, "/users", "/portal/:user_uuid/address", "usersroute.handlePortalAddress", false, false},
        {"PUT", Base::App, "/users", "/portal/:user_uuid/address/:address_uuid", "usersroute.handleRemoveAddress", false, false},
        {"POST", Base::App, "/users", "/portal/:user_uuid/contact", "usersroute.handlePortalContact", false, false},
        {"PUT", Base::App, "/users", "/portal/:user_uuid/contact/:contact_uuid", "usersroute.handleRemoveContact", false, false},
        {"GET", Base::App, "/users", "/contacttype", "usersroute.handleContactType", false, false},
        {"POST", Base::App, "/users", "/member", "usersroute.handleMember", false, false},
        {"POST", Base::App, "/users", "/portal", "usersroute.handlePortal", false, false},
        {"POST", Base::App, "/users", "/portal/bulk", "usersroute.handleBulkPortal", false, false},
        {"GET", Base::App, "/users", "/tokeninfo", "usersroute.handleTokenInfo", false, true},
        {"POST", Base::App, "/eligibility", "", "eligibilityroute.handleEligibility", false, false},
        {"GET", Base::App, "/rides", "", "ridesroute.handleList", false, false},
        {"POST", Base::App, "/rides", "", "ridesroute.handle", false, false},
        {"GET", Base::App, "/rides", "/:ride_uuid", "ridesroute.handleRide", false, false},
        {"POST", Base::App, "/rides", "/:ride_uuid/cancel", "ridesroute.handleCancel", false, false},
        {"POST", Base::App, "/rides", "/:ride_uuid/ready", "ridesroute.handleReady", false, false},
        {"POST", Base::App, "/rides", "/:ride_uuid/message", "ridesroute.handleMessage", false, false},
        {"POST", Base::App, "/rides", "/:ride_uuid/share", "ridesroute.handleShare", false, false},
        {"POST", Base::App, "/rides", "/:ride_uuid/message/driver", "ridesroute.handleMessageDriver", false, false},
        {"GET", Base::App, "/rides", "/eta/:lat/:log/:destlat/:destlong", "ridesroute.handleETA", false, false},
        {"GET", Base::App, "/rides", "/:ride_uuid/eta", "ridesroute.handleRideETA", false, false},
        {"GET", Base::App, "/rides", "/drivers/:lat/:log", "ridesroute.handleDrivers", false, false},
        {"GET", Base::App, "/rides", "/types/:lat/:log", "ridesroute.handleTypes", false, false},
        {"GET", Base::App, "/rides", "/ws", "ridesroute.handleSocket", false, false},
        {"GET", Base::App, "/rides", "/:ride_uuid/raw", "ridesroute.handleRawLyft", false, true},
        {"POST", Base::App, "/visits", "/", "visitsroute.handle", false, false},
        {"POST", Base::App, "/visits", "/:visit_uuid/ride", "visitsroute.handleRide", false, false},
        {"GET", Base::App, "/visits", "/", "visitsroute.handleGetAll", false, false},
        {"GET", Base::App, "/visits", "/:visit_uuid", "visitsroute.handleGetByID", false, false},
        {"GET", Base::App, "/provider", "", "providerroute.handleList", false, false},
        {"GET", Base::App, "/provider", "/participating", "providerroute.handleParticipating", false, false},
        {"POST", Base::App, "/provider", "", "providerroute.handle", false, false},
        {"GET", Base::App, "/places", "", "placesroute.handle", false, false},
        {"GET", Base::App, "/profile", "", "profileroute.handle", false, false},
        {"GET", Base::App, "/profile", "/:key", "profileroute.handleKey", false, false},
        {"GET", Base::App, "/profile", "/org/:org_key", "profileroute.handleOrg", false, false},
        {"GET", Base::App, "/organization", "", "organizationroute.handle", false, false},
        {"POST", Base::App, "/organization", "", "organizationroute.handleAddOrganization", false, false},
        {"GET", Base::App, "/organization", "/:org_uuid", "organizationroute.handleDetail", false, false},
        {"GET", Base::App, "/organization", "/type", "organizationroute.handleTypes", false, false},
        {"GET", Base::App, "/organization", "/name", "organizationroute.handleNameSearch", false, false},
        {"POST", Base::App, "/organization", "/:org_uuid/parent", "organizationroute.handleParent", false, false},
        {"POST", Base::App, "/organization", "/:org_uuid/child", "organizationroute.handleChild", false, false},
        {"POST", Base::App, "/organization", "/:org_uuid/address", "organizationroute.handleAddAddress", false, false},
        {"PUT", Base::App, "/organization", "/:org_uuid/address", "organizationroute.handleRemoveAddress", false, false},
        {"POST", Base::App, "/organization", "/:org_uuid/contact", "organizationroute.handleAddContact", false, false},
        {"PUT", Base::App, "/organization", "/:org_uuid/contact", "organizationroute.handleRemoveContact", false, false},
    };
    // The table is built once, on the first call, and lives until the program ends, so callers may
    // keep references to its rows.
    return kTable;
}

namespace {

// The token routes that a member (authorization::MembersOnly) may call: its own record, its own
// notifications and, in debug mode, its token. Each of them lets a member act on itself only.
bool memberRoute(const std::string& handler) {
    // These names must match the handler column of the table exactly. A handler renamed there but
    // not here falls back to the staff check, and members then get 403 on their own record. An
    // entry covers every row that uses the name, so a listed handler must be fit for members on
    // all its paths.
    static const std::set<std::string> kRoutes = {
        "usersroute.handleGetByID",    "usersroute.handleMemberDetail",  "usersroute.handlePortalDetail",
        "usersroute.handleTokenInfo",  "notificationroute.handle",       "notificationroute.handleNotification",
    };
    return kRoutes.count(handler) > 0;
}

// The profile keys of the signed-in user, from the claims that the token check keeps in the
// context; false when there are none to read.
bool tokenProfiles(const web::Context& c, viewmodel::User& user) {
    // The claims are expected as {"data": {"profiles": [{"key": "..."}]}}. Each level is tested
    // for presence and type before the next is read, so a missing or oddly shaped level ends in
    // false, not in an exception.
    const std::any* claims = c.Get("user");
    if (!claims) return false;
    // The pointer form of any_cast gives null when the stored value has another type, where the
    // reference form would throw. It also points into the context's own value, so the claims
    // aren't copied.
    const auto* json = std::any_cast<nlohmann::json>(claims);
    if (!json || !json->is_object()) return false;
    auto data = json->find("data");
    if (data == json->end() || !data->is_object()) return false;
    auto profiles = data->find("profiles");
    if (profiles == data->end() || !profiles->is_array()) return false;
    for (const auto& p : *profiles) {
        // Both branches yield an iterator of the same p, because nlohmann's JSON iterators may
        // only be compared within one container. A non-object entry thus looks just like an object
        // without "key".
        auto key = p.is_object() ? p.find("key") : p.end();
        // The profile is added before its key is tested, so the list keeps the length and order of
        // the array. For example, [{"key": "a"}, 7, {"key": 5}] gives three profiles, and only the
        // first has its Key set from the claims.
        user.Profiles.emplace_back();
        if (key != p.end() && key->is_string()) user.Profiles.back().Key = key->get<std::string>();
    }
    // An empty profiles array also ends here, with true and no profiles added.
    return true;
}

// Every other token route answers a member 403 "Forbidden" before its handler runs.
web::HandlerFunc staffOnly(web::HandlerFunc h) {
    // The wrapped handler is moved into the closure, which therefore owns it for as long as the
    // route exists. The user is built anew for each request, so concurrent requests share no
    // profile data.
    return [h = std::move(h)](web::Context& c) -> errors::Err {
        viewmodel::User user;
        // The order of the two tests matters: tokenProfiles fills the user that MembersOnly then
        // judges.
        if (tokenProfiles(c, user) && authorization::MembersOnly(user)) return routeutils::ResponseAPIForbidden(c);
        return h(c);
    };
}

// Must stay in step with the groups that Register makes, since FullPath relies on it to name the
// same routes. With the prefix "/api" and the app name "portal", Root gives "", Prefix gives
// "/api" and App gives "/api/portal".
std::string GroupPrefix(Base base, const config::Config& cfg) {
    switch (base) {
        case Base::Root: return "";
        case Base::Prefix: return cfg.HTTP.Prefix;
        case Base::App: return cfg.HTTP.Prefix + "/" + cfg.App.Name;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new Base lacks a case.
    return "";
}

}  // namespace

// Joins the parts as they stand, without adding or trimming slashes. With the prefix "/api" and
// the app name "portal", the row "/users" with "/:user_uuid/" becomes
// "/api/portal/users/:user_uuid/", and the health row becomes "/health/".
std::string FullPath(const RouteRow& row, const config::Config& cfg) {
    return GroupPrefix(row.base, cfg) + row.group + row.routePath;
}

void Register(web::Engine& e, const config::Config& cfg, const Handlers& handlers) {
    // Works on a copy, so the caller's map stays as it was and can still tell below whether the
    // health handler came from the caller.
    Handlers all = handlers;
    // emplace leaves an existing name alone, so a caller's handler of the same name replaces the
    // built-in one. A replaced health handler also loses its place on the I/O threads, because
    // that flag is set only when the caller's map lacks the name.
    all.emplace("healthroute.handle", healthroute::handle);
    all.emplace("docsroute.yaml", docsroute::Static(cfg.App.Docs.YAMLPath));
    all.emplace("docsroute.swagger", docsroute::Static(cfg.App.Docs.SwaggerPath));
    web::Group root = e.MakeGroup("");
    web::Group prefixGroup = e.MakeGroup(cfg.HTTP.Prefix);
    // Nested in the prefix group, so application routes carry the prefix too. The slash is added
    // here, so app.name is expected without one.
    web::Group appGroup = prefixGroup.MakeGroup("/" + cfg.App.Name);
    for (const RouteRow& row : RouteTable()) {
        // A skipped row is not registered at all, unlike a row without a handler, which exists and
        // answers 501.
        if (row.debugOnly && !cfg.App.Debug) continue;
        const web::Group& base = row.base == Base::Root ? root : row.base == Base::Prefix ? prefixGroup : appGroup;
        web::Group g = base.MakeGroup(row.group);
        web::HandlerFunc h;
        if (auto it = all.find(row.handler); it != all.end()) {
            h = it->second;
        } else {
            // Keeps the route in place for a table row that no package has supplied a handler for
            // yet.
            h = [](web::Context&) -> errors::Err { return web::NewFrameworkError(501, "Not Implemented"); };
        }
        // The wrapping comes after the lookup, so it covers the 501 fallback too: a member gets
        // 403 there, not 501. For example, usersroute.handleGetAll is wrapped, while
        // usersroute.handleGetByID is on the member list and extroute.handle is open, so both stay
        // bare.
        if (!row.open && !memberRoute(row.handler)) h = staffOnly(std::move(h));
        // The health answer never waits: it is served on the I/O threads, so that it answers even
        // while every worker waits on an outside service.
        g.Add(row.method, row.routePath, std::move(h), row.handler == "healthroute.handle" && !handlers.count(row.handler));
    }
}

}  // namespace router
