// The password-reset routes over HTTP against the built service, with a fresh database, the demo
// rows of db/sample-data.sql and an SMTP sink that receives the e-mails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/auth/keyfiles.h"
#include "infra/crypto/crypto.h"
#include "server/httpclient.h"
#include "server/router/authenticateroute/process.h"
#include "server/router/passwordresetroute/passwordresetroute.h"
#include "support/database.h"
#include "support/passwords.h"
#include "support/smtpsink.h"

namespace {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Login sends this value in its App header and the suite setup writes it into the service's
// configuration, so both sides use one constant.
constexpr const char* kAppKey = "test-app-key";
constexpr const char* kResetURL = "https://portal.test/";
constexpr const char* kSender = "noreply@portal.test";
constexpr const char* kCopy = "monitor@portal.test";
constexpr const char* kOldPass = "old-password";

// Turns an unset variable into an empty string, since building a std::string from a null pointer
// is undefined. Callers therefore treat unset and empty alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A staff user of the demo organisation with the old password.
std::string StaffSQL(const std::string& n, const std::string& email) {
    // The suffix n must be two characters: the ten zeros and n make the twelve digits of a UUID's
    // last group. The login's UUID differs in its fourth group, so the two ids of one n never
    // coincide.
    const std::string user = "00000000-0000-4000-8000-0000000000" + n;
    const std::string login = "00000000-0000-4000-9000-0000000000" + n;
    // The order of the three inserts matters, because each later one finds the generated id of an
    // earlier row through its UUID. The last one picks one profile, one login and one
    // organisation; if one of them is missing, the SELECT yields no row and the script still
    // succeeds without linking the login.
    return "INSERT INTO tab_user (user_uuid, `name`, member_type, user_test) VALUES ('" + user + "', 'Staff " + n +
           "', 'S', 1);\n"
           "INSERT INTO tab_login (login_uuid, user_id, email, `key`, `password`) SELECT '" +
           login + "', user_id, '" + email + "', 'k-" + n + "', '" + support::OldPasswordDigest(kOldPass) +
           "' FROM tab_user WHERE user_uuid = '" + user +
           "';\n"
           "INSERT INTO tab_profile_login (profile_id, login_id, organization_id) SELECT p.profile_id, l.login_id, "
           "o.organization_id FROM tab_profile p, tab_login l, tab_organization o WHERE p.`key` = 'SP' AND "
           "l.login_uuid = '" +
           login + "' AND o.organization_uuid = 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10';\n";
}

struct Answer {
    int status = 0;
    // Holds a discarded value when the answer is not JSON. The raw text is kept beside it for
    // exact comparisons, such as with "null\n", and for failure messages.
    json body;
    std::string raw;
};

struct Mail {
    std::vector<std::string> rcpt;
    std::string subject;
    std::string body;
};

// One database, one mail sink and one service process serve the whole suite, so what a test
// changes stays changed for the tests after it. Each test that completes a reset therefore works
// on staff addresses of its own. A failure while building the shared parts is kept in setupError_,
// and SetUp then fails every test with that text.
class PasswordResetOverHTTP : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Leaves setupError_ empty, so without the servers the tests are skipped by SetUp and not
        // failed.
        if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) return;
        auto db = support::TestDatabase::Create();
        if (db.err) {
            setupError_ = db.err->Text();
            return;
        }
        db_ = std::move(db.value);
        // Must run before the staff script, whose last insert looks up the demo organisation by
        // its UUID.
        if (auto err = db_->RunFile(std::string(SOURCE_ROOT) + "/db/sample-data.sql")) {
            setupError_ = err->Text();
            return;
        }
        std::string staff;
        for (int i = 10; i < 40; ++i) staff += StaffSQL(std::to_string(i), "staff" + std::to_string(i) + "@example.com");
        // Two logins of one address, as rows from before an address named one login.
        staff += StaffSQL("40", "twice@example.com") + StaffSQL("41", "TWICE@example.com");
        if (auto err = db_->RunScript(staff)) {
            setupError_ = err->Text();
            return;
        }
        // The sink has to exist before the configuration is built, because its port is written
        // there.
        sink_ = new support::SmtpSink();
        keyPath_ = new std::string(authtest::SharedKeys().pkcs1);
        // Chosen here and not by the service, as both the configuration and the client in Do need
        // the same number.
        port_ = e2e::FreePort();
        const auto s = db_->Settings();
        // A braced list whose elements are all pairs starting with a string becomes a JSON object,
        // so each pair below reads as a key and its value.
        json cfg = {
            {"app", {{"name", "portal"}}},
            {"db",
             {{"host", s.Host}, {"port", s.Port}, {"user", s.User}, {"pass", s.Pass}, {"name", s.Database},
              {"max-idle-conns", 4}, {"max-open-conns", 8}}},
            {"http",
             {{"port", port_},
              {"prefix", "/v1"},
              {"auth",
               {{"app-key", kAppKey},
                {"certificate-path", *keyPath_},
                {"password-memory-kib", support::kTestPasswordCost.MemoryKiB},
                {"password-passes", support::kTestPasswordCost.Passes}}}}},
            {"log", {{"log-to-file", true}, {"path", "service.log"}}},
            {"cache",
             {{"server", "127.0.0.1"}, {"port", std::stoi(Env("TEST_SENTINEL_PORT"))}, {"pass", Env("TEST_REDIS_PASS")},
              {"master-name", Env("TEST_CACHE_MASTER")}, {"prefix", "e2e"}, {"default-expiration", "1m"}}},
            {"email",
             {{"server", "127.0.0.1"}, {"port", sink_->Port()}, {"user", "mailer"}, {"pass", "x"}, {"sender", kSender}}},
            {"notification", {{"reset-url", kResetURL}, {"copy-email", kCopy}}},
        };
        service_ = new e2e::ServiceProcess();
        service_->WriteConfig(cfg);
        // A service that fails to start is not deleted here; TearDownTestSuite still does that.
        // Its output goes into the message that every test then reports.
        if (!service_->Start(SERVICE_BINARY, port_)) setupError_ = "the service did not start: " + service_->Output();
    }
    static void TearDownTestSuite() {
        // The service goes first, while the sink and the database it talks to still exist. After
        // an early return from the setup some pointers are null, and deleting a null pointer does
        // nothing.
        delete service_;
        service_ = nullptr;
        delete sink_;
        sink_ = nullptr;
        db_.reset();
        delete keyPath_;
        keyPath_ = nullptr;
    }

protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the check of setupError_ is not reached and the test
        // body does not run.
        if (Env("TEST_DB_HOST").empty() || Env("TEST_SENTINEL_PORT").empty()) GTEST_SKIP() << "no test servers";
        ASSERT_EQ(setupError_, "");
        // The sink keeps the mails of earlier tests too. This count marks where the current test's
        // mails start.
        mailsBefore_ = sink_->Messages().size();
    }

    // Sends every request as a POST with a new client. An empty body goes out without a
    // Content-Type header, which is how the request and open routes are called.
    static Answer Do(const std::string& path, const std::string& body, Headers headers = {}) {
        testhttp::Client client(port_);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = client.Do("POST", path, std::move(headers), body);
        Answer a;
        a.status = r.status;
        a.raw = r.body;
        // The last argument turns exceptions off, so a body that is not JSON gives a discarded
        // value instead of ending the test with a throw.
        a.body = json::parse(r.body, nullptr, false);
        return a;
    }
    static int Login(const std::string& email, const std::string& pass) {
        // The sign-in route takes the password in Base64, while the completion route gets it as
        // plain text in the tests below.
        json body = {{"email", email}, {"pass", crypto::EncodeBase64(pass)}};
        return Do("/v1/authenticate/portal", body.dump(), {{"App", kAppKey}}).status;
    }
    // The token goes into the path unescaped, so a caller that wants a blank one has to pass
    // "%20".
    static Answer Complete(const std::string& token, const json& body) {
        return Do("/v1/passwordreset/complete/" + token, body.dump());
    }
    static Answer Open(const std::string& token) { return Do("/v1/passwordreset/open/" + token, ""); }

    // The e-mails received since the test began.
    std::vector<Mail> NewMails() const {
        std::vector<Mail> out;
        auto all = sink_->Messages();
        for (size_t i = mailsBefore_; i < all.size(); ++i) {
            out.push_back({all[i].rcpt, support::SmtpSink::Header(all[i].data, "Subject"),
                           support::SmtpSink::DecodedBody(all[i].data)});
        }
        return out;
    }

    // Asks for a reset of the address and returns the token of the link it mails.
    std::string RequestToken(const std::string& email) {
        // The mails are counted straight after the answer, without waiting. This holds only if the
        // service has handed the mail over before it answers.
        const size_t before = sink_->Messages().size();
        auto a = Do("/v1/passwordreset/request/" + email, "");
        EXPECT_EQ(a.status, 200) << a.raw;
        EXPECT_EQ(a.raw, "null\n");
        auto all = sink_->Messages();
        // On failure an empty string is returned, since a helper with a return value cannot use
        // ASSERT. Callers check for it before they go on.
        if (all.size() != before + 1) {
            ADD_FAILURE() << "expected one e-mail, got " << all.size() - before;
            return "";
        }
        const std::string body = support::SmtpSink::DecodedBody(all.back().data);
        const std::string lead = std::string(kResetURL) + "#/reset-password/";
        auto at = body.find(lead);
        if (at == std::string::npos) {
            ADD_FAILURE() << body;
            return "";
        }
        // Takes at most 64 characters; a mail that ends sooner gives a shorter token, which the
        // size check in the first test would show.
        return body.substr(at + lead.size(), 64);
    }

    // Reads the table directly through a new data manager and not through the service. A failed
    // read gives -1, which no row count can equal.
    static int64_t Entries() {
        auto dm = db_->NewDataManager();
        if (dm.err) return -1;
        auto all = dm.value->PasswordReset()->GetAll();
        return all.err ? -1 : static_cast<int64_t>(all.value.size());
    }

    // Static, because the suite setup runs before any fixture object exists. The raw pointers
    // below are owned by the suite and released in TearDownTestSuite.
    static std::unique_ptr<support::TestDatabase> db_;
    static support::SmtpSink* sink_;
    static e2e::ServiceProcess* service_;
    static std::string* keyPath_;
    static uint16_t port_;
    static std::string setupError_;
    // Not static: googletest makes a new fixture object for each test, so each has its own
    // starting point.
    size_t mailsBefore_ = 0;
};

std::unique_ptr<support::TestDatabase> PasswordResetOverHTTP::db_;
support::SmtpSink* PasswordResetOverHTTP::sink_ = nullptr;
e2e::ServiceProcess* PasswordResetOverHTTP::service_ = nullptr;
std::string* PasswordResetOverHTTP::keyPath_ = nullptr;
uint16_t PasswordResetOverHTTP::port_ = 0;
std::string PasswordResetOverHTTP::setupError_;

TEST_F(PasswordResetOverHTTP, AFullResetLetsTheUserSignInWithTheNewPassword) {
    const std::string email = "staff10@example.com";
    const std::string token = RequestToken(email);
    ASSERT_EQ(token.size(), 64u);
    // 64 lowercase hex digits, which is the text form of 32 bytes.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

    auto mails = NewMails();
    ASSERT_EQ(mails.size(), 1u);  // no monitoring copy of the link
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{email});
    EXPECT_EQ(mails[0].subject, "Reset Your Password");
    EXPECT_EQ(mails[0].body,
              "To reset your password click here or copy the following link and paste it into your browser: \n\n " +
                  std::string(kResetURL) + "#/reset-password/" + token + "\nThis link expires in 90 minutes");

    // The entry holds the token's digest, never the token, and expires in 90 minutes.
    auto dm = db_->NewDataManager();
    ASSERT_EQ(dm.err, nullptr);
    auto digest = passwordresetroute::TokenDigest(token);
    ASSERT_EQ(digest.err, nullptr);
    auto entry = dm.value->PasswordReset()->GetByToken(digest.value);
    ASSERT_EQ(entry.err, nullptr);
    // The time left shrinks by whatever passed since the request. With 90 minutes being 5400
    // seconds, the range of 5390 to 5400 allows ten seconds for the mail and the lookups.
    const int64_t left = entry.value.Expires.UnixSeconds() - instant::Time::Now().UnixSeconds();
    EXPECT_GE(left, 90 * 60 - 10);
    EXPECT_LE(left, 90 * 60);
    // Looking up the plain token must fail, which shows that the column holds something else than
    // what was mailed.
    EXPECT_EQ(dm.value->PasswordReset()->GetByToken(token).err != nullptr, true);

    auto done = Complete(token, {{"pass", "n3w-Secret"}, {"email", email}});
    ASSERT_EQ(done.status, 200) << done.raw;
    EXPECT_EQ(done.raw, "null\n");
    EXPECT_EQ(Login(email, "n3w-Secret"), 200);
    EXPECT_EQ(Login(email, kOldPass), 401);

    // NewMails starts again at the beginning of the test, so index 0 is still the link and the two
    // new mails are at 1 and 2.
    mails = NewMails();
    ASSERT_EQ(mails.size(), 3u);  // the confirmation and its monitoring copy
    EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{email});
    EXPECT_EQ(mails[2].rcpt, std::vector<std::string>{kCopy});
    EXPECT_EQ(mails[1].subject, "Your Password Has been Reset");
    EXPECT_EQ(mails[1].body,
              "Your password has been reset. To login click here or copy the following link and paste it into your "
              "browser: \n\n" +
                  std::string(kResetURL) + "#/login");

    // Used once: a second completion and an opening are refused.
    auto again = Complete(token, {{"pass", "other-pass"}, {"email", email}});
    EXPECT_EQ(again.status, 403) << again.raw;
    EXPECT_EQ(again.body["message"], "Token error");
    EXPECT_EQ(Open(token).status, 503);
    // The refused second completion carried "other-pass"; the first new password must still be the
    // valid one.
    EXPECT_EQ(Login(email, "n3w-Secret"), 200);

    // The token appears in no log line and no output of the service.
    EXPECT_EQ(service_->Output().find(token), std::string::npos);
    EXPECT_EQ(e2e::ReadFile(service_->Dir() / "service.log").find(token), std::string::npos);
    // Proves that the completion was logged, with the token masked. Without this line the check
    // above would also pass on a log that holds no such request.
    EXPECT_NE(e2e::ReadFile(service_->Dir() / "service.log").find("/passwordreset/complete/*****"), std::string::npos);
}

TEST_F(PasswordResetOverHTTP, AnExpiredTokenChangesNothing) {
    const std::string email = "staff11@example.com";
    const std::string token = RequestToken(email);
    ASSERT_FALSE(token.empty());
    auto digest = passwordresetroute::TokenDigest(token);
    ASSERT_EQ(digest.err, nullptr);
    // 91 minutes later.
    ASSERT_EQ(db_->RunScript("UPDATE tab_password_reset SET expire_date = UTC_TIMESTAMP() - INTERVAL 1 MINUTE "
                             "WHERE token = '" + digest.value + "'"),
              nullptr);

    EXPECT_EQ(Open(token).status, 503);
    auto a = Complete(token, {{"pass", "too-late"}, {"email", email}});
    EXPECT_EQ(a.status, 403) << a.raw;
    EXPECT_EQ(a.body["message"], "Token error");
    // Both directions are checked: the late password is refused and the old one still works.
    EXPECT_EQ(Login(email, "too-late"), 401);
    EXPECT_EQ(Login(email, kOldPass), 200);
    EXPECT_EQ(NewMails().size(), 1u);  // the link only, no confirmation
}

TEST_F(PasswordResetOverHTTP, AnOpenedTokenCompletesOnce) {
    const std::string email = "staff12@example.com";
    const std::string token = RequestToken(email);
    ASSERT_FALSE(token.empty());
    // Opening must not use the token up, as the completion below still needs it. Only after that
    // completion does opening fail with 503.
    auto opened = Open(token);
    EXPECT_EQ(opened.status, 200) << opened.raw;
    EXPECT_EQ(opened.raw, "null\n");

    auto a = Complete(token, {{"pass", "opened-then-set"}, {"email", email}});
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Login(email, "opened-then-set"), 200);
    EXPECT_EQ(Open(token).status, 503);
    EXPECT_EQ(Complete(token, {{"pass", "again"}, {"email", email}}).status, 403);
}

TEST_F(PasswordResetOverHTTP, OfTwoCompletionsAtOnceExactlyOneWins) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Rounds 0 to 4 use staff20 to staff24, so no round meets a password set by another.
        const std::string email = "staff2" + std::to_string(round) + "@example.com";
        const std::string token = RequestToken(email);
        ASSERT_FALSE(token.empty());
        // Both threads block on this shared future until set_value, so the two requests leave as
        // close together as possible.
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        // Captures by reference, which is valid because both results are fetched before the
        // round's locals go out of scope.
        auto complete = [&](std::string pass) {
            start.wait();
            return Complete(token, {{"pass", pass}, {"email", email}});
        };
        // launch::async forces a thread of its own. A deferred call would run inside get(), and
        // the two completions would follow one another without a race.
        auto a = std::async(std::launch::async, complete, "first-racer");
        auto b = std::async(std::launch::async, complete, "second-racer");
        go.set_value();
        Answer ra = a.get(), rb = b.get();

        // The comparisons add up as 0 or 1 each: a sum of 2 would mean the token was used twice, 0
        // that neither request got through.
        ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.raw << " / " << rb.raw;
        const Answer& loser = ra.status == 200 ? rb : ra;
        EXPECT_EQ(loser.status, 403) << loser.raw;
        EXPECT_EQ(loser.body["message"], "Token error");
        const std::string winner = ra.status == 200 ? "first-racer" : "second-racer";
        const std::string other = ra.status == 200 ? "second-racer" : "first-racer";
        // The statuses alone do not show which password was stored. The logins prove that the
        // refused request did not overwrite the winner's.
        EXPECT_EQ(Login(email, winner), 200);
        EXPECT_EQ(Login(email, other), 401);
    }
    // A service built with a sanitizer reports what the racing requests did wrong on its output.
    EXPECT_EQ(service_->Output().find("Sanitizer"), std::string::npos) << service_->Output();
}

TEST_F(PasswordResetOverHTTP, ARequestForNoExactAddressStoresAndSendsNothing) {
    const int64_t before = Entries();
    for (const std::string email : {"nobody@example.com", "STAFF13@example.com"}) {
        SCOPED_TRACE(email);
        auto a = Do("/v1/passwordreset/request/" + email, "");
        EXPECT_EQ(a.status, 200) << a.raw;
        EXPECT_EQ(a.raw, "null\n");
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_TRUE(NewMails().empty());
}

TEST_F(PasswordResetOverHTTP, AnAddressOfTwoLoginsGetsNoLink) {
    const int64_t before = Entries();
    // Each spelling equals one seeded login exactly, yet no link may go out, so the search for a
    // second login has to ignore case.
    for (const std::string email : {"twice@example.com", "TWICE@example.com"}) {
        SCOPED_TRACE(email);
        auto a = Do("/v1/passwordreset/request/" + email, "");
        EXPECT_EQ(a.status, 200) << a.raw;
        EXPECT_EQ(a.raw, "null\n");
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_TRUE(NewMails().empty());
}

TEST_F(PasswordResetOverHTTP, RefusedCompletions) {
    const std::string email = "staff14@example.com";
    const std::string token = RequestToken(email);
    ASSERT_FALSE(token.empty());
    struct Case {
        std::string name, token;
        json body;
        int status;
        std::string message;
    };
    // The password cases use the valid token, so only the password can be the reason for refusal.
    // The unknown token has the right length and digits, and "%20" decodes to a single blank.
    // Three cases share status 403, which is why the message is compared too.
    const std::vector<Case> cases = {
        {"no password", token, {{"email", email}}, 403, "No password"},
        {"blank password", token, {{"pass", " \t"}, {"email", email}}, 403, "No password"},
        {"unknown token", std::string(64, 'a'), {{"pass", "x"}, {"email", email}}, 403, "Token error"},
        {"blank token", "%20", {{"pass", "x"}, {"email", email}}, 422, "mandatory field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Complete(c.token, c.body);
        EXPECT_EQ(a.status, c.status) << a.raw;
        EXPECT_THAT(a.raw, ::testing::HasSubstr(c.message));
    }
    // None of them used the token.
    auto a = Complete(token, {{"pass", "finally"}});
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Login(email, "finally"), 200);
    // Without "email" in the body the confirmation goes to the account's address.
    auto mails = NewMails();
    // The link, the confirmation and its copy; the refused attempts sent nothing.
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{email});
    EXPECT_EQ(Open(std::string(64, 'b')).status, 503);
}

}  // namespace
