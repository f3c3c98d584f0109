// A small HTTP/1.1 server on 127.0.0.1 that stands in for an outside service in tests.
//
// Routes are scripted per method and path (the target without its query): a fixed reply, or a
// handler that sees the request and may keep state across calls. A reply can carry any status,
// reason phrase, headers and body, be written as raw bytes, or drop the connection unanswered.
// Every request is logged with its raw target, headers and body. Requests without a route get
// 404. The server runs on a background thread until it goes away.
//
//   support::FakeServer peer;
//   peer.On("POST", "/v1/dispatches", {.status = 201, .body = R"({"ride_id":"1"})"});
//   ... client with base address peer.URL() ...
//   EXPECT_EQ(peer.Requests().at(0).body, "...");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

struct FakeRequest {
    std::string method{};
    // As sent: path and query ("/v1/cost?start_lat=1").
    std::string target{};
    std::string path{};
    std::string query{};
    // Names as sent, in order.
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};

    // First header of that name (any letter case), or empty text.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // Query or form parameters of text ("a=1&b=x+y"), decoded.
    static std::map<std::string, std::vector<std::string>> ParseForm(std::string_view text);
    std::map<std::string, std::vector<std::string>> Query() const { return ParseForm(query); }
    std::map<std::string, std::vector<std::string>> Form() const { return ParseForm(body); }
};

struct FakeReply {
    int status = 200;
    // Empty: the standard reason of the status.
    std::string reason{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Close the connection after reading the request, without an answer.
    bool drop = false;
    // When set, written to the connection as it is instead of a built reply.
    std::string raw{};
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string URL() const;
    unsigned short Port() const { return port_; }

    // Replaces the route of method and path.
    void On(const std::string& method, const std::string& path, FakeReply reply);
    void On(const std::string& method, const std::string& path, FakeHandler handler);
    // Answers every request without a route of its own.
    void Fallback(FakeHandler handler);

    // Every request so far, in order of arrival.
    std::vector<FakeRequest> Requests() const;
    // Those of one method and path.
    std::vector<FakeRequest> Requests(const std::string& method, const std::string& path) const;
    void ClearLog();

    // Used by the connection code.
    FakeReply Answer(FakeRequest request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, FakeHandler> routes_{};
    FakeHandler fallback_;
    std::vector<FakeRequest> log_{};
};

// Percent-decoding of query text ("+" as space).
std::string QueryUnescape(std::string_view s);

}  // namespace support
