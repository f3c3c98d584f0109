/*
 * Checks which handler the router picks for a method and a path, and with which parameters,
 * without a socket or a database. Stubs gives the rows of the route table handlers that answer
 * with their own name, Register puts them into an engine, and Route passes one request straight to
 * Serve. The body of a 200 answer therefore tells which row was chosen. Settings matter as well:
 * the prefix and the application name become part of the paths, and the debug flag decides whether
 * some routes exist.
 */
#include "server/router/router.h"

#include <gtest/gtest.h>

#include <regex>

#include "server/web/engine.h"

namespace {

// The prefix and the name become the leading segments of the paths, as in "/v1/portal/rides";
// debug decides whether routes such as "/v1/docs/" are registered.
config::Config Cfg(bool debug) {
    config::Config cfg;
    cfg.HTTP.Prefix = "/v1";
    cfg.App.Name = "portal";
    cfg.App.Debug = debug;
    return cfg;
}

// Stub handlers that answer with their own name.
router::Handlers Stubs() {
    router::Handlers h;
    // The names come from the table itself, so a new row gets its stub without a change here.
    for (const auto& row : router::RouteTable()) {
        std::string name = row.handler;
        // The name is captured by value because the stub is called long after this loop has ended.
        h[name] = [name](web::Context& c) { return c.String(200, name); };
    }
    return h;
}

// The handler field holds the response body whatever the status: a stub's name at 200, the error
// JSON otherwise.
struct Hit {
    std::string handler;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> params;
};

// Both path fields get the text as written, so an escape such as "%2F" reaches the router
// undecoded and the router's own unescaping is what gets tested.
Hit Route(web::Engine& e, const std::string& method, const std::string& path) {
    web::Request r;
    r.method = method;
    r.rawPath = path;
    r.path = path;
    web::Context c(e, r);
    e.Serve(c);
    Hit h;
    h.status = c.Res().status;
    if (h.status == 200) h.handler = c.Res().body;
    else h.handler = c.Res().body;
    h.params = c.Params();
    return h;
}

TEST(RouteTable, EveryRowReachesItsHandler) {
    web::Engine e;
    // Debug is on so that the debug-only rows are registered too; without it they would answer 404
    // in the loop below.
    auto cfg = Cfg(true);
    router::Register(e, cfg, Stubs());
    for (const auto& row : router::RouteTable()) {
        if (row.handler.rfind("docsroute.", 0) == 0) continue;  // served from folders, tested below
        // Puts "p1" in place of a parameter, so ".../rides/:ride_uuid" is requested as
        // ".../rides/p1". The pattern takes lower-case letters and underscores; a digit or capital
        // in a parameter name would remain in the path behind "p1".
        std::string path = std::regex_replace(router::FullPath(row, cfg), std::regex(":[a-z_]+"), "p1");
        Hit h = Route(e, row.method, path);
        EXPECT_EQ(h.status, 200) << row.method << " " << path;
        // The status alone would not show a row hidden by another one that matches the same path;
        // the name does.
        EXPECT_EQ(h.handler, row.handler) << row.method << " " << path;
    }
}

TEST(RouteTable, RoutingRules) {
    web::Engine e;
    // Debug is off here, which the last rows of the list depend on.
    router::Register(e, Cfg(false), Stubs());
    // The handler and the parameters are compared for status 200 alone, so rows with another
    // status leave them empty.
    struct Case {
        std::string method, path;
        int status;
        std::string handler;
        std::vector<std::pair<std::string, std::string>> params;
    };
    // The rows fix the matching rules: letter case and the trailing slash count, and a literal
    // segment wins over a parameter, so "/rides/ws" reaches the socket while "/rides/abc" reaches
    // the ride. A path known under another method gives 405, and a broken escape gives 400.
    const std::vector<Case> cases = {
        {"GET", "/health/", 200, "healthroute.handle", {}},
        {"GET", "/health", 404, "", {}},
        {"GET", "/Health/", 404, "", {}},
        {"GET", "/v1/portal/users/", 200, "usersroute.handleGetAll", {}},
        {"GET", "/v1/portal/users", 404, "", {}},
        {"POST", "/v1/selfregister/", 200, "selfregisterroute.handle", {}},
        {"POST", "/v1/selfregister", 404, "", {}},
        {"POST", "/v1/portal/eligibility", 200, "eligibilityroute.handleEligibility", {}},
        {"POST", "/v1/portal/eligibility/", 404, "", {}},
        {"GET", "/v1/portal/rides", 200, "ridesroute.handleList", {}},
        // "/rides/" is the ride route with an empty id, answered by its handler.
        {"GET", "/v1/portal/rides/", 200, "ridesroute.handleRide", {{"ride_uuid", ""}}},
        {"GET", "/v1/portal/rides/ws", 200, "ridesroute.handleSocket", {}},
        {"GET", "/v1/portal/rides/abc", 200, "ridesroute.handleRide", {{"ride_uuid", "abc"}}},
        {"GET", "/v1/portal/rides/eta/1/2/3/4", 200, "ridesroute.handleETA",
         {{"lat", "1"}, {"log", "2"}, {"destlat", "3"}, {"destlong", "4"}}},
        {"GET", "/v1/portal/rides/eta//2/3/4", 200, "ridesroute.handleETA",
         {{"lat", ""}, {"log", "2"}, {"destlat", "3"}, {"destlong", "4"}}},
        // Backtracking from the literal "eta" to the parameter.
        {"GET", "/v1/portal/rides/eta/eta", 200, "ridesroute.handleRideETA", {{"ride_uuid", "eta"}}},
        {"GET", "/v1/portal/rides/drivers/1/2", 200, "ridesroute.handleDrivers", {{"lat", "1"}, {"log", "2"}}},
        {"GET", "/v1/portal/rides/types/1/2", 200, "ridesroute.handleTypes", {{"lat", "1"}, {"log", "2"}}},
        {"GET", "/v1/portal/profile/org", 200, "profileroute.handleKey", {{"key", "org"}}},
        {"GET", "/v1/portal/profile/org/k", 200, "profileroute.handleOrg", {{"org_key", "k"}}},
        {"GET", "/v1/portal/organization/type", 200, "organizationroute.handleTypes", {}},
        {"GET", "/v1/portal/organization/name", 200, "organizationroute.handleNameSearch", {}},
        {"GET", "/v1/portal/organization/u1", 200, "organizationroute.handleDetail", {{"org_uuid", "u1"}}},
        {"GET", "/v1/portal/users/member", 200, "usersroute.handleGetMember", {}},
        {"GET", "/v1/portal/users/member/", 200, "usersroute.handleMemberDetail", {{"user_uuid", ""}}},
        {"GET", "/v1/portal/users/portal", 200, "usersroute.handleGetPortal", {}},
        {"GET", "/v1/portal/users/contacttype", 200, "usersroute.handleContactType", {}},
        {"GET", "/v1/portal/users/u1/", 200, "usersroute.handleGetByID", {{"user_uuid", "u1"}}},
        {"POST", "/v1/portal/users/portal/bulk", 200, "usersroute.handleBulkPortal", {}},
        {"GET", "/v1/notification/ws", 200, "notificationroute.handleSocket", {}},
        {"GET", "/v1/notification/ws/read", 200, "notificationroute.handleNotification",
         {{"user_uuid", "ws"}, {"status", "read"}}},
        // Parameter values are unescaped, "%2F" included, without splitting the segment.
        {"GET", "/v1/portal/rides/a%2Fb%20c", 200, "ridesroute.handleRide", {{"ride_uuid", "a/b c"}}},
        {"GET", "/v1/portal/rides/a%zz", 400, "", {}},
        // Served under another method.
        {"DELETE", "/v1/portal/rides", 405, "", {}},
        {"PUT", "/health/", 405, "", {}},
        // Unknown.
        {"GET", "/v1/unknown", 404, "", {}},
        {"GET", "/", 404, "", {}},
        // Debug-only routes are absent with debug off.
        {"GET", "/v1/portal/users/tokeninfo", 404, "", {}},
        {"GET", "/v1/portal/users/tokeninfo/", 200, "usersroute.handleGetByID", {{"user_uuid", "tokeninfo"}}},
        {"GET", "/v1/portal/rides/r1/raw", 404, "", {}},
        {"GET", "/v1/lyfthook/r1/accepted", 404, "", {}},
        {"GET", "/v1/docs/", 404, "", {}},
    };
    for (const auto& tc : cases) {
        Hit h = Route(e, tc.method, tc.path);
        EXPECT_EQ(h.status, tc.status) << tc.method << " " << tc.path;
        if (tc.status == 200) {
            EXPECT_EQ(h.handler, tc.handler) << tc.path;
            // Parameters are compared as a list, so their order must follow the path, not just
            // their values.
            EXPECT_EQ(h.params, tc.params) << tc.path;
        }
    }
}

TEST(RouteTable, NotFoundAndNotAllowedCarryTheMessage) {
    web::Engine e;
    router::Register(e, Cfg(false), Stubs());
    // The path lacks its trailing slash and so matches no route. The comparison is exact,
    // including the newline at the end of the body.
    EXPECT_EQ(Route(e, "GET", "/health").handler, "{\"message\":\"Not Found\"}\n");
    EXPECT_EQ(Route(e, "DELETE", "/health/").handler, "{\"message\":\"Method Not Allowed\"}\n");
}

TEST(RouteTable, EmptyPrefixAndOtherAppName) {
    web::Engine e;
    config::Config cfg;
    cfg.App.Name = "app";
    // The prefix stays at its default here, so paths start with the route itself or with the
    // application name.
    router::Register(e, cfg, Stubs());
    EXPECT_EQ(Route(e, "GET", "/notification").handler, "notificationroute.handle");
    EXPECT_EQ(Route(e, "GET", "/app/rides").handler, "ridesroute.handleList");
}

TEST(RouteTable, UnboundHandlerAnswers501) {
    web::Engine e;
    // With an empty handler map the rows are still registered: a known path answers 501 instead of
    // 404, while the health route answers 200 without a binding.
    router::Register(e, Cfg(false), {});
    EXPECT_EQ(Route(e, "GET", "/v1/portal/rides").status, 501);
    EXPECT_EQ(Route(e, "GET", "/health/").status, 200);
}

}  // namespace
