/*
 * Runs blocking HTTP requests over libcurl and holds the escaping, header and URL helpers they
 * need. A Request is filled through its chained setters and handed to Do, which sets up a fresh
 * handle, performs the transfer and lets two callbacks fill the Response. A transport failure
 * becomes a NetworkError with a redacted URL; a reply of any HTTP status, 4xx and 5xx included,
 * counts as success. Calls share only the two time limits and the one-time library setup.
 */
#include "infra/httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace httpclient {

namespace {

// Do reads these while it sets up a handle, so a change applies to later requests and not to
// transfers already running.
std::atomic<long> connectLimitMs{Limits{}.Connect.count()};
std::atomic<long> totalLimitMs{Limits{}.Total.count()};

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts to unsigned char matter: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes from 0x80.
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "GET" and "get" both give "Get", the form in which NetworkError begins its text.
std::string OpName(std::string_view method) {
    std::string op;
    for (size_t i = 0; i < method.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(method[i]);
        op += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return op;
}

// Also strips CR and LF, since libcurl passes header lines with their line ending.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The host and port that a connection to url goes to, as "host:port".
std::string HostPort(const std::string& url) {
    CURLU* u = curl_url();
    std::string out;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, 443 for https;
        // without it such a URL would fail here and give an empty result.
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            out = std::string(host) + ":" + port;
        }
        // Both strings are allocated by libcurl. They are freed on failure as well, because the
        // host may have been fetched before the port failed; curl_free accepts null.
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// The detail of a transport failure, in the customary wording where there is one.
std::string Detail(CURL* h, const std::string& url, CURLcode code, const char* errbuf) {
    // The OS error is read from the handle, so this must run before the handle is cleaned up.
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        // Gives "dial tcp host:443: connect: connection refused", or the same without host and
        // port when the URL cannot be parsed. Other connect failures leave the switch for the
        // general wording below.
        if (osErrno == ECONNREFUSED) {
            std::string hp = HostPort(url);
            return "dial tcp " + hp + (hp.empty() ? "" : ": ") + "connect: connection refused";
        }
        break;
    case CURLE_GOT_NOTHING:
        return "EOF";
    case CURLE_OPERATION_TIMEDOUT:
        // Covers the connect limit as well as the total one, as libcurl reports both with this
        // code. The error buffer is preferred over the code's fixed text because it is more
        // specific.
        return std::string("context deadline exceeded (") + (*errbuf ? errbuf : curl_easy_strerror(code)) + ")";
    default:
        break;
    }
    if (osErrno == ECONNRESET) return "read: connection reset by peer";
    return *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

// Called once per chunk, so it appends. Returning any count other than the one received would make
// libcurl abort the transfer.
size_t WriteBody(char* data, size_t size, size_t n, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size * n);
    return size * n;
}

// Called for one header line at a time, status lines and the closing blank line included. data has
// no terminating zero, hence the view with an explicit length.
size_t WriteHeader(char* data, size_t size, size_t n, void* userdata) {
    auto* res = static_cast<Response*>(userdata);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (an interim reply came before): start over.
        res->Headers.clear();
        // "HTTP/1.1 200 OK" gives code "200" and reason "OK". HTTP/2 sends no reason, so "HTTP/2
        // 404" takes it from StatusText and Status becomes "404 Not Found".
        std::string rest = Trim(line);
        size_t sp = rest.find(' ');
        std::string after = sp == std::string::npos ? "" : Trim(std::string_view(rest).substr(sp + 1));
        size_t sp2 = after.find(' ');
        std::string code = sp2 == std::string::npos ? after : after.substr(0, sp2);
        std::string reason = sp2 == std::string::npos ? "" : Trim(std::string_view(after).substr(sp2 + 1));
        int status = 0;
        for (char c : code) {
            // A code that is not all digits leaves the status at 0, which Do later takes as the
            // sign to ask libcurl for it.
            if (c < '0' || c > '9') { status = 0; break; }
            status = status * 10 + (c - '0');
        }
        res->StatusCode = status;
        if (reason.empty()) reason = StatusText(status);
        res->Status = reason.empty() ? code : code + " " + reason;
        return size * n;
    }
    // Only the first colon parts name and value, so values may hold colons. Repeated headers stay
    // separate entries in order of arrival, and the blank line, having no colon, adds nothing.
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        res->Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return size * n;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Works on bytes, so a UTF-8 character becomes one %XX group per byte. "/" is 0x2F and gives
// "%2F"; a blank gives "+" or "%20" depending on spaceAsPlus. A real "+" becomes "%2B", which
// keeps it distinct from a blank.
std::string Escape(std::string_view s, bool spaceAsPlus) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The URL is redacted before it is stored, so Text() and readers of URL see only that form.
NetworkError::NetworkError(std::string method, std::string url, std::string detail)
    : Op(OpName(method)), URL(RedactURL(url)), Detail(std::move(detail)) {}

std::string NetworkError::Text() const { return Op + " \"" + URL + "\": " + Detail; }

// Keeps earlier headers of the same name, so a header can be sent more than once; Set replaces
// them.
Request& Request::Add(std::string name, std::string value) {
    Headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::Set(std::string name, std::string value) {
    // Removes every header of that name, whatever its case. It must come before the return, which
    // moves name away while the lambda still refers to it.
    std::erase_if(Headers, [&](const Header& h) { return EqualFold(h.first, name); });
    return Add(std::move(name), std::move(value));
}

Request& Request::SetBasicAuth(std::string user, std::string password) {
    User = std::move(user);
    Password = std::move(password);
    UseBasicAuth = true;
    return *this;
}

// Replaces an earlier body and content type but leaves Method alone; the same holds for XML and
// Form.
Request& Request::JSON(std::string body) {
    Body = std::move(body);
    return Set("Content-Type", "application/json");
}

Request& Request::XML(std::string body) {
    Body = std::move(body);
    return Set("Content-Type", "application/xml");
}

Request& Request::Form(const std::map<std::string, std::vector<std::string>>& values) {
    Body = Encode(values);
    return Set("Content-Type", "application/x-www-form-urlencoded");
}

// Returns the first match when a header is repeated. An absent header and one with an empty value
// both give "".
std::string Response::Get(std::string_view name) const {
    for (const auto& h : Headers) {
        if (EqualFold(h.first, name)) return h.second;
    }
    return "";
}

void SetLimits(Limits limits) {
    connectLimitMs.store(static_cast<long>(limits.Connect.count()));
    totalLimitMs.store(static_cast<long>(limits.Total.count()));
}

Limits CurrentLimits() {
    return Limits{std::chrono::milliseconds(connectLimitMs.load()), std::chrono::milliseconds(totalLimitMs.load())};
}

void GlobalInit() {
    // Threads that make their first requests together wait here until the one initialisation is
    // done, so none creates a handle before it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

errors::Res<Response> Do(const Request& request) {
    GlobalInit();
    // Failures return an empty Response, so headers or body bytes received before the break are
    // dropped.
    auto fail = [&](std::string detail) -> errors::Res<Response> {
        return {Response{}, std::make_shared<NetworkError>(request.Method, request.URL, std::move(detail))};
    };
    std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
    if (!h) return fail("cannot create a connection handle");
    CURL* c = h.get();
    // Starts out empty, so a non-empty buffer means that libcurl left a message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Response res;

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Other schemes that libcurl may support, such as file, are refused.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name; the option above checks the
    // certificate's chain.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs.load());
    // To libcurl a total limit of zero means no limit, and a connect limit of zero means its
    // built-in default.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalLimitMs.load());
    // A redirect is returned as an ordinary 3xx response; following its Location is up to the
    // caller.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes as built: segments made from data are escaped and must not be resolved away.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    if (curl_easy_setopt(c, CURLOPT_URL, request.URL.c_str()) != CURLE_OK) {
        return fail(*errbuf ? errbuf : "invalid URL");
    }

    std::string method;
    // Method names are case-sensitive in HTTP, so "post" must go out as "POST".
    for (char ch : request.Method) method += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (method.empty()) method = "GET";
    if (method == "GET" && request.Body.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells libcurl to expect no body in the reply; without it the transfer would wait for
        // one. A body set on a HEAD request is not sent.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once.
        // Without it the copy would end at the first zero byte of a binary body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.Body.c_str());
        // Setting post fields has made this a POST; the custom name changes only the method word.
        // PUT and DELETE come this way, and so does a GET with a body.
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* raw = nullptr;
    bool hasContentType = false, hasAccept = false;
    for (const auto& [name, value] : request.Headers) {
        std::string key = CanonicalHeaderKey(name);
        if (key == "Content-Type") hasContentType = true;
        if (key == "Accept") hasAccept = true;
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? key + ";" : key + ": " + value;
        raw = curl_slist_append(raw, line.c_str());
    }
    // No headers of libcurl's own beyond what the request names.
    if (!hasContentType) raw = curl_slist_append(raw, "Content-Type:");
    if (!hasAccept) raw = curl_slist_append(raw, "Accept:");
    // For larger bodies libcurl would otherwise send "Expect: 100-continue" and hold the body back
    // while it waits for the interim reply.
    raw = curl_slist_append(raw, "Expect:");
    // libcurl keeps a pointer to the list instead of a copy, so the list has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.UseBasicAuth) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, request.User.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.Password.c_str());
    }

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.Body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &res);

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) return fail(Detail(c, request.URL, code, errbuf));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Used when WriteHeader could not read a number from the status line. Status gets the same
    // "404 Not Found" form, or the bare number for an unknown code.
    if (res.StatusCode == 0 && status != 0) {
        res.StatusCode = static_cast<int>(status);
        std::string reason = StatusText(res.StatusCode);
        res.Status = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    }
    return {std::move(res), nullptr};
}

std::string QueryEscape(std::string_view s) { return Escape(s, true); }

std::string PathEscape(std::string_view s) {
    // "." and ".." are dot segments, which would move the request to another path: their dots go
    // escaped, so that the segment stays a name.
    if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
    // A blank must be "%20" here, since "+" in a path stands for itself. "/" is escaped too, so
    // one piece of data stays one segment.
    return Escape(s, false);
}

// Keys come out in the map's sorted order and repeat for each value: a with 1 and 2, b with "x y"
// gives "a=1&a=2&b=x+y". A key with an empty list leaves no trace.
std::string Encode(const std::map<std::string, std::vector<std::string>>& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        std::string k = QueryEscape(key);
        for (const auto& v : list) {
            if (!out.empty()) out += '&';
            out += k;
            out += '=';
            out += QueryEscape(v);
        }
    }
    return out;
}

std::string StatusText(int code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // WriteHeader and Do test for the empty text, so that an unlisted code is shown without a
    // trailing blank.
    default: return "";
    }
}

std::string CanonicalHeaderKey(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        // A name with a blank, tab, colon or non-ASCII byte comes back as it was given, not with
        // the letters changed so far. Otherwise "x-api-KEY" becomes "X-Api-Key".
        if (c == ' ' || c == '\t' || c == ':' || c >= 0x80) return std::string(name);
        ch = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        upper = ch == '-';
    }
    return out;
}

std::string RedactURL(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    size_t start = scheme + 3;
    // The search for "@" is confined to the authority, so one in the path or query is not mistaken
    // for the end of a login.
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(start, end - start);
    // The last "@" counts, since a password may itself contain one.
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(userinfo.substr(0, colon)) + ":xxxxx" +
           std::string(url.substr(start + at));
}

std::string Base64(std::string_view data) {
    // Four characters for every started group of three bytes: 1 byte gives 4, 4 bytes give 8.
    // EVP_EncodeBlock also writes a zero byte after them, which falls on the string's own
    // terminator and is not in the returned count.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// User "a" and password "b" give "Basic YTpi". The receiver splits at the first colon, so the user
// name must not contain one, while the password may.
std::string BasicAuthorization(std::string_view user, std::string_view password) {
    std::string joined(user);
    joined += ':';
    joined += password;
    return "Basic " + Base64(joined);
}

}  // namespace httpclient
