/*
 * Builds cache keys from a request's method, path and query. The path is used as sent when it
 * decodes to the request's path, and is escaped anew otherwise, so an unusable raw path does not
 * get into the standard key.
 */
#include "server/routeutils/responsecache.h"

namespace routeutils {

namespace {

bool PathChar(unsigned char c) {
    return std::isalnum(c) || std::string_view("-_.~$&+,/:;=@!'()*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidEscaping(std::string_view raw, std::string_view path) {
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '%') {
            // Skips the two digits after the sign: in "%41b" the next character tested is "b".
            // Whether they are hex digits is left to UnescapePath below.
            i += 2;
            continue;
        }
        if (!PathChar(c)) return false;
    }
    std::string decoded;
    return web::UnescapePath(raw, decoded) && decoded == path;
}

}  // namespace

std::string EscapePath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (PathChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string EscapedPath(const web::Request& r) {
    if (ValidEscaping(r.rawPath, r.path)) return r.rawPath;
    return EscapePath(r.path);
}

// "/a%20b" is the default escaping of "/a b" and gives "", while "/a%2Fb" for "/a/b" is returned
// as sent, because the default leaves a slash alone.
std::string RawPathIfDifferent(const web::Request& r) {
    return r.rawPath == EscapePath(r.path) ? std::string() : r.rawPath;
}

std::string StandardCacheKey(const web::Context& c) {
    const web::Request& r = c.Req();
    return r.method + EscapedPath(r) + r.rawQuery;
}

std::string NameSearchCacheKey(const web::Context& c, const std::string& userUUID) {
    const web::Request& r = c.Req();
    return r.method + RawPathIfDifferent(r) + r.rawQuery + userUUID;
}

}  // namespace routeutils
