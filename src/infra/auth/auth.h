// The application key of the logins and the access tokens of every other request.
//
// The application key is the shared text that the login routes demand in the header "App". The
// access token is an RS256 JSON Web Token, sent in the header "Token" after "Bearer ", whose
// claim "data" carries the signed-in user's record. The RSA key pair comes from the PEM file at
// http.auth.certificate-path and is read anew on every call, so a replaced file takes effect at
// once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/viewmodel/viewmodel.h"
#include "infra/auth/headers.h"
#include "infra/auth/jwt.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace auth {

// The signing method of the access tokens.
inline constexpr const SigningMethod& TokenSigningMethod = RS256;

inline constexpr int64_t kTokenLifetimeSeconds = 86400;
inline constexpr std::string_view kTokenIssuer = "TOV";
inline constexpr std::string_view kTokenSubject = "ZELK";

// The header "App" as sent; a missing, empty or blank one is the NotAuthorizedError
// "Application key not found".
errors::Res<std::string> GetAppKeyFromContext(const RequestHeaders& request);

// No error when the header "App" equals http.auth.app-key exactly (no trimming).
errors::Err ValidateAppKey(const RequestHeaders& request, const config::Config& cfg);

// The RSA private key of the PEM file at path (PKCS #1 or PKCS #8), read and parsed on every call.
errors::Res<RSAPrivateKey> GetCertPrivateKey(const std::string& path);

// The public half of GetCertPrivateKey(path).
errors::Res<RSAPublicKey> GetCertPublicKey(const std::string& path);

// Signs a token whose "data" is the given JSON text, written as it is. The claims are written
// in the order data, exp, iat, iss, sub, with exp = iat + 86400.
errors::Res<std::string> GenerateTokenForJSON(const config::Config& cfg, std::string_view dataJSON,
                                              const instant::Time& now = instant::Time::Now());

// Signs a token for the signed-in user: "data" is the user record in its JSON form.
errors::Res<std::string> GenerateToken(const config::Config& cfg, const viewmodel::User& data,
                                       const instant::Time& now = instant::Time::Now());

// The token of the header "Token", with every "Bearer " in it removed.
std::string TokenFromHeader(const RequestHeaders& request);

// The verified claim "data" of the request's token (null when the token has none). Errors of the
// key file come back wrapped, errors of the token as the verifier gave them.
errors::Res<nlohmann::json> GetTokenData(const RequestHeaders& request, const config::Config& cfg,
                                         const instant::Time& now = instant::Time::Now());

// The signed-in user carried by the request's token: "data" read with the user record's rules.
// A token without "data" gives an empty record and no error; any failure an empty record.
errors::Res<viewmodel::User> GetUserDetail(const RequestHeaders& request, const config::Config& cfg,
                                           const instant::Time& now = instant::Time::Now());

}  // namespace auth
