/*
 * Creates throwaway MySQL databases on the server named by the environment and shares one per test
 * suite through DatabaseTest. Administrative statements and scripts go through runOn, each on a
 * session of its own, while tests work over a pool or DataManager. TestDatabase owns the database
 * it created and drops it on destruction, so connections to it should be closed first.
 */
#include "support/database.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "data/datamysql/conventions.h"

namespace support {
namespace {

// A variable that is set but empty counts as unset.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

errors::Err runOn(const datamysql::Settings& settings, std::string_view sql) {
    auto s = datamysql::Session::Open(settings);
    if (s.err) return s.err;
    return s.value->Simple(sql);
}

}  // namespace

// The password alone is optional. A port that is not a number becomes 0 through strtoul.
std::optional<datamysql::Settings> ServerSettings() {
    const char* host = env("TEST_DB_HOST");
    const char* port = env("TEST_DB_PORT");
    const char* user = env("TEST_DB_USER");
    if (!host || !port || !user) return std::nullopt;
    datamysql::Settings s;
    s.Host = host;
    s.Port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
    s.User = user;
    if (const char* pass = env("TEST_DB_PASS")) s.Pass = pass;
    return s;
}

errors::Res<std::unique_ptr<TestDatabase>> TestDatabase::Create(const std::string& schemaPath) {
    auto server = ServerSettings();
    if (!server) return {nullptr, errors::New("TEST_DB_HOST, TEST_DB_PORT and TEST_DB_USER are not set")};
    static std::atomic<int> counter{0};
    std::string uuid = datamysql::NewUUID();
    // The process id keeps parallel test processes apart, the counter the databases within one
    // process, and the UUID part guards against leftovers of an earlier process with the same id.
    // A name looks like "t_4711_0_1a2b3c4d".
    std::string name = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + uuid.substr(0, 8);
    server->MultiStatements = true;
    if (auto err = runOn(*server, "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")) {
        return {nullptr, err};
    }
    // From here the object owns the database: if loading the schema fails, returning destroys it
    // and drops the half-filled database. The constructor is private, so make_unique cannot be
    // used.
    std::unique_ptr<TestDatabase> db(new TestDatabase(*server, name));
    if (!schemaPath.empty()) {
        if (auto err = db->RunFile(schemaPath)) return {nullptr, err};
    }
    return {std::move(db), nullptr};
}

// A destructor has no way to return the error, so a failed drop goes unreported.
TestDatabase::~TestDatabase() { runOn(server_, "DROP DATABASE IF EXISTS `" + name_ + "`"); }

datamysql::Settings TestDatabase::Settings() const {
    datamysql::Settings s = server_;
    // server_ allows several statements for scripts; ordinary connections get that switched off.
    s.MultiStatements = false;
    s.Database = name_;
    return s;
}

config::Config TestDatabase::Config() const {
    config::Config c;
    c.DB.Host = server_.Host;
    c.DB.Port = server_.Port;
    c.DB.User = server_.User;
    c.DB.Pass = server_.Pass;
    c.DB.Name = name_;
    c.DB.MaxOpenConns = 10;
    c.DB.MaxIdleConns = 5;
    c.DB.MaxLifeInMinutes = 0;
    return c;
}

errors::Res<std::shared_ptr<datamysql::Pool>> TestDatabase::NewPool() const {
    auto pool = std::make_shared<datamysql::Pool>(Settings());
    // Pinging first turns an unreachable server into an error here instead of at a test's first
    // query.
    if (auto err = pool->Ping()) return {nullptr, err};
    pool->SetMaxIdleConns(5);
    pool->SetMaxOpenConns(10);
    return {pool, nullptr};
}

errors::Res<std::shared_ptr<datamysql::Conn>> TestDatabase::NewDataManager() const {
    return datamysql::Open(Config().DB);
}

errors::Err TestDatabase::RunScript(std::string_view sql) const {
    datamysql::Settings s = Settings();
    s.MultiStatements = true;
    return runOn(s, sql);
}

errors::Err TestDatabase::RunFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errors::New("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return RunScript(text.str());
}

errors::Err TestDatabase::Truncate(const std::vector<std::string>& tables) const {
    // The setting belongs to the session, so it has to travel in the same script as the TRUNCATE
    // statements. Names go between backticks unescaped and must not contain one.
    std::string sql = "SET FOREIGN_KEY_CHECKS = 0;";
    for (const auto& t : tables) sql += " TRUNCATE TABLE `" + t + "`;";
    sql += " SET FOREIGN_KEY_CHECKS = 1;";
    return RunScript(sql);
}

// Shared by all suites derived from DatabaseTest. That works because suites run one after another
// and each teardown empties them.
std::unique_ptr<TestDatabase> DatabaseTest::db_;
std::shared_ptr<datamysql::Conn> DatabaseTest::conn_;
std::string DatabaseTest::setupError_;

// Only notes a failure; SetUp then reports it for each test. Without a server it leaves no error,
// and the tests skip.
void DatabaseTest::SetUpTestSuite() {
    setupError_.clear();
    if (!ServerSettings()) return;
    auto db = TestDatabase::Create();
    if (db.err) {
        setupError_ = "creating the test database: " + errors::Text(db.err);
        return;
    }
    auto conn = db.value->NewDataManager();
    if (conn.err) {
        setupError_ = "opening the pool: " + errors::Text(conn.err);
        return;
    }
    // Stored only when both steps succeeded; on an earlier return the local db drops its database
    // again.
    db_ = std::move(db.value);
    conn_ = std::move(conn.value);
}

void DatabaseTest::TearDownTestSuite() {
    // Connections are closed before the database beneath them is dropped. With no server both
    // pointers are null and nothing happens.
    if (conn_) conn_->Close();
    conn_.reset();
    db_.reset();
}

void DatabaseTest::SetUp() {
    if (!ServerSettings()) GTEST_SKIP() << "TEST_DB_HOST, TEST_DB_PORT and TEST_DB_USER are not set";
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    ASSERT_TRUE(db_ && conn_);
}

}  // namespace support
