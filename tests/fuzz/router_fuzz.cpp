// The router's path handling: a request target split as the transport splits it, the path
// unescaped, and the raw path matched against literal, parameter and wildcard routes (parameter
// values and the wildcard's remainder are unescaped by the router).
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "server/web/http.h"
#include "server/web/router.h"

namespace {

std::unique_ptr<web::Router> MakeRouter() {
    auto router = std::make_unique<web::Router>();
    web::HandlerFunc h = [](web::Context&) -> errors::Err { return nullptr; };
    router->Add("GET", "/", h);
    router->Add("GET", "/health", h, true);
    router->Add("GET", "/api/v1/users", h);
    router->Add("GET", "/api/v1/users/me", h);
    router->Add("GET", "/api/v1/users/:id", h);
    router->Add("PUT", "/api/v1/users/:id", h);
    router->Add("GET", "/api/v1/users/:id/rides/:ride", h);
    router->Add("GET", "/api/v1/users/:id/rides/", h);
    router->Add("GET", "/api/v1/:kind/lookup/:code", h);
    router->Add("GET", "/files/*", h);
    router->Add("GET", "/api/v1/users/:id/*", h);
    return router;
}

}  // namespace

FUZZ_TARGET(router) {
    static const std::unique_ptr<web::Router> router = MakeRouter();
    std::string_view target = fuzz::Text(data, size);
    size_t q = target.find('?');
    std::string_view rawPath = target.substr(0, q);
    std::string path;
    (void)web::UnescapePath(rawPath, path);
    (void)router->Find("GET", rawPath);
    (void)router->Find("PUT", rawPath);
    (void)router->NonBlockingLiteral("GET", rawPath);
    return 0;
}
