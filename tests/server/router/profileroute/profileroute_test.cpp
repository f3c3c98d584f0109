// The profile lookups over HTTP through the whole chain, against the test database and the test
// Redis, and with a cache address where nothing answers.
#include "server/router/profileroute/profileroute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/router/routechain.h"

namespace {

using routetest::Answer;
using routetest::json;

// The visit reporter's profile is hidden; providers may grant SP and SPT, plans nothing.
constexpr const char* kSeed = R"sql(
UPDATE tab_profile SET visible = b'0' WHERE `key` = 'VIRPT';
INSERT INTO tab_organization_type_profile (organization_type_id, profile_id)
SELECT t.organization_type_id, p.profile_id FROM tab_organization_type t, tab_profile p
 WHERE t.organization_type_key = 'provider' AND p.`key` IN ('SP', 'SPT');
)sql";

std::vector<std::string> Keys(const json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& p : list) out.push_back(p.value("key", ""));
    std::sort(out.begin(), out.end());
    return out;
}

class ProfileRoutes : public ::testing::Test {
protected:
    // cacheReachable false: the cache's Sentinel address is a loopback port where nothing listens.
    void Open(bool cacheReachable) {
        if (!routetest::HaveTestServers()) GTEST_SKIP() << "no test servers";
        cfg = routetest::BaseConfig();
        if (!cacheReachable) cfg->Cache.Port = e2e::FreePort();
        cache = std::make_shared<cache::RedisCache>(cfg);
        ASSERT_EQ(services.Open(cfg, cache, kSeed), "");
        router::Handlers handlers;
        profileroute::bindHandlers(handlers, std::make_shared<profileroute::controller>(cfg, services.App(), cache));
        chain = std::make_unique<routetest::Chain>(cfg, handlers);
        viewmodel::User staff, member;
        staff.ID = "5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30";
        member.ID = "9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d650";
        staffToken = routetest::TokenOf(*cfg, staff);
        memberToken = routetest::TokenOf(*cfg, member);
    }
    // The stored entry of the key, or "" when there is none.
    std::string Entry(const std::string& key) {
        auto v = cache->GetString(key);
        return v.err ? "" : v.value;
    }
    void Rename(const std::string& key, const std::string& name) {
        ASSERT_EQ(services.DB().RunScript("UPDATE tab_profile SET `name` = '" + name + "' WHERE `key` = '" + key + "';"),
                  nullptr);
    }

    std::shared_ptr<config::Config> cfg;
    std::shared_ptr<cache::RedisCache> cache;
    routetest::Services services;
    std::unique_ptr<routetest::Chain> chain;
    std::string staffToken, memberToken;
};

TEST_F(ProfileRoutes, AnswersAndParameterErrors) {
    Open(true);
    if (IsSkipped()) return;
    struct Case {
        std::string target;
        int status;
        json body;  // checked when not null
        std::vector<std::string> keys;
    };
    const json notFound = {{"error", true}, {"message", "Not Found"}};
    const std::vector<Case> cases = {
        {"/v1/portal/profile", 200, nullptr, {"AD", "PLANAD", "QARNIAD", "SCHDAD", "SP", "SPT", "TOVAD", "US"}},
        {"/v1/portal/profile/org/provider", 200, nullptr, {"SP", "SPT"}},
        {"/v1/portal/profile/org/plan", 200, json::array(), {}},
        {"/v1/portal/profile/org/nosuch", 404, notFound, {}},
        {"/v1/portal/profile/org/%20", 422, {{"error", true}, {"message", "org_key: Org is mandatory"}}, {}},
        {"/v1/portal/profile/NOPE", 404, notFound, {}},
        {"/v1/portal/profile/%20%20%20", 422, {{"error", true}, {"message", "key: Key is mandatory"}}, {}},
        // "/org" without a type key is the route of a profile key "org".
        {"/v1/portal/profile/org", 404, notFound, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Answer a = chain->Get(c.target, staffToken);
        EXPECT_EQ(a.status, c.status) << a.raw;
        if (!c.body.is_null()) {
            EXPECT_EQ(a.body, c.body);
        }
        if (c.status == 200) {
            EXPECT_EQ(Keys(a.body), c.keys) << a.raw;
        }
    }

    Answer one = chain->Get("/v1/portal/profile/SP", staffToken);
    ASSERT_EQ(one.status, 200) << one.raw;
    EXPECT_TRUE(one.body.is_object()) << one.raw;
    EXPECT_EQ(one.body["key"], "SP");
    EXPECT_EQ(one.body["name"], "SP");
    EXPECT_EQ(one.body["active"], true);

    // The blank key never reaches the service: its refusal is not cached either.
    EXPECT_EQ(Entry("GET/v1/portal/profile/%20%20%20"), "");
    // Refusals of the service are not stored; an empty list is.
    EXPECT_EQ(Entry("GET/v1/portal/profile/NOPE"), "");
    EXPECT_EQ(Entry("GET/v1/portal/profile/org/nosuch"), "");
    EXPECT_EQ(Entry("GET/v1/portal/profile/org/plan"), "[]");
}

TEST_F(ProfileRoutes, TheSecondCallIsServedFromTheCache) {
    Open(true);
    if (IsSkipped()) return;
    const std::vector<std::string> targets = {"/v1/portal/profile", "/v1/portal/profile/SP",
                                              "/v1/portal/profile/org/provider"};
    std::vector<Answer> first;
    for (const auto& t : targets) {
        first.push_back(chain->Get(t, staffToken));
        ASSERT_EQ(first.back().status, 200) << t << first.back().raw;
    }
    EXPECT_EQ(json::parse(Entry("GET/v1/portal/profile/SP")), first[1].body);

    Rename("SP", "Renamed");
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        // Another user shares the entry: the answer does not depend on who asks.
        Answer again = chain->Get(targets[i], memberToken);
        EXPECT_EQ(again.status, 200) << again.raw;
        EXPECT_EQ(again.body, first[i].body);
    }
    // A query of its own makes an entry of its own, filled from the database.
    Answer other = chain->Get("/v1/portal/profile/SP?x=1", staffToken);
    EXPECT_EQ(other.body["name"], "Renamed") << other.raw;
    EXPECT_TRUE(chain->Logs().Messages("error").empty());
}

TEST_F(ProfileRoutes, WithTheCacheUnreachableEveryCallIsServedFromTheDatabase) {
    Open(false);
    if (IsSkipped()) return;
    Answer a = chain->Get("/v1/portal/profile/SP", staffToken);
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["name"], "SP");
    Rename("SP", "Renamed");
    Answer b = chain->Get("/v1/portal/profile/SP", staffToken);
    EXPECT_EQ(b.status, 200) << b.raw;
    EXPECT_EQ(b.body["name"], "Renamed");

    Answer list = chain->Get("/v1/portal/profile", staffToken);
    EXPECT_EQ(list.status, 200) << list.raw;
    EXPECT_EQ(Keys(list.body).size(), 8u) << list.raw;
    Answer org = chain->Get("/v1/portal/profile/org/provider", staffToken);
    EXPECT_EQ(org.status, 200) << org.raw;
    EXPECT_EQ(Keys(org.body), (std::vector<std::string>{"SP", "SPT"}));
    Answer missing = chain->Get("/v1/portal/profile/NOPE", staffToken);
    EXPECT_EQ(missing.status, 404) << missing.raw;

    // One line per request for the failed read.
    auto errors = chain->Logs().Messages("error");
    size_t cacheLines = 0;
    for (const auto& m : errors) {
        if (m.rfind("Getting from cache is not working correctly: ", 0) == 0) ++cacheLines;
    }
    EXPECT_EQ(cacheLines, 5u) << ::testing::PrintToString(errors);
}

}  // namespace
