/*
 * Checks maps::Client, which signs geocoding and address-suggestion requests and turns the answers
 * into typed results. Signing is compared with fixed vectors and needs no server. Tests that look
 * at answers start a support::FakeServer, register a reply for a path, build a client on the
 * server's URL and call it; some then read the server's log for what was really sent. The reply
 * has to be registered before the call is made.
 */
#include "application/third/maps/maps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "infra/httpclient/httpclient.h"
#include "support/fakeserver.h"

namespace {

using support::FakeReply;

// "signing-key-for-tests!" in URL-safe Base64 with padding.
constexpr const char* kKey = "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ==";
// Goes into the query as the client parameter and is covered by the signature, so changing it or
// kKey invalidates the expected signatures that were made with them.
constexpr const char* kClient = "gme-ride";

// Builds a client with the test credentials. A refusal is only an EXPECT failure, since ASSERT
// cannot be used in a function that returns a value; the caller then goes on with a null pointer.
std::shared_ptr<const maps::Client> Client(const std::string& base) {
    auto c = maps::Client::New(kClient, kKey, base);
    EXPECT_EQ(c.err, nullptr) << errors::Text(c.err);
    return c.value;
}

// The signatures below were computed outside this code base: the first is the published example
// of the signing scheme, the others with Python's hmac, hashlib.sha1 and base64.urlsafe_b64encode
// over the path and the urlencoded, key-sorted query.
TEST(MapsSigning, MatchesIndependentlyComputedSignatures) {
    auto published = maps::Client::New("clientID", "vNIXE0xscrmjlyV-12Nj_BvUPaw=");
    ASSERT_EQ(published.err, nullptr);
    auto a = published.value->SignedPathAndQuery("/maps/api/geocode/json", {{"address", {"New York"}}});
    ASSERT_EQ(a.err, nullptr);
    EXPECT_EQ(a.value, "/maps/api/geocode/json?address=New+York&client=clientID&signature=chaRF2hTJKOScPr-RQCEhZbSzIE=");

    // No server address is needed: the signed text starts at the path, so it is the same for any
    // host.
    auto c = Client("");
    auto b = c->SignedPathAndQuery(maps::kGeocodePath, {{"address", {"233 S Wacker Dr, Chicago (60606) IL, 60606"}}});
    ASSERT_EQ(b.err, nullptr);
    EXPECT_EQ(b.value,
              "/maps/api/geocode/json?address=233+S+Wacker+Dr%2C+Chicago+%2860606%29+IL%2C+60606&client=gme-ride"
              "&signature=EWkihkyj0QRyN8Z_cPRhpQ5XrrE=");
}

// The two damaged keys fail at the same offset for different reasons: the first has '+' at index
// 30, which the URL-safe alphabet lacks, and the second ends after 30 characters, where its
// padding should follow.
TEST(MapsClient, RefusesMissingOrUndecodableCredentials) {
    struct Case {
        const char* client;
        const char* key;
        const char* text;
    } cases[] = {
        {"", kKey, "maps: a client id and a URL-signing key are required"},
        {kClient, "", "maps: a client id and a URL-signing key are required"},
        // Standard alphabet, and URL-safe without its padding: both refused, the key never shown.
        {kClient, "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ+/", "maps: URL-signing key: illegal base64 data at input byte 30"},
        {kClient, "c2lnbmluZy1rZXktZm9yLXRlc3RzIQ", "maps: URL-signing key: illegal base64 data at input byte 30"},
    };
    for (const auto& c : cases) {
        auto res = maps::Client::New(c.client, c.key);
        ASSERT_NE(res.err, nullptr) << c.key;
        EXPECT_EQ(res.err->Text(), c.text);
        EXPECT_EQ(res.value, nullptr);
    }
    config::Config cfg;
    cfg.Maps.ClientID = kClient;
    cfg.Maps.SigningKey = kKey;
    EXPECT_EQ(maps::Client::FromConfig(cfg).err, nullptr);
}

TEST(MapsClient, GeocodeSendsTheSignedAddressAndReadsTheFirstLocation) {
    support::FakeServer peer;
    peer.On("GET", maps::kGeocodePath,
            FakeReply{.body = R"({"results":[{"formatted_address":"233 S Wacker Dr, Chicago, IL 60606, USA",
                "geometry":{"location":{"lat":41.8788761,"lng":-87.6359155},"location_type":"ROOFTOP"},
                "place_id":"ChIJ","types":["street_address"]},
                {"geometry":{"location":{"lat":1,"lng":2}}}],"status":"OK"})"});
    // The base ends in a slash and the path begins with one; the logged target shows them joined
    // by a single slash. The signature equals the one in the signing test because the host is not
    // part of what is signed.
    auto res = Client(peer.URL() + "/")->Geocode("233 S Wacker Dr, Chicago (60606) IL, 60606");
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    ASSERT_EQ(res.value.size(), 2u);
    EXPECT_DOUBLE_EQ(res.value[0].Geometry.Location.Lat, 41.8788761);
    EXPECT_DOUBLE_EQ(res.value[0].Geometry.Location.Lng, -87.6359155);
    EXPECT_EQ(res.value[0].PlaceID, "ChIJ");
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/maps/api/geocode/json?address=233+S+Wacker+Dr%2C+Chicago+%2860606%29+IL%2C+60606&client=gme-ride"
              "&signature=EWkihkyj0QRyN8Z_cPRhpQ5XrrE=");
}

// The status inside the JSON body goes before the HTTP code: the 403 is reported as
// OVER_QUERY_LIMIT, while the 502 with an HTML body has no such status and falls back to its HTTP
// line. A JSON body without a status is an error, and ZERO_RESULTS is an empty success.
TEST(MapsClient, StatusesOfTheGeocoder) {
    struct Case {
        const char* name;
        FakeReply reply;
        const char* err;  // nullptr: no error and no results
    } cases[] = {
        {"zero results", {.body = R"({"results":[],"status":"ZERO_RESULTS"})"}, nullptr},
        {"denied", {.body = R"({"error_message":"The signature is invalid.","results":[],"status":"REQUEST_DENIED"})"},
         "maps: REQUEST_DENIED - The signature is invalid."},
        {"over quota as HTTP error", {.status = 403, .body = R"({"status":"OVER_QUERY_LIMIT"})"},
         "maps: OVER_QUERY_LIMIT"},
        {"HTML error page", {.status = 502, .body = "<html>bad gateway</html>"}, "maps: HTTP 502 Bad Gateway"},
        {"no status", {.body = R"({"results":[]})"}, "maps: no status"},
    };
    for (auto& c : cases) {
        support::FakeServer peer;
        peer.On("GET", maps::kGeocodePath, c.reply);
        auto res = Client(peer.URL())->Geocode("x");
        if (!c.err) {
            EXPECT_EQ(res.err, nullptr) << c.name << ": " << errors::Text(res.err);
            EXPECT_TRUE(res.value.empty()) << c.name;
            continue;
        }
        ASSERT_NE(res.err, nullptr) << c.name;
        EXPECT_EQ(res.err->Text(), c.err) << c.name;
    }
}

// A service that cannot be reached is a network error naming the service's path only: the
// client id, the signature and the searched address stay out of the text.
TEST(MapsClient, NetworkErrorsKeepTheSignedQueryOut) {
    // Taking the URL of a server that is destroyed at the end of the block gives a well-formed
    // address where nothing listens any more.
    std::string base;
    {
        support::FakeServer gone;
        base = gone.URL();
    }
    auto res = Client(base)->Geocode("1 Secret Lane");
    ASSERT_NE(res.err, nullptr);
    ASSERT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr);
    const std::string text = res.err->Text();
    EXPECT_EQ(text.rfind("Get \"" + base + "/maps/api/geocode/json\": ", 0), 0u) << text;
    // The question mark stands for the whole query: if it is absent, no parameter can have been
    // appended to the URL.
    for (const char* secret : {"signature", kClient, "Secret", "?"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

// The result is marshalled back to JSON to pin its shape. The unknown member reference and the
// service's status are gone, an empty description or matched_substrings is left out, but an offset
// of 0 and an empty structured_formatting stay. Within a term, value comes before offset, unlike
// in the reply.
TEST(MapsClient, PlaceAutocompleteSendsInputAndLanguageAndKeepsTheAnswersShape) {
    support::FakeServer peer;
    peer.On("GET", maps::kAutocompletePath,
            FakeReply{.body = R"({"predictions":[{"description":"1 N State St, Chicago, IL, USA","place_id":"P1",
                "reference":"dropped","types":["street_address","geocode"],
                "matched_substrings":[{"length":10,"offset":0}],
                "terms":[{"offset":0,"value":"1 N State St"},{"offset":14,"value":"Chicago"}],
                "structured_formatting":{"main_text":"1 N State St","main_text_matched_substrings":[{"length":4,"offset":0}],
                "secondary_text":"Chicago, IL, USA"}},
                {"description":"","matched_substrings":[],"terms":[{"offset":0}],"structured_formatting":{}}],
                "status":"OK"})"});
    auto res = Client(peer.URL())->PlaceAutocomplete(" 1 N State St & Co", "en");
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    auto json = jsoncodec::Marshal(res.value);
    ASSERT_EQ(json.err, nullptr);
    EXPECT_EQ(json.value,
              R"({"predictions":[{"description":"1 N State St, Chicago, IL, USA","place_id":"P1",)"
              R"("types":["street_address","geocode"],"matched_substrings":[{"length":10,"offset":0}],)"
              R"("terms":[{"value":"1 N State St","offset":0},{"value":"Chicago","offset":14}],)"
              R"("structured_formatting":{"main_text":"1 N State St","main_text_matched_substrings":[{"length":4,"offset":0}],)"
              R"("secondary_text":"Chicago, IL, USA"}},)"
              R"({"terms":[{"offset":0}],"structured_formatting":{}}]})");
    // In the logged target the keys are sorted (client, input, language), the signature comes
    // last, and the ampersand inside the input becomes %26 so that it does not start a new
    // parameter.
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The leading blank of the input goes out as typed.
    EXPECT_EQ(reqs[0].target,
              "/maps/api/place/autocomplete/json?client=gme-ride&input=+1+N+State+St+%26+Co&language=en"
              "&signature=swaATByXFUVloT2tgOHjh_hUDT0=");
}

// An absent list and an empty one are kept apart: the first becomes null, the second [].
// ZERO_RESULTS is not an error in either case.
TEST(MapsClient, SuggestionsAreNullWhenTheServiceSendsNone) {
    struct Case {
        const char* body;
        const char* json;
    } cases[] = {
        {R"({"status":"ZERO_RESULTS"})", R"({"predictions":null})"},
        {R"({"predictions":[],"status":"ZERO_RESULTS"})", R"({"predictions":[]})"},
    };
    for (const auto& c : cases) {
        support::FakeServer peer;
        peer.On("GET", maps::kAutocompletePath, FakeReply{.body = c.body});
        auto res = Client(peer.URL())->PlaceAutocomplete("zzz", "en");
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
        EXPECT_EQ(jsoncodec::Marshal(res.value).value, c.json);
    }
}

// One client serves the requests of every thread (the places route holds one for the process).
TEST(MapsClient, OneClientServesManyThreads) {
    support::FakeServer peer;
    peer.On("GET", maps::kAutocompletePath, FakeReply{.body = R"({"predictions":[{"description":"x"}],"status":"OK"})"});
    auto client = Client(peer.URL());
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so the counters need
    // no lock. With vector<bool>, neighbouring elements could share a byte and this would no
    // longer hold.
    std::vector<int> ok(8, 0);
    for (size_t t = 0; t < ok.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto res = client->PlaceAutocomplete("q" + std::to_string(t), "en");
                // Predictions can be null, so it is tested before it is dereferenced.
                if (!res.err && res.value.Predictions && res.value.Predictions->size() == 1) ++ok[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 5);
    // 8 threads times 5 calls: a thread repeats the same query, and the repeats still reach the
    // service instead of being cached or merged.
    EXPECT_EQ(peer.Requests().size(), 40u);
}

}  // namespace
