// The HTTP frame's own request, answer and request context, independent of the transport.
//
// The transport (transport.h) fills a Request, runs the Engine over a Context and writes the
// Response it leaves behind. Handlers and middleware see only these types.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"

namespace web {

// Header names compare without regard to case; the names keep the form in which they came.
bool EqualFold(std::string_view a, std::string_view b);

class Headers {
public:
    // First value of the name, or "".
    std::string Get(std::string_view name) const;
    // First value of the name, or null; valid until the headers change.
    const std::string* Find(std::string_view name) const;
    bool Has(std::string_view name) const;
    std::vector<std::string> Values(std::string_view name) const;
    // Replaces every value of the name.
    void Set(std::string_view name, std::string value);
    void Add(std::string_view name, std::string value);
    void Del(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }
    void Reserve(size_t n) { items_.reserve(n); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Query parameters in the order of their first appearance, each with its values.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Request {
    std::string method;      // "GET", "POST", ...
    std::string target;      // the request URI as received
    std::string rawPath;     // the path as sent, still escaped
    std::string path;        // the path, unescaped
    std::string rawQuery;    // the query without "?"
    std::string host;
    std::string remoteAddr;  // host part of the peer's address
    Headers headers;
    std::optional<uint64_t> contentLength;  // the declared length
    std::string body;        // the body as read (empty when bodyTooLarge)
    bool bodyTooLarge = false;  // more than the transport's limit was declared or sent
};

// Answer headers, status and the whole body; written by the transport after the chain.
struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    bool committed = false;  // an answer has been written
    uint64_t bytesWritten = 0;  // body bytes written by handlers, before any compression
};

class Engine;
class Context;

using HandlerFunc = std::function<errors::Err(Context&)>;
using MiddlewareFunc = std::function<HandlerFunc(HandlerFunc next)>;

// Takes the connection away from the transport (websocket upgrades); see transport.h.
using Hijacker = std::function<std::any()>;

class Context {
public:
    Context(Engine& engine, Request request);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Request& Req() { return req_; }
    const Request& Req() const { return req_; }
    Response& Res() { return res_; }
    Engine& GetEngine() { return engine_; }
    bool Debug() const;

    // Path parameters of the matched route.
    std::string Param(std::string_view name) const;
    void SetParams(std::vector<std::pair<std::string, std::string>> params) { params_ = std::move(params); }
    const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }
    // The route path as registered ("" when none matched).
    const std::string& RoutePath() const { return routePath_; }
    void SetRoutePath(std::string p) { routePath_ = std::move(p); }

    // Query parameters (parsed leniently once).
    const QueryValues& Query() const;
    std::string QueryParam(std::string_view name) const;
    bool HasQueryParam(std::string_view name) const;

    // Per-request values of the stages.
    void Set(const std::string& key, std::any value) { store_[key] = std::move(value); }
    const std::any* Get(const std::string& key) const;

    // Answers. Each writes status, content type and body once; a second answer is refused.
    errors::Err Blob(int status, std::string_view contentType, std::string body);
    // JSON text as produced by a codec; indented when debug is set or "pretty" is present,
    // followed by a line break.
    errors::Err JSONText(int status, std::string_view json);
    errors::Err JSON(int status, const nlohmann::json& value);
    errors::Err String(int status, std::string text);
    errors::Err NoContent(int status);

    // The connection, taken over by the handler (a web::HijackedConn for the Beast transport;
    // empty when the transport cannot give it). The transport writes no answer afterwards.
    std::any Hijack();
    bool Hijacked() const { return hijacked_; }
    void SetHijacker(Hijacker h) { hijacker_ = std::move(h); }

private:
    Engine& engine_;
    Request req_;
    Response res_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::string routePath_;
    mutable std::optional<QueryValues> query_;
    std::map<std::string, std::any> store_;
    Hijacker hijacker_;
    bool hijacked_ = false;
};

// JSON text re-indented with two blanks per level (strings left as they are).
std::string IndentJSON(std::string_view json);
// JSON text of a value with the API's escaping rules (<, > and & escaped).
std::string EncodeJSON(const nlohmann::json& value);

// Percent-decoding of a path ("+" stays); false for a bad escape.
bool UnescapePath(std::string_view in, std::string& out);
// Percent-decoding of a query component ("+" becomes a blank); false for a bad escape.
bool UnescapeQuery(std::string_view in, std::string& out);
// "&"-separated pairs; a pair with a bad escape is skipped, a key without "=" gets "". Pairs
// beyond the first kMaxQueryPairs are ignored.
QueryValues ParseQuery(std::string_view rawQuery);
inline constexpr size_t kMaxQueryPairs = 10000;

}  // namespace web
