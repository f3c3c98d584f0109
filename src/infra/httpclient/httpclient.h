// The one outbound HTTP client that every client of an outside service uses.
//
// Each call uses a fresh handle. TLS peer verification stays on; redirects are not followed. A
// call gives up after 10 s without a connection and after 120 s in all (see Limits), so that one
// hung peer cannot hold a request thread forever. Failures to reach the peer or to read its reply
// are NetworkError values; a reply with any status is a success of the transport.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/errors/errors.h"

namespace httpclient {

// The peer could not be reached or its reply could not be read (refused, reset, DNS, time-out,
// bad URL). Its text is `<Method> "<url>": <detail>`, with any password in the URL redacted.
class NetworkError : public errors::Error {
public:
    NetworkError(std::string method, std::string url, std::string detail);
    std::string Text() const override;
    std::string TypeName() const override { return "httpclient.NetworkError"; }
    // "Get", "Post", "Put", ...
    std::string Op{};
    // The URL with its password redacted.
    std::string URL{};
    std::string Detail{};
};

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string Method = "GET";
    std::string URL{};
    // Sent in this order; names go out in canonical form ("cache-control" as "Cache-Control").
    std::vector<Header> Headers{};
    std::string Body{};
    // Basic authentication when User is set.
    std::string User{};
    std::string Password{};
    bool UseBasicAuth = false;

    // Adds a header (a later one of the same name is sent as well).
    Request& Add(std::string name, std::string value);
    // Replaces every header of that name.
    Request& Set(std::string name, std::string value);
    Request& SetBasicAuth(std::string user, std::string password);
    Request& JSON(std::string body);
    Request& XML(std::string body);
    // Form body in the encoded form of Encode.
    Request& Form(const std::map<std::string, std::vector<std::string>>& values);
};

struct Response {
    int StatusCode = 0;
    // Code and reason ("401 Unauthorized"); the standard reason when the peer sends none.
    std::string Status{};
    std::vector<Header> Headers{};
    std::string Body{};
    // The first header of that name (any letter case), or empty text.
    std::string Get(std::string_view name) const;
};

// How long a call may take: without a connection, and in all.
struct Limits {
    std::chrono::milliseconds Connect{10000};
    std::chrono::milliseconds Total{120000};
};

// The limits of the calls that start from now on, for the whole process. The service keeps the
// defaults; tests shorten them to see a hung peer given up quickly.
void SetLimits(Limits limits);
Limits CurrentLimits();

// Prepares libcurl once per process; Do calls it too.
void GlobalInit();

// Sends the request and reads the whole reply.
errors::Res<Response> Do(const Request& request);

// Query escaping: letters, digits and "-_.~" kept, space as "+", every other byte %XX (upper case).
std::string QueryEscape(std::string_view s);
// One path segment: unreserved characters kept, everything else (space, "/", "?", "#") as %XX;
// the dot segments "." and ".." as "%2E" and "%2E%2E". Do sends paths without resolving dot segments.
std::string PathEscape(std::string_view s);
// Form and query text: keys sorted, "k=v" pairs joined by "&", keys and values query-escaped.
std::string Encode(const std::map<std::string, std::vector<std::string>>& values);
// Standard reason phrase of a status code, or empty text when unknown.
std::string StatusText(int code);
// Canonical header name: first letter and each letter after "-" upper case, others lower case.
std::string CanonicalHeaderKey(std::string_view name);
// The URL with the password of its user information replaced by "xxxxx".
std::string RedactURL(std::string_view url);
// Standard padded Base64.
std::string Base64(std::string_view data);
// "Basic " and the Base64 of user ":" password.
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace httpclient
