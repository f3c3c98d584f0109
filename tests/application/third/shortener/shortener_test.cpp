/*
 * Checks that the shortener posts a long link to the service and returns the short one, or an
 * error with an empty link. The tests that send a request run urlService against a
 * support::FakeServer whose URL is put in the configuration, and a reply has to be registered
 * before Insert is called. Several failure tests also make sure that the API key stays out of the
 * error text.
 */
#include "application/third/shortener/shortener.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fakeserver.h"

namespace shortener {
namespace {

using support::FakeReply;

constexpr const char* kKey = "AIzaSecretKey123";

std::shared_ptr<config::Config> Config(const std::string& base) {
    auto cfg = std::make_shared<config::Config>();
    cfg->GoogleShortener.APIURL = base;
    cfg->GoogleShortener.APIKey = kKey;
    return cfg;
}

TEST(Shortener, InsertsTheLongLinkWithTheKeyInAHeader) {
    support::FakeServer peer;
    peer.On("POST", "/urlshortener/v1/url",
            {.status = 200, .body = R"({"kind":"urlshortener#url","id":"https://goo.gl/abc","longUrl":"x"})"});
    urlService svc(Config(peer.URL() + "/"));
    auto res = svc.Insert("https://portal.example/#/ride/r1/u1");
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value, "https://goo.gl/abc");

    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The target has no query, which shows that the key travels in the header and not in the URL.
    EXPECT_EQ(reqs[0].target, "/urlshortener/v1/url");
    EXPECT_EQ(reqs[0].Header("X-Goog-Api-Key"), kKey);
    EXPECT_EQ(reqs[0].Header("Content-Type").rfind("application/json", 0), 0u);
    // Comparing parsed JSON leaves the order of the members free but still fails on an extra one.
    auto body = nlohmann::json::parse(reqs[0].body);
    EXPECT_EQ(body, nlohmann::json({{"kind", "urlshortener#url"}, {"longUrl", "https://portal.example/#/ride/r1/u1"}}));
}

// A default configuration has an empty APIURL, and the built-in address is then used. Only the
// composed URL is read; nothing is sent.
TEST(Shortener, EmptySettingMeansThePublicAddress) {
    urlService svc(std::make_shared<config::Config>());
    EXPECT_EQ(svc.InsertURL(), "https://www.googleapis.com/urlshortener/v1/url");
}

// A 200 is not enough for success: without a non-empty id it is an error too. For the other
// statuses the text is the status line, followed by error.message if the body has one. Comparing
// the whole text also rules out that the key is in it.
TEST(Shortener, FailuresGiveAnEmptyLinkAndAnErrorWithoutTheKey) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string want;
    };
    std::vector<Case> cases = {
        {"refused with the service's error record",
         {.status = 403, .body = R"({"error":{"code":403,"message":"API key not valid."}})"},
         "url shortener: 403 Forbidden: API key not valid."},
        {"server error without a record", {.status = 503, .body = "<html>down</html>"}, "url shortener: 503 Service Unavailable"},
        {"an answer without a short link", {.status = 200, .body = R"({"kind":"urlshortener#url"})"},
         "url shortener: the answer carries no short link"},
        {"an empty short link", {.status = 200, .body = R"({"id":""})"}, "url shortener: the answer carries no short link"},
    };
    for (const auto& c : cases) {
        support::FakeServer peer;
        peer.On("POST", "/urlshortener/v1/url", c.reply);
        urlService svc(Config(peer.URL()));
        auto res = svc.Insert("https://portal.example/#/ride/r1/u1");
        ASSERT_NE(res.err, nullptr) << c.name;
        EXPECT_EQ(res.value, "") << c.name;
        EXPECT_EQ(res.err->Text(), c.want) << c.name;
    }
}

TEST(Shortener, AnAnswerThatIsNotJSONIsAnError) {
    support::FakeServer peer;
    peer.On("POST", "/urlshortener/v1/url", {.status = 200, .body = "short!"});
    urlService svc(Config(peer.URL()));
    auto res = svc.Insert("https://portal.example/");
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.value, "");
}

TEST(Shortener, AnUnreachableServiceIsAnErrorWithoutTheKey) {
    std::string url;
    {
        // The server is gone when the block ends, so the address is well formed but no longer
        // answers.
        support::FakeServer gone;
        url = gone.URL();
    }
    urlService svc(Config(url));
    auto res = svc.Insert("https://portal.example/");
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.value, "");
    EXPECT_EQ(res.err->Text().find(kKey), std::string::npos) << res.err->Text();
}

TEST(Shortener, AnUnansweredRequestIsAnError) {
    support::FakeServer peer;
    // Here, unlike in the test above, a server is listening but leaves the request without a
    // reply.
    peer.On("POST", "/urlshortener/v1/url", {.drop = true});
    urlService svc(Config(peer.URL()));
    auto res = svc.Insert("https://portal.example/");
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text().find(kKey), std::string::npos) << res.err->Text();
}

}  // namespace
}  // namespace shortener
