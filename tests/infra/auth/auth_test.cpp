/*
 * Checks the auth library from the outside: the application key header, RSA keys read from PEM
 * files, signed tokens and their verification, and unpadded URL-safe Base64. Most token tests
 * follow one path: a key file named in a config signs claims, the token goes back in through a
 * header list or straight to the verifier, and the claims or the exact error come out. The key
 * pairs are shared by the tests and must not be altered; a test that changes a key file does so in
 * a directory of its own. Time is passed in as a fixed instant, except where another
 * implementation checks the token against the real clock.
 */
#include "infra/auth/auth.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "infra/auth/keyfiles.h"

namespace auth {
namespace {

using authtest::Form;

// A call and not a global object, so the slow key generation runs at the first use inside a test
// and not while the program loads.
const authtest::Keys& keys() { return authtest::SharedKeys(); }

config::Config configWith(const std::string& certPath, const std::string& appKey = "") {
    config::Config cfg;
    cfg.HTTP.Auth.CertificatePath = certPath;
    cfg.HTTP.Auth.AppKey = appKey;
    return cfg;
}

// A load failure is recorded with EXPECT because gtest's ASSERT needs a function returning void.
// The test therefore goes on with whatever value came back, and a later failure may only be the
// echo of this one.
RSAPrivateKey privateKey(const std::string& path) {
    auto k = GetCertPrivateKey(path);
    EXPECT_EQ(k.err, nullptr) << errors::Text(k.err);
    return k.value;
}

RSAPublicKey publicKey(const std::string& path) {
    auto k = GetCertPublicKey(path);
    EXPECT_EQ(k.err, nullptr) << errors::Text(k.err);
    return k.value;
}

// A token with any header, the claims given and a signature made by `sign` over the input.
std::string craft(const std::string& header, const std::string& claims,
                  const std::function<std::string(const std::string&)>& sign) {
    // Neither text is parsed, so headers and claims that a normal signer would not produce can be
    // built. The signer is given the encoded "header.claims" text, which is what a token signature
    // covers, and not the raw JSON.
    std::string input = Base64URLEncode(header) + "." + Base64URLEncode(claims);
    return input + "." + Base64URLEncode(sign(input));
}

std::string hmacSHA256(const std::string& secret, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // The result is raw bytes, 32 of them for SHA-256, and not hex. The length must come from len,
    // since the buffer is sized for the largest digest.
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

// Splits at each dot and keeps empty parts: "a..b" gives "a", "" and "b", and a text without a dot
// gives one part. The result thus has one element more than the text has dots.
std::vector<std::string> segments(const std::string& token) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t dot = token.find('.', start);
        // For the last part dot is npos, so the count is far too large and substr cuts it at the
        // end of the text.
        out.push_back(token.substr(start, dot - start));
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

// Fixed so that expected claims can be written out as literals: a token made at this instant
// carries iat 1700000000 and exp 1700086400. Changing it means changing those texts too.
const instant::Time kNow = instant::Time::Unix(1700000000);

// Blank and wrong keys are told apart. A header made only of blanks counts as not found, yet
// blanks around a real key are not trimmed away, so " k3y" is an invalid key. A blank header is
// refused before any comparison, which is why an empty setting does not let it through.
TEST(AppKey, Table) {
    struct Row {
        const char* name;
        // When false, no App header is added at all. That must give the same answer as a header
        // that is present but empty.
        bool sent;
        std::string header;
        std::string setting;
        std::string want;  // "" = accepted
        // Whether the error arrives inside a WrappedError. The rows for a key not found expect
        // that, the rows for a wrong key expect the plain error.
        bool wrapped;
    } rows[] = {
        {"equal", true, "k3y", "k3y", "", false},
        {"header name in other case", true, "k3y", "k3y", "", false},
        {"missing", false, "", "k3y", "Application key not found", true},
        {"empty", true, "", "k3y", "Application key not found", true},
        {"blanks only", true, " \t ", "k3y", "Application key not found", true},
        {"no-break space only", true, "\xc2\xa0", "k3y", "Application key not found", true},
        {"trailing blank", true, "k3y ", "k3y", "Invalid API Key", false},
        {"leading blank", true, " k3y", "k3y", "Invalid API Key", false},
        {"other case", true, "K3Y", "k3y", "Invalid API Key", false},
        {"prefix of the key", true, "k3", "k3y", "Invalid API Key", false},
        {"longer than the key", true, "k3yy", "k3y", "Invalid API Key", false},
        {"empty setting", true, "k3y", "", "Invalid API Key", false},
        {"empty setting, blank header", true, " ", "", "Application key not found", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        HeaderList h;
        // An unrelated header comes first, so the lookup has to go by name and not by position.
        h.Add("Accept", "*/*");
        if (r.sent) {
            h.Add(std::string(r.name) == "header name in other case" ? "aPP" : "App", r.header);
            // This second value equals the setting. If a later header could win, the row sending
            // "K3Y" would be accepted through the "k3y" that follows it.
            h.Add("App", r.setting);  // only the first value counts
        }
        errors::Err err = ValidateAppKey(h, configWith("", r.setting));
        if (r.want.empty()) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
            continue;
        }
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(errors::As<errors::WrappedError>(err) != nullptr, r.wrapped) << err->Text();
        // GetOriginalError is applied to wrapped and plain errors alike; for a plain one it has to
        // give back the error itself, or the rows with wrapped false would fail here.
        auto* na = errors::As<errors::NotAuthorizedError>(errors::GetOriginalError(err));
        ASSERT_NE(na, nullptr) << err->Text();
        EXPECT_EQ(na->Message, r.want);
    }
}

// The name is found in lower case and the value keeps its blanks, so any trimming is left to the
// caller.
TEST(AppKey, GetAppKeyFromContextGivesTheValueAsSent) {
    auto r = GetAppKeyFromContext(HeaderList{{"app", " key "}});
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.value, " key ");
}

TEST(KeyFile, ReadsPKCS1AndPKCS8) {
    for (const auto& path : {keys().pkcs1, keys().pkcs8}) {
        SCOPED_TRACE(path);
        auto priv = GetCertPrivateKey(path);
        ASSERT_EQ(priv.err, nullptr) << errors::Text(priv.err);
        // EVP_PKEY_eq compares the public components and returns 1 only on a match; 0 and negative
        // results both mean failure, hence the comparison with 1 and not a truth test.
        EXPECT_EQ(EVP_PKEY_eq(priv.value.get(), keys().rsa.get()), 1);
        auto pub = GetCertPublicKey(path);
        ASSERT_EQ(pub.err, nullptr) << errors::Text(pub.err);
        EXPECT_EQ(EVP_PKEY_eq(pub.value.get(), keys().rsa.get()), 1);
    }
}

TEST(KeyFile, PublicHalfHoldsNoPrivatePart) {
    auto pub = publicKey(keys().pkcs8);
    // Signing needs the private part, which the public half must not carry.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Room for a 4096-bit signature, while the shared keys are 2048 bits and need 256 bytes. A
    // refusal can therefore not come from a short buffer.
    unsigned char sig[512];
    size_t len = sizeof sig;
    // Either step may be the one that refuses a key without a private part, so both are joined and
    // only their common result is tested.
    int ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
             EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>("x"), 1) == 1;
    EVP_MD_CTX_free(ctx);
    EXPECT_FALSE(ok);
}

// Loading the private key wraps its failure once. Loading the public key adds a second layer
// around that, so the error reads from outside in as auth.GetCertPublicKey,
// auth.GetCertPrivateKey, then the cause. Each row is put through both calls.
TEST(KeyFile, FailuresAreWrappedOnceOrTwice) {
    authtest::TempDir dir;
    // A well-formed PKCS8 file of the wrong key type. It gets past the PEM decoding and has to be
    // refused for not being RSA, with a message different from that for text that is no key.
    auto ec = authtest::NewECKey();
    struct Row {
        const char* name;
        std::string path;
        // The two encrypted forms differ here. Encrypted PKCS8 has a PEM label of its own and is
        // refused like any unknown block, while encrypted PKCS1 keeps the label of the plain form
        // and is recognised as encrypted.
        std::string original;  // substring of the innermost error
    } rows[] = {
        {"missing file", dir.Path() + "/absent.pem", "open " + dir.Path() + "/absent.pem: No such file"},
        {"directory", dir.Path(), "read " + dir.Path() + ": Is a directory"},
        {"not PEM", dir.Write("text.pem", "hello\n"), "PEM encoded PKCS1 or PKCS8"},
        {"empty file", dir.Write("empty.pem", ""), "PEM encoded PKCS1 or PKCS8"},
        {"public key only", dir.Write("pub.pem", authtest::PEMOf(keys().rsa.get(), Form::PublicKey)),
         "PEM encoded PKCS1 or PKCS8"},
        {"EC key", dir.Write("ec.pem", authtest::PEMOf(ec.get(), Form::PKCS8)), "not a valid RSA private key"},
        {"encrypted PKCS8", dir.Write("enc8.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS8Encrypted)),
         "PEM encoded PKCS1 or PKCS8"},
        {"encrypted PKCS1", dir.Write("enc1.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS1Encrypted)),
         "key is encrypted"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto priv = GetCertPrivateKey(r.path);
        ASSERT_NE(priv.err, nullptr);
        EXPECT_FALSE(priv.value);
        auto* once = errors::As<errors::WrappedError>(priv.err);
        ASSERT_NE(once, nullptr);
        // What lies inside the first wrapper must not be a wrapper again, which pins the depth to
        // exactly one.
        EXPECT_EQ(errors::As<errors::WrappedError>(once->Wrapped()), nullptr);
        EXPECT_EQ(once->Path(), "auth.GetCertPrivateKey");
        EXPECT_NE(errors::GetOriginalError(priv.err)->Text().find(r.original), std::string::npos)
            << priv.err->Text();

        auto pub = GetCertPublicKey(r.path);
        ASSERT_NE(pub.err, nullptr);
        auto* outer = errors::As<errors::WrappedError>(pub.err);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->Path(), "auth.GetCertPublicKey");
        auto* inner = errors::As<errors::WrappedError>(outer->Wrapped());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->Path(), "auth.GetCertPrivateKey");
    }
}

TEST(KeyFile, OnlyTheFirstPEMBlockCounts) {
    authtest::TempDir dir;
    // Both blocks hold usable private keys, so the comparison below shows which one was taken.
    std::string first = dir.Write("a.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS1) +
                                               authtest::PEMOf(keys().other.get(), Form::PKCS1));
    EXPECT_EQ(EVP_PKEY_eq(privateKey(first).get(), keys().rsa.get()), 1);
    // A public key ahead of a good private key spoils the file: the loader must not search on for
    // a block it can use.
    std::string pubFirst = dir.Write("b.pem", authtest::PEMOf(keys().rsa.get(), Form::PublicKey) +
                                                  authtest::PEMOf(keys().rsa.get(), Form::PKCS1));
    EXPECT_NE(GetCertPrivateKey(pubFirst).err, nullptr);
}

TEST(Token, HeaderAndClaimsAsWritten) {
    auto cfg = configWith(keys().pkcs1);
    auto tok = GenerateTokenForJSON(cfg, R"({"useruuid":"u-1","name":"Ann \u003cA\u003e"})", kNow);
    ASSERT_EQ(tok.err, nullptr) << errors::Text(tok.err);
    auto seg = segments(tok.value);
    ASSERT_EQ(seg.size(), 3u);
    EXPECT_EQ(seg[0], "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9");  // {"alg":"RS256","typ":"JWT"}
    EXPECT_EQ(Base64URLDecode(seg[1]).value,
              R"({"data":{"useruuid":"u-1","name":"Ann \u003cA\u003e"},"exp":1700086400,"iat":1700000000,)"
              R"("iss":"TOV","sub":"ZELK"})");
    // The URL-safe alphabet uses "-" and "_" in place of "+" and "/", and tokens are written
    // without padding.
    for (const auto& s : seg) EXPECT_EQ(s.find_first_of("=+/"), std::string::npos) << s;

    auto claims = VerifyToken(tok.value, publicKey(keys().pkcs1), kRSAMethods, kNow);
    ASSERT_EQ(claims.err, nullptr) << errors::Text(claims.err);
    // Tokens live for one day: 1700086400 - 1700000000 = 86400 seconds.
    EXPECT_EQ(claims.value["exp"].get<int64_t>() - claims.value["iat"].get<int64_t>(), 86400);
    EXPECT_EQ(TokenSigningMethod.Alg, "RS256");
}

// JSON that breaks off must stop the signing, with an error and an empty token, since the text
// would otherwise be pasted into the claims as it is.
TEST(Token, InvalidDataIsRefused) {
    auto tok = GenerateTokenForJSON(configWith(keys().pkcs1), "{\"a\":", kNow);
    EXPECT_NE(tok.err, nullptr);
    EXPECT_TRUE(tok.value.empty());
}

TEST(Token, BearerForms) {
    auto cfg = configWith(keys().pkcs8);
    auto tok = GenerateTokenForJSON(cfg, R"({"useruuid":"u-1"})", kNow).value;
    // The word is removed wherever it stands: in front, twice in front, or behind the token. A
    // bare token is accepted as well.
    for (const std::string& header : {"Bearer " + tok, "Bearer Bearer " + tok, tok, tok + "Bearer "}) {
        SCOPED_TRACE(header);
        HeaderList h{{"token", header}};
        EXPECT_EQ(TokenFromHeader(h), tok);
        auto data = GetTokenData(h, cfg, kNow);
        ASSERT_EQ(data.err, nullptr) << errors::Text(data.err);
        EXPECT_EQ(data.value, nlohmann::json::parse(R"({"useruuid":"u-1"})"));
    }
    // Removal is one pass: what the removals join is not looked at again.
    EXPECT_EQ(TokenFromHeader(HeaderList{{"Token", "BeBearer arer x"}}), "Bearer x");
}

// A valid token need not carry data. The caller gets null without an error, so a null err alone
// does not prove that there is any data.
TEST(Token, WithoutDataGivesNullAndNoError) {
    auto key = privateKey(keys().pkcs1);
    auto tok = SignToken(R"({"exp":1700086400,"iss":"TOV"})", RS256, key);
    ASSERT_EQ(tok.err, nullptr);
    auto data = GetTokenData(HeaderList{{"Token", "Bearer " + tok.value}}, configWith(keys().pkcs1), kNow);
    EXPECT_EQ(data.err, nullptr);
    EXPECT_TRUE(data.value.is_null());
}

// Fixes which complaint wins when several apply. Header and algorithm are judged before the
// signature, and the signature before the times, so an expired token signed with the other key
// reports the signature and not the expiry. The time rows allow no leeway: a value equal to now
// passes, and one second beyond it fails.
TEST(Verify, Table) {
    auto key = privateKey(keys().pkcs1);
    auto otherKey = privateKey(keys().otherPath);
    auto pub = publicKey(keys().pkcs1);
    // Serves as the HMAC secret in the HS256 row. That signature is correct for this secret, so
    // the refusal has to come from the algorithm name and not from a mismatch.
    std::string pubPEM = authtest::PEMOf(keys().rsa.get(), Form::PublicKey);
    const int64_t now = kNow.UnixSeconds();
    // The extra text must start with a comma, because it is placed before the closing brace:
    // ,"exp":5 gives {"data":{"a":1},"exp":5}.
    auto claimsAt = [](const std::string& extra) { return R"({"data":{"a":1})" + extra + "}"; };
    auto rs = [&](const SigningMethod& m, const std::string& claims, const RSAPrivateKey& k) {
        auto t = SignToken(claims, m, k);
        EXPECT_EQ(t.err, nullptr);
        return t.value;
    };
    std::string good = rs(RS256, claimsAt(""), key);
    // One character inside the signature (the last one may carry only unused bits).
    auto flipSignatureChar = [](std::string t) {
        // A 256-byte signature takes 342 characters. The first 341 hold 2046 of its 2048 bits, so
        // the last one carries 2 real bits and 4 unused ones; changing only those might leave the
        // signature as it was. Ten from the end, every bit counts.
        char& c = t[t.size() - 10];
        // Picks a character that is sure to differ from the one in place.
        c = c == 'A' ? 'B' : 'A';
        return t;
    };
    auto seg = segments(good);
    // The signature segment may come padded; the other two are signed as they are written.
    auto padded = [](const std::string& t) { return t + std::string((4 - segments(t)[2].size() % 4) % 4, '='); };
    // Valid claims that were never signed, put between the original header and signature in one of
    // the rows.
    std::string otherClaims = Base64URLEncode(claimsAt(R"(,"admin":true)"));

    struct Row {
        const char* name;
        std::string token;
        // Compared with the start of the message only, so a row may give just the fixed part. For
        // the fractional exp, 1699999999.9 must count as past and not be rounded up to now, while
        // an exp that is a string is passed over.
        std::string want;  // "" = valid
    } rows[] = {
        {"RS256", good, ""},
        {"RS384", rs(RS384, claimsAt(""), key), ""},
        {"RS512", rs(RS512, claimsAt(""), key), ""},
        {"padded segments", padded(good), ""},
        {"exp now", rs(RS256, claimsAt(",\"exp\":" + std::to_string(now)), key), ""},
        {"exp one second ago", rs(RS256, claimsAt(",\"exp\":" + std::to_string(now - 1)), key),
         "Token is expired"},
        {"exp as a fraction", rs(RS256, claimsAt(",\"exp\":" + std::to_string(now - 1) + ".9"), key),
         "Token is expired"},
        {"exp of another type passes", rs(RS256, claimsAt(",\"exp\":\"0\""), key), ""},
        {"iat now", rs(RS256, claimsAt(",\"iat\":" + std::to_string(now)), key), ""},
        {"iat in the future", rs(RS256, claimsAt(",\"iat\":" + std::to_string(now + 1)), key),
         "Token used before issued"},
        {"nbf now", rs(RS256, claimsAt(",\"nbf\":" + std::to_string(now)), key), ""},
        {"nbf in the future", rs(RS256, claimsAt(",\"nbf\":" + std::to_string(now + 1)), key),
         "Token is not valid yet"},
        {"expired with the other key", rs(RS256, claimsAt(",\"exp\":1"), otherKey),
         "signature verification failed"},
        {"other key", rs(RS256, claimsAt(""), otherKey), "signature verification failed"},
        {"changed signature", flipSignatureChar(good), "signature verification failed"},
        {"changed claims", seg[0] + "." + otherClaims + "." + seg[2], "signature verification failed"},
        {"RS512 header over an RS256 signature",
         Base64URLEncode(R"({"alg":"RS512","typ":"JWT"})") + "." + seg[1] + "." + seg[2],
         "signature verification failed"},
        {"HS256 with the public key as secret",
         craft(R"({"alg":"HS256","typ":"JWT"})", claimsAt(""),
               [&](const std::string& in) { return hmacSHA256(pubPEM, in); }),
         "Unexpected signing method: HS256"},
        {"none", craft(R"({"alg":"none","typ":"JWT"})", claimsAt(""),
                       [](const std::string&) { return std::string(); }),
         "Unexpected signing method: none"},
        {"PS256", craft(R"({"alg":"PS256"})", claimsAt(""), [](const std::string&) { return "x"; }),
         "Unexpected signing method: PS256"},
        {"lower-case rs256", craft(R"({"alg":"rs256"})", claimsAt(""), [](const std::string&) { return "x"; }),
         "Unexpected signing method: rs256"},
        {"no alg", craft(R"({"typ":"JWT"})", claimsAt(""), [](const std::string&) { return "x"; }),
         "Unexpected signing method: <nil>"},
        {"numeric alg", craft(R"({"alg":256})", claimsAt(""), [](const std::string&) { return "x"; }),
         "Unexpected signing method: 256"},
        {"two segments", seg[0] + "." + seg[1], "token contains an invalid number of segments"},
        {"four segments", good + ".x", "token contains an invalid number of segments"},
        {"empty", "", "token contains an invalid number of segments"},
        {"header not base64", "*." + seg[1] + "." + seg[2], "malformed token header"},
        {"header not an object", Base64URLEncode("[1]") + "." + seg[1] + "." + seg[2], "malformed token header"},
        {"claims not an object", rs(RS256, "[1]", key), "malformed token claims"},
        {"claims not JSON", rs(RS256, "{", key), "malformed token claims"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = VerifyToken(r.token, pub, kRSAMethods, kNow);
        if (r.want.empty()) {
            EXPECT_EQ(got.err, nullptr) << errors::Text(got.err);
            EXPECT_EQ(got.value["data"], nlohmann::json::parse(R"({"a":1})"));
            continue;
        }
        ASSERT_NE(got.err, nullptr);
        // Position 0 means that the message begins with the expected text; finding it further in
        // is not enough.
        EXPECT_EQ(got.err->Text().find(r.want), 0u) << got.err->Text();
        // Claims of a refused token are not handed out, not even when only a time check failed.
        EXPECT_TRUE(got.value.is_null());
        EXPECT_EQ(errors::As<errors::WrappedError>(got.err), nullptr);
    }
}

// The token is properly signed by the right key, and RS512 passes with the full set. Only the
// narrower list makes it fail, with an error that carries the algorithm the token named.
TEST(Verify, AllowedSetLimitsTheFamily) {
    auto key = privateKey(keys().pkcs1);
    auto tok = SignToken(R"({"a":1})", RS512, key).value;
    const SigningMethod only256[] = {RS256};
    auto got = VerifyToken(tok, publicKey(keys().pkcs1), only256, kNow);
    ASSERT_NE(got.err, nullptr);
    auto* sm = errors::As<SigningMethodError>(got.err);
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->Alg, "RS512");
}

// Signers keep state per thread and per key; a token must carry the signature of the key it was
// asked to sign with, whatever this thread signed with before, and whichever thread signs.
TEST(Sign, EachTokenCarriesTheSignatureOfItsOwnKey) {
    auto a = privateKey(keys().pkcs1);
    auto b = privateKey(keys().otherPath);
    auto pubA = PublicHalf(a).value;
    auto pubB = PublicHalf(b).value;
    auto verifies = [&](const std::string& token, const RSAPublicKey& pub) {
        return VerifyToken(token, pub, kRSAMethods, kNow).err == nullptr;
    };
    struct Case {
        const char* name;
        // A reference, so the signer is given the library's own method object and not a copy of
        // it.
        const SigningMethod& method;
    };
    const Case cases[] = {{"RS256", RS256}, {"RS384", RS384}, {"RS512", RS512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second round matters as much as the first: A is used again after B, which would
        // expose state left over from either key.
        for (int round = 0; round < 2; ++round) {  // A, B, A, B on one thread
            auto withA = SignToken(R"({"k":"a"})", c.method, a);
            auto withB = SignToken(R"({"k":"b"})", c.method, b);
            ASSERT_EQ(withA.err, nullptr);
            ASSERT_EQ(withB.err, nullptr);
            EXPECT_TRUE(verifies(withA.value, pubA));
            // The check against the wrong key must fail too, or a verifier that accepts everything
            // would pass this test.
            EXPECT_FALSE(verifies(withA.value, pubB));
            EXPECT_TRUE(verifies(withB.value, pubB));
            EXPECT_FALSE(verifies(withB.value, pubA));
        }
    }
    // A key made after this thread's last key was freed may take its address.
    for (int i = 0; i < 3; ++i) {
        // The key goes out of scope at the end of each pass, and the next one may be allocated at
        // the same place. A signer that told keys apart by address alone would then use the former
        // key, and the verification below would fail.
        auto fresh = RSAPrivateKey(EVP_RSA_gen(2048));
        ASSERT_TRUE(fresh);
        auto token = SignToken(R"({"k":"fresh"})", RS256, fresh);
        ASSERT_EQ(token.err, nullptr);
        EXPECT_TRUE(verifies(token.value, PublicHalf(fresh).value));
    }
    // Many threads at once, each with either key.
    std::vector<std::thread> threads;
    // Counted across the threads and checked once after they have ended, so a failure gives a
    // number and not up to 320 separate messages.
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        // The loop variable t is captured by value because it changes while the threads run. The
        // rest is captured by reference, which holds only because the threads are joined before
        // those objects go away.
        threads.emplace_back([&, t] {
            const RSAPrivateKey& key = t % 2 ? b : a;
            const RSAPublicKey& pub = t % 2 ? pubB : pubA;
            for (int i = 0; i < 40; ++i) {
                // Changes the digest along the way as well: i = 0, 3, 6 and so on use RS512, the
                // others RS256, so a thread's signing state has to switch between methods for one
                // key.
                auto token = SignToken(R"({"i":1})", i % 3 ? RS256 : RS512, key);
                if (token.err || !verifies(token.value, pub)) ++bad;
            }
        });
    }
    // Must come before bad is read, and before the vector is destroyed, since destroying a thread
    // that is still joinable ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

// Unlike key file errors, those of the verifier reach the caller without a wrapper. The text is
// therefore compared in full, with no path in front.
TEST(Verify, GetTokenDataHandsBackVerifierErrorsUnwrapped) {
    auto cfg = configWith(keys().pkcs1);
    auto expired = SignToken(R"({"data":{"a":1},"exp":1})", RS256, privateKey(keys().pkcs1)).value;
    auto got = GetTokenData(HeaderList{{"Token", "Bearer " + expired}}, cfg, kNow);
    ASSERT_NE(got.err, nullptr);
    EXPECT_EQ(got.err->Text(), "Token is expired");
    EXPECT_TRUE(got.value.is_null());
    // Without a Token header the token is the empty text, which fails on its number of segments
    // and has no message of its own.
    auto none = GetTokenData(HeaderList{}, cfg, kNow);
    ASSERT_NE(none.err, nullptr);
    EXPECT_EQ(none.err->Text(), "token contains an invalid number of segments");
}

// The config holds a path and not a key, so signing and verifying depend on the file at each call.
// Only a key object that the caller has already loaded outlives the file.
TEST(KeyFile, RemovedAfterStart) {
    authtest::TempDir dir;
    std::string path = dir.Write("key.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS8));
    auto cfg = configWith(path);
    auto startKey = publicKey(path);  // what a check set up at start keeps
    auto tok = GenerateTokenForJSON(cfg, R"({"a":1})", kNow);
    ASSERT_EQ(tok.err, nullptr);

    std::filesystem::remove(path);
    auto again = GenerateTokenForJSON(cfg, R"({"a":1})", kNow);
    ASSERT_NE(again.err, nullptr);
    EXPECT_TRUE(again.value.empty());
    EXPECT_NE(again.err->Text().find("No such file"), std::string::npos) << again.err->Text();

    auto data = GetTokenData(HeaderList{{"Token", "Bearer " + tok.value}}, cfg, kNow);
    ASSERT_NE(data.err, nullptr);
    // The error must come from loading the key; the token itself is still valid, as the check with
    // startKey shows.
    EXPECT_EQ(errors::As<errors::WrappedError>(data.err)->Path(), "auth.GetCertPublicKey");

    EXPECT_EQ(VerifyToken(tok.value, startKey, kRSAMethods, kNow).err, nullptr);

    // A replaced file takes effect at once.
    dir.Write("key.pem", authtest::PEMOf(keys().other.get(), Form::PKCS1));
    // The file can be read again, but it holds the other key. The error thus changes from a
    // missing file to a failed signature for the same token.
    data = GetTokenData(HeaderList{{"Token", "Bearer " + tok.value}}, cfg, kNow);
    ASSERT_NE(data.err, nullptr);
    EXPECT_EQ(data.err->Text(), "signature verification failed");
}

TEST(KeyFile, RewrittenInPlaceTakesEffectAtOnce) {
    // The decoded key is kept between uses, but only for as long as the file holds the same text.
    authtest::TempDir dir;
    std::string path = dir.Write("key.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS8));
    auto cfg = configWith(path);
    auto first = GenerateTokenForJSON(cfg, R"({"a":1})", kNow);
    ASSERT_EQ(first.err, nullptr);
    EXPECT_EQ(GetTokenData(HeaderList{{"Token", "Bearer " + first.value}}, cfg, kNow).err, nullptr);

    // Follows the first use without a pause, so the change has to be noticed even if the file's
    // times barely moved.
    dir.Write("key.pem", authtest::PEMOf(keys().other.get(), Form::PKCS1));
    auto stale = GetTokenData(HeaderList{{"Token", "Bearer " + first.value}}, cfg, kNow);
    ASSERT_NE(stale.err, nullptr);
    EXPECT_EQ(stale.err->Text(), "signature verification failed");
    auto second = GenerateTokenForJSON(cfg, R"({"a":2})", kNow);
    ASSERT_EQ(second.err, nullptr);
    EXPECT_EQ(VerifyToken(second.value, publicKey(path), kRSAMethods, kNow).err, nullptr);
    // The pkcs8 file holds the former key. This shows that the second token was really signed with
    // the new one and not with a key kept from before.
    EXPECT_NE(VerifyToken(second.value, PublicHalf(privateKey(keys().pkcs8)).value, kRSAMethods, kNow).err, nullptr);

    // Once the file no longer holds a key, signing must fail and not fall back on the last good
    // key.
    dir.Write("key.pem", "not a key");
    auto broken = GenerateTokenForJSON(cfg, R"({"a":3})", kNow);
    ASSERT_NE(broken.err, nullptr);
    EXPECT_EQ(errors::GetOriginalError(broken.err)->Text(), "key must be a PEM encoded PKCS1 or PKCS8 private key");
}

TEST(KeyFile, ASettledFileKeptBetweenUsesStillTakesEachChangeAtOnce) {
    // Once a file has not changed for a few seconds its key is kept without reading it; a write,
    // a replacement or a removal after that shows at the next use all the same.
    authtest::TempDir dir;
    std::string path = dir.Write("key.pem", authtest::PEMOf(keys().rsa.get(), Form::PKCS1));
    auto cfg = configWith(path);
    // Has to be longer than the time after which a file counts as settled. With a shorter wait the
    // steps below would pass without ever using a kept key.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // The first pass can load the key and keep it, the second can then be served from what was
    // kept.
    for (int i = 0; i < 2; ++i) {
        auto tok = GenerateTokenForJSON(cfg, R"({"a":1})", kNow);
        ASSERT_EQ(tok.err, nullptr);
        EXPECT_EQ(VerifyToken(tok.value, PublicHalf(privateKey(keys().pkcs1)).value, kRSAMethods, kNow).err, nullptr);
    }

    {
        // Opening for input and output does not cut the file to zero length. If the new text is
        // shorter, the last bytes of the old one stay behind it, which does no harm because only
        // the first PEM block counts. The enclosing braces close the stream, so the text is
        // written out before the next use.
        std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);  // same file, same inode
        rewrite << authtest::PEMOf(keys().other.get(), Form::PKCS1);
    }
    auto tok = GenerateTokenForJSON(cfg, R"({"a":2})", kNow);
    ASSERT_EQ(tok.err, nullptr);
    EXPECT_EQ(VerifyToken(tok.value, publicKey(path), kRSAMethods, kNow).err, nullptr);
    EXPECT_NE(VerifyToken(tok.value, PublicHalf(privateKey(keys().pkcs1)).value, kRSAMethods, kNow).err, nullptr);

    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // Loads the rewritten key after it has settled, so the removal that follows is tested against
    // a kept key and not against a file that would be read anyway.
    ASSERT_EQ(GenerateTokenForJSON(cfg, R"({"a":3})", kNow).err, nullptr);
    std::filesystem::remove(path);
    auto gone = GenerateTokenForJSON(cfg, R"({"a":4})", kNow);
    ASSERT_NE(gone.err, nullptr);
    EXPECT_NE(gone.err->Text().find("No such file"), std::string::npos) << gone.err->Text();
}

// Padding may be absent or exactly right, and nothing in between: "YQ" and "YQ==" both give "a",
// but "YQ=" and "YQ===" fail. A lone "Y" holds 6 bits, too few for a byte. Characters of the
// standard alphabet and blanks are refused.
TEST(Base64URL, Table) {
    struct Row {
        std::string text;
        std::string data;
        bool ok;
    } rows[] = {
        {"", "", true},
        {"YQ", "a", true},
        {"YQ==", "a", true},
        {"YWI", "ab", true},
        {"YWI=", "ab", true},
        {"YWJj", "abc", true},
        {"-_8", "\xfb\xff", true},
        {"+/8", "", false},
        {"Y", "", false},
        {"YQ=", "", false},
        {"YQ===", "", false},
        {"Y=Q=", "", false},
        {"YW I", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto got = Base64URLDecode(r.text);
        EXPECT_EQ(got.err == nullptr, r.ok) << errors::Text(got.err);
        if (r.ok) {
            EXPECT_EQ(got.value, r.data);
            // Encoding never pads, so the expected text is the input up to its first "="; without
            // one, find gives npos and the whole text is used.
            std::string unpadded = r.text.substr(0, r.text.find('='));
            EXPECT_EQ(Base64URLEncode(r.data), unpadded);
        }
    }
}

// Runs the system's python3 with the script; false when it cannot run or fails.
bool runPython(const std::string& script, std::string& out) {
    // The script stands between single quotes of the shell, so it must not contain one itself; the
    // scripts below use double quotes throughout. Error output is merged into the result, so a
    // failed assertion shows what Python said.
    std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    // Callers pass the same string again and again, and what an earlier run printed must not stay
    // in front.
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Zero means that the shell ran and the script ended normally. A missing interpreter also ends
    // up here, as a nonzero exit status of the shell.
    return pclose(p) == 0;
}

TEST(Interop, IndependentImplementation) {
    std::string out;
    // Only probes whether the modules can be imported; without them the test is skipped and does
    // not fail.
    if (!runPython("import jwt, cryptography", out)) GTEST_SKIP() << "python3-jwt is not installed";
    auto cfg = configWith(keys().pkcs1);
    // The real clock is needed here, because the Python library checks exp against the system time
    // and would refuse a token made at kNow.
    instant::Time now = instant::Time::Now();
    auto tok = GenerateTokenForJSON(cfg, R"({"useruuid":"u-1","profiles":[{"key":"AD"}]})", now);
    ASSERT_EQ(tok.err, nullptr);

    // Ours, verified there.
    std::string verify =
        "import jwt, json\n"
        "from cryptography.hazmat.primitives import serialization\n"
        "k = serialization.load_pem_private_key(open(\"" + keys().pkcs1 + "\", \"rb\").read(), None)\n"
        "c = jwt.decode(\"" + tok.value + "\", k.public_key(), algorithms=[\"RS256\"], issuer=\"TOV\")\n"
        "print(json.dumps([c[\"data\"], c[\"sub\"], c[\"exp\"] - c[\"iat\"]], separators=(\",\", \":\")))\n";
    ASSERT_TRUE(runPython(verify, out)) << out;
    // The compact separators in the script make this text predictable down to the last byte; the
    // newline at the end comes from print.
    EXPECT_EQ(out, "[{\"useruuid\":\"u-1\",\"profiles\":[{\"key\":\"AD\"}]},\"ZELK\",86400]\n");

    // Theirs, verified here.
    std::string sign =
        "import jwt, time\n"
        "from cryptography.hazmat.primitives import serialization\n"
        "k = serialization.load_pem_private_key(open(\"" + keys().pkcs8 + "\", \"rb\").read(), None)\n"
        "n = int(time.time())\n"
        "print(jwt.encode({\"data\": {\"name\": \"Zo\\u00eb\"}, \"iat\": n, \"exp\": n + 60, \"iss\": \"TOV\"},"
        " k, algorithm=\"RS512\"), end=\"\")\n";
    // Signed from the PKCS8 file and verified through the config's PKCS1 file, which hold the same
    // key. The script prints no newline, since its whole output is put into the header as the
    // token.
    ASSERT_TRUE(runPython(sign, out)) << out;
    auto data = GetTokenData(HeaderList{{"Token", "Bearer " + out}}, cfg);
    ASSERT_EQ(data.err, nullptr) << errors::Text(data.err);
    EXPECT_EQ(data.value["name"], "Zo\xc3\xab");
}

}  // namespace
}  // namespace auth
