// The access-token reader. An even first byte: the rest is the header "Token" as sent, verified
// like a request's token. An odd one: the rest is a claims text, signed with the fuzz key and
// verified, so that the claims checks and the reading of "data" as the signed-in user see it.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "application/viewmodel/viewmodel.h"
#include "fuzz/fuzz.h"
#include "infra/auth/auth.h"
#include "infra/auth/headers.h"
#include "infra/auth/jwt.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace {

struct Keys {
    auth::RSAPrivateKey priv;
    auth::RSAPublicKey pub;
};

const Keys& FuzzKeys() {
    static const Keys keys = [] {
        // Small, so that signing every input stays cheap; the size plays no part in the reading.
        Keys k;
        k.priv = auth::RSAPrivateKey(EVP_RSA_gen(1024));
        k.pub = auth::PublicHalf(k.priv).value;
        return k;
    }();
    return keys;
}

void ReadClaims(std::string_view token, const auth::RSAPublicKey& key) {
    const instant::Time now = instant::Time::Unix(1700000000);
    auto claims = auth::VerifyToken(token, key, auth::kRSAMethods, now);
    if (claims.err || !claims.value.is_object()) return;
    auto it = claims.value.find("data");
    if (it == claims.value.end() || it->is_null()) return;
    viewmodel::User user;
    (void)jsoncodec::FromAny(*it, user);
}

}  // namespace

FUZZ_TARGET(jwt) {
    if (size == 0) return 0;
    const Keys& keys = FuzzKeys();
    std::string_view rest = fuzz::Text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        auth::HeaderList headers{{"Token", std::string(rest)}};
        std::string token = auth::TokenFromHeader(headers);
        (void)auth::Base64URLDecode(token);
        ReadClaims(token, keys.pub);
    } else {
        auto token = auth::SignToken(rest, auth::RS256, keys.priv);
        if (!token.err) ReadClaims(token.value, keys.pub);
    }
    return 0;
}
