/*
 * Puts the request-handling stages on the web engine. A stage takes the next handler and returns
 * one that can act before it, after it, or answer in its place. Recovery, compression, request id
 * and body limit go in through Use; logging, cross-origin, request rate and the token check
 * through Pre. Stages share data through the context: the request id travels in a response header
 * that the log reads, and the token's claims are stored under "user". Much of the remaining code
 * builds the log entry, masking secrets and reusing per-thread buffers.
 */
#include "server/middlewares/middlewares.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include "infra/textfmt/textfmt.h"
#include "server/middlewares/frameworklogger.h"
#include "server/routeutils/routeutils.h"

namespace middlewares {

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

errors::Err SetMiddlewares(web::Engine& e, const config::Config& cfg, std::shared_ptr<logger::Logger> log,
                           const TokenVerifierLoader& loader) {
    setRecoverMiddleware(e);
    setGZIPMiddleware(e);
    setRequestIDMiddleware(e);
    setLogMiddleware(e, log, cfg);
    setCORSMiddleware(e, cfg);
    setBodyLimitMiddleware(e);
    setRateLimitMiddleware(e);
    if (auto err = setJWTMiddleware(e, cfg, loader)) return WRAP(err);
    return nullptr;
}

// ---- recovery

void setRecoverMiddleware(web::Engine& e) {
    // The handlers keep this pointer, so the engine must outlive them. logger and errorHandler are
    // read through it when a failure occurs, so it does not matter that setLogMiddleware sets the
    // logger later.
    web::Engine* engine = &e;
    e.Use([engine](web::HandlerFunc next) -> web::HandlerFunc {
        return [engine, next = std::move(next)](web::Context& c) -> errors::Err {
            errors::Err failure;
            try {
                return next(c);
            } catch (const std::exception& ex) {
                failure = errors::New(ex.what());
            } catch (...) {
                failure = errors::New("unknown failure");
            }
            engine->logger->Log(web::Level::Info, "[PANIC RECOVER] " + failure->Text() + " \n");
            // The failure is handed to the engine's error handler here, so nullptr goes back and
            // outer stages do not see an error.
            engine->errorHandler(failure, c);
            return nullptr;
        };
    });
}

// ---- gzip

std::string GzipCompress(std::string_view data) {
    namespace zlib = boost::beast::zlib;
    // The gzip wrapper is built by hand, because Beast's deflate_stream gives raw deflate data:
    // ten header bytes, the data, then CRC-32 and length.
    std::string out;
    // Header: magic, deflate, no flags, no time, no extra flags, unknown OS.
    out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    zlib::deflate_stream ds;
    ds.reset(6, 15, 8, zlib::Strategy::normal);
    // Room for the worst case, so one write call with finish can take the whole input; the string
    // is cut to total_out afterwards.
    size_t bound = ds.upper_bound(data.size()) + 16;
    size_t start = out.size();
    out.resize(start + bound);
    zlib::z_params zs;
    zs.next_in = data.data();
    zs.avail_in = data.size();
    zs.next_out = out.data() + start;
    zs.avail_out = bound;
    boost::beast::error_code ec;
    ds.write(zs, zlib::Flush::finish, ec);
    out.resize(start + zs.total_out);
    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    uint32_t sum = crc.checksum();
    uint32_t size = static_cast<uint32_t>(data.size());
    // Both trailer numbers go out lowest byte first, as gzip demands: a size of 300 (0x12c)
    // becomes 2c 01 00 00. The size is kept modulo 2^32.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((sum >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
    return out;
}

namespace {

// The content type of a body that has none, from its first bytes.
std::string SniffContentType(std::string_view body) {
    // Looks at no more than 512 bytes, so the cost does not grow with the body. Markup may follow
    // white space, but the gzip mark is looked for at the very start.
    std::string_view head = body.substr(0, 512);
    size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')) ++i;
    std::string_view rest = head.substr(i);
    if (rest.rfind("<!DOCTYPE HTML", 0) == 0 || rest.rfind("<html", 0) == 0 || rest.rfind("<HTML", 0) == 0) {
        return "text/html; charset=utf-8";
    }
    if (rest.rfind("<?xml", 0) == 0) return "text/xml; charset=utf-8";
    if (body.rfind("\x1f\x8b\x08", 0) == 0) return "application/x-gzip";
    for (unsigned char ch : head) {
        // A control character means binary, save tab, line feed, carriage return, form feed and
        // escape (0x1b). Bytes from 0x80 up pass, so UTF-8 counts as text.
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != 0x1b) {
            return "application/octet-stream";
        }
    }
    return "text/plain; charset=utf-8";
}

}  // namespace

void setGZIPMiddleware(web::Engine& e) {
    e.Use([](web::HandlerFunc next) -> web::HandlerFunc {
        return [next = std::move(next)](web::Context& c) -> errors::Err {
            // Added whether or not this answer is compressed: a cache must know that it depends on
            // the request header.
            c.Res().headers.Add("Vary", "Accept-Encoding");
            if (!Contains(c.Req().headers.Get("Accept-Encoding"), "gzip")) return next(c);
            errors::Err err = next(c);
            web::Response& res = c.Res();
            // Compression waits until the handler is done and the body is there. An uncommitted
            // answer, a hijacked connection, a 204 or an empty body is left as it is.
            if (res.committed && !c.Hijacked() && res.status != 204 && !res.body.empty()) {
                // Done before the body is replaced, or the sniffing would see the gzip mark and
                // report application/x-gzip.
                if (!res.headers.Has("Content-Type")) res.headers.Set("Content-Type", SniffContentType(res.body));
                // The old length counts the uncompressed bytes and would be wrong for the new
                // body.
                res.headers.Del("Content-Length");
                res.headers.Set("Content-Encoding", "gzip");
                res.body = GzipCompress(res.body);
            }
            return err;
        };
    });
}

// ---- request id

std::string RandomRequestID() {
    // One generator per thread, seeded from the clock and the thread.
    thread_local std::mt19937_64 rng(
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(32, ' ');
    // Ten letters from each draw (62^10 < 2^64).
    uint64_t bits = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // 32 characters take four draws, at 0, 10, 20 and 30; each character is the remainder by
        // 62, and the division moves on to the next.
        if (i % 10 == 0) bits = rng();
        out[i] = kChars[bits % 62];
        bits /= 62;
    }
    return out;
}

void setRequestIDMiddleware(web::Engine& e) {
    e.Use([](web::HandlerFunc next) -> web::HandlerFunc {
        return [next = std::move(next)](web::Context& c) -> errors::Err {
            std::string id = c.Req().headers.Get("X-Request-ID");
            if (id.empty()) id = RandomRequestID();
            // Set before next, so the header is in place while the handler runs; loggerMiddleware
            // reads it from there when the client sent no id.
            c.Res().headers.Set("X-Request-ID", id);
            return next(c);
        };
    });
}

// ---- body limit

void setBodyLimitMiddleware(web::Engine& e) {
    e.Use([](web::HandlerFunc next) -> web::HandlerFunc {
        return [next = std::move(next)](web::Context& c) -> errors::Err {
            const web::Request& r = c.Req();
            // Three signs of a body over the limit: the declared length, the bodyTooLarge mark and
            // the bytes held. The length is optional, so it is tested before it is read. A body of
            // exactly kBodyLimit bytes passes.
            if ((r.contentLength && *r.contentLength > kBodyLimit) || r.bodyTooLarge || r.body.size() > kBodyLimit) {
                return web::NewFrameworkError(413, "Request Entity Too Large");
            }
            return next(c);
        };
    });
}

// ---- cross-origin

void setCORSMiddleware(web::Engine& e, const config::Config& cfg) {
    // Debug mode lets every origin in and ignores the configured list; an empty list has the same
    // effect.
    std::vector<std::string> origins = cfg.App.Debug ? std::vector<std::string>{"*"} : cfg.HTTP.Auth.FrontendURLs;
    if (origins.empty()) origins.push_back("*");
    e.Pre([origins](web::HandlerFunc next) -> web::HandlerFunc {
        return [origins, next = std::move(next)](web::Context& c) -> errors::Err {
            std::string origin = c.Req().headers.Get("Origin");
            std::string allowed;
            for (const auto& o : origins) {
                // The first match wins. A "*" entry answers with "*" itself, not the caller's
                // origin; without a match allowed stays empty and the header carries no origin.
                if (o == "*" || o == origin) {
                    allowed = o;
                    break;
                }
            }
            web::Headers& h = c.Res().headers;
            if (c.Req().method != "OPTIONS") {
                h.Add("Vary", "Origin");
                h.Set("Access-Control-Allow-Origin", allowed);
                return next(c);
            }
            // An OPTIONS request is answered here with 204 and never reaches next, so what lies
            // behind this stage does not run. The headers it asks for are echoed back as allowed.
            h.Add("Vary", "Origin");
            h.Add("Vary", "Access-Control-Request-Method");
            h.Add("Vary", "Access-Control-Request-Headers");
            h.Set("Access-Control-Allow-Origin", allowed);
            h.Set("Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE");
            if (c.Req().headers.Has("Access-Control-Request-Headers")) {
                h.Set("Access-Control-Allow-Headers", c.Req().headers.Get("Access-Control-Request-Headers"));
            }
            return c.NoContent(204);
        };
    });
}

// ---- request rate

RateLimitMiddlewareConfig DefaultRateLimitMiddlewareConfig() {
    RateLimitMiddlewareConfig cfg;
    cfg.Skipper = [](const web::Context&) { return false; };
    cfg.MaxRequests = 10;
    cfg.BucketDuration = std::chrono::seconds(1);
    cfg.ResponseMessage = "Too Many Requests";
    cfg.ResponseStatus = 503;
    return cfg;
}

web::MiddlewareFunc RateLimitMiddleware() { return RateLimitMiddlewareWithConfig(DefaultRateLimitMiddlewareConfig()); }

web::MiddlewareFunc RateLimitMiddlewareWithConfig(RateLimitMiddlewareConfig config) {
    RateLimitMiddlewareConfig defaults = DefaultRateLimitMiddlewareConfig();
    if (config.MaxRequests == 0) config.MaxRequests = defaults.MaxRequests;
    if (config.BucketDuration.count() == 0) config.BucketDuration = defaults.BucketDuration;
    if (!config.Skipper) config.Skipper = defaults.Skipper;
    return [config](web::HandlerFunc next) -> web::HandlerFunc {
        return [config, next = std::move(next)](web::Context& c) -> errors::Err {
            // The stage admits every request; it only asks the skipper.
            (void)config.Skipper(c);
            return next(c);
        };
    };
}

void setRateLimitMiddleware(web::Engine& e) { e.Pre(RateLimitMiddleware()); }

// ---- token check

bool authSkipperPath(std::string_view p) {
    static const std::string_view kPrefixes[] = {
        "/health", "/v1/authenticate", "/v1/docs", "/v1/twilio", "/v1/ext",
        "/v1/lyfthook", "/v1/selfregister", "/v1/passwordreset",
    };
    // Whole path segments: "/v1/ext" opens "/v1/ext" and "/v1/ext/...", never "/v1/extapp/...",
    // which may be the application group of a token route.
    for (std::string_view prefix : kPrefixes) {
        // The size test comes first, so the character after the prefix is read only when there is
        // one. "/health" and "/health/x" pass, "/healthz" does not.
        if (p.rfind(prefix, 0) == 0 && (p.size() == prefix.size() || p[prefix.size()] == '/')) return true;
    }
    // Only the socket itself: the paths below it belong to token routes.
    return p == "/v1/notification/ws";
}

bool authSkipper(const web::Context& c) { return authSkipperPath(c.Req().rawPath); }

web::MiddlewareFunc middlewareErrorWrapper(web::MiddlewareFunc stage) {
    return [stage = std::move(stage)](web::HandlerFunc next) -> web::HandlerFunc {
        // The stage is built around next, so errors from the stage and from what runs behind it
        // both go to HandleAPIError. Callers outside see that function's result instead of the
        // first error.
        web::HandlerFunc h = stage(std::move(next));
        return [h = std::move(h)](web::Context& c) -> errors::Err {
            errors::Err err = h(c);
            if (err) return routeutils::HandleAPIError(c, err);
            return nullptr;
        };
    };
}

errors::Err setJWTMiddleware(web::Engine& e, const config::Config& cfg, const TokenVerifierLoader& loader) {
    // The verifier is loaded once, at set-up, and copied into the handlers; when it cannot be
    // loaded nothing is registered and the caller gets the error.
    auto verifier = loader(cfg);
    if (verifier.err) return verifier.err;
    TokenVerifier verify = std::move(verifier.value);
    web::MiddlewareFunc jwt = [verify](web::HandlerFunc next) -> web::HandlerFunc {
        return [verify, next = std::move(next)](web::Context& c) -> errors::Err {
            if (authSkipper(c)) return next(c);
            std::string header = c.Req().headers.Get("Token");
            // Seven characters are "Bearer" and the one after it, so a longer header leaves at
            // least one character of token: "Bearer abc" gives "abc".
            if (!(header.size() > 7 && header.rfind("Bearer", 0) == 0)) {
                return web::NewFrameworkError(400, "Missing or malformed jwt");
            }
            nlohmann::json claims;
            if (errors::Err err = verify(header.substr(7), claims)) {
                return web::NewFrameworkError(401, "Invalid or expired jwt", err);
            }
            // Later handlers find the verified claims here; on a path that skips the check nothing
            // is stored.
            c.Set("user", claims);
            return next(c);
        };
    };
    e.Pre(middlewareErrorWrapper(std::move(jwt)));
    return nullptr;
}

// ---- request log

std::string CanonicalHeaderKey(std::string_view name) {
    std::string out;
    AppendCanonicalHeaderKey(out, name);
    return out;
}

void AppendCanonicalHeaderKey(std::string& out, std::string_view name) {
    // The whole name is checked before a letter is written, so a name with a character outside the
    // token set goes out unchanged and never half converted. Otherwise "x-request-ID" becomes
    // "X-Request-Id".
    for (char ch : name) {
        bool token = std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
        if (!token) {
            out.append(name);
            return;
        }
    }
    bool upper = true;
    for (char ch : name) {
        ch = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch)))
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out += ch;
        upper = ch == '-';
    }
}

namespace {

// Digits of v / 10^prec with the trailing zeros of the fraction removed.
std::string Fraction(uint64_t v, int prec) {
    std::string digits = std::to_string(v);
    // Pads with zeros until one digit is left before the point: v = 5 with prec 3 becomes "0005",
    // so whole is "0", frac is "005" and the result "0.005". 2000 gives "2", the fraction being
    // all zeros.
    if (static_cast<int>(digits.size()) <= prec) digits.insert(0, static_cast<size_t>(prec) - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
    std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? whole : whole + "." + frac;
}

const std::string& RFC3339Now() {
    std::time_t t = std::time(nullptr);
    // One conversion per second and thread: the local-time conversion takes a process-wide lock.
    thread_local std::time_t cachedSecond = -1;
    // Returned by reference: the text holds until this thread calls again in another second.
    thread_local std::string cached;
    if (t == cachedSecond) return cached;
    cachedSecond = t;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    long off = tm.tm_gmtoff;
    std::string out = buf;
    if (off == 0) return cached = out + "Z";
    char sign = off < 0 ? '-' : '+';
    // The sign is taken out first, as dividing a negative offset would give negative parts: -18000
    // seconds becomes "-05:00".
    if (off < 0) off = -off;
    cached = out + textfmt::Sprintf("%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    return cached;
}

}  // namespace

std::string HumanDuration(std::chrono::nanoseconds d) {
    int64_t ns = d.count();
    bool neg = ns < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-ns) : static_cast<uint64_t>(ns);
    std::string out;
    if (u == 0) return "0s";
    if (u < 1000) {
        out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
        out = Fraction(u, 3) + "µs";
    } else if (u < 1000000000) {
        out = Fraction(u, 6) + "ms";
    } else {
        // From one second up, hours and minutes are split off and the rest goes through Fraction
        // as nanoseconds: 90500000000 gives m = 1, s = 30 and "1m30.5s". With hours the minutes
        // are written even when zero, as in "1h0m0s".
        uint64_t secs = u / 1000000000;
        uint64_t rem = u % 1000000000;
        uint64_t h = secs / 3600, m = (secs % 3600) / 60, s = secs % 60;
        std::string sec = Fraction(s * 1000000000 + rem, 9) + "s";
        if (h > 0) out = std::to_string(h) + "h" + std::to_string(m) + "m" + sec;
        else if (m > 0) out = std::to_string(m) + "m" + sec;
        else out = sec;
    }
    return neg ? "-" + out : out;
}

namespace {

// The query part of a URI with the value of every "token" parameter (the access token of a
// websocket) replaced by "*****".
std::string MaskQueryToken(std::string uri) {
    size_t q = uri.find('?');
    if (q == std::string::npos) return uri;
    // Only the part between "?" and "#" is searched; the path before it and the fragment after it
    // are copied as they are. "/ws?a=1&token=abc#x" becomes "/ws?a=1&token=*****#x".
    size_t end = uri.find('#', q);
    if (end == std::string::npos) end = uri.size();
    std::string out = uri.substr(0, q + 1);
    size_t pos = q + 1;
    // pos may equal end, after a trailing separator or a lone "?": the field is then empty and the
    // loop ends at the break.
    while (pos <= end) {
        size_t amp = uri.find_first_of("&;", pos);
        if (amp == std::string::npos || amp > end) amp = end;
        std::string_view field(uri.data() + pos, amp - pos);
        size_t eq = field.find('=');
        if (eq != std::string_view::npos && field.substr(0, eq) == "token") {
            out.append(field.substr(0, eq + 1));
            out += "*****";
        } else {
            out.append(field);
        }
        if (amp == end) break;
        out += uri[amp];
        pos = amp + 1;
    }
    out.append(uri, end, std::string::npos);
    return out;
}

std::string MaskResetToken(std::string_view s, std::string_view prefix) {
    for (std::string_view route : {"/passwordreset/complete/", "/passwordreset/open/"}) {
        if (s.size() < prefix.size() + route.size() || s.substr(0, prefix.size()) != prefix ||
            s.substr(prefix.size(), route.size()) != route) {
            continue;
        }
        size_t leadSize = prefix.size() + route.size();
        size_t end = s.find_first_of("/?#", leadSize);
        std::string out(s.substr(0, leadSize));
        out += "*****";
        if (end != std::string_view::npos) out += s.substr(end);
        return out;
    }
    return std::string(s);
}

}  // namespace

// The reset step keeps the query, so the query step still finds it; a URI can hold both secrets.
std::string MaskSecrets(std::string_view s, std::string_view prefix) { return MaskQueryToken(MaskResetToken(s, prefix)); }

namespace {

// Secrets that never reach the log: the access token, the application key and the webhooks'
// signatures (names compared without regard to case).
bool secretHeader(std::string_view name) {
    return web::EqualFold(name, "Token") || web::EqualFold(name, "App") || web::EqualFold(name, "X-Twilio-Signature") ||
           web::EqualFold(name, "X-Lyft-Signature");
}

// {"Name":["value",...],...}: header names in their canonical form, each with its values, in the
// order of their first appearance; the secret headers never. Linear in the number of fields; the
// scratch space is the thread's own and kept.
void AppendHeadersJSON(std::string& out, const web::Headers& headers) {
    const auto& items = headers.All();
    const uint32_t none = UINT32_MAX;
    // Each field is linked to the next field of the same name; first holds each name's first
    // field. Small arrays of 32-bit indexes keep a large head within the caches; the canonical
    // names are written one after the other into one buffer.
    thread_local std::string names;
    // nameAt and nameEnd are offsets, not views, because names may move in memory as it grows.
    // first and last are indexed by group, next and slotOf by field.
    thread_local std::vector<uint32_t> nameAt, nameEnd, next, slotOf, first, last, table;
    names.clear();
    nameAt.assign(items.size(), 0);
    nameEnd.assign(items.size(), 0);
    next.assign(items.size(), none);
    slotOf.assign(items.size(), none);
    first.clear();
    last.clear();
    auto canonicalOf = [&](size_t i) { return std::string_view(names).substr(nameAt[i], nameEnd[i] - nameAt[i]); };
    // Groups by name in an open-addressing table of group numbers (0: free), twice the fields.
    size_t slots = 16;
    while (slots < items.size() * 2) slots *= 2;
    // At least half of the table stays free, so a probe for a new name meets a free slot and ends.
    // The size is a power of two, which lets a mask replace the remainder: 20 fields give 64
    // slots.
    table.assign(slots, 0);
    std::hash<std::string_view> hasher;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& name = items[i].first;
        // slotOf stays none for a secret header, which keeps it out of the second pass and so out
        // of the log.
        if (secretHeader(name)) continue;
        nameAt[i] = static_cast<uint32_t>(names.size());
        AppendCanonicalHeaderKey(names, name);
        nameEnd[i] = static_cast<uint32_t>(names.size());
        slotOf[i] = static_cast<uint32_t>(hasher(canonicalOf(i)) & (slots - 1));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (slotOf[i] == none) continue;
        size_t slot = slotOf[i];
        while (table[slot] != 0 && canonicalOf(first[table[slot] - 1]) != canonicalOf(i)) slot = (slot + 1) & (slots - 1);
        // A new name opens a group; a known one hangs the field behind the group's last. Fields A,
        // B, A give first = {0, 1}, last = {2, 1} and next[0] = 2, written as
        // {"A":[v0,v2],"B":[v1]}.
        if (table[slot] == 0) {
            first.push_back(static_cast<uint32_t>(i));
            last.push_back(static_cast<uint32_t>(i));
            table[slot] = static_cast<uint32_t>(first.size());
        } else {
            size_t g = table[slot] - 1;
            next[last[g]] = static_cast<uint32_t>(i);
            last[g] = static_cast<uint32_t>(i);
        }
    }
    out += '{';
    for (size_t g = 0; g < first.size(); ++g) {
        if (g > 0) out += ',';
        textfmt::AppendJSONString(out, canonicalOf(first[g]));
        out += ":[";
        for (uint32_t i = first[g]; i != none; i = next[i]) {
            if (i != first[g]) out += ',';
            textfmt::AppendJSONString(out, items[i].second);
        }
        out += ']';
    }
    out += '}';
    // The buffer otherwise stays with the thread at its largest size; above 64 KiB its memory is
    // given back.
    if (names.capacity() > (64u << 10)) std::string().swap(names);
}

// {"name":["value",...],...} of the query parameters.
void AppendQueryJSON(std::string& out, const web::QueryValues& query) {
    out += '{';
    bool first = true;
    for (const auto& [name, values] : query) {
        if (!first) out += ',';
        first = false;
        textfmt::AppendJSONString(out, name);
        out += ":[";
        bool firstValue = true;
        for (const auto& v : values) {
            if (!firstValue) out += ',';
            firstValue = false;
            // The access token of a websocket never reaches the log.
            textfmt::AppendJSONString(out, name == "token" ? std::string_view("*****") : std::string_view(v));
        }
        out += ']';
    }
    out += '}';
}

// The path or URI as a JSON string, its secrets masked (see MaskSecrets).
void AppendMasked(std::string& out, std::string_view s, std::string_view prefix) {
    // A cheap test before the copying: both reset routes contain "/passwordreset/" and the masked
    // parameter is named "token", so a string with neither has nothing MaskSecrets would change.
    if (Contains(s, "/passwordreset/") || Contains(s, "token")) {
        textfmt::AppendJSONString(out, MaskSecrets(s, prefix));
    } else {
        textfmt::AppendJSONString(out, s);
    }
}

std::string_view HeaderOf(const web::Headers& h, std::string_view name) {
    const std::string* v = h.Find(name);
    // A missing header and an empty one look the same to the caller. The view points into h and
    // holds only while h is unchanged.
    return v ? std::string_view(*v) : std::string_view();
}

}  // namespace

web::MiddlewareFunc loggerMiddleware(std::shared_ptr<logger::Logger> log, std::string prefix) {
    return [log, prefix](web::HandlerFunc next) -> web::HandlerFunc {
        return [log, prefix, next = std::move(next)](web::Context& c) -> errors::Err {
            auto start = std::chrono::steady_clock::now();
            errors::Err err = next(c);
            auto stop = std::chrono::steady_clock::now();
            // An error goes up without an entry; a request is logged here when it had no error or
            // a stage behind this one has already dealt with it.
            if (err) return err;
            if (!log || !log->output()->Enabled(logger::Level::Info)) return nullptr;
            const web::Request& r = c.Req();
            const web::Response& res = c.Res();
            std::string_view id = HeaderOf(r.headers, "X-Request-ID");
            if (id.empty()) id = HeaderOf(res.headers, "X-Request-ID");
            std::string_view ip;
            if (std::string_view xff = HeaderOf(r.headers, "X-Forwarded-For"); !xff.empty()) {
                // The first entry of the list: "a, b" gives "a". Without a separator find returns
                // npos and the whole value is taken.
                ip = xff.substr(0, xff.find(", "));
            } else if (std::string_view xri = HeaderOf(r.headers, "X-Real-IP"); !xri.empty()) {
                ip = xri;
            } else {
                ip = r.remoteAddr;
            }
            auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start);
            std::string_view in = HeaderOf(r.headers, "Content-Length");
            // The whole entry is written into the thread's own buffers, in name order (the order
            // the entry is written in, so sorting it costs little).
            thread_local logger::Members m;
            // The buffer still holds this thread's previous entry. A new member belongs at its
            // place in name order.
            m.Clear();
            m.Text("bytes_in", in.empty() ? std::string_view("0") : in);
            m.Append("bytes_out", [&](std::string& out) {
                out += '"';
                out += std::to_string(res.bytesWritten);
                out += '"';
            });
            m.Append("headers", [&](std::string& out) { AppendHeadersJSON(out, r.headers); });
            m.Text("host", r.host);
            m.Text("id", id);
            m.Append("latency", [&](std::string& out) {
                out += '"';
                // Whole microseconds, as quoted text: 1500000 ns is "1500" here and "1.5ms" in
                // latency_human.
                out += std::to_string(latency.count() / 1000);
                out += '"';
            });
            m.Text("latency_human", HumanDuration(latency));
            m.Text("method", r.method);
            m.Append("path", [&](std::string& out) {
                if (r.path.empty()) {
                    out += "\"/\"";
                } else {
                    AppendMasked(out, r.path, prefix);
                }
            });
            m.Append("query", [&](std::string& out) { AppendQueryJSON(out, c.Query()); });
            m.Text("referer", HeaderOf(r.headers, "Referer"));
            m.Text("remote_ip", ip);
            m.Int("status", res.status);
            m.Text("time_rfc3339", RFC3339Now());
            m.Append("uri", [&](std::string& out) { AppendMasked(out, r.target, prefix); });
            m.Text("user_agent", HeaderOf(r.headers, "User-Agent"));
            static const std::string kMessage = "Handled request";
            log->LogMembers(logger::Level::Info, kMessage, m);
            return nullptr;
        };
    };
}

void setLogMiddleware(web::Engine& e, std::shared_ptr<logger::Logger> log, const config::Config& cfg) {
    // log is copied here and moved on the next line, so the two must keep this order.
    e.logger = std::make_shared<frameworkLogger>(log);
    e.Pre(loggerMiddleware(std::move(log), cfg.HTTP.Prefix));
}

}  // namespace middlewares
