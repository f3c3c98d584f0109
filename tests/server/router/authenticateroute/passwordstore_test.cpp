// How passwords are stored, over the real chain and MariaDB: every way of setting one stores a
// salted Argon2id string made in the service, a login that still holds an old SHA-512 value is
// stored anew at its first sign-in, and MariaDB's general log, on for the whole suite, holds none
// of the clear passwords the routes were given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "server/router/authenticateroute/authenticateroute.h"
#include "server/router/intakechain.h"
#include "server/router/passwordresetroute/passwordresetroute.h"
#include "server/router/usersroute/usersroute.h"
#include "support/passwords.h"

namespace {

using intakechain::Answer;
using intakechain::json;
using chainsupport::Row;

constexpr const char* kAppKey = "store-app-key";
// The clear passwords of this suite; none may reach the database.
constexpr const char* kShared = "Shared#Pass-4f1c";  // given to several users
constexpr const char* kReset = "Reset#Pass-8e2d";
constexpr const char* kOld = "Old#Pass-2b7a";
constexpr const char* kWrong = "Wrong#Pass-9c3e";

// The general log of the test server, switched on (to its table) before the suite's connections
// prepare their statements, since the server writes the parameters only of statements prepared
// while it logs; switched off again at the end.
class GeneralLog {
public:
    errors::Err Start() {
        auto db = support::TestDatabase::CreateEmpty();
        if (db.err) return db.err;
        db_ = std::move(db.value);
        auto pool = db_->NewPool();
        if (pool.err) return pool.err;
        pool_ = pool.value;
        if (auto err = pool_->QueryRow("SELECT @@global.log_output", {}).Scan({&output_})) return err;
        return db_->RunScript("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1;");
    }
    void Stop() {
        if (!db_) return;
        (void)db_->RunScript("SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; SET GLOBAL log_output = '" +
                             output_ + "';");
        pool_.reset();
        db_.reset();
    }
    // Log entries that hold the text. The text goes to the server in hexadecimal, so that this
    // query's own entry does not hold it.
    int64_t Holding(const std::string& text) const {
        int64_t n = -1;
        auto err = pool_->QueryRow("SELECT COUNT(*) FROM mysql.general_log WHERE LOCATE(UNHEX(?), argument) > 0",
                                   {crypto::Hex(text)})
                       .Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        return n;
    }
    // Executed statements that begin with the text and hold the other.
    int64_t Executed(const std::string& begin, const std::string& holding) const {
        int64_t n = -1;
        auto err = pool_->QueryRow("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Execute' AND "
                                   "LEFT(argument, ?) = UNHEX(?) AND LOCATE(UNHEX(?), argument) > 0",
                                   {static_cast<int64_t>(begin.size()), crypto::Hex(begin), crypto::Hex(holding)})
                       .Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        return n;
    }

private:
    std::unique_ptr<support::TestDatabase> db_;
    std::shared_ptr<datamysql::Pool> pool_;
    std::string output_ = "FILE";
};

class PasswordStoreTest : public intakechain::IntakeChainTest {
public:
    static void SetUpTestSuite() {
        if (!support::ServerSettings()) return;
        log_ = new GeneralLog();
        if (auto err = log_->Start()) logError_ = errors::Text(err);
        support::DatabaseTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        support::DatabaseTest::TearDownTestSuite();
        if (log_) log_->Stop();
        delete log_;
        log_ = nullptr;
    }

protected:
    void SetUp() override {
        intakechain::IntakeChainTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(logError_, "");
        ASSERT_EQ(DB().Truncate({"tab_password_reset"}), nullptr);
        auto c = std::make_shared<config::Config>(*cfg);
        c->HTTP.Auth.AppKey = kAppKey;
        cfg = c;
        // The chain of the intake fixture, with the routes that set and check passwords.
        router::Handlers handlers;
        selfregisterroute::bindHandlers(handlers, std::make_shared<selfregisterroute::controller>(cfg, app));
        usersroute::bindHandlers(handlers, std::make_shared<usersroute::controller>(
                                               cfg, app, std::make_shared<::testing::NiceMock<contract::MockCacheManager>>()));
        authenticateroute::bindHandlers(handlers, std::make_shared<authenticateroute::controller>(cfg, app));
        passwordresetroute::bindHandlers(handlers, std::make_shared<passwordresetroute::controller>(app, cfg));
        frame = std::make_unique<chainsupport::Frame>(cfg, handlers);
    }
    void TearDown() override {
        // Whatever the test did, no clear password (nor its Base64 form) reached the database.
        if (log_ && logError_.empty()) {
            for (const char* pass : {kShared, kReset, kOld, kWrong}) {
                EXPECT_EQ(log_->Holding(pass), 0) << pass;
                EXPECT_EQ(log_->Holding(crypto::EncodeBase64(pass)), 0) << pass;
            }
        }
        intakechain::IntakeChainTest::TearDown();
    }

    Answer SignIn(const std::string& route, const std::string& keyName, const std::string& key,
                  const std::string& pass) {
        json body = {{keyName, key}, {"pass", crypto::EncodeBase64(pass)}};
        testhttp::Client client(frame->Port());
        return chainsupport::Parse(client.Do("POST", "/v1/authenticate/" + route,
                                             {{"App", kAppKey}, {"Content-Type", "application/json"}}, body.dump()));
    }
    int Staff(const std::string& email, const std::string& pass) {
        return SignIn("portal", "email", email, pass).status;
    }
    int Member(const std::string& phone, const std::string& pass) {
        return SignIn("member", "phonenumber", phone, pass).status;
    }
    std::string stored(const std::string& column, const std::string& key) {
        return text("SELECT IFNULL(`password`, '') FROM tab_login WHERE " + column + " = ?", {key});
    }
    static json NewStaff(const std::string& email, const std::string& officeUUID) {
        return {{"first", "Nora"},
                {"last", "New"},
                {"email", email},
                {"phonenumber", "+15559990000"},
                {"pass", crypto::EncodeBase64(kShared)},
                {"profiles", json::array({{{"key", "SP"}}})},
                {"organizations", json::array({{{"id", officeUUID}}})}};
    }
    // A user with a login of the given stored value and the profile in the head office.
    Row seedLogin(const std::string& name, const std::string& email, const std::string& phone,
                  const std::string& profile, const std::string& storedValue) {
        Row u;
        u.uuid = uuid::New();
        u.id = exec("INSERT INTO tab_user (user_uuid, `name`, active) VALUES (?, ?, 1)", {u.uuid, name});
        const int64_t login = exec("INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`) "
                                   "VALUES (?, ?, ?, ?, ?, ?)",
                                   {uuid::New(), u.id, datamysql::NullIfEmpty(email), phone, uuid::New(), storedValue});
        exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) "
             "SELECT profile_id, ?, ? FROM tab_profile WHERE `key` = ?",
             {login, office.id, profile});
        return u;
    }

    static GeneralLog* log_;
    static std::string logError_;
};

GeneralLog* PasswordStoreTest::log_ = nullptr;
std::string PasswordStoreTest::logError_;

TEST_F(PasswordStoreTest, EveryWayOfSettingAPasswordStoresASaltedArgon2idStringThatSignsIn) {
    const std::string admin = TokenFor("system@rides.test");
    diag::Capture quiet;

    // Portal creation, one and in bulk.
    auto one = Do("POST", "/v1/portal/users/portal", admin, NewStaff("one@clinic.test", office.uuid).dump());
    ASSERT_EQ(one.status, 200) << one.raw;
    json batch = json::array({NewStaff("bulk1@clinic.test", office.uuid), NewStaff("bulk2@clinic.test", office.uuid)});
    auto bulk = Do("POST", "/v1/portal/users/portal/bulk", admin, batch.dump());
    ASSERT_EQ(bulk.status, 200) << bulk.raw;

    // Self-registration.
    json reg = {{"first", "Rita"},
                {"last", "Reporter"},
                {"email", "rita@clinic.test"},
                {"phonenumber", "+1 (773) 555-0142"},
                {"pass", crypto::EncodeBase64(kShared)},
                {"provider", {{"internal_id", "1987654321"}, {"org_name", "Lakeview Clinic"}}}};
    auto self = Do("POST", "/v1/selfregister/", "", reg.dump());
    ASSERT_EQ(self.status, 200) << self.raw;

    // The reset completion, of a login that held an old value and of one that held a new one.
    seedLogin("Reset Old", "reset-old@clinic.test", "+15557770001", "SP", support::OldPasswordDigest(kOld));
    seedLogin("Reset New", "reset-new@clinic.test", "+15557770002", "SP", support::StoredPassword(kOld));
    for (const char* email : {"reset-old@clinic.test", "reset-new@clinic.test"}) {
        const std::string token = std::string("token-of-") + email;
        entity::PasswordReset entry;
        entry.User.Email = email;
        entry.Token = passwordresetroute::TokenDigest(token).value;
        entry.Expires = instant::Time::Now().Add(std::chrono::minutes(10));
        ASSERT_EQ(Data()->PasswordReset()->CreatePasswordResetEntry(entry).err, nullptr);
        auto done = Do("POST", "/v1/passwordreset/complete/" + token, "", json{{"pass", kReset}}.dump());
        ASSERT_EQ(done.status, 200) << done.raw;
    }

    struct Case {
        std::string email;
        std::string pass;
    };
    const std::vector<Case> cases = {
        {"one@clinic.test", kShared},       {"bulk1@clinic.test", kShared},     {"bulk2@clinic.test", kShared},
        {"rita@clinic.test", kShared},      {"reset-old@clinic.test", kReset},  {"reset-new@clinic.test", kReset},
    };
    std::set<std::string> values;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        const std::string value = stored("email", c.email);
        EXPECT_TRUE(value.starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << value;  // the settings' cost
        EXPECT_TRUE(support::IsArgon2idOf(value, c.pass));
        values.insert(value);
        EXPECT_EQ(Staff(c.email, c.pass), 200);
        EXPECT_EQ(Staff(c.email, kWrong), 401);
        EXPECT_EQ(stored("email", c.email), value);  // a sign-in leaves a current hash as it is
    }
    EXPECT_EQ(values.size(), cases.size());  // one password, a salt of its own each time
    EXPECT_EQ(Staff("reset-old@clinic.test", kOld), 401);
    EXPECT_EQ(Staff("reset-new@clinic.test", kOld), 401);

    // The log did record the statements with their parameters: the hashes went in, the lookups
    // named their keys.
    EXPECT_GE(log_->Executed("INSERT INTO tab_login", "$argon2id$"), 4);
    EXPECT_GE(log_->Executed("UPDATE tab_login", "$argon2id$"), 2);
    EXPECT_GE(log_->Executed("SELECT IFNULL(b.password, '') password_hash", "one@clinic.test"), 2);
    EXPECT_GT(log_->Holding("rita@clinic.test"), 0);  // and the search finds what is there
}

TEST_F(PasswordStoreTest, AnOldSHA512LoginSignsInOnceWithItAndIsThenStoredAsArgon2id) {
    const std::string old = support::OldPasswordDigest(kOld);
    seedLogin("Old Staff", "old@clinic.test", "+15557770010", "SP", old);
    seedLogin("Old Member", "", "+15557770011", "US", old);

    struct Case {
        const char* name;
        std::function<int(const std::string&)> signIn;
        std::string column, key;
    };
    const std::vector<Case> cases = {
        {"staff", [&](const std::string& p) { return Staff("old@clinic.test", p); }, "email", "old@clinic.test"},
        {"member", [&](const std::string& p) { return Member("+15557770011", p); }, "phone_number", "+15557770011"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong password on the old row is refused and changes nothing.
        EXPECT_EQ(c.signIn(kWrong), 401);
        EXPECT_EQ(c.signIn(old), 401);  // the stored value itself is no password
        EXPECT_EQ(stored(c.column, c.key), old);

        EXPECT_EQ(c.signIn(kOld), 200);
        const std::string upgraded = stored(c.column, c.key);
        EXPECT_TRUE(upgraded.starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << upgraded;
        EXPECT_TRUE(support::IsArgon2idOf(upgraded, kOld));

        EXPECT_EQ(c.signIn(kOld), 200);
        EXPECT_EQ(c.signIn(kWrong), 401);
        EXPECT_EQ(stored(c.column, c.key), upgraded);  // stored once
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE `password` = ?", {old}), 0);
}

// Two sign-ins of an old row at once: both pass, and the row ends with one hash of the password
// (the second upgrade finds the old value gone and writes nothing).
TEST_F(PasswordStoreTest, TwoSignInsOfAnOldRowAtOnce) {
    seedLogin("Twice Staff", "twice@clinic.test", "+15557770030", "SP", support::OldPasswordDigest(kOld));
    auto first = std::async(std::launch::async, [&] { return Staff("twice@clinic.test", kOld); });
    auto second = std::async(std::launch::async, [&] { return Staff("twice@clinic.test", kOld); });
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
    EXPECT_TRUE(support::IsArgon2idOf(stored("email", "twice@clinic.test"), kOld));
    EXPECT_EQ(Staff("twice@clinic.test", kOld), 200);
}

TEST_F(PasswordStoreTest, AWrongPasswordAndAnUnknownLoginAnswerAlike) {
    seedLogin("Known Staff", "known@clinic.test", "+15557770020", "SP", support::StoredPassword(kOld));
    auto wrong = SignIn("portal", "email", "known@clinic.test", kWrong);
    auto unknown = SignIn("portal", "email", "nobody@clinic.test", kWrong);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(wrong.raw, unknown.raw);
}

}  // namespace
