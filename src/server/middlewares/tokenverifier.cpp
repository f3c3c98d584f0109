/*
 * Loads the public key once and returns a closure that checks each token against its own copy of
 * that key, so requests never go back to the key file.
 */
#include "infra/auth/auth.h"
#include "infra/instant/time.h"
#include "server/middlewares/middlewares.h"

namespace middlewares {

errors::Res<TokenVerifier> LoadTokenVerifier(const config::Config& cfg) {
    auto key = auth::GetCertPublicKey(cfg.HTTP.Auth.CertificatePath);
    if (key.err) return {nullptr, key.err};
    auth::RSAPublicKey publicKey = key.value;
    TokenVerifier verify = [publicKey](const std::string& token, nlohmann::json& claims) -> errors::Err {
        // The allowed list is fixed here, so a token's own header cannot widen the choice.
        static constexpr auth::SigningMethod kAllowed[] = {auth::RS256};
        auto r = auth::VerifyToken(token, publicKey, kAllowed, instant::Time::Now());
        if (r.err) return r.err;
        claims = std::move(r.value);
        return nullptr;
    };
    return {std::move(verify), nullptr};
}

}  // namespace middlewares
