/*
 * Obtains client-credentials tokens, keeps the latest one and sends requests under it.
 * PublicClient::Get builds a request and passes it to ClientCredentialsClient::Do, which takes a
 * token from AccessToken and sets the bearer header before sending. AccessToken guards the grant
 * and the renewal state with mu_, and releases that lock while Fetch talks to the token address.
 */
#include "application/tncservice/oauth.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tncservice {

namespace {

// A token is renewed this long before it expires.
constexpr auto kExpiryDelta = std::chrono::seconds(10);
// The longest token lifetime taken from a reply.
constexpr int64_t kMaxLifetimeSeconds = 2147483647;

// {"public", "offline"} becomes "public offline"; an empty list gives an empty string, which Fetch
// avoids sending by leaving "scope" out.
std::string JoinScopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

}  // namespace

ClientCredentialsClient::ClientCredentialsClient(ClientCredentialsConfig config) : config_(std::move(config)) {}

errors::Res<ClientCredentialsClient::Grant> ClientCredentialsClient::Fetch() const {
    httpclient::Request req{.Method = "POST", .URL = config_.TokenURL};
    std::map<std::string, std::vector<std::string>> form{{"grant_type", {"client_credentials"}}};
    if (!config_.Scopes.empty()) form["scope"] = {JoinScopes(config_.Scopes)};
    req.Form(form).SetBasicAuth(config_.ClientID, config_.ClientSecret);
    auto res = httpclient::Do(req);
    if (res.err) return {Grant{}, res.err};
    const auto& reply = res.value;
    if (reply.StatusCode < 200 || reply.StatusCode > 299) {
        return {Grant{}, errors::New("oauth2: cannot fetch token: " + reply.Status + "\nResponse: " + reply.Body)};
    }
    // Exceptions are switched off, so malformed text yields a discarded value that must be tested
    // before any lookup. Valid JSON of another shape, such as an array, is refused by the same
    // test.
    nlohmann::json body = nlohmann::json::parse(reply.Body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return {Grant{}, errors::New("oauth2: cannot parse json: invalid token reply")};
    }
    Grant grant;
    if (auto it = body.find("access_token"); it != body.end() && it->is_string()) {
        grant.accessToken = it->get<std::string>();
    }
    // Catches a member that is absent, not a string or empty, so a returned grant always has a
    // token. Valid relies on this by reading an empty token as "no grant yet".
    if (grant.accessToken.empty()) return {Grant{}, errors::New("oauth2: server response missing access_token")};
    // A lifetime that is absent, not a number (the text "3600" included), zero or negative leaves
    // expiry at its zero value, which Valid takes as never expiring. The cap is applied while the
    // value is still a double, since converting an oversized double to int64_t would be undefined.
    if (auto it = body.find("expires_in"); it != body.end() && it->is_number() && it->get<double>() > 0) {
        // Capped at 2^31-1 seconds, so that the expiry stays within what the clock can count.
        double seconds = std::min(it->get<double>(), static_cast<double>(kMaxLifetimeSeconds));
        grant.expiry = std::chrono::system_clock::now() + std::chrono::seconds(static_cast<int64_t>(seconds));
    }
    return {grant, nullptr};
}

// Must be called with mu_ held, as it reads grant_. For a token expiring at 12:00:00 it is true at
// 11:59:49 and false from 11:59:50 on, because the comparison is strict.
bool ClientCredentialsClient::Valid() const {
    return !grant_.accessToken.empty() &&
           (grant_.expiry == std::chrono::system_clock::time_point{} ||
            std::chrono::system_clock::now() + kExpiryDelta < grant_.expiry);
}

errors::Res<std::string> ClientCredentialsClient::AccessToken() {
    std::unique_lock lock(mu_);
    if (Valid()) return {grant_.accessToken, nullptr};
    if (renewing_) {
        // Another caller is renewing: this one takes that renewal's outcome, its failure
        // included, so that callers never queue behind one another while the token address is
        // slow or down.
        const uint64_t round = renewals_;
        renewed_.wait(lock, [&] { return renewals_ != round; });
        if (lastFailure_) return {"", lastFailure_};
        return {grant_.accessToken, nullptr};
    }
    // Set before the lock is released, so that callers arriving during the fetch wait instead of
    // starting a second one.
    renewing_ = true;
    lock.unlock();
    auto fetched = Fetch();
    lock.lock();
    renewing_ = false;
    ++renewals_;
    lastFailure_ = fetched.err;
    // A failed renewal leaves the former grant in place; the failure itself reaches the waiters
    // through lastFailure_.
    if (!fetched.err) grant_ = fetched.value;
    renewed_.notify_all();
    if (fetched.err) return {"", fetched.err};
    return {grant_.accessToken, nullptr};
}

errors::Res<httpclient::Response> ClientCredentialsClient::Do(httpclient::Request request) {
    auto token = AccessToken();
    if (token.err) {
        // Like any other failure to obtain a reply, a failed token fetch is a transport error.
        return {httpclient::Response{},
                std::make_shared<httpclient::NetworkError>(request.Method, request.URL, token.err->Text())};
    }
    request.Set("Authorization", "Bearer " + token.value);
    return httpclient::Do(request);
}

// The pointer is not owned: the token client must outlive this object.
PublicClient::PublicClient(ClientCredentialsClient* http, std::string baseURL, std::string userAgent)
    : http_(http), baseURL_(std::move(baseURL)), userAgent_(std::move(userAgent)) {}

errors::Res<std::string> PublicClient::Get(const std::string& path,
                                          const std::map<std::string, std::vector<std::string>>& query) {
    httpclient::Request req{.Method = "GET", .URL = baseURL_ + path};
    std::string q = httpclient::Encode(query);
    if (!q.empty()) req.URL += "?" + q;
    req.Set("User-Agent", userAgent_).Set("Accept", "application/json");
    auto res = http_->Do(req);
    if (res.err) return {"", res.err};
    if (res.value.StatusCode >= 300) return {"", errors::New(res.value.Status)};
    return {std::move(res.value.Body), nullptr};
}

}  // namespace tncservice
