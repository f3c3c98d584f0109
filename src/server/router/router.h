// The route table and its registration in the three kinds of route groups: "/health" at the root,
// the prefix group (http.prefix) and the application group (http.prefix, "/" and app.name).
//
// The table is plain data; route packages contribute their handlers by name
// ("<package>.<handler>"), and Register binds each row to the handler of its name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "infra/config/config.h"
#include "server/web/engine.h"

namespace router {

enum class Base { Root, Prefix, App };

struct RouteRow {
    std::string method;
    Base base;
    std::string group;      // the group's own path within its base ("/users")
    std::string routePath;  // the path within the group ("" for the group's own path)
    std::string handler;    // "<package>.<handler>"
    bool open;              // passes without the access token (under "/v1")
    bool debugOnly;
};

// Every route of the API, in the order of registration.
const std::vector<RouteRow>& RouteTable();

// The full path of a row for the given settings.
std::string FullPath(const RouteRow& row, const config::Config& cfg);

using Handlers = std::map<std::string, web::HandlerFunc>;

// Makes the groups and registers every row (debug-only rows only when app.debug is set). The
// health and documentation handlers are built in; a row whose handler is not in `handlers`
// answers 501 "Not Implemented". A token row answers a member (authorization::MembersOnly) 403
// "Forbidden" before its handler, unless it is one of the member's own routes: its record and
// member detail, its notifications, its token information.
void Register(web::Engine& e, const config::Config& cfg, const Handlers& handlers);

}  // namespace router
