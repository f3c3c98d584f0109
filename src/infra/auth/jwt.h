// Compact JSON Web Tokens signed with RSA (RSASSA-PKCS1-v1_5), over OpenSSL.
//
// The signer writes the claims text it is given unchanged, so the member order and the escaping of
// the payload stay those of the record writer that produced it. The verifier checks the algorithm
// against an allowed set before anything else: "none", the HMAC family and every other name are
// refused, and a public key is never used as an HMAC secret.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace auth {

enum class Digest { SHA256, SHA384, SHA512 };

// An RSA signing method of the token header's "alg".
struct SigningMethod {
    std::string_view Alg;
    Digest Hash;
};

inline constexpr SigningMethod RS256{"RS256", Digest::SHA256};
inline constexpr SigningMethod RS384{"RS384", Digest::SHA384};
inline constexpr SigningMethod RS512{"RS512", Digest::SHA512};

// The RSA family, the methods the signed-in user's token may carry.
inline constexpr SigningMethod kRSAMethods[] = {RS256, RS384, RS512};

// An RSA key held by OpenSSL. A default-constructed key is empty.
class RSAKey {
public:
    RSAKey() = default;
    // Takes ownership of pkey.
    explicit RSAKey(EVP_PKEY* pkey);
    EVP_PKEY* get() const { return pkey_.get(); }
    // The key as shared with its copies, for holders that must keep it alive.
    const std::shared_ptr<EVP_PKEY>& shared() const { return pkey_; }
    explicit operator bool() const { return pkey_ != nullptr; }

private:
    std::shared_ptr<EVP_PKEY> pkey_;
};

// Keys are distinct types so that a public key is never handed to the signer.
class RSAPrivateKey : public RSAKey {
public:
    using RSAKey::RSAKey;
};
class RSAPublicKey : public RSAKey {
public:
    using RSAKey::RSAKey;
};

// The first PEM block of the text, holding an RSA private key in PKCS #1 or PKCS #8 form.
// Encrypted keys and keys of other types are parse errors; nothing ever asks for a pass phrase.
errors::Res<RSAPrivateKey> ParseRSAPrivateKeyPEM(std::string_view pem);

// The public half of a private key, as a key that holds no private part.
errors::Res<RSAPublicKey> PublicHalf(const RSAPrivateKey& key);

// Base64url without padding; the decoder also takes padded text.
std::string Base64URLEncode(std::string_view data);
errors::Res<std::string> Base64URLDecode(std::string_view text);

// Signs the claims (a JSON object's text, written as given) under the header
// {"alg":"<method>","typ":"JWT"} and returns the compact token.
errors::Res<std::string> SignToken(std::string_view claimsJSON, const SigningMethod& method,
                                   const RSAPrivateKey& key);

// The token's "alg" is not among the allowed methods.
class SigningMethodError : public errors::Error {
public:
    // alg is the header's "alg" value as printed ("<nil>" when absent).
    explicit SigningMethodError(std::string alg) : Alg(std::move(alg)) {}
    std::string Text() const override { return "Unexpected signing method: " + Alg; }
    std::string TypeName() const override { return "auth.SigningMethodError"; }
    std::string Alg;
};

// A token that is malformed, badly signed or outside its time claims.
class TokenError : public errors::Error {
public:
    explicit TokenError(std::string text) : text_(std::move(text)) {}
    std::string Text() const override { return text_; }
    std::string TypeName() const override { return "auth.TokenError"; }

private:
    std::string text_;
};

// Verifies a compact token and returns its claims object:
//   1. three segments, a header that is a JSON object;
//   2. "alg" one of `allowed` (else SigningMethodError);
//   3. the signature verifies with the key;
//   4. claims a JSON object; "exp" not before now, "iat" and "nbf" not after now, each only when
//      present and a number (a claim of another type is not judged).
// Every failure is a SigningMethodError or a TokenError.
errors::Res<nlohmann::json> VerifyToken(std::string_view token, const RSAPublicKey& key,
                                        std::span<const SigningMethod> allowed, const instant::Time& now);

}  // namespace auth
