// The places route over HTTP through the whole chain, against a fake of the map service that
// checks each request's signature the way the service does.
#include "server/router/placesroute/placesroute.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>
#include <vector>

#include "server/router/routechain.h"
#include "support/fakeserver.h"

namespace {

using routetest::Answer;
using routetest::json;
using support::FakeReply;
using support::FakeRequest;

constexpr const char* kClientID = "gme-portal";
// URL-safe Base64 of the 16 bytes "signing-key-0001".
constexpr const char* kSigningKey = "c2lnbmluZy1rZXktMDAwMQ==";
// Has to stay the decoded form of kSigningKey: the client signs with the one and the fake checks
// with the other.
constexpr const char* kRawKey = "signing-key-0001";

// The buffer holds four characters per started group of three bytes: a 20-byte MAC gives 4 * 7 =
// 28. EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator. Then
// the two characters that differ in the URL-safe alphabet are replaced; the "=" padding stays.
std::string Base64URL(const unsigned char* data, size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    for (char& ch : out) {
        if (ch == '+') ch = '-';
        if (ch == '/') ch = '_';
    }
    return out;
}

// True when the target ends in "&signature=" and the MAC of everything before it.
bool SignedRight(const std::string& target) {
    // Searches from the end, as the signature has to be the last parameter and covers everything
    // before it.
    const auto at = target.rfind("&signature=");
    if (at == std::string::npos) return false;
    const std::string signedPart = target.substr(0, at);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), kRawKey, static_cast<int>(std::string(kRawKey).size()),
         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), mac, &len);
    // 11 is the length of "&signature=".
    return target.substr(at + 11) == Base64URL(mac, len);
}

// Contains the cases where the route's answer differs from the reply: "reference" is dropped, the
// empty "value" is left out, and the missing "structured_formatting" comes back as an empty
// object. Lengths and offsets of zero must survive.
constexpr const char* kPredictions = R"({"status":"OK","predictions":[
 {"description":"233 S Wacker Dr, Chicago, IL, USA","place_id":"P1","types":["street_address","geocode"],
  "matched_substrings":[{"length":5,"offset":0}],
  "terms":[{"value":"233 S Wacker Dr","offset":0},{"value":"Chicago","offset":17}],
  "structured_formatting":{"main_text":"233 S Wacker Dr","main_text_matched_substrings":[{"length":3,"offset":0}],
                           "secondary_text":"Chicago, IL, USA"},
  "reference":"dropped"},
 {"description":"Wacker","matched_substrings":[{"length":0,"offset":0}],"terms":[{"value":"","offset":0}]}
]})";

// Tests first adjust cfg, then call Bind, which builds the client from it; a later change to
// cfg.Maps needs another Bind. The reply is different: the fake reads it at each request, so it
// can be changed between calls.
class Places : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = routetest::BaseConfig();
        cfg->Maps.ClientID = kClientID;
        cfg->Maps.SigningKey = kSigningKey;
        cfg->Maps.APIURL = mapsFake.URL();
        mapsFake.On("GET", maps::kAutocompletePath, [this](const FakeRequest& r) {
            // A request with a wrong signature never sees the canned reply, so each 200 in these
            // tests also proves the signing.
            if (!SignedRight(r.target)) {
                return FakeReply{.status = 403, .body = R"({"status":"REQUEST_DENIED","error_message":"bad signature"})"};
            }
            return FakeReply{.body = reply};
        });
        token = routetest::TokenOf(*cfg, viewmodel::User{});
    }
    void Bind() {
        // A failed construction is not asserted here. Its error is handed to the controller along
        // with the value, so tests can see how the route answers without a client.
        auto client = maps::Client::FromConfig(*cfg);
        router::Handlers handlers;
        placesroute::bindHandlers(handlers, std::make_shared<placesroute::controller>(cfg, nullptr, client.value,
                                                                                      client.err));
        chain = std::make_unique<routetest::Chain>(cfg, handlers);
    }

    // Declared before the chain and therefore destroyed after it, so the fake outlives whatever
    // sends requests to it.
    support::FakeServer mapsFake;
    std::string reply = kPredictions;
    std::shared_ptr<config::Config> cfg;
    std::unique_ptr<routetest::Chain> chain;
    std::string token;
};

TEST_F(Places, SuggestionsForTheNameAsTyped) {
    Bind();
    // Decodes to " 233 Wacker & client=x". The leading blank must be passed on, and "&" and "="
    // must be escaped again in the outgoing request or they would start a new parameter.
    Answer a = chain->Get("/v1/portal/places?name=%20233%20Wacker%20%26%20client%3Dx", token);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body, json::parse(R"({"predictions":[
 {"description":"233 S Wacker Dr, Chicago, IL, USA","place_id":"P1","types":["street_address","geocode"],
  "matched_substrings":[{"length":5,"offset":0}],
  "terms":[{"value":"233 S Wacker Dr","offset":0},{"value":"Chicago","offset":17}],
  "structured_formatting":{"main_text":"233 S Wacker Dr","main_text_matched_substrings":[{"length":3,"offset":0}],
                           "secondary_text":"Chicago, IL, USA"}},
 {"description":"Wacker","matched_substrings":[{"length":0,"offset":0}],"terms":[{"offset":0}],
  "structured_formatting":{}}
]})"));

    auto sent = mapsFake.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SignedRight(sent[0].target)) << sent[0].target;
    auto q = sent[0].Query();
    using V = std::vector<std::string>;
    EXPECT_EQ(q["input"], V{" 233 Wacker & client=x"});
    EXPECT_EQ(q["language"], V{"en"});
    EXPECT_EQ(q["client"], V{kClientID});
    // An unescaped "&" from the name would split off a fifth parameter.
    EXPECT_EQ(q.size(), 4u) << sent[0].target;  // input, language, client, signature

    // Neither the key nor the signed request shows in the log.
    for (const char* level : {"debug", "info", "error"}) {
        for (const auto& m : chain->Logs().Messages(level)) {
            EXPECT_EQ(m.find(kSigningKey), std::string::npos) << m;
            EXPECT_EQ(m.find("signature="), std::string::npos) << m;
        }
    }
}

TEST_F(Places, NothingFound) {
    Bind();
    struct Case {
        std::string reply;
        json want;
    };
    // An empty list stays an empty list, while a missing one becomes null.
    const std::vector<Case> cases = {
        {R"({"status":"ZERO_RESULTS","predictions":[]})", json{{"predictions", json::array()}}},
        {R"({"status":"ZERO_RESULTS"})", json{{"predictions", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        reply = c.reply;
        Answer a = chain->Get("/v1/portal/places?name=zzzz", token);
        EXPECT_EQ(a.status, 200) << a.raw;
        EXPECT_EQ(a.body, c.want);
    }
}

TEST_F(Places, RefusalsAndFailuresOfTheMapService) {
    Bind();
    struct Case {
        std::string reply;
        std::string message;
    };
    // A refusal, an exceeded quota, a rejected request and an unreadable reply must look the same
    // to the caller.
    const std::vector<Case> cases = {
        {R"({"status":"REQUEST_DENIED","error_message":"The provided API key is invalid."})", "Service Unavailable"},
        {R"({"status":"OVER_QUERY_LIMIT"})", "Service Unavailable"},
        {R"({"status":"INVALID_REQUEST"})", "Service Unavailable"},
        {"not json", "Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        reply = c.reply;
        Answer a = chain->Get("/v1/portal/places?name=Wacker", token);
        EXPECT_EQ(a.status, 503) << a.raw;
        // Comparing the whole body shows that the map service's own error_message is not passed
        // on.
        EXPECT_EQ(a.body, (json{{"error", true}, {"message", c.message}}));
    }
}

TEST_F(Places, AWrongSignatureIsRefused) {
    // This key is well-formed, so the client is built and the request goes out; the 503 comes from
    // the fake's refusal. It has to be set before Bind.
    cfg->Maps.SigningKey = "b3RoZXIta2V5LTAwMDE=";  // "other-key-0001"
    Bind();
    Answer a = chain->Get("/v1/portal/places?name=Wacker", token);
    EXPECT_EQ(a.status, 503) << a.raw;
    EXPECT_EQ(a.body["message"], "Service Unavailable");
}

TEST_F(Places, TheMapServiceUnreachable) {
    // A free port has no listener, so the connection itself fails. The message expected here
    // differs from the one for a reply that refuses.
    cfg->Maps.APIURL = "http://127.0.0.1:" + std::to_string(e2e::FreePort());
    Bind();
    Answer a = chain->Get("/v1/portal/places?name=Wacker", token);
    EXPECT_EQ(a.status, 503) << a.raw;
    EXPECT_EQ(a.body["message"], "Service temporarily unavailable");
}

TEST_F(Places, ABlankNameIsRefusedWithoutAsking) {
    Bind();
    // No query at all, an empty name, a name of blanks only and a query without the parameter all
    // count as blank.
    for (const std::string query : {"", "?name=", "?name=%20%20", "?other=x"}) {
        SCOPED_TRACE(query);
        Answer a = chain->Get("/v1/portal/places" + query, token);
        EXPECT_EQ(a.status, 422) << a.raw;
        EXPECT_EQ(a.body, (json{{"error", true}, {"message", "name: name is mandatory"}}));
    }
    EXPECT_TRUE(mapsFake.Requests().empty());
}

TEST_F(Places, WithoutAUsableClientTheRouteAnswers503) {
    struct Case {
        std::string name, clientID, key;
    };
    // "+/+/" is valid in standard Base64, but neither character belongs to the URL-safe alphabet,
    // so it must be refused like plain garbage.
    const std::vector<Case> cases = {
        {"no client id", "", kSigningKey},
        {"no key", kClientID, ""},
        {"key in the standard alphabet", kClientID, "+/+/"},
        {"key not Base64", kClientID, "not a key!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg->Maps.ClientID = c.clientID;
        cfg->Maps.SigningKey = c.key;
        // Builds a new client and a new chain from the changed settings; without it each case
        // would run with the previous ones.
        Bind();
        Answer a = chain->Get("/v1/portal/places?name=Wacker", token);
        EXPECT_EQ(a.status, 503) << a.raw;
        EXPECT_EQ(a.body, (json{{"error", true}, {"message", "Service Unavailable"}}));
        // The name is checked before the client is needed, so a blank one gets 422 even when the
        // route cannot work.
        Answer blank = chain->Get("/v1/portal/places?name=", token);
        EXPECT_EQ(blank.status, 422) << blank.raw;
        // Searching for an empty string finds it at position 0 of any message, so the log check
        // below would fail for the case without a key.
        if (c.key.empty()) continue;
        for (const auto& m : chain->Logs().Messages("error")) {
            EXPECT_EQ(m.find(c.key), std::string::npos) << m;
        }
    }
    EXPECT_TRUE(mapsFake.Requests().empty());
}

}  // namespace
