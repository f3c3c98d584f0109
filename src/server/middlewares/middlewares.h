// The fixed chain every request passes: request log, cross-origin, request rate, the access-token
// check inside the error wrapper, then (after routing) recovery, gzip, request id and body limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/logger/logger.h"
#include "server/web/engine.h"

namespace middlewares {

// Verifies an access token (the text after "Bearer "): no error when it is valid, its claims
// filled in.
using TokenVerifier = std::function<errors::Err(const std::string& token, nlohmann::json& claims)>;
// Makes the verifier from the settings (reads the key file once); fails when the key cannot be
// read or parsed.
using TokenVerifierLoader = std::function<errors::Res<TokenVerifier>(const config::Config& cfg)>;

// The verifier of the access tokens: RS256 only, with the public half of the key at
// http.auth.certificate-path.
errors::Res<TokenVerifier> LoadTokenVerifier(const config::Config& cfg);

// Installs the chain on the engine, and the frame's logger that writes through log (which may
// be null: then nothing is logged). Only the token check can fail (key file); then nothing of
// the token stage is installed and the error comes back wrapped.
errors::Err SetMiddlewares(web::Engine& e, const config::Config& cfg, std::shared_ptr<logger::Logger> log,
                           const TokenVerifierLoader& loader = LoadTokenVerifier);

void setRecoverMiddleware(web::Engine& e);
void setGZIPMiddleware(web::Engine& e);
void setRequestIDMiddleware(web::Engine& e);
void setLogMiddleware(web::Engine& e, std::shared_ptr<logger::Logger> log, const config::Config& cfg);
void setCORSMiddleware(web::Engine& e, const config::Config& cfg);
void setBodyLimitMiddleware(web::Engine& e);
void setRateLimitMiddleware(web::Engine& e);
errors::Err setJWTMiddleware(web::Engine& e, const config::Config& cfg, const TokenVerifierLoader& loader);

// True for the paths that pass without the token check; tested on the path as the router
// matches it.
bool authSkipper(const web::Context& c);
bool authSkipperPath(std::string_view rawPath);

// Runs stage with the rest of the chain and answers any error it returns with HandleAPIError.
web::MiddlewareFunc middlewareErrorWrapper(web::MiddlewareFunc stage);

struct RateLimitMiddlewareConfig {
    std::function<bool(const web::Context&)> Skipper;
    int64_t MaxRequests = 0;
    std::chrono::nanoseconds BucketDuration{0};
    std::string ResponseMessage;
    int ResponseStatus = 0;
};
RateLimitMiddlewareConfig DefaultRateLimitMiddlewareConfig();
web::MiddlewareFunc RateLimitMiddleware();
web::MiddlewareFunc RateLimitMiddlewareWithConfig(RateLimitMiddlewareConfig config);

// The request log stage.
web::MiddlewareFunc loggerMiddleware(std::shared_ptr<logger::Logger> log, std::string prefix);

// Helpers of the log line, visible for tests.
std::string CanonicalHeaderKey(std::string_view name);
void AppendCanonicalHeaderKey(std::string& out, std::string_view name);
std::string HumanDuration(std::chrono::nanoseconds d);
// The path or URI with the password-reset token segment and the query parameter "token" masked.
std::string MaskSecrets(std::string_view pathOrURI, std::string_view prefix);
// 32 characters of [A-Za-z0-9].
std::string RandomRequestID();

// Compresses with gzip (default level).
std::string GzipCompress(std::string_view data);

inline constexpr uint64_t kBodyLimit = 4u << 20;

}  // namespace middlewares
