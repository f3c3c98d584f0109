#include "infra/auth/auth.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "infra/jsoncodec/jsoncodec.h"
#include "infra/textfmt/textfmt.h"

namespace auth {
namespace {

// White space as Unicode defines it (the space separators and the usual control characters).
bool isSpaceRune(int32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

bool isBlank(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        int32_t r = textfmt::DecodeRune(s, i, len);
        if (!isSpaceRune(r)) return false;
        i += len;
    }
    return true;
}

errors::Res<std::string> readFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {{}, errors::Errorf("open %s: %s", path.c_str(), std::strerror(errno))};
    std::string content;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    int failed = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (failed) return {{}, errors::Errorf("read %s: %s", path.c_str(), std::strerror(err))};
    return {std::move(content), nullptr};
}

}  // namespace

errors::Res<std::string> GetAppKeyFromContext(const RequestHeaders& request) {
    std::string appKey = request.Get("App");
    if (isBlank(appKey)) return {{}, errors::NewNotAuthorizedError("Application key not found")};
    return {std::move(appKey), nullptr};
}

errors::Err ValidateAppKey(const RequestHeaders& request, const config::Config& cfg) {
    auto [appKey, err] = GetAppKeyFromContext(request);
    if (err) return WRAP(err);
    const std::string& want = cfg.HTTP.Auth.AppKey;
    // Constant time over the key's length, so the comparison tells nothing of how much matched.
    if (appKey.size() != want.size() || CRYPTO_memcmp(appKey.data(), want.data(), want.size()) != 0) {
        return errors::NewNotAuthorizedError("Invalid API Key");
    }
    return nullptr;
}

namespace {

// What tells one state of a file from another without reading it.
struct FileState {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool settled = false;  // last changed long enough ago for its times to tell the next change

    bool Same(const FileState& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// The file's state, or nothing when it cannot be looked at (the read then says why). File times
// move in clock ticks, so two writes within one tick can leave the same times: a file changed
// within the last two seconds is not settled.
std::optional<FileState> stateOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileState f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t changed = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    f.settled = now.tv_sec - changed > 2;
    return f;
}

// The key last read. The file counts as read again at every use: it is read and decoded again
// whenever its state differs from the one it had when the key was read, or has not settled yet
// (a missing or replaced file takes effect at once), and decoded again only when its content
// changed (decoding a PEM key is far dearer than reading the file, which is dearer than a stat).
struct KeyCache {
    std::mutex mu;
    std::string path;
    std::string pem;
    std::optional<FileState> state;  // of the file when pem was read; settled ones only
    RSAPrivateKey priv;
    RSAPublicKey pub;
};

KeyCache& keyCache() {
    static auto* cache = new KeyCache;
    return *cache;
}

}  // namespace

errors::Res<RSAPrivateKey> GetCertPrivateKey(const std::string& path) {
    KeyCache& cache = keyCache();
    // Taken before the read: a change between the two shows at the next use.
    const std::optional<FileState> state = stateOf(path);
    if (state && state->settled) {
        std::lock_guard<std::mutex> lock(cache.mu);
        if (cache.priv && cache.path == path && cache.state && cache.state->Same(*state)) return {cache.priv, nullptr};
    }
    auto file = readFile(path);
    if (file.err) return {{}, WRAP(file.err)};
    {
        std::lock_guard<std::mutex> lock(cache.mu);
        if (cache.priv && cache.path == path && cache.pem == file.value) {
            if (state && state->settled) cache.state = state;
            return {cache.priv, nullptr};
        }
    }
    auto key = ParseRSAPrivateKeyPEM(file.value);
    if (key.err) return {{}, WRAP(key.err)};
    auto pub = PublicHalf(key.value);
    std::lock_guard<std::mutex> lock(cache.mu);
    cache.path = path;
    cache.pem = std::move(file.value);
    cache.state = state && state->settled ? state : std::nullopt;
    cache.priv = key.value;
    cache.pub = pub.err ? RSAPublicKey() : pub.value;
    return key;
}

errors::Res<RSAPublicKey> GetCertPublicKey(const std::string& path) {
    auto priv = GetCertPrivateKey(path);
    if (priv.err) return {{}, WRAP(priv.err)};
    {
        KeyCache& cache = keyCache();
        std::lock_guard<std::mutex> lock(cache.mu);
        if (cache.pub && cache.priv.get() == priv.value.get()) return {cache.pub, nullptr};
    }
    auto pub = PublicHalf(priv.value);
    if (pub.err) return {{}, WRAP(pub.err)};
    return pub;
}

namespace {

// The token of data that is known to be one JSON value.
errors::Res<std::string> signData(const config::Config& cfg, std::string_view dataJSON, const instant::Time& now) {
    auto key = GetCertPrivateKey(cfg.HTTP.Auth.CertificatePath);
    if (key.err) return {{}, key.err};

    int64_t iat = now.UnixSeconds();
    std::string claims = "{\"data\":";
    claims += dataJSON;
    claims += ",\"exp\":" + std::to_string(iat + kTokenLifetimeSeconds);
    claims += ",\"iat\":" + std::to_string(iat);
    claims += ",\"iss\":" + textfmt::JSONString(kTokenIssuer);
    claims += ",\"sub\":" + textfmt::JSONString(kTokenSubject);
    claims += "}";

    auto token = SignToken(claims, TokenSigningMethod, key.value);
    if (token.err) return {{}, WRAP(token.err)};
    return token;
}

}  // namespace

errors::Res<std::string> GenerateTokenForJSON(const config::Config& cfg, std::string_view dataJSON,
                                              const instant::Time& now) {
    if (!nlohmann::json::accept(dataJSON)) {
        // The key is read first, so that a missing key is the error whatever the data.
        auto key = GetCertPrivateKey(cfg.HTTP.Auth.CertificatePath);
        if (key.err) return {{}, key.err};
        return {{}, WRAP(errors::New("token data is not valid JSON"))};
    }
    return signData(cfg, dataJSON, now);
}

errors::Res<std::string> GenerateToken(const config::Config& cfg, const viewmodel::User& data,
                                       const instant::Time& now) {
    // The codec writes one JSON value: no need to read it back.
    auto json = jsoncodec::Marshal(data);
    if (json.err) return {{}, WRAP(json.err)};
    return signData(cfg, json.value, now);
}

std::string TokenFromHeader(const RequestHeaders& request) {
    static constexpr std::string_view kBearer = "Bearer ";
    std::string value = request.Get("Token");
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        if (value.compare(i, kBearer.size(), kBearer) == 0) {
            i += kBearer.size();
        } else {
            out += value[i++];
        }
    }
    return out;
}

errors::Res<nlohmann::json> GetTokenData(const RequestHeaders& request, const config::Config& cfg,
                                         const instant::Time& now) {
    auto key = GetCertPublicKey(cfg.HTTP.Auth.CertificatePath);
    if (key.err) return {{}, key.err};
    auto claims = VerifyToken(TokenFromHeader(request), key.value, kRSAMethods, now);
    if (claims.err) return {{}, claims.err};
    auto it = claims.value.find("data");
    if (it == claims.value.end()) return {nullptr, nullptr};
    return {*it, nullptr};
}

errors::Res<viewmodel::User> GetUserDetail(const RequestHeaders& request, const config::Config& cfg,
                                           const instant::Time& now) {
    auto data = GetTokenData(request, cfg, now);
    if (data.err) return {{}, data.err};
    viewmodel::User user;
    if (data.value.is_null()) return {std::move(user), nullptr};
    if (auto err = jsoncodec::FromAny(data.value, user)) return {{}, err};
    return {std::move(user), nullptr};
}

}  // namespace auth
