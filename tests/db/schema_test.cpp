// The database schema: it loads with the command-line client as an operator loads it, holds every
// table and view with the columns the repositories name, the lookup keys the code names, the
// defaults new rows rely on, and the unique keys and view cardinalities the statements assume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

// POSIX leaves it to the program to declare this variable. LoadWithClient copies it for the child
// process.
extern char** environ;

namespace {

using datamysql::Params;

// Every table and view with the columns the statements use.
const std::map<std::string, std::vector<std::string>>& ExpectedTables() {
    // Built on the first call and handed out by reference afterwards. The columns are a minimum,
    // since a table may have more, but the tables are compared by number as well, so a new table
    // needs an entry here.
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"tab_user",
         {"user_id", "user_uuid", "name", "subscriber_id", "birth_date", "gender", "member_type",
          "user_hash", "user_test", "active", "create_time", "update_time"}},
        {"tab_login",
         {"login_id", "login_uuid", "user_id", "email", "phone_number", "key", "password",
          "active"}},
        {"tab_profile",
         {"profile_id", "name", "description", "key", "active", "visible", "create_time",
          "update_time"}},
        {"tab_profile_login",
         {"profile_id", "login_id", "organization_id", "active", "blocked", "suspended",
          "create_date", "update_date"}},
        {"tab_organization_type_profile", {"organization_type_id", "profile_id"}},
        {"tab_contact_type", {"contact_type_id", "key", "name", "visible"}},
        {"tab_contact", {"contact_id", "contact_uuid", "contact_type_id", "user_id", "contact"}},
        {"tab_address_type", {"address_type_id", "key", "name"}},
        {"tab_address_origin", {"address_origin_id", "key", "name"}},
        {"tab_address",
         {"address_id", "address_uuid", "address_type_id", "address_origin_id", "user_id",
          "internal_id", "name", "address", "lat", "long", "created_user_id", "active"}},
        {"tab_organization_type",
         {"organization_type_id", "organization_type", "organization_type_key", "description",
          "create_at", "update_at"}},
        {"tab_organization",
         {"organization_id", "organization_uuid", "organization_type_id", "organization_name",
          "organization_description", "organization_reference_id", "organization_parent_id",
          "main_organization", "active", "suspended", "blocked", "created_user", "updated_user",
          "create_at", "update_at"}},
        {"tab_organization_address",
         {"organization_address_id", "organization_address_uuid", "organization_id", "internal_id",
          "name", "address", "desc", "lat", "long", "created_user_id", "updated_user_id", "created",
          "updated", "active"}},
        {"tab_organization_contact",
         {"organization_contact_id", "organization_contact_uuid", "organization_id",
          "contact_type_id", "contact", "contact_name", "contact_desc", "created_user_id",
          "updated_user_id", "created", "updated", "active"}},
        {"tab_provider",
         {"provider_id",
          "provider_uuid",
          "provider_internal_id",
          "provider_internal_id_suffix",
          "provider_muk_id",
          "organization_name",
          "gender",
          "accept_new_patients",
          "provider_name",
          "first_name",
          "last_name",
          "middle_name",
          "provider_title",
          "street_name1",
          "street_name2",
          "city_name",
          "state",
          "zipcode",
          "country",
          "phone_number",
          "latitude",
          "longitude",
          "active",
          "enabled",
          "created_user",
          "create_at",
          "update_at"}},
        {"tab_provider_key",
         {"provider_key_id", "provider_id", "internal_id", "internal_id_suffix", "location_seq_num",
          "plan_code", "product_id", "treatment_category_code", "active", "enabled", "created_user",
          "create_at", "update_at"}},
        {"tab_plan",
         {"plan_id", "plan_uuid", "plan_name", "plan_internal_id", "plan_internal_status",
          "plan_entity_id", "entity_id", "payer_id", "payer_name", "active", "created", "updated"}},
        {"tab_plan_alpha_prefix",
         {"plan_prefix_id", "plan_prefix_uuid", "plan_id", "alpha_prefix"}},
        {"tab_participating_zip_code",
         {"participating_zip_code_id", "participating_zip_code_uuid", "zipcode", "participating"}},
        {"tab_visit_status", {"visit_status_id", "visit_status_key", "visit_status"}},
        {"tab_trip_type", {"trip_type_id", "trip_type_key", "trip_type"}},
        {"tab_visit",
         {"visit_id", "visit_uuid", "visit_status_id", "user_id", "visit_datetime",
          "pickup_datetime", "return_date", "visit_duration", "notes", "visit_external_id",
          "trip_type_id", "pickup_id", "pickup_address_id", "address_id", "provider_id",
          "created_user_id", "created_date", "updated_date"}},
        {"tab_ride_status", {"ride_status_id", "key", "ride_status"}},
        {"tab_ride_type", {"ride_type_id", "key", "value"}},
        {"tab_ride", {"ride_id",
                      "ride_uuid",
                      "user_id",
                      "ride_status_id",
                      "ride_type_id",
                      "trip_type_id",
                      "ride_internal_id",
                      "request_date",
                      "generate_date",
                      "request_ms",
                      "generate_ms",
                      "route_kml",
                      "notes",
                      "primetime_percentage",
                      "pickup_time",
                      "visit_date",
                      "visit_time",
                      "visit_id",
                      "created_user_id",
                      "create_date",
                      "update_date"}},
        {"tab_ride_route",
         {"ride_route_id", "ride_id", "origin_name", "origin_address", "destination_name",
          "destination_address", "origin_lat", "origin_lng", "destination_lat", "destination_lng",
          "route_kml", "distance", "duration", "eta"}},
        {"tab_ride_passenger",
         {"ride_passenger_id", "ride_id", "first_name", "last_name", "phone_number", "image_url",
          "internal_user_id"}},
        {"tab_ride_driver",
         {"ride_driver_id", "ride_id", "name", "phone_number", "image_url", "rating"}},
        {"tab_ride_vehicle",
         {"ride_vehicle_id", "ride_id", "color", "image_url", "license_plate",
          "license_plate_state", "make", "model", "year"}},
        {"tab_ride_event", {"event_id", "received_at"}},
        {"tab_ride_history", {"ride_history_id",
                              "ride_history_uuid",
                              "ride_id",
                              "event_id",
                              "href",
                              "occurred_at",
                              "event_type",
                              "ride_internal_id",
                              "ride_status_id",
                              "ride_type_id",
                              "request_date",
                              "request_ms",
                              "generate_date",
                              "generate_ms",
                              "route_kml",
                              "notes",
                              "primetime_percentage",
                              "pickup_time",
                              "visit_date",
                              "visit_time",
                              "visit_id"}},
        {"tab_ride_route_history",
         {"ride_history_id", "origin_name", "origin_address", "destination_name",
          "destination_address", "origin_lat", "origin_lng", "destination_lat", "destination_lng",
          "route_kml", "distance", "duration", "eta"}},
        {"tab_ride_passenger_history",
         {"ride_history_id", "first_name", "last_name", "phone_number", "image_url",
          "internal_user_id"}},
        {"tab_ride_driver_history",
         {"ride_history_id", "name", "phone_number", "image_url", "rating"}},
        {"tab_ride_vehicle_history",
         {"ride_history_id", "color", "image_url", "license_plate", "license_plate_state", "make",
          "model", "year"}},
        {"tab_notification",
         {"notification_id", "notification_uuid", "ride_id", "user_id", "contact_type_id",
          "contact", "message", "created_user_id", "readed", "notificaton_type", "create_at"}},
        {"tab_password_reset",
         {"password_reset_id", "password_reset_uuid", "user_id", "token", "create_date",
          "expire_date", "used", "opened"}},
    };
    return tables;
}

// The views, each with exactly these columns.
const std::map<std::string, std::vector<std::string>>& ExpectedViews() {
    // Shared by the home and work views. The order matters, because a view's columns are compared
    // as a list in the order the database reports them.
    static const std::vector<std::string> address = {"user_id",
                                                     "address_id",
                                                     "address_uuid",
                                                     "address_type_id",
                                                     "address_type_key",
                                                     "address_type_name",
                                                     "name",
                                                     "address",
                                                     "lat",
                                                     "long"};
    // viw_visit_provider carries both a visit id and a ride id, because visits join it on the
    // first and rides on the second.
    static const std::map<std::string, std::vector<std::string>> views = {
        {"viw_address_home", address},
        {"viw_address_work", address},
        {"viw_organization_provider",
         {"provider_id", "organization_uuid", "parent_organization_uuid"}},
        {"viw_visit_provider",
         {"visit_id", "ride_id", "organization_uuid", "parent_organization_uuid"}},
    };
    return views;
}

// Tries the directories in order and, within each, mariadb before mysql, so /usr/bin/mysql is
// taken before /usr/local/bin/mariadb. PATH is not searched. An empty result means that none of
// the six places has a file this process may execute, and the caller then skips its test.
std::string ClientBinary() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        for (const char* name : {"mariadb", "mysql"}) {
            std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
    }
    return "";
}

// Runs the command-line client on the file as "mariadb ... dbname < file"; the exit status.
int LoadWithClient(const std::string& client, const datamysql::Settings& s,
                   const std::string& file) {
    // The child opens the file as its descriptor 0, which is what "<" does in a shell, but without
    // a shell whose quoting rules the arguments would have to follow. If the file cannot be
    // opened, either the spawn call fails or the child exits with 127, so the result is not 0 in
    // both cases.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    // The client accepts --no-defaults only as its first option. It keeps option files on the
    // machine from changing how the client connects or runs.
    std::vector<std::string> args = {client,    "--no-defaults",        "-h", s.Host,
                                     "-P",      std::to_string(s.Port), "-u", s.User,
                                     s.Database};
    // posix_spawn wants a list of char pointers that ends with a null pointer. The pointers lead
    // into the strings of args, so args must stay unchanged until the call has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The password goes through the environment, not the command line.
    std::vector<std::string> envs;
    // The child gets a copy of this environment plus the password, and the environment of the test
    // process itself stays as it is.
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back("MYSQL_PWD=" + s.Pass);
    // Pointers are taken after envs is complete. A push_back in between could move the strings and
    // leave the earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno; pid is
    // meaningful only when it returns 0.
    int rc = posix_spawn(&pid, client.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting gives the exit status, frees the child's process entry and makes sure that the load
    // is over before the caller looks at the database.
    if (::waitpid(pid, &status, 0) < 0) return -1;
    // A client ended by a signal has no exit status and gives -1, so 0 stands for a normal exit
    // with success and nothing else.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The client splits the file into statements by its own rules, so a file that loads in some other
// way could still fail here.
TEST(SchemaFile, LoadsWithTheCommandLineClient) {
    // A missing server or client is a property of the machine and not a fault of the schema, so
    // the test is skipped and not failed.
    if (!support::ServerSettings())
        GTEST_SKIP() << "TEST_DB_HOST, TEST_DB_PORT and TEST_DB_USER are not set";
    std::string client = ClientBinary();
    if (client.empty()) GTEST_SKIP() << "no mariadb client installed";
    // The database has to start empty, because the counts below are exact and leftover tables
    // would be counted too.
    auto db = support::TestDatabase::CreateEmpty();
    ASSERT_EQ(db.err, nullptr) << errors::Text(db.err);
    ASSERT_EQ(LoadWithClient(client, db.value->Settings(), support::SchemaPath()), 0);

    auto pool = db.value->NewPool();
    ASSERT_EQ(pool.err, nullptr) << errors::Text(pool.err);
    // information_schema covers the databases of the whole server, so the query has to be limited
    // to this one. It reports tables as BASE TABLE and views as VIEW.
    auto rows = pool.value->Query(
        "SELECT table_type, COUNT(*) FROM information_schema.tables WHERE table_schema = ? "
        "GROUP BY table_type ORDER BY table_type",
        {db.value->Name()});
    ASSERT_EQ(rows.err, nullptr) << errors::Text(rows.err);
    std::map<std::string, int64_t> counts;
    while (rows.value.Next()) {
        std::string type;
        int64_t n = 0;
        ASSERT_EQ(rows.value.Scan({&type, &n}), nullptr);
        counts[type] = n;
    }
    // Reading a kind that was not counted gives 0, so a load that made no views fails as 0 against
    // 4. Both numbers have to change together with the lists of expected tables and views.
    EXPECT_EQ(counts["BASE TABLE"], 37);
    EXPECT_EQ(counts["VIEW"], 4);
    // This pool was made by the test and not by the fixture, so it is closed here, while its
    // database is still in scope.
    pool.value->Close();
}

// Adds small helpers on the fixture's pool. Count and Insert report a failed statement with its
// text through a non-fatal expectation and still return a number, so the test goes on and later
// checks may fail as a consequence.
class SchemaTest : public support::DatabaseTest {
protected:
    // Reads one number from one row, so it also serves to fetch an id, as the upsert test does for
    // login_id and provider_id. It starts at -1 so that a failed query cannot pass for a count of
    // 0.
    int64_t Count(const std::string& sql, const Params& args = {}) {
        int64_t n = -1;
        auto err = Pool()->QueryRow(sql, args).Scan({&n});
        EXPECT_EQ(err, nullptr) << sql << ": " << errors::Text(err);
        return n;
    }
    // Runs updates as well as inserts. The returned id is of use after a plain insert; when ON
    // DUPLICATE KEY UPDATE has met an existing row it need not be that row's id, and the id should
    // be read with a query.
    int64_t Insert(const std::string& sql, const Params& args = {}) {
        auto res = Pool()->Exec(sql, args);
        EXPECT_EQ(res.err, nullptr) << sql << ": " << errors::Text(res.err);
        return res.value.LastInsertId;
    }
    // Gives the server's error number, or 0 when there is no server error to be found behind the
    // result. A 0 can therefore also hide a failure of another kind. The statement really runs: if
    // it succeeds against expectation, its row stays.
    unsigned ServerErrorOf(const std::string& sql, const Params& args = {}) {
        auto res = Pool()->Exec(sql, args);
        const auto* e = errors::As<datamysql::MySQLError>(errors::GetOriginalError(res.err));
        return e ? e->Number : 0;
    }
    // Columns of a table or view, with their data types, in order.
    std::vector<std::pair<std::string, std::string>> Columns(const std::string& table) {
        // Sorted by position because the views are compared in order. A table that does not exist
        // gives an empty list and no error, so the caller sees its columns as missing.
        auto rows = Pool()->Query(
            "SELECT column_name, data_type FROM information_schema.columns "
            "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position",
            {DB().Name(), table});
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        std::vector<std::pair<std::string, std::string>> out;
        while (rows.value.Next()) {
            std::string name, type;
            EXPECT_EQ(rows.value.Scan({&name, &type}), nullptr);
            out.emplace_back(name, type);
        }
        return out;
    }
};

// Checks in both directions: looking up each listed name finds what is missing from the database,
// and the equal sizes find what is in the database but not in the lists. With 37 tables and 4
// views the database must hold 41.
TEST_F(SchemaTest, EveryTableAndViewHasItsColumns) {
    auto rows = Pool()->Query(
        "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = ?",
        {DB().Name()});
    ASSERT_EQ(rows.err, nullptr) << errors::Text(rows.err);
    std::map<std::string, std::string> found;
    while (rows.value.Next()) {
        std::string name, type;
        ASSERT_EQ(rows.value.Scan({&name, &type}), nullptr);
        found[name] = type;
    }
    EXPECT_EQ(found.size(), ExpectedTables().size() + ExpectedViews().size());
    // Guards the list itself. Dropping a table from both the schema and the list would leave the
    // comparison above satisfied.
    EXPECT_EQ(ExpectedTables().size(), 37u);

    for (const auto& [table, columns] : ExpectedTables()) {
        // A name that is not in the map is added with an empty type, so a missing table fails the
        // comparison instead of throwing. The map grows by that, which is why the sizes are
        // compared before this loop.
        EXPECT_EQ(found[table], "BASE TABLE") << table;
        // For tables neither the order nor further columns matter, so a set is enough.
        std::set<std::string> have;
        for (const auto& c : Columns(table)) have.insert(c.first);
        for (const auto& c : columns) EXPECT_TRUE(have.count(c)) << table << "." << c;
    }
    // The views hold exactly their columns: another name would make unqualified column
    // references of the statements that join them ambiguous.
    for (const auto& [view, columns] : ExpectedViews()) {
        EXPECT_EQ(found[view], "VIEW") << view;
        // Kept as a list, so that one comparison covers names, number and order.
        std::vector<std::string> have;
        for (const auto& c : Columns(view)) have.push_back(c.first);
        EXPECT_EQ(have, columns) << view;
    }
}

TEST_F(SchemaTest, FlagColumnsHaveTheirForm) {
    // Bit flags are read by comparison with b'1'; int flags are read straight into a truth value,
    // which a BIT(1) column cannot be.
    struct Row {
        std::string table, column, type;
    };
    // The form cannot be derived from a column's name: active is a bit in tab_user but a tinyint
    // in tab_provider, and tab_user itself holds one flag of each form. The database reports the
    // bare type name, so the width of a column is not checked here.
    const Row rows[] = {
        {"tab_user", "active", "bit"},
        {"tab_user", "user_test", "tinyint"},
        {"tab_profile", "active", "bit"},
        {"tab_profile", "visible", "bit"},
        {"tab_profile_login", "active", "bit"},
        {"tab_profile_login", "blocked", "bit"},
        {"tab_profile_login", "suspended", "bit"},
        {"tab_organization", "main_organization", "bit"},
        {"tab_organization", "active", "bit"},
        {"tab_organization", "suspended", "bit"},
        {"tab_organization", "blocked", "bit"},
        {"tab_organization_address", "active", "bit"},
        {"tab_organization_contact", "active", "bit"},
        {"tab_provider", "active", "tinyint"},
        {"tab_provider", "enabled", "tinyint"},
        {"tab_provider_key", "active", "tinyint"},
        {"tab_provider_key", "enabled", "tinyint"},
        {"tab_plan", "plan_internal_status", "tinyint"},
        {"tab_plan", "active", "tinyint"},
        {"tab_participating_zip_code", "participating", "bit"},
        {"tab_notification", "readed", "tinyint"},
        {"tab_password_reset", "used", "bit"},
        {"tab_password_reset", "opened", "bit"},
    };
    for (const auto& row : rows) {
        // Stays in place when the column is not found, so the failure message says "missing" and
        // does not show an empty type.
        std::string type = "missing";
        for (const auto& c : Columns(row.table)) {
            if (c.first == row.column) type = c.second;
        }
        EXPECT_EQ(type, row.type) << row.table << "." << row.column;
    }
}

// Each listed key has to be present exactly once. Further keys in the tables do not disturb the
// test, and a key that is added to the code needs an entry here to be covered.
TEST_F(SchemaTest, LookupKeysArePresent) {
    struct Row {
        std::string table, keyColumn;
        std::vector<std::string> keys;
    };
    // KEY is a reserved word in SQL, so a column of that name needs backticks. keyColumn holds it
    // already quoted, because it goes into the statement text as it stands.
    const Row rows[] = {
        {"tab_profile",
         "`key`",
         {"AD", "TOVAD", "QARNIAD", "PLANAD", "SCHDAD", "SPT", "SP", "US", "VIRPT"}},
        {"tab_organization_type",
         "organization_type_key",
         {"qarna", "qarni", "techsupport", "plan", "provider"}},
        {"tab_contact_type", "`key`", {"sms", "email", "app", "phone"}},
        {"tab_address_type", "`key`", {"home", "work"}},
        {"tab_address_origin", "`key`", {"provider"}},
        {"tab_ride_status",
         "`key`",
         {"pending", "scheduled", "accepted", "arrived", "pickedUp", "droppedOff", "canceled",
          "willCall"}},
        {"tab_ride_type", "`key`", {"lyft"}},
        {"tab_trip_type",
         "trip_type_key",
         {"to_visit", "roundtrip", "from_visit", "roundtrip_call", "from_visit_call", "no_trip"}},
        {"tab_visit_status", "visit_status_key", {"accepted"}},
    };
    for (const auto& row : rows) {
        for (const auto& key : row.keys) {
            // BINARY compares bytes. Under the usual collations, which ignore case, a stored
            // "pickedup" would otherwise pass for "pickedUp". Table and column names cannot be
            // bound as parameters, so they are joined into the text from the constants above,
            // while the key is bound.
            EXPECT_EQ(Count("SELECT COUNT(*) FROM " + row.table + " WHERE " + row.keyColumn +
                                " = BINARY ?",
                            {key}),
                      1)
                << row.table << " " << key;
        }
    }
    // The ride reads take the active states by their values.
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM tab_ride_status WHERE `key` = ride_status AND ride_status IN "
              "('accepted', 'arrived', 'scheduled', 'pending')"),
        4);
    // Lookup keys are unique.
    EXPECT_EQ(ServerErrorOf(
                  "INSERT INTO tab_ride_status (`key`, ride_status) VALUES ('pending', 'again')"),
              1062u);
    // 1062 is the server's number for a duplicate entry. Checking the number and not just the
    // failure keeps other errors, such as a column without a default, from passing for a clash of
    // keys.
    EXPECT_EQ(ServerErrorOf("INSERT INTO tab_profile (`key`) VALUES ('AD')"), 1062u);
}

// Each insert names a few columns and leaves the rest to the schema. The row is then counted under
// a condition that lists the expected defaults: 1 means that they hold together, 0 that at least
// one does not, without saying which. Later inserts use the ids of earlier ones, so a failure near
// the top can cause others further down.
TEST_F(SchemaTest, NewRowsTakeTheirDefaults) {
    int64_t org = Insert(
        "INSERT INTO tab_organization (organization_uuid, organization_name) VALUES (UUID(), "
        "'Defaults')");
    // The parent id of an organisation without a parent is 0 and not NULL. The provider views test
    // stores its organisation without a parent in the same way.
    EXPECT_EQ(
        Count(
            "SELECT COUNT(*) FROM tab_organization WHERE organization_id = ? AND active = b'1' AND "
            "suspended = b'0' AND blocked = b'0' AND main_organization = b'0' AND "
            "organization_parent_id = 0 AND "
            "create_at IS NOT NULL AND update_at IS NOT NULL",
            {org}),
        1);
    int64_t prov = Insert(
        "INSERT INTO tab_provider (provider_uuid, provider_muk_id) VALUES (UUID(), "
        "'defaults-muk')");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_provider WHERE provider_id = ? AND active = 1 AND "
                    "enabled = 1 AND "
                    "create_at IS NOT NULL AND update_at IS NOT NULL",
                    {prov}),
              1);
    int64_t key =
        Insert("INSERT INTO tab_provider_key (provider_id, internal_id) VALUES (?, 'defaults-key')",
               {prov});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_provider_key WHERE provider_key_id = ? AND active = "
                    "1 AND enabled = 1 AND "
                    "create_at IS NOT NULL AND update_at IS NOT NULL",
                    {key}),
              1);
    // The two flags have different forms: active is a bit and compared with b'1', user_test is an
    // integer and compared with 0.
    int64_t user = Insert("INSERT INTO tab_user (user_uuid, `name`) VALUES (UUID(), 'Defaults')");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user WHERE user_id = ? AND active = b'1' AND "
                    "user_test = 0 AND "
                    "create_time IS NOT NULL AND update_time IS NOT NULL",
                    {user}),
              1);
    int64_t login =
        Insert("INSERT INTO tab_login (login_uuid, user_id) VALUES (UUID(), ?)", {user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_login WHERE login_id = ? AND active = 1", {login}),
              1);
    // The id is not kept, because the row can be found by its login: the login was made just above
    // and has no other grant. Organisation 0 is accepted here, although no organisation was
    // inserted under that id.
    Insert("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) VALUES (1, ?, 0)",
           {login});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_profile_login WHERE login_id = ? AND create_date IS "
                    "NOT NULL AND "
                    "update_date IS NOT NULL",
                    {login}),
              1);
    int64_t addr = Insert(
        "INSERT INTO tab_organization_address (organization_address_uuid, organization_id) VALUES "
        "(UUID(), ?)",
        {org});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_organization_address WHERE organization_address_id = "
                    "? AND active = b'1' "
                    "AND created IS NOT NULL AND updated IS NOT NULL",
                    {addr}),
              1);
    int64_t contact = Insert(
        "INSERT INTO tab_organization_contact (organization_contact_uuid, organization_id) VALUES "
        "(UUID(), ?)",
        {org});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_organization_contact WHERE organization_contact_id = "
                    "? AND active = b'1' "
                    "AND created IS NOT NULL AND updated IS NOT NULL",
                    {contact}),
              1);
    int64_t uaddr =
        Insert("INSERT INTO tab_address (address_uuid, user_id) VALUES (UUID(), ?)", {user});
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM tab_address WHERE address_id = ? AND active = 1", {uaddr}), 1);
    // A visit is stored from a uuid and a user alone. Provider, status and times are left out, and
    // the insert must still be accepted.
    int64_t visit =
        Insert("INSERT INTO tab_visit (visit_uuid, user_id) VALUES (UUID(), ?)", {user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_visit WHERE visit_id = ? AND created_date IS NOT "
                    "NULL AND updated_date IS NOT NULL",
                    {visit}),
              1);
    // The ride's id is used twice, here for the presence of its times and at the end of the test
    // for their value.
    int64_t ride = Insert("INSERT INTO tab_ride (ride_uuid, user_id) VALUES (UUID(), ?)", {user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_ride WHERE ride_id = ? AND create_date IS NOT NULL "
                    "AND update_date IS NOT NULL",
                    {ride}),
              1);
    int64_t note = Insert(
        "INSERT INTO tab_notification (notification_uuid, user_id) VALUES (UUID(), ?)", {user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_notification WHERE notification_id = ? AND readed = "
                    "0 AND create_at IS NOT NULL",
                    {note}),
              1);
    int64_t reset = Insert(
        "INSERT INTO tab_password_reset (password_reset_uuid, user_id, token) VALUES (UUID(), ?, "
        "'defaults')",
        {user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_password_reset WHERE password_reset_id = ? AND used "
                    "= b'0' AND opened = b'0' "
                    "AND create_date IS NOT NULL",
                    {reset}),
              1);
    // Creation times are the time of insert (the sessions run in UTC).
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_ride WHERE ride_id = ? AND ABS(TIMESTAMPDIFF(SECOND, "
                    "create_date, "
                    "UTC_TIMESTAMP())) < 300",
                    {ride}),
              1);
}

// ON DUPLICATE KEY UPDATE acts when the new row clashes on a unique or primary key. If such a key
// were missing from the schema, the statement would add a second row without an error. The test
// therefore runs each write again with the same key values and counts the rows.
TEST_F(SchemaTest, UpsertsMeetTheirUniqueKeys) {
    // Two people with the same name, birth date, gender and type are two users.
    const std::string user =
        "INSERT INTO tab_user (user_uuid, `name`, subscriber_id, user_hash) VALUES (UUID(), 'Same "
        "Name', ?, "
        "SHA2(CONCAT_WS('-', 'Same Name'), 512)) ON DUPLICATE KEY UPDATE `name` = VALUES(`name`)";
    // nullptr binds NULL as the subscriber id. A unique index does not treat two NULLs as equal,
    // so both rows are stored. Name and hash are the same in both, which means that neither column
    // may be unique by itself.
    int64_t u1 = Insert(user, {nullptr});
    int64_t u2 = Insert(user, {nullptr});
    EXPECT_NE(u1, u2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user WHERE `name` = 'Same Name'"), 2);
    // A second save of the same member updates the stored row.
    Insert(user, {"MEMBER-1"});
    // With a subscriber id the second run meets the row of the first and updates it. Two runs
    // leave one row.
    Insert(user, {"MEMBER-1"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_user WHERE subscriber_id = 'MEMBER-1'"), 1);

    // A login per user: a second login write for the user updates it; two users may share an
    // e-mail address or an empty one.
    const std::string login =
        "INSERT INTO tab_login (login_uuid, user_id, phone_number, email, `key`, `password`) "
        "VALUES (UUID(), ?, ?, ?, "
        "UUID(), sha2('x', 512)) ON DUPLICATE KEY UPDATE phone_number = VALUES(phone_number), "
        "email = VALUES(email)";
    // The two writes for u1 carry different e-mail addresses, so the checks can tell a real update
    // from a second insert that had no effect: the address of the later write must be the one
    // stored.
    Insert(login, {u1, "", "shared@example.com"});
    Insert(login, {u1, "", "first@example.com"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_login WHERE user_id = ?", {u1}), 1);
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM tab_login WHERE user_id = ? AND email = 'first@example.com'",
              {u1}),
        1);
    // The second user takes the address the first one has now. If the e-mail column were unique,
    // this statement would not fail but update the first user's login, and the count would be 1
    // instead of 2.
    Insert(login, {u2, "", "first@example.com"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_login WHERE email = 'first@example.com'"), 2);
    // Both logins hold an empty phone number and not NULL, so a unique key on the column would
    // have seen them as duplicates.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_login WHERE phone_number = ''"), 2);

    // One grant per login, profile and organisation.
    int64_t l1 = Count("SELECT login_id FROM tab_login WHERE user_id = ?", {u1});
    // Profile, login and organisation are bound twice in the same order, first for the insert and
    // then for the update, so there are six parameters. The update writes the values the row
    // already has and leaves it as it is.
    const std::string grant =
        "INSERT INTO tab_profile_login (profile_id, login_id, active, blocked, suspended, "
        "organization_id) VALUES (?, ?, "
        "1, 0, 0, ?) ON DUPLICATE KEY UPDATE profile_id = ?, login_id = ?, organization_id = ?";
    Insert(grant, {1, l1, 7, 1, l1, 7});
    Insert(grant, {1, l1, 7, 1, l1, 7});
    Insert(grant, {1, l1, 8, 1, l1, 8});
    // Three writes, two rows: organisation 7 was written twice and organisation 8 once.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_profile_login WHERE login_id = ?", {l1}), 2);

    // A provider's directory key is unique: the second insert fails with 1062.
    const std::string provider =
        "INSERT INTO tab_provider (provider_uuid, provider_muk_id) VALUES (UUID(), ?)";
    // This statement has no update part, so a clash of keys comes back as an error and does not
    // change the stored provider.
    int64_t p1 = Insert(provider, {"MUK-UNIQUE"});
    EXPECT_EQ(ServerErrorOf(provider, {"MUK-UNIQUE"}), 1062u);
    // The key group test below needs a second provider to move the group to.
    int64_t p2 = Insert(provider, {"MUK-OTHER"});

    // Without a directory key a provider stores NULL there, and such providers are many; among
    // them the NPI is unique. Without an NPI either they share nothing, and a directory provider
    // of an imported NPI is a provider of its own.
    const std::string imported =
        "INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_muk_id) VALUES (UUID(), ?, ?)";
    // A unique key on the directory key cannot refuse the second of these rows, since NULLs do not
    // clash. The schema needs a further rule on the NPI, and one that leaves out rows with a
    // directory key: the same NPI is accepted below together with MUK-IMPORT.
    Insert(imported, {"NPI-IMPORT", nullptr});
    EXPECT_EQ(ServerErrorOf(imported, {"NPI-IMPORT", nullptr}), 1062u);
    Insert(imported, {"NPI-OTHER", nullptr});
    // An empty NPI counts as no NPI. Two empty strings are equal and would clash under a plain
    // unique key, so both inserts succeeding shows that the rule leaves them out.
    Insert(imported, {"", nullptr});
    Insert(imported, {"", nullptr});
    Insert(imported, {nullptr, nullptr});
    Insert(imported, {"NPI-IMPORT", "MUK-IMPORT"});
    // One row is the import without a directory key, the other the directory provider. The refused
    // insert in between has left nothing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_provider WHERE provider_internal_id = 'NPI-IMPORT'"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_provider WHERE provider_internal_id = '' AND provider_muk_id IS NULL"), 2);

    // A key group stored for one provider and saved again for another moves to the other.
    const std::string key =
        "INSERT INTO tab_provider_key (provider_id, internal_id, internal_id_suffix, "
        "location_seq_num, plan_code, "
        "product_id, treatment_category_code, created_user) VALUES (?, 'N1', 'S', '1', 'P', 'PR', "
        "'T', 1) "
        "ON DUPLICATE KEY UPDATE provider_id = VALUES(provider_id)";
    // The two saves differ in the provider alone, so the clash has to come from the other columns.
    // If provider_id were part of the unique key, the second save would add a row for p2 and leave
    // the group with p1 as well.
    Insert(key, {p1});
    Insert(key, {p2});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_provider_key WHERE internal_id = 'N1'"), 1);
    // Count is used to fetch the provider's id. The line before has made sure that there is just
    // one row to read it from.
    EXPECT_EQ(Count("SELECT provider_id FROM tab_provider_key WHERE internal_id = 'N1'"), p2);
}

// Three home addresses are stored one after the other. The last is the newest but inactive, so the
// view has to pass over it and show the second, "new home", and not the oldest one either.
TEST_F(SchemaTest, AddressViewsHoldTheLatestActiveAddress) {
    int64_t user =
        Insert("INSERT INTO tab_user (user_uuid, `name`) VALUES (UUID(), 'Address Views')");
    // Gets no address, for the check that the left joins below keep such a user.
    int64_t other =
        Insert("INSERT INTO tab_user (user_uuid, `name`) VALUES (UUID(), 'No Address')");
    // The type's id is looked up by its key, so the test does not depend on the ids in the lookup
    // table. If the key were not there, the SELECT would be empty and nothing would be inserted,
    // without an error; the counts below would show it.
    const std::string address =
        "INSERT INTO tab_address (address_uuid, address_type_id, user_id, `name`, address, lat, "
        "`long`, active) "
        "SELECT UUID(), address_type_id, ?, ?, ?, 1.5, -2.5, ? FROM tab_address_type WHERE `key` = "
        "?";
    Insert(address, {user, "old home", "1 Old St", 1, "home"});
    Insert(address, {user, "new home", "2 New St", 1, "home"});
    Insert(address, {user, "removed home", "3 Gone St", 0, "home"});
    // Stored after the home addresses, yet it must not displace them: the latest address is chosen
    // per type.
    Insert(address, {user, "office", "4 Work Rd", 1, "work"});

    EXPECT_EQ(Count("SELECT COUNT(*) FROM viw_address_home WHERE user_id = ?", {user}), 1);
    std::string name, key, typeName;
    double lat = 0, lng = 0;
    ASSERT_EQ(Pool()
                  ->QueryRow("SELECT `name`, address_type_key, address_type_name, lat, `long` FROM "
                             "viw_address_home "
                             "WHERE user_id = ?",
                             {user})
                  .Scan({&name, &key, &typeName, &lat, &lng}),
              nullptr);
    EXPECT_EQ(name, "new home");
    EXPECT_EQ(key, "home");
    EXPECT_EQ(typeName, "Home");
    // 1.5 and -2.5 have an exact binary form, so they can be compared with plain equality. A value
    // such as 0.1 might not survive the way through the column unchanged.
    EXPECT_EQ(lat, 1.5);
    EXPECT_EQ(lng, -2.5);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM viw_address_work WHERE user_id = ? AND `name` = 'office'",
                    {user}),
              1);
    // A user without addresses keeps one row when joined with the views.
    EXPECT_EQ(
        Count(
            "SELECT COUNT(*) FROM tab_user a LEFT JOIN viw_address_home h ON a.user_id = h.user_id "
            "LEFT JOIN viw_address_work i ON a.user_id = i.user_id WHERE a.user_id = ? AND "
            "h.address_id IS NULL",
            {other}),
        1);

    // Removing the newest home address brings back the one before.
    Insert("UPDATE tab_address SET active = 0 WHERE user_id = ? AND `name` = 'new home'", {user});
    // A view is evaluated when it is queried, so the changed flag shows at once. "removed home" is
    // still newer than "old home" but inactive, and stays out.
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM viw_address_home WHERE user_id = ? AND `name` = 'old home'",
              {user}),
        1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM viw_address_home WHERE user_id = ?", {user}), 1);
}

// The visibility filters join these views with an inner join. A view that had two rows for one
// provider, visit or ride would double that row in the result, and one without a row would drop
// it, so the counts must be exactly 1.
TEST_F(SchemaTest, ProviderViewsMeetEachProviderVisitAndRideOnce) {
    // The parameters are the uuid, the reference id, the parent's id and the type key, in that
    // order. For an organisation of type provider the reference id is the id of its row in
    // tab_provider, which is what the view goes by.
    const std::string org =
        "INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
        "organization_reference_id, organization_parent_id) SELECT ?, organization_type_id, 'org', "
        "?, ? "
        "FROM tab_organization_type WHERE organization_type_key = ?";
    // Inserted first, because its id is needed for the child organisation. The two zeros say that
    // it refers to no provider and has no parent.
    int64_t parent = Insert(org, {"00000000-0000-4000-8000-00000000000a", 0, 0, "plan"});
    int64_t withParent = Insert(
        "INSERT INTO tab_provider (provider_uuid, provider_muk_id) VALUES (UUID(), 'VIEW-1')");
    int64_t orphan = Insert(
        "INSERT INTO tab_provider (provider_uuid, provider_muk_id) VALUES (UUID(), 'VIEW-2')");
    // The organisation ending in b belongs to the first provider and has the one ending in a as
    // its parent.
    Insert(org, {"00000000-0000-4000-8000-00000000000b", withParent, parent, "provider"});
    Insert(org, {"00000000-0000-4000-8000-00000000000c", orphan, 0, "provider"});
    // An organisation of another type that happens to carry the provider's id is not its
    // organisation.
    Insert(org, {"00000000-0000-4000-8000-00000000000d", withParent, 0, "plan"});

    std::string uuid;
    // Optional, because the view gives NULL for an organisation without a parent, and a plain
    // string could not tell that from an empty text.
    std::optional<std::string> parentUUID;
    ASSERT_EQ(
        Pool()
            ->QueryRow(
                "SELECT organization_uuid, parent_organization_uuid FROM viw_organization_provider "
                "WHERE provider_id = ?",
                {withParent})
            .Scan({&uuid, &parentUUID}),
        nullptr);
    EXPECT_EQ(uuid, "00000000-0000-4000-8000-00000000000b");
    EXPECT_EQ(parentUUID, "00000000-0000-4000-8000-00000000000a");
    // The organisation ending in d carries the same reference id but has type plan. A view that
    // went by the id alone would give 2 rows here.
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM viw_organization_provider WHERE provider_id = ?", {withParent}),
        1);
    ASSERT_EQ(
        Pool()
            ->QueryRow(
                "SELECT organization_uuid, parent_organization_uuid FROM viw_organization_provider "
                "WHERE provider_id = ?",
                {orphan})
            .Scan({&uuid, &parentUUID}),
        nullptr);
    EXPECT_EQ(uuid, "00000000-0000-4000-8000-00000000000c");
    // The variable still held the first provider's parent before this scan, so finding it empty
    // shows that the NULL was written into it.
    EXPECT_FALSE(parentUUID.has_value());

    // A visit with two rides: a join on the visit meets it once, a join on a ride meets that ride
    // once.
    int64_t visit =
        Insert("INSERT INTO tab_visit (visit_uuid, provider_id) VALUES (UUID(), ?)", {withParent});
    // The rides name the visit and no provider. Their organisation can be reached just through the
    // visit.
    int64_t r1 = Insert("INSERT INTO tab_ride (ride_uuid, visit_id) VALUES (UUID(), ?)", {visit});
    int64_t r2 = Insert("INSERT INTO tab_ride (ride_uuid, visit_id) VALUES (UUID(), ?)", {visit});
    // With one row per ride under the same visit id, this join would give 2, for r1 and r2. The
    // view therefore has to offer exactly one row that a join on the visit id can meet, however
    // many rides the visit has.
    EXPECT_EQ(
        Count(
            "SELECT COUNT(*) FROM tab_visit a INNER JOIN viw_visit_provider o ON o.visit_id = "
            "a.visit_id "
            "WHERE a.visit_id = ? AND o.organization_uuid = '00000000-0000-4000-8000-00000000000b' "
            "AND o.parent_organization_uuid = '00000000-0000-4000-8000-00000000000a'",
            {visit}),
        1);
    // The limit on visit rows must not cost a ride its own: both are still found by ride id, once
    // each, with the organisation of the visit's provider.
    for (int64_t ride : {r1, r2}) {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM tab_ride a INNER JOIN viw_visit_provider z ON "
                        "a.ride_id = z.ride_id "
                        "WHERE a.ride_id = ? AND z.organization_uuid = "
                        "'00000000-0000-4000-8000-00000000000b'",
                        {ride}),
                  1);
    }
}

}  // namespace
