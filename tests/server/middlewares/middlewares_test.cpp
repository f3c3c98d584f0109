/*
 * Checks the HTTP middleware chain from the outside, by serving an engine on a loopback port and
 * judging its answers and the log lines it leaves. A Frame builds the engine in order: the chain,
 * the route table with stub handlers, extra test routes, then the server. Tests talk to it through
 * a Client and afterwards read the captured request lines, which follow the order of the requests
 * when these are sent one after another. Tokens are signed with a key that the tests share and
 * whose file the configuration names. A few tests call helper functions directly, without a
 * server.
 */
#include "server/middlewares/middlewares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "infra/logger/logger.h"
#include "server/httpclient.h"
#include "server/middlewares/frameworklogger.h"
#include "server/router/router.h"

namespace {

using testhttp::Client;
using testhttp::Reply;

// Every line the program logger writes, kept for the test.
class LogCapture {
public:
    // The sink keeps this object's address, so the capture must outlive every logger handed out by
    // Log(). Frame ensures this by declaring it before the engine.
    LogCapture() {
        auto out = std::make_shared<logger::Output>(
            [this](std::string_view line) {
                // Lines arrive on server threads while the test thread reads them, so both sides
                // take the lock.
                std::lock_guard<std::mutex> lk(mu_);
                lines_.emplace_back(line);
            },
            logger::Level::Debug);
        log_ = std::make_shared<logger::Logger>(nullptr, out, logger::Fields{{"app", "portal"}});
    }
    std::shared_ptr<logger::Logger> Log() const { return log_; }
    std::vector<nlohmann::json> Lines() const {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<nlohmann::json> out;
        // parse throws on text that is not JSON, so a malformed log line fails the test that reads
        // it.
        for (const auto& l : lines_) out.push_back(nlohmann::json::parse(l));
        return out;
    }
    // Keeps the lines in the order they were written. Tests call this right after the last answer,
    // so they depend on a request's line being logged before its answer reaches the client.
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> out;
        for (auto& l : Lines()) {
            if (l.value("msg", "") == "Handled request") out.push_back(l);
        }
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::shared_ptr<logger::Logger> log_;
};

// Two RSA keys: the server is configured with the first, and the second makes tokens that are well
// formed but signed by the wrong party.
class Keys {
public:
    Keys() {
        key_ = authtest::NewRSAKey();
        other_ = authtest::NewRSAKey();
        path_ = dir_.Write("key.pem", authtest::PEMOf(key_.get(), authtest::Form::PKCS1));
        otherPath_ = dir_.Write("other.pem", authtest::PEMOf(other_.get(), authtest::Form::PKCS1));
    }
    const std::string& Path() const { return path_; }
    // Signs the claims text as given, so a test can pass expired, future or empty claims. Setting
    // other picks the second key, and method changes the algorithm while the key stays right.
    std::string Sign(const std::string& claims, bool other = false,
                     const auth::SigningMethod& method = auth::RS256) const {
        auto k = auth::ParseRSAPrivateKeyPEM(authtest::PEMOf(other ? other_.get() : key_.get(), authtest::Form::PKCS1));
        auto t = auth::SignToken(claims, method, k.value);
        return t.value;
    }
    // The token is issued now and runs out in 3600 seconds, so it stays good for the length of a
    // test.
    std::string Valid() const {
        int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
        return Sign("{\"data\":{},\"exp\":" + std::to_string(now + 3600) + ",\"iat\":" + std::to_string(now) + "}");
    }

private:
    authtest::TempDir dir_;
    authtest::PKeyPtr key_, other_;
    std::string path_, otherPath_;
};

const Keys& TestKeys() {
    // Built on first use and then shared, because generating RSA keys is slow. Tokens from one
    // test therefore also pass in another test's Frame.
    static Keys k;
    return k;
}

config::Config BaseConfig() {
    config::Config cfg;
    cfg.HTTP.Prefix = "/v1";
    cfg.App.Name = "portal";
    cfg.HTTP.Auth.CertificatePath = TestKeys().Path();
    return cfg;
}

// A served engine with the whole chain, the route table with stub handlers and a few test routes.
class Frame {
public:
    explicit Frame(config::Config cfg = BaseConfig()) : cfg_(std::move(cfg)) {
        // The engine has a debug flag of its own beside the configuration's, so it must be copied
        // over for debug answers to appear.
        engine_.debug = cfg_.App.Debug;
        auto err = middlewares::SetMiddlewares(engine_, cfg_, log_.Log());
        if (err) throw std::runtime_error(err->Text());
        router::Handlers stubs;
        for (const auto& row : router::RouteTable()) {
            std::string name = row.handler;
            // These rows get no stub, so the tests see what Register itself puts there, such as
            // the "OK" of /health/.
            if (name.rfind("healthroute.", 0) == 0 || name.rfind("docsroute.", 0) == 0) continue;
            // The stub answers with its handler's name, which lets a test tell which route was
            // reached. The name is captured by value because the handler outlives the loop.
            stubs[name] = [name](web::Context& c) { return c.String(200, name); };
        }
        router::Register(engine_, cfg_, stubs);
        // The return type is spelled out because a body that only throws gives the compiler
        // nothing to deduce it from.
        engine_.Add("GET", "/v1/portal/throw", [](web::Context&) -> errors::Err {
            throw std::runtime_error("boom");
        });
        engine_.Add("GET", "/v1/portal/json", [](web::Context& c) {
            return c.JSON(200, nlohmann::json{{"a", std::string(200, 'x')}});
        });
        engine_.Add("GET", "/v1/portal/nocontent", [](web::Context& c) { return c.NoContent(204); });
        engine_.Add("POST", "/v1/portal/echo", [](web::Context& c) { return c.String(200, c.Req().body); });
        // Counts itself in, wakes WaitFor, then sleeps until Release. The wait gives up the mutex,
        // so many requests can be held here at once.
        engine_.Add("GET", "/v1/portal/wait", [this](web::Context& c) {
            std::unique_lock<std::mutex> lk(mu_);
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lk, [this] { return released_; });
            return c.String(200, "done");
        });
        // Started last, so no request can meet a half-built route table.
        server_ = std::make_unique<testhttp::TestServer>(engine_);
    }
    // Handlers parked in the wait route are let go before the server is stopped, since stopping
    // could otherwise have to wait for them.
    ~Frame() { Release(); server_.reset(); }

    uint16_t Port() const { return server_->Port(); }
    const LogCapture& Logs() const { return log_; }
    // Returns once at least n requests have entered the wait route. The count never goes down and
    // there is no timeout, so fewer than n arrivals would block for good.
    void WaitFor(int n) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return waiting_ >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> lk(mu_);
        // Stays true from here on, so a later request to the wait route passes straight through.
        released_ = true;
        cv_.notify_all();
    }

private:
    config::Config cfg_;
    LogCapture log_;
    web::Engine engine_;
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool released_ = false;
    // Refers to engine_, so it is declared after it and would be destroyed before it.
    std::unique_ptr<testhttp::TestServer> server_;
};

std::string Bearer(const std::string& token) { return "Bearer " + token; }

nlohmann::json Body(const Reply& r) { return nlohmann::json::parse(r.body); }

TEST(Chain, OptionsIsAnsweredByTheCrossOriginStage) {
    Frame f;
    Client c(f.Port());
    for (bool withToken : {false, true}) {
        std::vector<std::pair<std::string, std::string>> h = {{"Origin", "http://a.example"},
                                                              {"Access-Control-Request-Headers", "Token, X-Y"}};
        // On a normal request to this path a junk token is refused with 401. Getting 204 with and
        // without it shows that the token check is not reached.
        if (withToken) h.emplace_back("Token", "Bearer junk.junk.junk");
        Reply r = c.Do("OPTIONS", "/v1/portal/rides", h);
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE");
        EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Token, X-Y");
        // Vary is sent as three separate fields, so the whole list is compared and its order
        // counts.
        EXPECT_EQ(r.Headers("Vary"),
                  (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
        EXPECT_EQ(r.Header("Content-Encoding"), "");
    }
    auto lines = f.Logs().Requests();
    // Both preflights are logged although no handler ran for them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["status"], 204);
    EXPECT_EQ(lines[0]["method"], "OPTIONS");
}

TEST(Chain, TokenCheckRunsBeforeRouting) {
    Frame f;
    Client c(f.Port());
    // The same unrouted path gives 400 without a token and 404 with one, so a caller without a
    // token cannot tell from the status whether a path behind the check exists.
    Reply r = c.Do("GET", "/v1/portal/nowhere");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Body(r), (nlohmann::json{{"error", true}, {"message", "Missing or malformed jwt"}}));
    r = c.Do("GET", "/v1/portal/nowhere", {{"Token", Bearer(TestKeys().Valid())}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(Body(r), (nlohmann::json{{"error", true}, {"message", "Not Found"}}));
    // Unrouted answers pass the stages after routing.
    EXPECT_EQ(r.raw["Vary"], "Origin");
    // Indexing the raw answer gives the first Vary field and back() the last, so the pair shows
    // that the cross-origin value stands ahead of the compression value.
    EXPECT_EQ(r.Headers("Vary").back(), "Accept-Encoding");
    EXPECT_EQ(r.Header("X-Request-ID").size(), 32u);
    r = c.Do("GET", "/v1/portal/rides", {{"Token", Bearer(TestKeys().Valid())}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ridesroute.handleList");
}

std::string B64(const std::string& s) { return auth::Base64URLEncode(s); }

TEST(Chain, BadTokensAreRefused) {
    Frame f;
    const Keys& k = TestKeys();
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    std::string valid = k.Valid();
    // Cuts out the part between the first and last dot: for "h.p.s" these are at 1 and 3, so one
    // character from position 2 gives "p". The forged tokens below reuse these claims, which are
    // in date, so their times cannot be why they are refused.
    std::string payload = valid.substr(valid.find('.') + 1, valid.rfind('.') - valid.find('.') - 1);
    struct Case {
        std::string name, header;
        int status;
        std::string message;
    };
    // A 400 means no token could be taken from the header; a 401 means one was found but did not
    // pass. "Bearer abc" is therefore a 401 although it is no token at all. The message is left
    // empty for 200 because it is not compared.
    const std::vector<Case> cases = {
        {"absent", "", 400, "Missing or malformed jwt"},
        {"scheme only", "Bearer ", 400, "Missing or malformed jwt"},
        {"other scheme", "Basic " + valid, 400, "Missing or malformed jwt"},
        {"expired", Bearer(k.Sign("{\"exp\":" + std::to_string(now - 10) + "}")), 401, "Invalid or expired jwt"},
        {"issued in the future", Bearer(k.Sign("{\"iat\":" + std::to_string(now + 3600) + "}")), 401,
         "Invalid or expired jwt"},
        {"not yet valid", Bearer(k.Sign("{\"nbf\":" + std::to_string(now + 3600) + "}")), 401, "Invalid or expired jwt"},
        {"other key", Bearer(k.Sign("{}", true)), 401, "Invalid or expired jwt"},
        // Validly signed with the right key, but only RS256 is taken.
        {"RS384", Bearer(k.Sign("{}", false, auth::RS384)), 401, "Invalid or expired jwt"},
        {"RS512", Bearer(k.Sign("{}", false, auth::RS512)), 401, "Invalid or expired jwt"},
        {"HS256", Bearer(B64("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." + payload + "." + B64("x")), 401,
         "Invalid or expired jwt"},
        {"none", Bearer(B64("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + payload + "."), 401, "Invalid or expired jwt"},
        {"garbage", Bearer("abc"), 401, "Invalid or expired jwt"},
        // The seventh character is skipped unread.
        {"any seventh character", "Bearer_" + valid, 200, ""},
        {"valid", Bearer(valid), 200, ""},
    };
    Client c(f.Port());
    for (const auto& tc : cases) {
        std::vector<std::pair<std::string, std::string>> h;
        // The absent case must send no Token header at all, which differs from sending an empty
        // one.
        if (!tc.header.empty()) h.emplace_back("Token", tc.header);
        Reply r = c.Do("GET", "/v1/portal/rides", h);
        EXPECT_EQ(r.status, tc.status) << tc.name;
        // An accepted request gets the stub's plain text, which is not JSON and would make Body
        // throw.
        if (tc.status != 200) {
            EXPECT_EQ(Body(r)["message"], tc.message) << tc.name;
        }
    }
    // Nothing but the request lines is logged for refused tokens.
    for (const auto& l : f.Logs().Lines()) EXPECT_EQ(l["msg"], "Handled request");
}

TEST(Chain, OpenPaths) {
    struct Case {
        std::string path;
        bool open;
    };
    // The list also fixes that a match starts at the beginning of the path, that the notification
    // socket is open only at its exact path, and that percent escapes are not decoded: "%65"
    // stands for "e", yet that path stays closed.
    const std::vector<Case> cases = {
        {"/health/", true},
        {"/health", true},
        {"/v1/authenticate/portal", true},
        {"/v1/docs/index.html", true},
        {"/v1/twilio", true},
        {"/v1/twilio/ws", true},
        {"/v1/ext", true},
        {"/v1/ext/r/u/cancel", true},
        {"/v1/notification/ws", true},
        {"/v1/lyfthook/r/s", true},
        {"/v1/selfregister/", true},
        {"/v1/passwordreset/open/t", true},
        // Token routes stay behind the check, whatever text they hold. The open texts count as
        // whole path segments: an application group named "extapp" is no open path.
        {"/healthcheck", false},
        {"/v1/twilio-status", false},
        {"/v1/extapp/users/", false},
        {"/v1/extapp", false},
        {"/v1/authenticated/portal", false},
        {"/v1/docsx", false},
        {"/v1/lyfthooks", false},
        {"/v1/selfregistered/", false},
        {"/v1/passwordresets/open/t", false},
        {"/v1/notification/ws/read", false},
        {"/v1/notification", false},
        {"/v1/portal/rides/v1/ext", false},
        {"/v1/portal/users/", false},
        {"/v2/authenticate/portal", false},
        {"/api/v1/ext/r/u", false},
        {"/v1/authenticat%65/portal", false},
    };
    // The path function takes no configuration, so its answers for /v1 do not depend on the prefix
    // in use.
    for (const auto& tc : cases) EXPECT_EQ(middlewares::authSkipperPath(tc.path), tc.open) << tc.path;

    Frame f;
    Client c(f.Port());
    EXPECT_EQ(c.Do("POST", "/v1/authenticate/portal", {}, "{}").status, 200);
    EXPECT_EQ(c.Do("GET", "/v1/notification/ws/read").status, 400);
    EXPECT_EQ(c.Do("GET", "/v1/twilio-status").status, 400);

    // With another prefix, every route under it is behind the check.
    auto cfg = BaseConfig();
    cfg.HTTP.Prefix = "/api";
    Frame g(cfg);
    Client d(g.Port());
    Reply r = d.Do("POST", "/api/authenticate/portal", {}, "{}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Body(r)["message"], "Missing or malformed jwt");
    // The health route lies outside the prefix, so changing the prefix leaves it open.
    EXPECT_EQ(d.Do("GET", "/health/").status, 200);
}

// Every row of the route table over the whole chain, without a token: the open rows never get the
// token check's answer, the others always do. Application names that begin with an open text
// must not open the application group.
TEST(Chain, OpenColumnOfTheRouteTable) {
    for (const char* appName : {"portal", "extapp", "authenticatex", "docs2"}) {
        auto cfg = BaseConfig();
        cfg.App.Name = appName;
        cfg.App.Debug = true;  // every row registered
        Frame f(cfg);
        Client c(f.Port());
        for (const auto& row : router::RouteTable()) {
            std::string path = router::FullPath(row, cfg);
            // Fills in route parameters one at a time. In "/v1/a/:id/b" the colon is at 6 and the
            // next slash at 9, so three characters are replaced, giving "/v1/a/p1/b". A parameter
            // at the end has no slash after it and is replaced to the end. The loop ends because
            // "p1" holds no colon.
            for (size_t at; (at = path.find(':')) != std::string::npos;) {
                size_t end = path.find('/', at);
                path.replace(at, end == std::string::npos ? std::string::npos : end - at, "p1");
            }
            // A trailing wildcard becomes one ordinary character, so the request has something for
            // it to match.
            if (!path.empty() && path.back() == '*') path.back() = 'x';
            SCOPED_TRACE(std::string(appName) + ": " + row.method + " " + path);
            Reply r = c.Do(row.method, path, {}, row.method == "GET" ? "" : "{}");
            // Status and text are both needed, since a 400 may also come from a later stage or a
            // handler. An open row may answer with whatever else it likes, as only the token
            // check's refusal is ruled out.
            const bool refused = r.status == 400 && r.body.find("Missing or malformed jwt") != std::string::npos;
            EXPECT_EQ(refused, !row.open) << r.status << " " << r.body;
        }
    }
}

TEST(Chain, RequestLogLine) {
    Frame f;
    Client c(f.Port());
    // The query is out of order, repeats a key and has one without a value, to show how each is
    // logged. The path is open, so the bad token does not stop the request.
    Reply r = c.Do("POST", "/v1/authenticate/member?b=2&a=1&a=3&pretty",
                   {{"Token", "Bearer x"},
                    {"app", "secret-key"},
                    {"X-Request-ID", "req-1"},
                    {"user-agent", "tester"},
                    {"Referer", "http://ref.example/"},
                    {"X-Forwarded-For", "10.1.1.1, 10.2.2.2"}},
                   "{\"a\":1}");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("X-Request-ID"), "req-1");
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_EQ(l["level"], "info");
    EXPECT_EQ(l["app"], "portal");
    EXPECT_EQ(l["id"], "req-1");
    // The first address in X-Forwarded-For is logged, not the later one or the socket's peer.
    EXPECT_EQ(l["remote_ip"], "10.1.1.1");
    EXPECT_EQ(l["host"], "127.0.0.1");
    EXPECT_EQ(l["uri"], "/v1/authenticate/member?b=2&a=1&a=3&pretty");
    EXPECT_EQ(l["method"], "POST");
    EXPECT_EQ(l["path"], "/v1/authenticate/member");
    EXPECT_EQ(l["referer"], "http://ref.example/");
    EXPECT_EQ(l["user_agent"], "tester");
    EXPECT_EQ(l["status"], 200);
    // The body {"a":1} is 7 bytes long. Both byte counts are logged as strings, not numbers.
    EXPECT_EQ(l["bytes_in"], "7");
    // The stub's body is its own name, 30 characters here.
    EXPECT_EQ(l["bytes_out"], std::to_string(std::string("authenticateroute.handleMember").size()));
    EXPECT_TRUE(l["latency"].is_string());
    EXPECT_FALSE(l["latency_human"].get<std::string>().empty());
    EXPECT_FALSE(l["time_rfc3339"].get<std::string>().empty());
    const auto& headers = l["headers"];
    EXPECT_FALSE(headers.contains("Token"));
    // Logged header names are in canonical form, so the "app" header sent above would show up as
    // "App".
    EXPECT_FALSE(headers.contains("App"));
    EXPECT_EQ(headers["User-Agent"], nlohmann::json::array({"tester"}));
    EXPECT_EQ(headers["X-Request-Id"], nlohmann::json::array({"req-1"}));
    // Repeated values keep the order in which they came, and a key without "=" is logged with an
    // empty value.
    EXPECT_EQ(l["query"]["a"], nlohmann::json::array({"1", "3"}));
    EXPECT_EQ(l["query"]["pretty"], nlohmann::json::array({""}));
    // Searches the whole line, so the secret would be found in any field and not just among the
    // headers.
    EXPECT_EQ(lines[0].dump().find("secret-key"), std::string::npos);
}

TEST(Chain, RequestLogMasksResetTokensAndUsesThePeer) {
    Frame f;
    Client c(f.Port());
    ASSERT_EQ(c.Do("POST", "/v1/passwordreset/complete/s3cr3t?x=1", {}, "{}").status, 200);
    ASSERT_EQ(c.Do("POST", "/v1/passwordreset/open/s3cr3t", {}, "{}").status, 200);
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), 2u);
    // The reset token is part of the path, so it has to be masked in both fields; uri keeps the
    // query after it and path does not.
    EXPECT_EQ(lines[0]["uri"], "/v1/passwordreset/complete/*****?x=1");
    EXPECT_EQ(lines[0]["path"], "/v1/passwordreset/complete/*****");
    EXPECT_EQ(lines[1]["path"], "/v1/passwordreset/open/*****");
    // With no X-Forwarded-For the peer's address is logged, and with no X-Request-ID a new one of
    // 32 characters.
    EXPECT_EQ(lines[0]["remote_ip"], "127.0.0.1");
    EXPECT_EQ(lines[0]["id"].get<std::string>().size(), 32u);
}

TEST(Chain, RequestLogMasksTheSocketsAccessToken) {
    Frame f;
    Client c(f.Port());
    // The token travels in the query here. "tokens" is sent along to show that the parameter's
    // whole name must match.
    ASSERT_EQ(c.Do("GET", "/v1/notification/ws?id=u-1&token=hdr.claims.sig&tokens=keep").status, 200);
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["uri"], "/v1/notification/ws?id=u-1&token=*****&tokens=keep");
    // The query is logged a second time in parsed form, so masking uri alone would still give the
    // token away.
    EXPECT_EQ(lines[0]["query"]["token"], nlohmann::json::array({"*****"}));
    EXPECT_EQ(lines[0]["query"]["id"], nlohmann::json::array({"u-1"}));
    // Searching for the middle part also catches a token that was only partly masked.
    EXPECT_EQ(lines[0].dump().find("claims"), std::string::npos);
}

TEST(Chain, RequestLogLeavesOutTheWebhooksSignatures) {
    Frame f;
    Client c(f.Port());
    struct Case {
        const char* path;
        const char* header;
    } cases[] = {
        {"/v1/twilio", "X-Twilio-Signature"},
        {"/v1/twilio", "x-twilio-signature"},
        {"/v1/lyfthook", "X-Lyft-Signature"},
        {"/v1/lyfthook", "X-LYFT-SIGNATURE"},
    };
    // Header names are case-insensitive in HTTP, so each signature header is sent in two spellings
    // and must be left out in both.
    for (const auto& tc : cases) {
        ASSERT_EQ(c.Do("POST", tc.path, {{tc.header, "sha256=c2VjcmV0LXNpZ25hdHVyZQ=="}, {"X-Other", "kept"}},
                       "Body=hi")
                      .status,
                  200)
            << tc.header;
    }
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (const auto& l : lines) {
        // The text searched for lacks the "sha256=" in front and the padding at the end, so a
        // signature logged in part or with those escaped is still found.
        EXPECT_EQ(l.dump().find("c2VjcmV0LXNpZ25hdHVyZQ"), std::string::npos) << l.dump();
        EXPECT_FALSE(l["headers"].contains("X-Twilio-Signature"));
        EXPECT_FALSE(l["headers"].contains("X-Lyft-Signature"));
        EXPECT_EQ(l["headers"]["X-Other"], nlohmann::json::array({"kept"}));
    }
}

TEST(MaskSecrets, TokenQueryParameters) {
    // A value ends at "&", ";" or "#", and both "&" and ";" begin a new parameter. An empty value
    // is masked like any other, while a bare "token" without "=" is left as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/v1/notification/ws?token=abc", "/v1/notification/ws?token=*****"},
        {"/v1/notification/ws?id=1&token=abc&token=def#frag", "/v1/notification/ws?id=1&token=*****&token=*****#frag"},
        {"/v1/notification/ws?token=&id=1", "/v1/notification/ws?token=*****&id=1"},
        {"/v1/notification/ws?token", "/v1/notification/ws?token"},
        {"/v1/notification/ws?xtoken=abc;token=d", "/v1/notification/ws?xtoken=abc;token=*****"},
        {"/v1/passwordreset/open/s3cr3t?token=abc", "/v1/passwordreset/open/*****?token=*****"},
        {"/v1/notification/ws", "/v1/notification/ws"},
        {"/v1/notification/ws?", "/v1/notification/ws?"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(middlewares::MaskSecrets(in, "/v1"), want) << in;
}

TEST(Chain, CrossOriginOrigins) {
    struct Case {
        std::vector<std::string> origins;
        bool debug;
        std::string origin, expected;
    };
    // An origin on the list is echoed back and one not on it gets an empty value. An empty list or
    // debug mode gives "*", debug even when a list is set.
    const std::vector<Case> cases = {
        {{"http://a", "http://b"}, false, "http://a", "http://a"},
        {{"http://a", "http://b"}, false, "http://b", "http://b"},
        {{"http://a", "http://b"}, false, "http://c", ""},
        {{}, false, "http://c", "*"},
        {{"http://a"}, true, "http://c", "*"},
    };
    for (const auto& tc : cases) {
        auto cfg = BaseConfig();
        cfg.HTTP.Auth.FrontendURLs = tc.origins;
        cfg.App.Debug = tc.debug;
        Frame f(cfg);
        Reply r = Client(f.Port()).Do("GET", "/health/", {{"Origin", tc.origin}});
        EXPECT_EQ(r.status, 200);
        // Header() returns an empty string both for an absent field and for an empty one, so
        // presence is checked separately.
        EXPECT_TRUE(r.raw.find("Access-Control-Allow-Origin") != r.raw.end());
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), tc.expected) << tc.origin;
        Reply p = Client(f.Port()).Do("OPTIONS", "/x", {{"Origin", tc.origin}});
        EXPECT_EQ(p.Header("Access-Control-Allow-Origin"), tc.expected) << tc.origin;
        // The preflight named no request headers, so there is nothing to echo and the field is
        // left out.
        EXPECT_TRUE(p.raw.find("Access-Control-Allow-Headers") == p.raw.end());
    }
}

TEST(Chain, RecoveryAnswers500AndTheServerGoesOn) {
    for (bool debug : {false, true}) {
        auto cfg = BaseConfig();
        cfg.App.Debug = debug;
        Frame f(cfg);
        Client c(f.Port());
        auto token = Bearer(TestKeys().Valid());
        Reply r = c.Do("GET", "/v1/portal/throw", {{"Token", token}});
        EXPECT_EQ(r.status, 500);
        // In debug mode the exception's own text is sent, indented; otherwise the client gets a
        // fixed text and does not see "boom".
        EXPECT_EQ(r.body, debug ? "{\n  \"message\": \"boom\"\n}\n" : "{\"message\":\"Internal Server Error\"}\n");
        EXPECT_EQ(Client(f.Port()).Do("GET", "/health/").status, 200);
        // The connection that met the exception is used again, so it must have been kept open and
        // in step.
        EXPECT_EQ(c.Do("GET", "/health/").status, 200);
        auto lines = f.Logs().Lines();
        bool panicLine = false, errorLine = false;
        for (const auto& l : lines) {
            std::string msg = l["msg"];
            // Only the start is compared, so more text may follow the message. The exception is
            // expected twice in the log, here at info and below as a separate error line.
            if (msg.rfind("[PANIC RECOVER] boom", 0) == 0 && l["level"] == "info") panicLine = true;
            if (msg == "boom" && l["level"] == "error") errorLine = true;
        }
        EXPECT_TRUE(panicLine);
        EXPECT_TRUE(errorLine);
        auto requests = f.Logs().Requests();
        ASSERT_FALSE(requests.empty());
        // The throwing request was sent first, so its line is the first; the health checks come
        // after it.
        EXPECT_EQ(requests[0]["status"], 500);
    }
}

TEST(Chain, Gzip) {
    Frame f;
    Client c(f.Port());
    auto token = Bearer(TestKeys().Valid());
    Reply plain = c.Do("GET", "/v1/portal/json", {{"Token", token}});
    EXPECT_EQ(plain.Header("Content-Encoding"), "");
    // Vary is set even when the answer is not compressed, because a cache must know that the
    // answer depends on Accept-Encoding.
    EXPECT_EQ(plain.Headers("Vary").back(), "Accept-Encoding");
    // gzip stands second and carries a weight, so the check has to read the list and not compare
    // the whole header.
    Reply zipped = c.Do("GET", "/v1/portal/json", {{"Token", token}, {"Accept-Encoding", "deflate, gzip;q=1.0"}});
    EXPECT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(zipped.Header("Content-Type"), "application/json; charset=UTF-8");
    // The body is mostly 200 equal letters, which shrink well enough to outweigh the gzip header
    // and trailer.
    EXPECT_LT(zipped.body.size(), plain.body.size());
    EXPECT_EQ(testhttp::Gunzip(zipped.body), plain.body);
    Reply none = c.Do("GET", "/v1/portal/nocontent", {{"Token", token}, {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(none.Header("Content-Encoding"), "");
    // The log counts the bytes before compression.
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), 3u);
    // The second line belongs to the zipped answer, yet its count equals the size of the plain
    // one.
    EXPECT_EQ(lines[1]["bytes_out"], std::to_string(plain.body.size()));
}

TEST(Chain, HeadAnswersCarryNoBody) {
    Frame f;
    Client c(f.Port());
    Reply r = c.Do("HEAD", "/health/");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "");
    // Holds when the length is left out or is the real one; a 0 would misstate the body that was
    // held back.
    EXPECT_NE(r.Header("Content-Length"), "0");
    // The connection is still in step.
    EXPECT_EQ(c.Do("GET", "/health/").body, "OK");
}

TEST(Chain, RequestID) {
    Frame f;
    Client c(f.Port());
    EXPECT_EQ(c.Do("GET", "/health/", {{"X-Request-ID", "abc"}}).Header("X-Request-ID"), "abc");
    std::string a = c.Do("GET", "/health/").Header("X-Request-ID");
    std::string b = c.Do("GET", "/health/").Header("X-Request-ID");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // The cast matters because isalnum is undefined for negative char values.
    for (char ch : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << a;
}

TEST(Chain, BodyLimit) {
    Frame f;
    auto token = Bearer(TestKeys().Valid());
    // 4194304 is 4 * 1024 * 1024. A body of exactly this size still passes, so the limit is
    // inclusive.
    const size_t limit = 4194304;
    {
        Client c(f.Port());
        Reply ok = c.Do("POST", "/v1/portal/echo", {{"Token", token}}, std::string(limit, 'a'));
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(ok.body.size(), limit);
    }
    {
        // Declared one byte over: answered before the body is sent.
        Client c(f.Port());
        // Only the headers are sent. A server that waited for the body would leave this read
        // hanging.
        Reply r = c.Raw("POST /v1/portal/echo HTTP/1.1\r\nHost: x\r\nToken: " + token +
                        "\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
        EXPECT_EQ(r.status, 413) << r.body;
        EXPECT_EQ(Body(r), (nlohmann::json{{"error", true}, {"message", "Request Entity Too Large"}}));
    }
    {
        // Unrouted paths pass the limit too.
        Client c(f.Port());
        // The token is good and the path has no route, so 413 in place of 404 shows that the limit
        // is checked first.
        Reply r = c.Raw("POST /v1/portal/nowhere HTTP/1.1\r\nHost: x\r\nToken: " + token +
                        "\r\nContent-Length: 5000000\r\n\r\n");
        EXPECT_EQ(r.status, 413);
    }
    {
        // A streamed body that goes over the limit.
        Client c(f.Port());
        std::string req = "POST /v1/portal/echo HTTP/1.1\r\nHost: x\r\nToken: " + token +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
        std::string chunk(1 << 20, 'b');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        // Five chunks of 1048576 bytes make 5242880, so the limit is passed during the fifth. No
        // length is declared, so it has to be noticed while reading. The size line is in hex,
        // "100000".
        for (int i = 0; i < 5; ++i) req += size + chunk + "\r\n";
        req += "0\r\n\r\n";
        Reply r = c.Raw(req);
        EXPECT_EQ(r.status, 413);
    }
    {
        Client c(f.Port());
        // The read returns the first answer, so an interim 100 sent before the refusal would show
        // up as the status and fail the check.
        Reply r = c.Raw("POST /v1/portal/echo HTTP/1.1\r\nHost: x\r\nToken: " + token +
                        "\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
        EXPECT_EQ(r.status, 413);
    }
    auto lines = f.Logs().Requests();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1]["status"], 413);
    // The declared length is logged, although no byte of the body was sent.
    EXPECT_EQ(lines[1]["bytes_in"], std::to_string(limit + 1));
}

TEST(Chain, HealthAnswersWhileHandlersWait) {
    Frame f;
    auto token = Bearer(TestKeys().Valid());
    // Declared after f, so it is destroyed first, and a future from std::async waits for its task
    // when destroyed. A return before Release would therefore hang, which is why the checks up to
    // there must not be ASSERTs.
    std::vector<std::future<int>> held;
    for (int i = 0; i < 64; ++i) {
        // The async policy is required: a deferred task would start only at get(), and WaitFor
        // below would never see 64 arrivals.
        held.push_back(std::async(std::launch::async, [&f, token] {
            return Client(f.Port()).Do("GET", "/v1/portal/wait", {{"Token", token}}).status;
        }));
    }
    // The clock starts only when all 64 requests are inside their handlers, so the health check is
    // timed under the full load.
    f.WaitFor(64);
    auto start = std::chrono::steady_clock::now();
    Reply r = Client(f.Port()).Do("GET", "/health/");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_LT(took, std::chrono::milliseconds(100));
    // Must come before the get() calls, which block until the held requests are answered.
    f.Release();
    for (auto& h : held) EXPECT_EQ(h.get(), 200);
}

TEST(Chain, KeyFileFailureStopsTheInstall) {
    auto cfg = BaseConfig();
    cfg.HTTP.Auth.CertificatePath = "/nonexistent/key.pem";
    web::Engine e;
    auto err = middlewares::SetMiddlewares(e, cfg, nullptr);
    // A null error means success, so a missing key file has to give a non-null one, and of the
    // wrapped kind.
    ASSERT_NE(err, nullptr);
    EXPECT_NE(errors::As<errors::WrappedError>(err), nullptr);
}

TEST(LogHelpers, HumanDurationAndHeaderNames) {
    using namespace std::chrono;
    // Below one second a single unit is used and trailing zeros are dropped, so 1500 microseconds
    // become "1.5ms". From one second on, the fraction goes with the seconds down to the
    // nanosecond, and zero minutes are kept once hours are shown.
    EXPECT_EQ(middlewares::HumanDuration(nanoseconds(0)), "0s");
    EXPECT_EQ(middlewares::HumanDuration(nanoseconds(999)), "999ns");
    EXPECT_EQ(middlewares::HumanDuration(microseconds(1500)), "1.5ms");
    EXPECT_EQ(middlewares::HumanDuration(nanoseconds(152300)), "152.3µs");
    EXPECT_EQ(middlewares::HumanDuration(milliseconds(2000) + nanoseconds(1)), "2.000000001s");
    EXPECT_EQ(middlewares::HumanDuration(seconds(62) + milliseconds(500)), "1m2.5s");
    EXPECT_EQ(middlewares::HumanDuration(hours(1) + seconds(3)), "1h0m3s");
    EXPECT_EQ(middlewares::CanonicalHeaderKey("x-request-id"), "X-Request-Id");
    EXPECT_EQ(middlewares::CanonicalHeaderKey("USER-AGENT"), "User-Agent");
    // A name with a space is not a valid header name and comes back unchanged, without any
    // capitals added.
    EXPECT_EQ(middlewares::CanonicalHeaderKey("bad header"), "bad header");
}

}  // namespace
