/*
 * Signs and verifies JSON Web Tokens with RSA keys through OpenSSL, and prepares those keys from
 * PEM text. Signing joins the encoded header and claims and signs that text; verifying takes a
 * token apart, checks the signature and only then reads the claims and their times. Each thread
 * keeps ready-made contexts for the last key it used, and both paths copy one for each token.
 * Failures come back as error values.
 */
#include "infra/auth/jwt.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cmath>
#include <limits>
#include <vector>

namespace auth {
namespace {

// The text of OpenSSL's oldest pending error (or the fallback), clearing this thread's queue.
std::string opensslError(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    std::string text(fallback);
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    // The queue belongs to the thread, so an entry left here would turn up in the message of a
    // later, unrelated failure.
    ERR_clear_error();
    return text;
}

const EVP_MD* digestOf(Digest d) {
    switch (d) {
        case Digest::SHA256: return EVP_sha256();
        case Digest::SHA384: return EVP_sha384();
        case Digest::SHA512: return EVP_sha512();
    }
    return nullptr;
}

struct MDCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxFree>;

// Signing and verifying state kept per thread. Each thread works with its own copy of the key:
// OpenSSL guards the RSA blinding of a key that several threads sign with by one lock taken for
// every signature, and under load the signers queue on it (and on the key's own lock when
// contexts are made from it). The context is set up once per key and digest and copied for each
// token, which spares the look-ups of a fresh set-up.
class ThreadContexts {
public:
    enum class Use { Sign, Verify };
    explicit ThreadContexts(Use use) : use_(use) {}
    ThreadContexts(const ThreadContexts&) = delete;
    ThreadContexts& operator=(const ThreadContexts&) = delete;
    ~ThreadContexts() { clear(); }

    // A context set up for the key and digest, to be copied; null when none could be set up,
    // and the caller then sets one up with the key itself.
    const EVP_MD_CTX* ready(const std::shared_ptr<EVP_PKEY>& key, Digest d) {
        // Compares key objects, not their contents: the same PEM parsed again is a new object, and
        // the copy and its contexts are built anew.
        if (source_ != key) {
            clear();
            source_ = key;  // held, so that its address never names a later key
            // When the copy fails, own_ stays null and is not tried again until another key comes;
            // until then callers work with the shared key.
            own_ = EVP_PKEY_dup(key.get());
            ERR_clear_error();
        }
        if (!own_) return nullptr;
        // A reference into the array, so that the assignment below fills the cache itself.
        EVP_MD_CTX*& slot = ready_[slotOf(d)];
        if (!slot) {
            EVP_MD_CTX* made = EVP_MD_CTX_new();
            int ok = 0;
            if (made && use_ == Use::Sign) ok = EVP_DigestSignInit(made, nullptr, digestOf(d), nullptr, own_);
            if (made && use_ == Use::Verify) ok = EVP_DigestVerifyInit(made, nullptr, digestOf(d), nullptr, own_);
            if (ok == 1) {
                slot = made;
            } else {
                // The slot stays empty, so the next call for this digest tries again.
                EVP_MD_CTX_free(made);
            }
            ERR_clear_error();
        }
        return slot;
    }

private:
    // Each digest needs its own index within ready_, because a context is bound to the digest it
    // was set up with. A new digest needs a new case here and a larger array.
    static size_t slotOf(Digest d) {
        switch (d) {
            case Digest::SHA256: return 0;
            case Digest::SHA384: return 1;
            case Digest::SHA512: return 2;
        }
        return 0;
    }
    // Returns the object to its empty state, for a change of key as well as for destruction. The
    // OpenSSL free functions accept null, so slots never filled need no check.
    void clear() {
        for (EVP_MD_CTX*& c : ready_) {
            EVP_MD_CTX_free(c);
            c = nullptr;
        }
        EVP_PKEY_free(own_);
        own_ = nullptr;
        source_.reset();
    }

    const Use use_;
    std::shared_ptr<EVP_PKEY> source_;
    // Owned by this object and used by this thread alone; null while there is no key or when
    // copying it failed.
    EVP_PKEY* own_ = nullptr;
    EVP_MD_CTX* ready_[3] = {};
};

// Signing and verifying have separate instances because each remembers one key: sharing one
// between a private and a public key would rebuild everything at each switch.
thread_local ThreadContexts threadSigner(ThreadContexts::Use::Sign);
thread_local ThreadContexts threadVerifier(ThreadContexts::Use::Verify);

// An encrypted key cannot be decoded without a pass phrase; failing here makes sure that the
// decoder never falls back to a prompt on the terminal.
int refusePassphrase(char*, size_t, size_t*, const OSSL_PARAM[], void*) { return 0; }

constexpr char kB64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The position of c in kB64URL, so the two must stay in step. The '+' and '/' of standard base64
// give -1, as does '='.
int b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

errors::Err tokenError(std::string text) { return std::make_shared<TokenError>(std::move(text)); }

// The "alg" member as the error text shows it.
std::string algText(const nlohmann::json& header) {
    auto it = header.find("alg");
    if (it == header.end() || it->is_null()) return "<nil>";
    if (it->is_string()) return it->get<std::string>();
    // A value of another type is shown as its JSON text, so the number 5 appears as 5.
    return it->dump();
}

// The claim's whole Unix seconds, when it is a number.
bool claimSeconds(const nlohmann::json& claims, const char* name, int64_t& out) {
    auto it = claims.find(name);
    if (it == claims.end()) return false;
    // The library counts unsigned numbers as integers too, so they are excluded here and get the
    // range check below.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        // Values above the signed range are capped, since a plain cast would turn a far future
        // time into a negative one.
        out = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(u);
        return true;
    }
    if (it->is_number_float()) {
        // Fractions are cut towards zero: 1700000000.9 counts as 1700000000.
        double d = std::trunc(it->get<double>());
        // The limit lies just below 2^63, about 9.223e18, so the cast in the last branch cannot
        // overflow.
        if (d >= 9.2e18) out = std::numeric_limits<int64_t>::max();
        else if (d <= -9.2e18) out = std::numeric_limits<int64_t>::min();
        else out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

}  // namespace

// Takes ownership: the caller must not free pkey, which is released when the last holder lets go.
RSAKey::RSAKey(EVP_PKEY* pkey) : pkey_(pkey, EVP_PKEY_free) {}

// Takes the first PEM block, decodes its bytes as a key pair and accepts the result only if it is
// RSA. Text that is no PEM, or a block that does not decode, gives the same general message;
// encrypted PEM and other key types have their own.
errors::Res<RSAPrivateKey> ParseRSAPrivateKeyPEM(std::string_view pem) {
    static const char* kNotPEM = "key must be a PEM encoded PKCS1 or PKCS8 private key";
    // The BIO reads pem in place without copying it, so pem must stay alive until parsing ends.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return {{}, errors::New(opensslError("cannot read key"))};

    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
        ERR_clear_error();
        return {{}, errors::New(kNotPEM)};
    }
    // Header and data are copied so that OpenSSL's three buffers can be freed here, before the
    // early returns that follow.
    std::string headerText = header ? header : "";
    std::vector<unsigned char> der(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);

    // The older PEM encryption announces itself in the block's header lines, while its data is
    // unreadable as DER; checking here gives a clearer message than a failed decode.
    if (headerText.find("ENCRYPTED") != std::string::npos) {
        return {{}, errors::New("key is encrypted; an unencrypted PKCS1 or PKCS8 private key is needed")};
    }

    EVP_PKEY* pkey = nullptr;
    // No input structure is named, which lets the decoder accept PKCS #1 and PKCS #8 alike.
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", nullptr, nullptr,
                                                           EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (!dctx) return {{}, errors::New(opensslError("cannot set up key decoder"))};
    OSSL_DECODER_CTX_set_passphrase_cb(dctx, refusePassphrase, nullptr);
    const unsigned char* p = der.data();
    size_t left = der.size();
    // Moves p forward and lowers left by what was consumed; der itself is unchanged.
    int ok = OSSL_DECODER_from_data(dctx, &p, &left);
    OSSL_DECODER_CTX_free(dctx);
    // Wrapped before the checks, so that each return below also frees the key.
    RSAPrivateKey key(pkey);  // owns pkey, if any
    if (ok != 1 || !pkey) {
        ERR_clear_error();
        return {{}, errors::New(kNotPEM)};
    }
    // Bytes remaining after the key mean that the block holds more than one key structure, and it
    // is refused.
    if (left != 0) return {{}, errors::New(kNotPEM)};
    // The decoder was not limited to RSA, so an elliptic curve key, for example, gets this far.
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        return {{}, errors::New("key is not a valid RSA private key")};
    }
    return {key, nullptr};
}

// Writes the public part out as DER and reads it back, which gives an independent key object with
// no private numbers in it.
errors::Res<RSAPublicKey> PublicHalf(const RSAPrivateKey& key) {
    if (!key) return {{}, errors::New("no private key")};
    unsigned char* buf = nullptr;
    // With buf null, OpenSSL allocates the buffer, which has to be freed here.
    int n = i2d_PUBKEY(key.get(), &buf);
    if (n <= 0) return {{}, errors::New(opensslError("cannot encode public key"))};
    // Decoding advances the pointer it is given, so a second one is used and buf still names the
    // start for the free.
    const unsigned char* p = buf;
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, n);
    OPENSSL_free(buf);
    if (!pub) return {{}, errors::New(opensslError("cannot decode public key"))};
    return {RSAPublicKey(pub), nullptr};
}

// Turns three bytes into four characters and writes no padding, as tokens require: a last single
// byte gives two characters and a last pair three. For "M" (0x4D), v is 0x4D0000, whose top two
// groups of six bits are 19 and 16, giving "TQ".
std::string Base64URLEncode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Goes through unsigned char because a negative char would be sign-extended and overwrite the
    // neighbouring bytes in v.
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kB64URL[v >> 18 & 63];
        out += kB64URL[v >> 12 & 63];
        out += kB64URL[v >> 6 & 63];
        out += kB64URL[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest == 1) {
        uint32_t v = byte(i) << 16;
        out += kB64URL[v >> 18 & 63];
        out += kB64URL[v >> 12 & 63];
    } else if (rest == 2) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += kB64URL[v >> 18 & 63];
        out += kB64URL[v >> 12 & 63];
        out += kB64URL[v >> 6 & 63];
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TQ" the values
// 19 and 16 make acc 1232 with 12 bits; shifting out the low 4 leaves 77, which is "M", and those
// 4 bits are dropped.
errors::Res<std::string> Base64URLDecode(std::string_view text) {
    // Padding is optional, but when present it must complete the last group.
    size_t body = text.size();
    while (body > 0 && text[body - 1] == '=') --body;
    size_t pad = text.size() - body;
    // "TQ==" passes, while "TQ=" fails because its length is not a multiple of four.
    if (pad > 0 && (pad > 2 || text.size() % 4 != 0)) {
        return {{}, errors::Errorf("illegal base64 data at input byte %zu", body)};
    }
    // A single character over carries six bits, too few for a byte.
    if (body % 4 == 1) return {{}, errors::Errorf("illegal base64 data at input byte %zu", body - 1)};
    std::string out;
    out.reserve(body / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        int v = b64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) return {{}, errors::Errorf("illegal base64 data at input byte %zu", i)};
        // Old bits run off the top of the unsigned value harmlessly, since no more than 12 are
        // ever pending.
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xff);
        }
    }
    return {out, nullptr};
}

// Returns header, claims and signature, each encoded and joined by dots. The claims are encoded as
// given, without being parsed, so the caller answers for their being valid JSON.
errors::Res<std::string> SignToken(std::string_view claimsJSON, const SigningMethod& method,
                                   const RSAPrivateKey& key) {
    if (!key) return {{}, errors::New("no private key to sign with")};
    // The method's name is inserted without escaping, so it must hold no quotes or backslashes.
    std::string header = "{\"alg\":\"" + std::string(method.Alg) + "\",\"typ\":\"JWT\"}";
    std::string input = Base64URLEncode(header) + "." + Base64URLEncode(claimsJSON);

    MDCtx ctx(EVP_MD_CTX_new());
    const EVP_MD_CTX* ready = threadSigner.ready(key.shared(), method.Hash);
    // The prepared context is copied, not used, because signing finishes a context and the
    // prepared one must serve the next token.
    const bool started = ctx && (ready ? EVP_MD_CTX_copy_ex(ctx.get(), ready) == 1
                                       : EVP_DigestSignInit(ctx.get(), nullptr, digestOf(method.Hash), nullptr,
                                                            key.get()) == 1);
    if (!started) return {{}, errors::New(opensslError("cannot start signing"))};
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // The key's size is the upper bound of a signature's length; the signing call puts the true
    // length in sigLen, and the string is cut to it.
    const int size = EVP_PKEY_get_size(key.get());
    if (size <= 0) return {{}, errors::New(opensslError("cannot sign token"))};
    size_t sigLen = static_cast<size_t>(size);
    std::string sig(sigLen, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen, in,
                       input.size()) != 1) {
        return {{}, errors::New(opensslError("cannot sign token"))};
    }
    sig.resize(sigLen);
    return {input + "." + Base64URLEncode(sig), nullptr};
}

// Checks run in a fixed order that decides which error a bad token gets: segments, header, method,
// encoding of claims and signature, key, signature, claims object, then times. No claims are
// returned unless all of them pass.
errors::Res<nlohmann::json> VerifyToken(std::string_view token, const RSAPublicKey& key,
                                        std::span<const SigningMethod> allowed, const instant::Time& now) {
    size_t dot1 = token.find('.');
    size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    // Exactly two dots are needed, so both "a.b" and "a.b.c.d" are refused.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return {{}, tokenError("token contains an invalid number of segments")};
    }
    std::string_view headerSeg = token.substr(0, dot1);
    std::string_view claimsSeg = token.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string_view sigSeg = token.substr(dot2 + 1);

    auto headerText = Base64URLDecode(headerSeg);
    if (headerText.err) return {{}, tokenError("malformed token header: " + headerText.err->Text())};
    // The last argument turns exceptions off; bad JSON comes back as a discarded value instead.
    nlohmann::json header = nlohmann::json::parse(headerText.value, nullptr, false);
    if (header.is_discarded() || !header.is_object()) {
        return {{}, tokenError("malformed token header: not a JSON object")};
    }

    // The header only picks from the caller's list, so a token cannot bring in a method, such as
    // "none", that is not on it.
    const SigningMethod* method = nullptr;
    auto alg = header.find("alg");
    if (alg != header.end() && alg->is_string()) {
        const auto& name = alg->get_ref<const std::string&>();
        for (const auto& m : allowed) {
            if (m.Alg == name) method = &m;
        }
    }
    // Has its own error type, so callers can tell an unaccepted method from other token errors.
    if (!method) return {{}, std::make_shared<SigningMethodError>(algText(header))};

    auto claimsText = Base64URLDecode(claimsSeg);
    if (claimsText.err) return {{}, tokenError("malformed token claims: " + claimsText.err->Text())};
    auto sig = Base64URLDecode(sigSeg);
    if (sig.err) return {{}, tokenError("malformed token signature: " + sig.err->Text())};

    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return {{}, tokenError("key is not a valid RSA public key")};
    }
    MDCtx ctx(EVP_MD_CTX_new());
    const EVP_MD_CTX* ready = threadVerifier.ready(key.shared(), method->Hash);
    const bool started = ctx && (ready ? EVP_MD_CTX_copy_ex(ctx.get(), ready) == 1
                                       : EVP_DigestVerifyInit(ctx.get(), nullptr, digestOf(method->Hash), nullptr,
                                                              key.get()) == 1);
    if (!started) return {{}, tokenError(opensslError("cannot start verification"))};
    // The signature covers the first two segments exactly as received, with the dot between them;
    // encoding them again could give other bytes.
    std::string_view input = token.substr(0, dot2);
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.value.data()),
                              sig.value.size(), reinterpret_cast<const unsigned char*>(input.data()),
                              input.size());
    ERR_clear_error();
    // OpenSSL returns 0 for a mismatch and may return a negative value for other failures, so
    // anything but 1 is a refusal.
    if (ok != 1) return {{}, tokenError("signature verification failed")};

    // Parsed only now, so the JSON reader sees no claims whose signature did not match.
    nlohmann::json claims = nlohmann::json::parse(claimsText.value, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) {
        return {{}, tokenError("malformed token claims: not a JSON object")};
    }
    int64_t t = 0;
    int64_t nowSec = now.UnixSeconds();
    // The bounds are inclusive and have no leeway: with exp 1000 a token still passes at second
    // 1000 and fails at 1001, and with iat or nbf 1000 it passes from 1000 on.
    if (claimSeconds(claims, "exp", t) && nowSec > t) return {{}, tokenError("Token is expired")};
    if (claimSeconds(claims, "iat", t) && nowSec < t) return {{}, tokenError("Token used before issued")};
    if (claimSeconds(claims, "nbf", t) && nowSec < t) return {{}, tokenError("Token is not valid yet")};
    return {std::move(claims), nullptr};
}

}  // namespace auth
