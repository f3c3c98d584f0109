// The login routes over HTTP against the built service, with the demo rows of db/sample-data.sql
// in a fresh database; and the controller on its own where the service's settings must differ.
#include "server/router/authenticateroute/authenticateroute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "mocks/domain/contract/datamanager_mock.h"
#include "server/httpclient.h"
#include "server/router/authenticateroute/process.h"
#include "server/web/engine.h"
#include "support/database.h"
#include "support/passwords.h"

namespace {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The same value goes into the service's configuration as its app-key and into the App header that
// Login sends by default, so a request is refused only when a test changes one of the two on
// purpose.
constexpr const char* kAppKey = "test-app-key";
constexpr const char* kStaffUUID = "5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30";
constexpr const char* kMemberUUID = "9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d650";
constexpr const char* kDemoPass = "ZGNnlv8xUMOtu52hME==";  // "demo-password"

// An inactive staff user with the demo password (its old SHA-512 form, as in the demo rows).
constexpr const char* kInactiveUser = R"sql(
INSERT INTO tab_user (user_uuid, `name`, active) VALUES ('7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c90', 'Gone Staff', b'0');
INSERT INTO tab_login (login_uuid, user_id, email, `key`, `password`)
SELECT '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4da0', user_id, 'gone@example.com', 'k-gone',
       'bca84b00d1b09088f22a8edb07143808f808290cddf9bb11b26bbe938c899e08e0ef55525ed0e6a9491c67b8ea43aa92b0e29a6249910fcfd1b7f73ce15a5422'
  FROM tab_user WHERE user_uuid = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c90';
INSERT INTO tab_profile_login (profile_id, login_id)
SELECT p.profile_id, l.login_id FROM tab_profile p, tab_login l
 WHERE p.`key` = 'SP' AND l.login_uuid = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4da0';
)sql";

// An unset variable and an empty one read alike, so callers need only test empty(). The null check
// matters because a std::string must not be built from a null pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// raw keeps the text as received for failure messages, since body is a discarded JSON value when
// that text does not parse.
struct Answer {
    int status = 0;
    json body;
    std::string raw;
};

// One database and one service process serve the whole suite, so the tests share stored state: the
// first staff sign-in, in whichever test it happens, changes the demo row's password value. No
// test may count on running before or after another.
class LoginOverHTTP : public ::testing::Test {
public:
    // A failed step is not asserted here but kept in setupError_, which SetUp then reports for
    // each test. Without the environment variables nothing is created and the tests are skipped.
    static void SetUpTestSuite() {
        if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) return;
        auto db = support::TestDatabase::Create();
        if (db.err) {
            setupError_ = db.err->Text();
            return;
        }
        db_ = std::move(db.value);
        if (auto err = db_->RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql")) {
            setupError_ = err->Text();
            return;
        }
        // Runs after the sample data because its last insert selects the SP profile from
        // tab_profile. If that row were absent, the select would yield nothing and raise no error,
        // leaving the user without a profile.
        if (auto err = db_->RunScript(kInactiveUser)) {
            setupError_ = err->Text();
            return;
        }
        // The service signs with this key and TokenConfig reads the same path, which is what lets
        // a test verify the service's tokens itself.
        keyPath_ = new std::string(authtest::SharedKeys().pkcs1);
        // Picked before the configuration is built, since the configuration, the start of the
        // service and each client need the same number.
        port_ = e2e::FreePort();
        const auto s = db_->Settings();
        // There is deliberately no password section, because PasswordsAreStoredAtTheDefaultCost
        // checks what the service does without one. TEST_SENTINEL_PORT must be a number, as
        // std::stoi throws on other text.
        json cfg = {
            {"app", {{"name", "portal"}}},
            {"db",
             {{"host", s.Host}, {"port", s.Port}, {"user", s.User}, {"pass", s.Pass}, {"name", s.Database},
              {"max-idle-conns", 4}, {"max-open-conns", 8}}},
            {"http",
             {{"port", port_}, {"prefix", "/v1"}, {"auth", {{"app-key", kAppKey}, {"certificate-path", *keyPath_}}}}},
            {"log", {{"log-to-file", true}, {"path", "service.log"}}},
            {"cache",
             {{"server", "127.0.0.1"}, {"port", std::stoi(Env("TEST_SENTINEL_PORT"))}, {"pass", Env("TEST_REDIS_PASS")},
              {"master-name", Env("TEST_CACHE_MASTER")}, {"prefix", "e2e"}, {"default-expiration", "1m"}}},
        };
        service_ = new e2e::ServiceProcess();
        service_->WriteConfig(cfg);
        // The service's own output goes into the error text, so a failed start can be understood
        // from the test report alone.
        if (!service_->Start(SERVICE_BINARY, port_)) setupError_ = "the service did not start: " + service_->Output();
    }
    // The service goes before the database it is connected to. In a skipped suite the pointers are
    // still null, and deleting or resetting null does nothing.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        db_.reset();
        delete keyPath_;
        keyPath_ = nullptr;
    }

protected:
    // The condition must stay the same as in SetUpTestSuite: otherwise tests would run with no
    // service behind them. Both the skip and the fatal assertion keep the test body from running.
    void SetUp() override {
        if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test servers";
        ASSERT_EQ(setupError_, "");
    }

    static Answer Do(const std::string& method, const std::string& path, Headers headers, const std::string& body) {
        testhttp::Client client(port_);
        auto r = client.Do(method, path, std::move(headers), body);
        Answer a;
        a.status = r.status;
        a.raw = r.body;
        // With exceptions switched off, text that is not JSON gives a discarded value instead of
        // throwing, so the status can still be checked.
        a.body = json::parse(r.body, nullptr, false);
        return a;
    }
    // Passing an empty header list leaves out the App header, while Content-Type is added in
    // either case. A test of a missing or different content type has to call Do instead.
    static Answer Login(const std::string& route, const std::string& body, Headers headers = {{"App", kAppKey}}) {
        headers.emplace_back("Content-Type", "application/json");
        return Do("POST", "/v1/authenticate/" + route, std::move(headers), body);
    }
    // Only the key path is set, as that is what the token calls here are given to work with. It
    // reads keyPath_, so it needs a completed suite setup.
    static config::Config TokenConfig() {
        config::Config cfg;
        cfg.HTTP.Auth.CertificatePath = *keyPath_;
        return cfg;
    }

    // A signed-in answer: the token's lifetime, its "data" equal to the answer's user, and the token
    // taken by the token check of a protected path.
    static void ExpectGoodToken(const Answer& a) {
        const int64_t now = std::time(nullptr);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on, so
        // callers put this check last.
        ASSERT_TRUE(a.body.is_object()) << a.raw;
        // The times are in seconds: 86400 is 24 × 60 × 60, one day. The next check allows the
        // server's clock reading to differ by up to 5 seconds from the one taken above.
        EXPECT_EQ(a.body["valid_time"].get<int64_t>() - a.body["server_time"].get<int64_t>(), 86400);
        EXPECT_LE(std::abs(a.body["server_time"].get<int64_t>() - now), 5);
        EXPECT_FALSE(a.body["user"].contains("pass"));

        const std::string token = a.body["token"];
        auth::HeaderList h{{"Token", "Bearer " + token}};
        auto data = auth::GetTokenData(h, TokenConfig());
        // The message is evaluated only when the assertion fails, and then err is not null, so the
        // dereference holds.
        ASSERT_EQ(data.err, nullptr) << data.err->Text();
        EXPECT_EQ(data.value, a.body["user"]);

        // An unrouted protected path: 404 once the token passes, 400 without one.
        auto with = Do("GET", "/v1/portal/nosuch", {{"Token", "Bearer " + token}}, "");
        EXPECT_EQ(with.status, 404) << with.raw;
        auto without = Do("GET", "/v1/portal/nosuch", {}, "");
        EXPECT_EQ(without.status, 400) << without.raw;
        EXPECT_EQ(without.body["message"], "Missing or malformed jwt");
    }

    // These are static because GoogleTest makes a new fixture object for each test, while the
    // suite's setup and teardown run once without one.
    static std::unique_ptr<support::TestDatabase> db_;
    static e2e::ServiceProcess* service_;
    static std::string* keyPath_;
    static uint16_t port_;
    static std::string setupError_;
};

std::unique_ptr<support::TestDatabase> LoginOverHTTP::db_;
e2e::ServiceProcess* LoginOverHTTP::service_ = nullptr;
std::string* LoginOverHTTP::keyPath_ = nullptr;
uint16_t LoginOverHTTP::port_ = 0;
std::string LoginOverHTTP::setupError_;

TEST_F(LoginOverHTTP, StaffSignsInByEmail) {
    // The raw string stops inside the open quotes of the pass value; the encoded password and the
    // closing quote and brace are then joined on.
    auto a = Login("portal", std::string(R"({"email":"demo@example.com","pass":")") + kDemoPass + R"("})");
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["user"]["useruuid"], kStaffUUID);
    EXPECT_EQ(a.body["user"]["email"], "demo@example.com");
    ASSERT_EQ(a.body["user"]["profiles"].size(), 1u) << a.raw;
    EXPECT_EQ(a.body["user"]["profiles"][0]["key"], "SP");
    EXPECT_EQ(a.body["user"]["profiles"][0]["organization"]["name"], "Demo Health Plan");
    ExpectGoodToken(a);
}

TEST_F(LoginOverHTTP, MemberSignsInByPhoneNumber) {
    // The number is sent in its full +1 form. The refusal table below shows that the same number
    // without the prefix finds no login.
    auto a = Login("member", std::string(R"({"phonenumber":"+13125550100","pass":")") + kDemoPass + R"("})");
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["user"]["useruuid"], kMemberUUID);
    EXPECT_EQ(a.body["user"]["member"], "DEMO0001");
    ASSERT_EQ(a.body["user"]["profiles"].size(), 1u) << a.raw;
    EXPECT_EQ(a.body["user"]["profiles"][0]["key"], "US");
    ExpectGoodToken(a);
}

// The service runs here without password settings: what it stores is hashed at the defaults, the
// least that current guidance asks of Argon2id (19 MiB, 2 passes). The demo row holds its old
// SHA-512 value until the first sign-in.
TEST_F(LoginOverHTTP, PasswordsAreStoredAtTheDefaultCost) {
    // This sign-in makes the test independent of the others: if the row still holds its SHA-512
    // value it is replaced now, and if an earlier test did that, the row is already in the new
    // form.
    auto a = Login("portal", std::string(R"({"email":"demo@example.com","pass":")") + kDemoPass + R"("})");
    ASSERT_EQ(a.status, 200) << a.raw;
    auto pool = db_->NewPool();
    ASSERT_EQ(pool.err, nullptr) << errors::Text(pool.err);
    std::string stored;
    ASSERT_EQ(pool.value->QueryRow("SELECT `password` FROM tab_login WHERE email = 'demo@example.com'", {}).Scan({&stored}),
              nullptr);
    // The m parameter counts KiB, so 19 MiB is 19 × 1024 = 19456; t is the number of passes and p
    // the parallelism.
    EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored;
    // The password is now checked against the Argon2id string, which shows that the upgraded value
    // still accepts it.
    EXPECT_EQ(Login("portal", std::string(R"({"email":"demo@example.com","pass":")") + kDemoPass + R"("})").status, 200);
}

TEST_F(LoginOverHTTP, ATokenOfAnotherKeyIsRefused) {
    // The token is well formed and made by the same code, with an empty user; the signing key is
    // what sets it apart from one the service would issue.
    auto other = auth::GenerateToken([] {
        config::Config cfg;
        cfg.HTTP.Auth.CertificatePath = authtest::SharedKeys().otherPath;
        return cfg;
    }(), viewmodel::User{});
    ASSERT_EQ(other.err, nullptr);
    auto a = Do("GET", "/v1/portal/nosuch", {{"Token", "Bearer " + other.value}}, "");
    // On this unrouted path the three outcomes stay distinct: 404 for an accepted token, 400 for
    // none and 401 for one that fails the check.
    EXPECT_EQ(a.status, 401) << a.raw;
}

TEST_F(LoginOverHTTP, RefusalsAnswer401WithTheirTexts) {
    const std::string pass = kDemoPass;
    struct Case {
        std::string name, route;
        Headers headers;
        std::string body;
        std::string message;
    };
    const Headers app = {{"App", kAppKey}};
    // Wrong password, unknown login, inactive user and undecodable pass share one text per route,
    // so an answer does not tell which part was wrong. The padding case follows from the length:
    // 13 bytes encode to 18 characters plus two equals signs, and without those the text is
    // refused.
    std::vector<Case> cases = {
        {"no App header", "portal", {}, R"({"email":"demo@example.com","pass":")" + pass + R"("})",
         "Application key not found"},
        {"blank App header", "member", {{"App", "  "}}, R"({"phonenumber":"+13125550100","pass":")" + pass + R"("})",
         "Application key not found"},
        {"wrong key", "portal", {{"App", "other-key"}}, R"({"email":"demo@example.com","pass":")" + pass + R"("})",
         "Invalid API Key"},
        {"no e-mail", "portal", app, R"({"pass":")" + pass + R"("})", "email and pass are required"},
        {"empty e-mail", "portal", app, R"({"email":"","pass":")" + pass + R"("})", "email and pass are required"},
        {"empty pass", "portal", app, R"({"email":"demo@example.com","pass":""})", "email and pass are required"},
        {"no phone number", "member", app, R"({"email":"demo@example.com","pass":")" + pass + R"("})",
         "phonenumber and pass are required"},
        {"member without pass", "member", app, R"({"phonenumber":"+13125550100"})", "phonenumber and pass are required"},
        {"pass not Base64", "portal", app, R"({"email":"demo@example.com","pass":"demo-password"})",
         "Invalid email or password"},
        {"pass without its padding", "portal", app, R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA"})",
         "Invalid email or password"},
        {"member pass not Base64", "member", app, R"({"phonenumber":"+13125550100","pass":"%%%="})",
         "Invalid phonenumber or password"},
        {"wrong password", "portal", app, R"({"email":"demo@example.com","pass":"d3Jvbmc="})", "Invalid email or password"},
        {"unknown e-mail", "portal", app, R"({"email":"nobody@example.com","pass":")" + pass + R"("})",
         "Invalid email or password"},
        {"inactive user", "portal", app, R"({"email":"gone@example.com","pass":")" + pass + R"("})",
         "Invalid email or password"},
        {"phone number without +1", "member", app, R"({"phonenumber":"3125550100","pass":")" + pass + R"("})",
         "Invalid phonenumber or password"},
        {"member wrong password", "member", app, R"({"phonenumber":"+13125550100","pass":"d3Jvbmc="})",
         "Invalid phonenumber or password"},
        // The demo staff user's own number and password: the member login signs in members only.
        {"staff by the member login", "member", app, R"({"phonenumber":"+13125550101","pass":")" + pass + R"("})",
         "Invalid phonenumber or password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Login(c.route, c.body, c.headers);
        EXPECT_EQ(a.status, 401) << a.raw;
        // The whole object is compared, so an extra field would fail too. The outer parentheses
        // keep the macro from splitting its arguments at the commas inside the braces.
        EXPECT_EQ(a.body, (json{{"error", true}, {"message", c.message}})) << a.raw;
    }
}

TEST_F(LoginOverHTTP, TheKeyIsCheckedBeforeTheBody) {
    // This request also lacks a content type and a body, which would otherwise be answered with
    // 415 or 400. The 401 proves that the key check comes first.
    auto a = Do("POST", "/v1/authenticate/portal", {}, "");
    EXPECT_EQ(a.status, 401) << a.raw;
    EXPECT_EQ(a.body["message"], "Application key not found");
}

TEST_F(LoginOverHTTP, BodiesTheBinderRefuses) {
    const std::string body = R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})";
    // Sent through Do because Login would add the JSON content type.
    auto noType = Do("POST", "/v1/authenticate/portal", {{"App", kAppKey}}, body);
    EXPECT_EQ(noType.status, 415) << noType.raw;
    EXPECT_EQ(noType.body["message"], "Unsupported Media Type");

    auto text = Do("POST", "/v1/authenticate/member", {{"App", kAppKey}, {"Content-Type", "text/plain"}}, body);
    EXPECT_EQ(text.status, 415) << text.raw;

    // Here the content type is right, so the request gets past the 415 check and fails on the
    // empty body.
    auto empty = Login("portal", "");
    EXPECT_EQ(empty.status, 400) << empty.raw;
    EXPECT_EQ(empty.body["message"], "Request body can't be empty");

    auto badType = Login("portal", R"({"email":5,"pass":"x"})");
    EXPECT_EQ(badType.status, 400) << badType.raw;
    // Only the start is compared, as the rest of the message carries details of the error.
    EXPECT_THAT(badType.body["message"].get<std::string>(), ::testing::StartsWith("Unmarshal type error:"));

    // The colon between name and value is missing, so this is a syntax error, unlike the number
    // given for a string above.
    auto syntax = Login("member", R"({"phonenumber" "+13125550100"})");
    EXPECT_EQ(syntax.status, 400) << syntax.raw;
    EXPECT_THAT(syntax.body["message"].get<std::string>(), ::testing::StartsWith("Syntax error:"));
}

// ---- the controller on its own ----

struct Served {
    int status = 0;
    json body;
};

// The store is a mock and requests go straight into the engine, with no database, process or
// socket. The members are made anew for each test, so a test may change cfg freely before it calls
// Serve.
class LoginController : public ::testing::Test {
protected:
    std::shared_ptr<::testing::NiceMock<contract::MockDataManager>> dm =
        std::make_shared<::testing::NiceMock<contract::MockDataManager>>();
    // Members are initialised in the order they are declared, so dm has to stay above domain.
    std::shared_ptr<service::Service> domain =
        std::make_shared<service::Service>(dm, nullptr, support::kTestPasswordCost);
    std::shared_ptr<config::Config> cfg = [] {
        auto c = std::make_shared<config::Config>();
        c->HTTP.Prefix = "/v1";
        c->App.Name = "portal";
        c->HTTP.Auth.CertificatePath = authtest::SharedKeys().pkcs1;
        return c;
    }();

    // The controller, handlers and engine are built on each call, so an application key set by the
    // test beforehand is in place for all of them.
    Served Serve(const std::string& route, const std::string& appKey, const std::string& body) {
        auto app = std::make_shared<applicationservice::Service>(domain, std::make_shared<entitymapping::Mapper>(),
                                                                 nullptr, cfg);
        router::Handlers handlers;
        authenticateroute::bindHandlers(handlers, std::make_shared<authenticateroute::controller>(cfg, app));
        web::Engine e;
        // Registration must come after bindHandlers, which fills the handlers that are put on the
        // engine here.
        router::Register(e, *cfg, handlers);
        web::Request r;
        r.method = "POST";
        // The route has no escaped characters, so the raw and the decoded path are the same.
        r.rawPath = r.path = "/v1/authenticate/" + route;
        r.headers.Set("App", appKey);
        r.headers.Set("Content-Type", "application/json");
        r.body = body;
        // No HTTP parser fills in the request here, so the length has to be set by hand to match
        // the body.
        r.contentLength = body.size();
        web::Context c(e, r);
        e.Serve(c);
        return {c.Res().status, json::parse(c.Res().body, nullptr, false)};
    }
};

TEST_F(LoginController, WithNoApplicationKeySetNoLoginSucceeds) {
    cfg->HTTP.Auth.AppKey = "";
    // Zero lookups shows that the refusal comes from the key check, before the store is asked
    // about the login.
    EXPECT_CALL(*dm->users, FindLogins(::testing::_, ::testing::_, ::testing::_)).Times(0);
    const std::string body = R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})";
    // A blank key counts as missing, so it does not match the empty setting; any other key is
    // compared and found different.
    auto blank = Serve("portal", " ", body);
    EXPECT_EQ(blank.status, 401);
    EXPECT_EQ(blank.body["message"], "Application key not found");
    auto other = Serve("portal", "x", body);
    EXPECT_EQ(other.status, 401);
    EXPECT_EQ(other.body["message"], "Invalid API Key");
}

// HTTP parsers drop blanks around header values, so this case is served without a socket.
TEST_F(LoginController, TheKeyIsComparedWithoutTrimming) {
    cfg->HTTP.Auth.AppKey = kAppKey;
    EXPECT_CALL(*dm->users, FindLogins(::testing::_, ::testing::_, ::testing::_)).Times(0);
    auto a = Serve("portal", std::string(kAppKey) + " ", R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body["message"], "Invalid API Key");
}

TEST_F(LoginController, LoginArgumentsAndAFailingStore) {
    cfg->HTTP.Auth.AppKey = kAppKey;
    // The portal route looks up by the email column with profile SP. An error from the store must
    // answer 503, not 401, so that an outage does not look like a wrong password.
    EXPECT_CALL(*dm->users, FindLogins("email", "demo@example.com", "SP"))
        .WillOnce(::testing::Return(errors::Res<std::vector<entity::User>>{{}, errors::New("connection refused")}));
    auto a = Serve("portal", kAppKey, R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["message"], "Service Unavailable");

    // The member route looks up by phone_number with profile US. An empty list without an error
    // means no such login, and so the answer is the ordinary 401.
    EXPECT_CALL(*dm->users, FindLogins("phone_number", "+13125550100", "US"))
        .WillOnce(::testing::Return(errors::Res<std::vector<entity::User>>{{}, nullptr}));
    auto m = Serve("member", kAppKey, R"({"phonenumber":"+13125550100","pass":"ZGVtby1wYXNzd29yZA=="})");
    EXPECT_EQ(m.status, 401);
    EXPECT_EQ(m.body["message"], "Invalid phonenumber or password");
}

}  // namespace
