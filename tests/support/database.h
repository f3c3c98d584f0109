// A fresh database on the test server for the tests of the storage layer.
//
// The server comes from TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASS; tests skip when
// they are unset. Each TestDatabase has a name of its own, is loaded with db/schema.sql when asked
// and is dropped when it goes away.
//
//   class RideRepoTest : public support::DatabaseTest {};
//   TEST_F(RideRepoTest, Finds) {
//       auto repo = datamysql::NewRideRepo(Pool());   // or Data()->Rides()
//       ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/datamysql/conn.h"
#include "data/datamysql/pool.h"
#include "data/datamysql/session.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"

namespace support {

// The schema file of the source tree.
inline std::string SchemaPath() {
#ifdef SOURCE_ROOT
    return std::string(SOURCE_ROOT) + "/db/schema.sql";
#else
    return "db/schema.sql";
#endif
}

// The test server, without a database; absent when the variables are unset.
std::optional<datamysql::Settings> ServerSettings();

class TestDatabase {
public:
    // Creates the database; with a schema path, loads that file into it.
    static errors::Res<std::unique_ptr<TestDatabase>> Create(const std::string& schemaPath = SchemaPath());
    static errors::Res<std::unique_ptr<TestDatabase>> CreateEmpty() { return Create(""); }
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& Name() const { return name_; }
    // Connection settings for this database.
    datamysql::Settings Settings() const;
    // A configuration whose DB section names this database (limits: 10 open, 5 idle, no age limit).
    config::Config Config() const;
    // A new pool over this database, pinged.
    errors::Res<std::shared_ptr<datamysql::Pool>> NewPool() const;
    // A new DataManager over this database, as the service opens it (limits of Config()).
    errors::Res<std::shared_ptr<datamysql::Conn>> NewDataManager() const;
    // Runs a text of several statements (no parameters) on a connection of its own.
    errors::Err RunScript(std::string_view sql) const;
    errors::Err RunFile(const std::string& path) const;
    // Empties the given tables (foreign-key checks off while doing it).
    errors::Err Truncate(const std::vector<std::string>& tables) const;

private:
    TestDatabase(datamysql::Settings server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}
    datamysql::Settings server_;
    std::string name_;
};

// A fixture with one fresh database (schema loaded) per test suite and a DataManager over it.
class DatabaseTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    static TestDatabase& DB() { return *db_; }
    // The DataManager and its pool, for repositories made over either.
    static const std::shared_ptr<datamysql::Conn>& Data() { return conn_; }
    static const std::shared_ptr<datamysql::Pool>& Pool() { return conn_->DB(); }

private:
    static std::unique_ptr<TestDatabase> db_;
    static std::shared_ptr<datamysql::Conn> conn_;
    static std::string setupError_;
};

}  // namespace support
