// Our own router: exact, case-sensitive paths (trailing slash as written), ":name" parameters,
// a trailing "*" wildcard, and at every position a literal segment before a parameter before a
// wildcard, with backtracking when the more specific branch finds no route.
//
// Paths are matched on the path as sent (still escaped): literal segments must match it byte
// for byte; parameter values and the wildcard's remainder are unescaped.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/web/http.h"

namespace web {

struct RouteMatch {
    const HandlerFunc* handler = nullptr;  // null when nothing matched
    std::string routePath;
    std::vector<std::pair<std::string, std::string>> params;
    bool methodNotAllowed = false;  // the path is served, under another method
    bool badEscape = false;         // a parameter value held a bad escape
    bool nonBlocking = false;       // the handler never waits (see Router::Add)
};

class Router {
public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // path must begin with "/" (or be empty, which is taken as "/").
    // nonBlocking marks a handler that never waits on anything, so that the transport may run it
    // (with the whole chain) on an I/O thread instead of a worker.
    void Add(std::string method, const std::string& path, HandlerFunc handler, bool nonBlocking = false);
    RouteMatch Find(std::string_view method, std::string_view rawPath) const;
    // True when method and path name a non-blocking route without parameters.
    bool NonBlockingLiteral(std::string_view method, std::string_view rawPath) const;
    // Replaces every handler h by wrap(h).
    void WrapAll(const std::function<HandlerFunc(HandlerFunc)>& wrap);

    struct Route {
        std::string method;
        std::string path;
    };
    const std::vector<Route>& Routes() const { return routes_; }

private:
    struct Node;
    std::unique_ptr<Node> root_;
    std::set<std::string, std::less<>> nonBlockingLiterals_;  // "METHOD path"
    std::vector<Route> routes_;
};

}  // namespace web
