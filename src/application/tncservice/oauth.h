// OAuth 2.0 client-credentials grant and the client of the ride-hailing service's public API.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/httpclient/httpclient.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace tncservice {

// Settings of the client-credentials grant.
struct ClientCredentialsConfig {
    std::string ClientID{};
    std::string ClientSecret{};
    std::string TokenURL{};
    std::vector<std::string> Scopes{};
};

// Sends requests with a bearer token of the client-credentials grant. The token is fetched on the
// first request and again once it is within ten seconds of expiring. One renewal runs at a time:
// callers that need a token meanwhile wait for its outcome and share it, a failure included, so
// that a hung token address holds each of them for one fetch at most (no lock is held during the
// fetch). The next caller after a failure tries again. A failed token fetch fails the request as
// a transport error.
class ClientCredentialsClient {
public:
    explicit ClientCredentialsClient(ClientCredentialsConfig config);
    errors::Res<httpclient::Response> Do(httpclient::Request request);
    // The current access token, fetched when there is none or it has expired.
    errors::Res<std::string> AccessToken();

private:
    struct Grant {
        std::string accessToken;
        // Zero: never expires.
        std::chrono::system_clock::time_point expiry{};
    };
    // Asks the token address for a new grant.
    errors::Res<Grant> Fetch() const;
    bool Valid() const;

    ClientCredentialsConfig config_;
    std::mutex mu_;
    std::condition_variable renewed_;
    bool renewing_ = false;
    // Renewals finished so far, and the failure of the last one (none when it succeeded).
    uint64_t renewals_ = 0;
    errors::Err lastFailure_;
    Grant grant_;
};

// Options of the public operations: number or text values by name.
using Options = std::map<std::string, jsoncodec::Any>;

// The client of the four public read operations: GET with the grant's bearer token, the user
// agent and "Accept: application/json"; a status of 300 or above fails with the status line.
class PublicClient {
public:
    PublicClient(ClientCredentialsClient* http, std::string baseURL, std::string userAgent);
    // The reply body of path with the given query parameters.
    errors::Res<std::string> Get(const std::string& path, const std::map<std::string, std::vector<std::string>>& query);

private:
    ClientCredentialsClient* http_;
    std::string baseURL_;
    std::string userAgent_;
};

}  // namespace tncservice
