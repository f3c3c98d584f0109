/*
 * Checks how a provider search becomes one GET request and how the reply comes back as a value or
 * an error. The first tests call the number formatter and the query builder directly and compare
 * whole strings, so parameter order, spelling and escaping are all pinned. The fixture tests then
 * run the service against a local fake server, whose recorded requests and canned replies show
 * both directions of the exchange. The last test covers the shared instance that New hands out.
 */
#include "application/third/dirx/dirx.h"

#include <gtest/gtest.h>

#include <limits>

#include "infra/diag/diag.h"
#include "infra/httpclient/httpclient.h"
#include "support/fakeserver.h"

namespace {

using dirxmodel::ProviderSearchParams;
using support::FakeReply;

// Leaves AlphaPrefix, Specialty, Gender and SearchBy unset, so a test that cares about them sets
// them itself. The name holds spaces and an ampersand, so each query built from it also passes
// through escaping.
ProviderSearchParams Search() {
    ProviderSearchParams p;
    p.Name = "Smith & Jones";
    p.Latitude = 41.5;
    p.Longitude = -87.25;
    p.Distance = 10;
    p.Offset = 0;
    p.Limit = 50;
    p.SortBy = "distance";
    p.FacetAcceptNewPatients = "Y";
    p.FacetGender = "Y";
    p.FacetExtendedOfficeHours = "Y";
    p.FacetProviderEntityName = "Y";
    p.FacetSummaryScore = "Y";
    p.FacetLanguage = "Y";
    p.FacetOfficeLanguages = "Y";
    p.FacetHospitalAffiliations = "Y";
    p.FacetProviderAffiliations = "Y";
    return p;
}

// Small magnitudes switch to an exponent below 0.0001: 0.0001 stays plain while 0.00005 becomes
// 5e-05. Large ones stay plain, so 1e21 is written with all its zeros. A null want marks the one
// case that is checked by its properties further down.
TEST(FormatNumber, ShortestFormsAndExponentBounds) {
    struct Case {
        double in;
        const char* want;
    } cases[] = {
        {41.5, "41.5"},       {-87.25, "-87.25"},     {0, "0"},           {-0.0, "-0"},
        {0.00005, "5e-05"},   {0.0001, "0.0001"},     {0.1, "0.1"},       {123456, "123456"},
        {1234567, "1234567"}, {-1234567.5, "-1234567.5"}, {1e21, "1000000000000000000000"},
        {1e-100, "1e-100"},   {-0.00009999, "-9.999e-05"}, {41.878113, "41.878113"},
        {std::numeric_limits<double>::max(), nullptr},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        if (c.want) {
            EXPECT_EQ(dirx::FormatNumber(c.in), c.want) << c.want;
            continue;
        }
        // The largest magnitude: all 309 digits, plain.
        const std::string text = dirx::FormatNumber(c.in);
        // The largest double is about 1.797e308, hence 309 digits before the decimal point.
        // Searching backwards from position 0 makes rfind a prefix test, and the last check rules
        // out a sign, a point or an exponent.
        EXPECT_EQ(text.size(), 309u);
        EXPECT_EQ(text.rfind("17976931348623157", 0), 0u) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    }
}

// The prefix set here, XYZ, must not reach the text: alphaPrefix is QRN whatever the caller gives.
// Specialty, Gender and SearchBy are dropped as well, while an emptied facet keeps its key and is
// sent as "facetGender=".
TEST(SearchQuery, ExactTextWithFixedPrefixAndUnsentFilters) {
    auto p = Search();
    p.AlphaPrefix = "XYZ";
    p.Specialty = "Cardiology";
    p.Gender = "F";
    p.SearchBy = "name";
    p.FacetGender = "";
    EXPECT_EQ(dirx::SearchQuery(p),
              "?name=Smith+%26+Jones&alphaPrefix=QRN&lat=41.5&long=-87.25&distance=10&offset=0&limit=50"
              "&sortBy=distance&facetAcceptNewPatients=Y&facetGender=&facetExtendedOfficeHours=Y"
              "&facetProviderEntityName=Y&facetSummaryScore=Y&facetlanguage=Y&facetOfficelanguages=Y"
              "&facetHospitalAffiliations=Y&facetProviderAffiliations=Y");
}

// Spaces become "+", reserved characters become percent codes, and é becomes its two UTF-8 bytes,
// %C3%A9. Fields left at their defaults are still sent, as 0 or as an empty value.
TEST(SearchQuery, EscapesEveryTextValue) {
    ProviderSearchParams p;
    p.Name = "O'Brien/é?=#";
    p.SortBy = "a b";
    p.FacetLanguage = "x&y=z";
    p.Latitude = 0.00005;
    auto q = dirx::SearchQuery(p);
    EXPECT_EQ(q,
              "?name=O%27Brien%2F%C3%A9%3F%3D%23&alphaPrefix=QRN&lat=5e-05&long=0&distance=0&offset=0&limit=0"
              "&sortBy=a+b&facetAcceptNewPatients=&facetGender=&facetExtendedOfficeHours="
              "&facetProviderEntityName=&facetSummaryScore=&facetlanguage=x%26y%3Dz&facetOfficelanguages="
              "&facetHospitalAffiliations=&facetProviderAffiliations=");
}

class DirectoryTest : public ::testing::Test {
protected:
    // The configuration is filled through a non-const pointer first and only then shared as const.
    // The server member already exists when SetUp runs, so its URL can be read here.
    void SetUp() override {
        auto c = std::make_shared<config::Config>();
        c->ProviderDirectory.URL = peer.URL();
        c->ProviderDirectory.APIKey = "dir-key";
        cfg = c;
        svc = std::make_unique<dirx::providerService>(cfg);
    }
    support::FakeServer peer;
    std::shared_ptr<const config::Config> cfg;
    std::unique_ptr<dirx::providerService> svc;
};

TEST_F(DirectoryTest, SendsOneGetWithKeyAndReadsProviders) {
    peer.On("GET", "/Providers/V30",
            FakeReply{.body = R"({"resultStatus":"OK","counts":{"total":"2"},"providers":[{"npi":"123"},{"npi":"456"}]})"});
    diag::Capture out;
    auto res = svc->GetProviders(Search());
    // The streamed text is evaluated only when the assertion fails, so a null error is not
    // dereferenced on success.
    ASSERT_EQ(res.err, nullptr) << res.err->Text();
    ASSERT_TRUE(res.value.Providers.has_value());
    EXPECT_EQ(res.value.Providers->size(), 2u);
    EXPECT_EQ(res.value.ResultStatus, "OK");
    EXPECT_EQ(res.value.Count.Total, "2");
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, std::string("/Providers/V30") + dirx::SearchQuery(Search()));
    EXPECT_EQ(reqs[0].Header("X-Api-Key"), "dir-key");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(out.Text(), "");
}

// The body decides the outcome, not the status: a 500 with readable JSON is no error, while a 200
// with an empty body is one. Providers tells a missing key (no value) from an empty list (a value
// of size 0).
TEST_F(DirectoryTest, RepliesWhateverTheStatus) {
    struct Case {
        const char* name;
        FakeReply reply;
        bool wantErr;
        bool wantProviders;
        const char* wantStatus;
    } cases[] = {
        {"no providers key", {.body = R"({"resultStatus":"EMPTY"})"}, false, false, "EMPTY"},
        {"error status with JSON", {.status = 500, .body = R"({"resultStatus":"ERROR","providers":[]})"}, false, true, "ERROR"},
        {"HTML error page", {.status = 502, .body = "<html><body>Bad gateway</body></html>"}, true, false, ""},
        {"empty body", {.status = 200, .body = ""}, true, false, ""},
        {"truncated JSON", {.body = R"({"providers":[{"npi":)"}, true, false, ""},
        {"wrong shape", {.body = R"({"providers":{"npi":"1"}})"}, true, false, ""},
        {"deep nesting", {.body = std::string(5000, '[') + std::string(5000, ']')}, true, false, ""},
    };
    for (auto& c : cases) {
        // Registers the same route again in each round, so the request that follows must get this
        // case's reply and not the previous one.
        peer.On("GET", "/Providers/V30", c.reply);
        auto res = svc->GetProviders(Search());
        EXPECT_EQ(res.err != nullptr, c.wantErr) << c.name;
        EXPECT_EQ(res.value.Providers.has_value(), c.wantProviders) << c.name;
        EXPECT_EQ(res.value.ResultStatus, c.wantStatus) << c.name;
    }
}

TEST_F(DirectoryTest, TransportFailureIsReturned) {
    peer.On("GET", "/Providers/V30", FakeReply{.drop = true});
    auto res = svc->GetProviders(Search());
    ASSERT_NE(res.err, nullptr);
    EXPECT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr);
    // Compares only the start of the message, up to the first query parameter, because the rest
    // holds the remaining query and the cause of the failure.
    EXPECT_EQ(res.err->Text().rfind("Get \"" + peer.URL() + "/Providers/V30?name=", 0), 0u) << res.err->Text();
}

// The first call gets a configuration and the second a null pointer, yet both return the same
// pointer, so a later argument does not replace the instance.
TEST(DirectoryNew, SameInstanceWhateverTheConfiguration) {
    auto a = dirx::New(std::make_shared<config::Config>());
    auto b = dirx::New(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a->Provider, nullptr);
}

}  // namespace
