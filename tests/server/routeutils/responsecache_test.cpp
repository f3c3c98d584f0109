/*
 * Checks how an HTTP answer is served through a cache: first the text of the cache keys, then the
 * order of look-up, service call and store. A context is built over an engine whose logger records
 * its messages, and a mock cache plays a hit, a miss or a failure through the decoder or encoder
 * it is handed. The tests then compare the response, the text offered for storing and the recorded
 * lines.
 */
#include "server/routeutils/responsecache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mocks/domain/contract/cachemanager_mock.h"

namespace cachetest {

// A zero count is left out of the JSON: count 2 gives {"key":"US","count":2}, while count 0 gives
// {"key":"SP"}.
struct Item {
    std::string Key;
    int64_t Count = 0;
};
JSONCODEC_RECORD(Item, JSONCODEC_FIELD(Key, "key", Never), JSONCODEC_FIELD(Count, "count", Empty));

}  // namespace cachetest

namespace {

using cachetest::Item;
using testing::_;
using testing::Return;

// The override would hide the other Log overloads of the base class, so the using declaration
// brings them back into view.
class Recorder : public web::Logger {
public:
    using web::Logger::Log;
    void Log(web::Level, const std::string& message, const nlohmann::ordered_json&) override { lines.push_back(message); }
    std::vector<std::string> lines;
};

struct Fixture {
    explicit Fixture(std::string rawPath = "/v1/portal/profile", std::string query = "") {
        e.logger = rec;
        web::Request r;
        r.method = "GET";
        r.rawPath = rawPath;
        web::UnescapePath(rawPath, r.path);
        r.rawQuery = std::move(query);
        // The context is made after the logger is set and, as the last member, is destroyed before
        // the engine it was built from.
        c = std::make_unique<web::Context>(e, r);
    }
    web::Engine e;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::unique_ptr<web::Context> c;
};

TEST(ResponseCache, Keys) {
    // The key is the method, raw path and raw query joined without separators; an escape such as
    // %20 stays as it was sent.
    EXPECT_EQ(routeutils::StandardCacheKey(*Fixture().c), "GET/v1/portal/profile");
    EXPECT_EQ(routeutils::StandardCacheKey(*Fixture("/v1/portal/profile/a%20b", "x=1&y").c),
              "GET/v1/portal/profile/a%20bx=1&y");
    // On the name search path the key drops the path and ends with the given id: GET, name=a, u-1.
    // The path is matched in its raw form, so n%61me, which decodes to name, stays in the key.
    EXPECT_EQ(routeutils::NameSearchCacheKey(*Fixture("/v1/portal/organization/name", "name=a").c, "u-1"),
              "GETname=au-1");
    EXPECT_EQ(routeutils::NameSearchCacheKey(*Fixture("/v1/portal/organization/n%61me", "name=a").c, "u-1"),
              "GET/v1/portal/organization/n%61mename=au-1");
}

TEST(ResponseCache, HitAnswersWithoutTheService) {
    Fixture f;
    contract::MockCacheManager cache;
    EXPECT_CALL(cache, GetStruct("GET/v1/portal/profile", _))
        .WillOnce([](const std::string&, const contract::CacheManager::Decoder& d) {
            return d("[{\"key\":\"US\",\"count\":2}]");
        });
    EXPECT_CALL(cache, SetStruct(_, _)).Times(0);
    int calls = 0;
    auto err = routeutils::AnswerThroughCache<std::vector<Item>>(*f.c, &cache, routeutils::StandardCacheKey(*f.c), [&] {
        ++calls;
        return errors::Res<std::vector<Item>>{};
    });
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(f.c->Res().status, 200);
    EXPECT_EQ(f.c->Res().body, "[{\"key\":\"US\",\"count\":2}]\n");
    EXPECT_TRUE(f.rec->lines.empty());
}

TEST(ResponseCache, MissAsksTheServiceAndStores) {
    Fixture f;
    contract::MockCacheManager cache;
    std::string stored;
    EXPECT_CALL(cache, GetStruct(_, _)).WillOnce(Return(domain::ErrCacheMiss()));
    EXPECT_CALL(cache, SetStruct("GET/v1/portal/profile", _))
        .WillOnce([&](const std::string&, const contract::CacheManager::Encoder& enc) {
            // The encoder runs before the store fails, so the text can be checked even though the
            // failure reaches neither the caller nor the log.
            stored = enc().value;
            return errors::New("store failed");
        });
    auto err = routeutils::AnswerThroughCache<std::vector<Item>>(*f.c, &cache, "GET/v1/portal/profile", [] {
        return errors::Res<std::vector<Item>>{{Item{"SP", 0}}, nullptr};
    });
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(stored, "[{\"key\":\"SP\"}]");
    EXPECT_EQ(f.c->Res().body, "[{\"key\":\"SP\"}]\n");
    EXPECT_TRUE(f.rec->lines.empty());
}

TEST(ResponseCache, BrokenCacheIsLoggedAndServiceErrorsAreNotStored) {
    Fixture f;
    contract::MockCacheManager cache;
    // An error other than a miss is logged and the service is still asked. Its 404 becomes the
    // response, so the call itself returns null.
    EXPECT_CALL(cache, GetStruct(_, _)).WillOnce(Return(errors::New("connection refused")));
    EXPECT_CALL(cache, SetStruct(_, _)).Times(0);
    auto err = routeutils::AnswerThroughCache<std::vector<Item>>(*f.c, &cache, "k", [] {
        return errors::Res<std::vector<Item>>{{}, errors::NewHTTPError(404, "none")};
    });
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(f.c->Res().status, 404);
    ASSERT_FALSE(f.rec->lines.empty());
    EXPECT_EQ(f.rec->lines[0], "Getting from cache is not working correctly: connection refused");
}

TEST(ResponseCache, EmptyListIsCachedAsEmptyList) {
    Fixture f;
    contract::MockCacheManager cache;
    std::string stored;
    EXPECT_CALL(cache, GetStruct(_, _)).WillOnce(Return(domain::ErrCacheMiss()));
    EXPECT_CALL(cache, SetStruct(_, _)).WillOnce([&](const std::string&, const contract::CacheManager::Encoder& enc) {
        stored = enc().value;
        return nullptr;
    });
    // A default result holds an empty vector, which must be stored and sent as an empty list, not
    // as null.
    routeutils::AnswerThroughCache<std::vector<Item>>(*f.c, &cache, "k", [] { return errors::Res<std::vector<Item>>{}; });
    EXPECT_EQ(stored, "[]");
    EXPECT_EQ(f.c->Res().body, "[]\n");
}

}  // namespace
