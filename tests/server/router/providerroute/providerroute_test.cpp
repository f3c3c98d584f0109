// The provider routes over HTTP through the whole chain: the live search against the directory
// fake.
#include "server/router/providerroute/providerroute.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/router/routechain.h"
#include "support/fakeserver.h"

namespace {

using routetest::Answer;
using routetest::json;
using support::FakeReply;

constexpr const char* kDirectoryReply = R"({"resultStatus":"OK","counts":{"total":"1","groups":"1"},
"providers":[{"mukId":"M-1","providerName":"Dr. Ana Ruiz","latitude":"41.88","longitude":"-87.63","distance":"1.2"}],
"facetEntries":[{"name":"gender","facetEntries":[{"F":"1"}]}]})";

class LiveSearch : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = routetest::BaseConfig();
        cfg->ProviderDirectory.URL = directory.URL();
        cfg->ProviderDirectory.APIKey = "dir-key";
        directory.On("GET", dirx::kSearchPath, FakeReply{.body = kDirectoryReply});
        Bind();
        token = routetest::TokenOf(*cfg, viewmodel::User{});
    }
    void Bind() {
        auto dir = std::make_shared<dirx::Service>();
        dir->Provider = std::make_shared<dirx::providerService>(cfg);
        router::Handlers handlers;
        providerroute::bindHandlers(handlers, std::make_shared<providerroute::controller>(cfg, nullptr, dir));
        chain = std::make_unique<routetest::Chain>(cfg, handlers);
    }
    // The query parameters of the one directory request made since the last call.
    std::map<std::string, std::vector<std::string>> Sent() {
        auto reqs = directory.Requests();
        directory.ClearLog();
        EXPECT_EQ(reqs.size(), 1u);
        if (reqs.size() != 1) return {};
        EXPECT_EQ(reqs[0].Header("X-Api-Key"), "dir-key");
        return reqs[0].Query();
    }

    support::FakeServer directory;
    std::shared_ptr<config::Config> cfg;
    std::unique_ptr<routetest::Chain> chain;
    std::string token;
};

TEST_F(LiveSearch, AnswersTheDirectoryReply) {
    Answer a = chain->Get("/v1/portal/provider?name=Ruiz%20%26%20Co&searchBy=name&lat=41.8&long=-87.6", token);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["resultStatus"], "OK");
    EXPECT_EQ(a.body["counts"], (json{{"total", "1"}, {"groups", "1"}}));
    ASSERT_EQ(a.body["providers"].size(), 1u) << a.raw;
    EXPECT_EQ(a.body["providers"][0]["mukId"], "M-1");
    EXPECT_EQ(a.body["providers"][0]["providerName"], "Dr. Ana Ruiz");
    EXPECT_EQ(a.body["facetEntries"][0]["name"], "gender");

    auto q = Sent();
    using V = std::vector<std::string>;
    EXPECT_EQ(q["name"], V{"Ruiz & Co"});
    EXPECT_EQ(q["lat"], V{"41.8"});
    EXPECT_EQ(q["long"], V{"-87.6"});
    EXPECT_EQ(q["distance"], V{"10"});
    EXPECT_EQ(q["limit"], V{"50"});
    EXPECT_EQ(q["offset"], V{"0"});
    EXPECT_EQ(q["sortBy"], V{"distance"});
    for (const char* facet : {"facetAcceptNewPatients", "facetGender", "facetExtendedOfficeHours",
                              "facetProviderEntityName", "facetSummaryScore", "facetlanguage", "facetOfficelanguages",
                              "facetHospitalAffiliations", "facetProviderAffiliations"}) {
        EXPECT_EQ(q[facet], V{"Y"}) << facet;
    }
    EXPECT_EQ(q.count("searchBy"), 0u);
}

TEST_F(LiveSearch, DefaultsOfDistanceLimitAndSort) {
    struct Case {
        std::string query;
        std::string distance, limit, sortBy;
    };
    const std::vector<Case> cases = {
        {"", "10", "50", "distance"},
        {"&distance=0&limit=0", "10", "50", "distance"},
        {"&distance=x&limit=%205", "10", "50", "distance"},
        {"&distance=99999999999999999999", "10", "50", "distance"},
        {"&distance=25&limit=5&sortby=name", "25", "5", "name"},
        {"&sortby=Name", "10", "50", "distance"},
        {"&sortby=distance", "10", "50", "distance"},
        {"&sortby=rating", "10", "50", "distance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6" + c.query, token);
        EXPECT_EQ(a.status, 200) << a.raw;
        auto q = Sent();
        EXPECT_EQ(q["distance"], std::vector<std::string>{c.distance});
        EXPECT_EQ(q["limit"], std::vector<std::string>{c.limit});
        EXPECT_EQ(q["sortBy"], std::vector<std::string>{c.sortBy});
    }
}

TEST_F(LiveSearch, MissingCoordinatesAreRefusedWithoutAsking) {
    struct Case {
        std::string query;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "lat: latitude is required"},
        {"?long=-87.6", "lat: latitude is required"},
        {"?lat=0&long=-87.6", "lat: latitude is required"},
        {"?lat=%2041.8&long=-87.6", "lat: latitude is required"},
        {"?lat=north&long=-87.6", "lat: latitude is required"},
        {"?lat=41.8", "long: longitude is required"},
        {"?lat=41.8&long=0.0", "long: longitude is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = chain->Get("/v1/portal/provider" + c.query, token);
        EXPECT_EQ(a.status, 422) << a.raw;
        EXPECT_EQ(a.body, (json{{"error", true}, {"message", c.message}}));
    }
    EXPECT_TRUE(directory.Requests().empty());
}

TEST_F(LiveSearch, TheDirectoryReplyIsPassedOnWhateverItsStatus) {
    directory.On("GET", dirx::kSearchPath, FakeReply{.status = 500, .body = R"({"resultStatus":"ERROR"})"});
    Answer a = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["resultStatus"], "ERROR");
}

TEST_F(LiveSearch, DirectoryFailures) {
    directory.On("GET", dirx::kSearchPath, FakeReply{.body = "<html>busy</html>"});
    Answer garbled = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(garbled.status, 503) << garbled.raw;
    EXPECT_EQ(garbled.body["message"], "Service Unavailable");

    cfg->ProviderDirectory.URL = "http://127.0.0.1:" + std::to_string(e2e::FreePort());
    Answer down = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(down.status, 503) << down.raw;
    EXPECT_EQ(down.body["message"], "Service temporarily unavailable");
}

TEST_F(LiveSearch, NeedsAToken) {
    Answer a = chain->Do("GET", "/v1/portal/provider?lat=41.8&long=-87.6");
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_TRUE(directory.Requests().empty());
}

}  // namespace
