// The provider routes over HTTP through the whole chain: the live search against the directory
// fake, the storing of directory records and the search of stored providers over the test database.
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

// The counts are JSON strings, not numbers, and AnswersTheDirectoryReply compares them as strings,
// so a route that turned "1" into 1 would fail there. A change to the counts, the provider or the
// facet name has to be made in that test as well.
constexpr const char* kDirectoryReply = R"({"resultStatus":"OK","counts":{"total":"1","groups":"1"},
"providers":[{"mukId":"M-1","providerName":"Dr. Ana Ruiz","latitude":"41.88","longitude":"-87.63","distance":"1.2"}],
"facetEntries":[{"name":"gender","facetEntries":[{"F":"1"}]}]})";

// The live search needs no database: the controller gets a null application service and a
// directory client whose address is the fake's. A test sends a request through chain, then reads
// from the fake what the route asked on its behalf.
class LiveSearch : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = routetest::BaseConfig();
        // The fake's address and the key go into cfg before Bind builds the directory client from
        // it.
        cfg->ProviderDirectory.URL = directory.URL();
        cfg->ProviderDirectory.APIKey = "dir-key";
        directory.On("GET", dirx::kSearchPath, FakeReply{.body = kDirectoryReply});
        Bind();
        // A user without any profile is enough for the live search. The stored search refuses the
        // same kind of user, see AUserWithoutProfilesIsRefused.
        token = routetest::TokenOf(*cfg, viewmodel::User{});
    }
    void Bind() {
        auto dir = std::make_shared<dirx::Service>();
        // The client shares cfg with the fixture instead of getting values from it.
        // DirectoryFailures changes the URL after this point and expects the next search to go to
        // the new address, so handing over a copy of the configuration here would break that test.
        dir->Provider = std::make_shared<dirx::providerService>(cfg);
        router::Handlers handlers;
        providerroute::bindHandlers(handlers, std::make_shared<providerroute::controller>(cfg, nullptr, dir));
        chain = std::make_unique<routetest::Chain>(cfg, handlers);
    }
    // The query parameters of the one directory request made since the last call.
    std::map<std::string, std::vector<std::string>> Sent() {
        auto reqs = directory.Requests();
        // The log is emptied on each call, so a test that loops over cases finds exactly one
        // request per case. Without this the second case would already see two.
        directory.ClearLog();
        EXPECT_EQ(reqs.size(), 1u);
        // ASSERT cannot be used in a function that returns a value, so a wrong number of requests
        // is recorded by the EXPECT and an empty map is returned. Reading reqs[0] of an empty log
        // would be undefined.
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
    // The name is sent encoded: %20%26%20 stands for " & ". The directory must receive "Ruiz & Co"
    // as one value, which fails if the ampersand is passed on unescaped, because it would then end
    // the parameter.
    Answer a = chain->Get("/v1/portal/provider?name=Ruiz%20%26%20Co&searchBy=name&lat=41.8&long=-87.6", token);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["resultStatus"], "OK");
    EXPECT_EQ(a.body["counts"], (json{{"total", "1"}, {"groups", "1"}}));
    ASSERT_EQ(a.body["providers"].size(), 1u) << a.raw;
    EXPECT_EQ(a.body["providers"][0]["mukId"], "M-1");
    EXPECT_EQ(a.body["providers"][0]["providerName"], "Dr. Ana Ruiz");
    EXPECT_EQ(a.body["facetEntries"][0]["name"], "gender");

    // The map is a local copy, so indexing it with a parameter that was not sent adds an empty
    // list, which differs from the expected one-element list. A missing parameter therefore fails
    // its check instead of throwing.
    auto q = Sent();
    using V = std::vector<std::string>;
    EXPECT_EQ(q["name"], V{"Ruiz & Co"});
    EXPECT_EQ(q["lat"], V{"41.8"});
    EXPECT_EQ(q["long"], V{"-87.6"});
    // The request named no distance, limit, offset or sort, so these four values are the route's
    // own defaults.
    EXPECT_EQ(q["distance"], V{"10"});
    EXPECT_EQ(q["limit"], V{"50"});
    EXPECT_EQ(q["offset"], V{"0"});
    EXPECT_EQ(q["sortBy"], V{"distance"});
    // The keys are matched exactly, including the lower-case l in facetlanguage and
    // facetOfficelanguages. Each facet is asked for although the request mentions none.
    for (const char* facet : {"facetAcceptNewPatients", "facetGender", "facetExtendedOfficeHours",
                              "facetProviderEntityName", "facetSummaryScore", "facetlanguage", "facetOfficelanguages",
                              "facetHospitalAffiliations", "facetProviderAffiliations"}) {
        EXPECT_EQ(q[facet], V{"Y"}) << facet;
    }
    // searchBy is accepted from the caller but not handed on to the directory.
    EXPECT_EQ(q.count("searchBy"), 0u);
}

TEST_F(LiveSearch, DefaultsOfDistanceLimitAndSort) {
    struct Case {
        std::string query;
        std::string distance, limit, sortBy;
    };
    // Zero, text, a leading blank (%205 decodes to " 5") and a number of twenty digits, too large
    // for 64 bits, all fall back to the default instead of being refused. The sort is taken over
    // for the exact word "name"; "Name" and "rating" become "distance". The caller writes sortby,
    // the directory gets sortBy.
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
        // Sent also clears the log, so it has to be called once in every round, even if a case had
        // nothing to check.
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
    // Latitude is checked first: with both missing, its message is the one answered. Zero counts
    // as missing, written as 0 or as 0.0, and so do a leading blank and text. The message is the
    // same for an absent value and an unreadable one.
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
    // Checked once after the loop, since the log was not cleared in between: none of the seven
    // queries reached the directory.
    EXPECT_TRUE(directory.Requests().empty());
}

TEST_F(LiveSearch, TheDirectoryReplyIsPassedOnWhateverItsStatus) {
    // This replaces the answer that SetUp registered for the same method and path. The route looks
    // at the body alone: a 500 with readable JSON is answered as 200 with that JSON.
    directory.On("GET", dirx::kSearchPath, FakeReply{.status = 500, .body = R"({"resultStatus":"ERROR"})"});
    Answer a = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["resultStatus"], "ERROR");
}

// Two failures with the same status but different messages: a reply that is not JSON gives
// "Service Unavailable", a directory that cannot be reached gives "Service temporarily
// unavailable".
TEST_F(LiveSearch, DirectoryFailures) {
    directory.On("GET", dirx::kSearchPath, FakeReply{.body = "<html>busy</html>"});
    Answer garbled = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(garbled.status, 503) << garbled.raw;
    EXPECT_EQ(garbled.body["message"], "Service Unavailable");

    // The chain is not rebuilt. The change works because the directory client holds the same
    // configuration object as the fixture.
    cfg->ProviderDirectory.URL = "http://127.0.0.1:" + std::to_string(e2e::FreePort());
    Answer down = chain->Get("/v1/portal/provider?lat=41.8&long=-87.6", token);
    EXPECT_EQ(down.status, 503) << down.raw;
    EXPECT_EQ(down.body["message"], "Service temporarily unavailable");
}

TEST_F(LiveSearch, NeedsAToken) {
    // Do is called without headers. The missing token is answered with 400, not 401, and the
    // request ends before the directory is asked.
    Answer a = chain->Do("GET", "/v1/portal/provider?lat=41.8&long=-87.6");
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_TRUE(directory.Requests().empty());
}

}  // namespace

namespace {

// Three directory records around the fixed centre of the participating search (41.819078,
// -87.623129): Zeta under a mile away, Beta some seven miles, Alpha over a hundred.
constexpr const char* kRecords = R"([
 {"mukId":"MUK-Z","providerName":"Zeta Clinic","streetName_1":"1 Lake St","latitude":"41.83","longitude":"-87.62",
  "fivePartKeyGroups":[{"providerNum":"NPI-Z","planCode":"PLAN-1","productId":"PROD-1"}]},
 {"mukId":"MUK-B","providerName":"Beta Care","streetName_1":"2 Oak Ave","latitude":"41.9","longitude":"-87.7",
  "fivePartKeyGroups":[{"providerNum":"NPI-B","planCode":"PLAN-2","productId":"PROD-1"}]},
 {"mukId":"MUK-A","providerName":"Alpha Health","streetName_1":"3 Elm Rd","latitude":"40.0","longitude":"-88.0",
  "fivePartKeyGroups":[{"providerNum":"NPI-A","planCode":"PLAN-1","productId":"PROD-2"}]}
])";

// Keeps the order of the list, which the sort checks depend on. An answer that is not an array
// gives an empty list, the same as a search without hits, so callers that expect no names must
// check the status too.
std::vector<std::string> Names(const json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& p : list) out.push_back(p.value("name", ""));
    return out;
}

// Here the controller gets a real application service over the test database. Tests store records
// with Post, then search them with the participating route; both act as the user in token, which
// is read at the time of each call.
class StoredProviders : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, and the test body is then not run, so the tests may rely on
        // an open database.
        if (!routetest::HaveTestServers()) GTEST_SKIP() << "no test servers";
        cfg = routetest::BaseConfig();
        // An empty string means success. Open has to come before App is handed to the controller
        // below.
        ASSERT_EQ(services.Open(cfg, nullptr), "");
        auto dir = std::make_shared<dirx::Service>();
        dir->Provider = std::make_shared<dirx::providerService>(cfg);
        router::Handlers handlers;
        providerroute::bindHandlers(handlers,
                                    std::make_shared<providerroute::controller>(cfg, services.App(), dir));
        chain = std::make_unique<routetest::Chain>(cfg, handlers);
        // The demo staff user as an administrator of the demo plan (sees every provider).
        viewmodel::User admin;
        admin.ID = "5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30";
        viewmodel::Profile p;
        p.Key = "AD";
        p.Organization.UUID = "b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10";
        p.Organization.Type.Key = "qarna";
        admin.Profiles.push_back(p);
        token = routetest::TokenOf(*cfg, admin);
    }
    // The content type is a parameter because the refusal cases depend on it. The token travels in
    // a header named Token, not in Authorization.
    Answer Post(const std::string& body, const std::string& type = "application/json") {
        return chain->Do("POST", "/v1/portal/provider", {{"Token", "Bearer " + token}, {"Content-Type", type}}, body);
    }

    std::shared_ptr<config::Config> cfg;
    routetest::Services services;
    std::unique_ptr<routetest::Chain> chain;
    std::string token;
};

TEST_F(StoredProviders, DirectoryRecordsAreStoredAndFoundAroundTheFixedCentre) {
    Answer saved = Post(kRecords);
    ASSERT_EQ(saved.status, 200) << saved.raw;
    ASSERT_EQ(saved.body.size(), 3u) << saved.raw;
    for (const auto& p : saved.body) {
        // 36 characters is the length of a UUID in text form, so each stored record has been given
        // a key.
        EXPECT_EQ(p.value("provider_uuid", "").size(), 36u) << p;
    }
    EXPECT_EQ(Names(saved.body), (std::vector<std::string>{"Zeta Clinic", "Beta Care", "Alpha Health"}));

    using V = std::vector<std::string>;
    struct Case {
        std::string query;
        V names;
    };
    // Sorted by name the records run opposite to their distance, so the two orders cannot be
    // confused. A distance of 0 means no limit, not an empty circle. With 10, Beta at about 6.9
    // miles stays and Alpha at about 127 drops out; with 1, only Zeta at about 0.8 is left. The
    // text search matches the name as well as the street.
    const std::vector<Case> cases = {
        {"", {"Zeta Clinic", "Beta Care", "Alpha Health"}},
        {"?distance=0", {"Zeta Clinic", "Beta Care", "Alpha Health"}},
        {"?distance=10", {"Zeta Clinic", "Beta Care"}},
        {"?distance=1", {"Zeta Clinic"}},
        {"?sort=name", {"Alpha Health", "Beta Care", "Zeta Clinic"}},
        {"?sort=Name", {"Zeta Clinic", "Beta Care", "Alpha Health"}},
        {"?query=Beta", {"Beta Care"}},
        {"?query=Oak%20Ave", {"Beta Care"}},
        {"?plan_code=PLAN-1", {"Zeta Clinic", "Alpha Health"}},
        {"?product_id=PROD-1&sort=name", {"Beta Care", "Zeta Clinic"}},
        {"?provider_id=NPI-B", {"Beta Care"}},
        // A directory key leaves the text and the NPI out of the search.
        {"?muk_id=MUK-A&query=Beta&provider_id=NPI-B", {"Alpha Health"}},
        {"?muk_id=MUK-NONE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Answer a = chain->Get("/v1/portal/provider/participating" + c.query, token);
        // The status matters most for MUK-NONE: an error object would also come out of Names as an
        // empty list.
        EXPECT_EQ(a.status, 200) << a.raw;
        EXPECT_EQ(Names(a.body), c.names) << a.raw;
    }

    // Without parameters the list is ordered by distance, so indexes 0, 1 and 2 are Zeta, Beta and
    // Alpha. The internal_id is the providerNum of the posted key group.
    Answer all = chain->Get("/v1/portal/provider/participating", token);
    ASSERT_EQ(all.body.size(), 3u) << all.raw;
    EXPECT_GT(all.body[0]["distance"].get<double>(), 0.5);
    EXPECT_LT(all.body[0]["distance"].get<double>(), 1.0);
    EXPECT_GT(all.body[2]["distance"].get<double>(), 100.0);
    EXPECT_EQ(all.body[1]["internal_id"], "NPI-B");
    EXPECT_EQ(all.body[1]["muk_id"], "MUK-B");
}

TEST_F(StoredProviders, TheParticipatingListReadsKeysWithNullSuffixes) {
    ASSERT_EQ(Post(kRecords).status, 200);
    // Key rows as older imports left them: without suffix, location or product.
    ASSERT_EQ(services.DB().RunScript("UPDATE tab_provider_key SET internal_id_suffix = NULL, location_seq_num = NULL,"
                                      " treatment_category_code = NULL WHERE internal_id IN ('NPI-Z', 'NPI-B');"
                                      "UPDATE tab_provider SET provider_internal_id_suffix = NULL"),
              nullptr);
    Answer all = chain->Get("/v1/portal/provider/participating", token);
    ASSERT_EQ(all.status, 200) << all.raw;
    EXPECT_EQ(Names(all.body), (std::vector<std::string>{"Zeta Clinic", "Beta Care", "Alpha Health"}));
    ASSERT_EQ(all.body[0]["keys"].size(), 1u) << all.raw;
    // value accepts an empty string or a member that is left out. A JSON null would throw here, so
    // a NULL column must not come through as null.
    EXPECT_EQ(all.body[0]["keys"][0].value("internal_suffix_id", ""), "");
    Answer plan = chain->Get("/v1/portal/provider/participating?plan_code=PLAN-2", token);
    ASSERT_EQ(plan.status, 200) << plan.raw;
    EXPECT_EQ(Names(plan.body), (std::vector<std::string>{"Beta Care"}));
}

TEST_F(StoredProviders, StoringAnEmptyListAndBodiesThatAreRefused) {
    // An empty list is a valid body and is answered with an empty array, not with null.
    Answer empty = Post("[]");
    EXPECT_EQ(empty.status, 200) << empty.raw;
    EXPECT_EQ(empty.body, json::array());

    struct Case {
        std::string body, type;
        int status;
        std::string messageStart;
    };
    // A form or XML body fails with 400 because the target is a list, while a type such as
    // text/plain is refused with 415 even though its body would be valid JSON. An empty
    // messageStart leaves the message open for the truncated body.
    const std::vector<Case> cases = {
        {R"({"mukId":"MUK-X"})", "application/json", 400, "Unmarshal type error:"},
        {"[{\"mukId\":", "application/json", 400, ""},
        {"mukId=MUK-X", "application/x-www-form-urlencoded", 400, "binding element must be a struct"},
        {"<p><mukId>MUK-X</mukId></p>", "application/xml", 400, "binding element must be a struct"},
        {"[]", "text/plain", 415, "Unsupported Media Type"},
        {"", "application/json", 400, "Request body can't be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Answer a = Post(c.body, c.type);
        EXPECT_EQ(a.status, c.status) << a.raw;
        // rfind with position 0 can match at the start only, so this is a prefix test; an empty
        // start matches any message.
        EXPECT_EQ(a.body["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << a.raw;
    }
    // Shows that no refused body left a record behind. It needs a test that starts without stored
    // providers.
    Answer none = chain->Get("/v1/portal/provider/participating", token);
    EXPECT_EQ(none.body, json::array()) << none.raw;
}

TEST_F(StoredProviders, AUserWithoutProfilesIsRefused) {
    // The records are stored by the administrator first, so the refusal below cannot be taken for
    // a search over nothing.
    ASSERT_EQ(Post(kRecords).status, 200);
    token = routetest::TokenOf(*cfg, viewmodel::User{});
    Answer search = chain->Get("/v1/portal/provider/participating", token);
    EXPECT_EQ(search.status, 503) << search.raw;
    EXPECT_EQ(search.body["message"], "Service Unavailable");
    Answer save = Post(kRecords);
    EXPECT_EQ(save.status, 503) << save.raw;
    EXPECT_EQ(save.body["message"], "Service Unavailable");
}

}  // namespace
