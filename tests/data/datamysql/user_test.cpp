/*
 * Tests the user repository: login lookup, reads of one user, lists, contacts, addresses, creation
 * and password changes. Most tests run on a real database that is made once for the suite; SetUp
 * empties the tables that hold users and their data before each test, and helpers then write rows
 * directly, so reads do not depend on the repository's own writes. Some checks go the other way
 * and read with plain SQL what the repository wrote. Where the order of rows or the absence of a
 * statement matters, a scripted executor stands in for the server. Generated UUIDs make order
 * unpredictable, so compared lists are sorted first.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/datamysql/conventions.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/user.h"
#include "support/database.h"

namespace datamysql {
namespace {

// The reach passed to the list calls here, with the widest scope, so the expected lists follow
// from profiles and active states.
entity::UserReach everyone() {
    entity::UserReach r;
    r.scope = entity::UserReach::Scope::Everyone;
    return r;
}

// Computes the expected digest outside the database: 64 bytes become 128 lower-case digits, high
// half first, so the byte 0x3f is written as 3 and then f.
std::string sha512Hex(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha512(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Sorted, with repeats kept: a user who holds SP at two organizations gives SP twice, which lets
// tests count grants and not just kinds of profile.
std::vector<std::string> profileKeys(const entity::User& u) {
    std::vector<std::string> keys;
    for (const auto& p : u.Profiles) keys.push_back(p.Key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Small fixtures written straight into the tables, so that the reads are tested against rows the
// repository did not write itself. The suite's database is made here, so that the schema path is
// the one of this source tree whatever the working folder.
class UserRepoTest : public ::testing::Test {
public:
    // Runs once before the first test of the suite. Failures are kept as text and reported by
    // SetUp, so each test fails with the cause instead of running on null pointers.
    static void SetUpTestSuite() {
        // Without server settings both pointers stay null, and SetUp skips the tests before it
        // looks at them.
        if (!support::ServerSettings()) return;
        auto db = support::TestDatabase::Create(support::SchemaPath());
        if (db.err) {
            setupError_ = "creating the test database: " + errors::Text(db.err);
            return;
        }
        auto conn = db.value->NewDataManager();
        if (conn.err) {
            setupError_ = "opening the pool: " + errors::Text(conn.err);
            return;
        }
        // The members are set only after both steps worked. If the pool cannot be opened, the
        // local handle goes out of scope and SetUp finds neither.
        db_ = std::move(db.value);
        conn_ = std::move(conn.value);
    }
    static void TearDownTestSuite() {
        // The connections are closed before the database object they were made from is released.
        // After a skipped or failed setup conn_ is null, hence the test.
        if (conn_) conn_->Close();
        conn_.reset();
        db_.reset();
    }

protected:
    // These accessors dereference without a test of their own and may be used only once SetUp has
    // asserted that both pointers are set.
    static support::TestDatabase& DB() { return *db_; }
    static const std::shared_ptr<datamysql::Conn>& Data() { return conn_; }
    static const std::shared_ptr<datamysql::Pool>& Pool() { return conn_->DB(); }

    void SetUp() override {
        if (!support::ServerSettings()) GTEST_SKIP() << "no test database server";
        ASSERT_TRUE(db_ && conn_) << setupError_;
        // Only the listed tables are emptied. The seeded lookup rows, such as profiles and
        // organization types, stay, and so does a change that a test makes to them.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_contact", "tab_address",
                                 "tab_organization"}),
                  nullptr);
        repo = std::make_shared<userRepo>(Pool());
    }

    // Uses EXPECT because gtest's fatal assertions need a function that returns void. The id is 0
    // when an INSERT ... SELECT found nothing to insert, so a misspelt lookup key shows up as id 0
    // and not as an error.
    int64_t exec(const std::string& sql, const Params& args) {
        auto r = Pool()->Exec(sql, args);
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err) << " in " << sql;
        return r.value.LastInsertId;
    }
    int64_t count(const std::string& sql, const Params& args = {}) {
        // Starts at -1, which no COUNT gives, so a failed read cannot pass for an expected 0.
        int64_t n = -1;
        auto err = Pool()->QueryRow(sql, args).Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        return n;
    }

    // What a test needs to address the user later: grants and hashes go by the login id, contacts
    // by the user id, addresses and most lookups by the UUID.
    struct Seeded {
        int64_t id = 0;
        std::string uuid;
        int64_t loginID = 0;
    };
    // A user with a login (its stored password hash "hash-" and the name) and no grants yet.
    Seeded seedUser(const std::string& name, const std::string& member, const std::string& email,
                    const std::string& phone, int active = 1, int loginActive = 1) {
        Seeded s;
        s.uuid = NewUUID();
        // An empty member id is written as NULL. Creation treats a repeated member id as the same
        // user, while a unique key admits many NULLs, so users without one do not collide.
        s.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, ?)",
                    {s.uuid, name, NullIfEmpty(member), active});
        // The user row has to come first because the login stores its id. Empty e-mail and phone
        // become NULL as well.
        s.loginID = exec(
            "INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`, active)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            {NewUUID(), s.id, NullIfEmpty(email), NullIfEmpty(phone), NewUUID(), "hash-" + name, loginActive});
        return s;
    }
    std::string storedHash(int64_t loginID) {
        // A NULL password is returned as the text NULL, which keeps it apart from an empty stored
        // hash.
        std::optional<std::string> hash;
        EXPECT_EQ(Pool()->QueryRow("SELECT `password` FROM tab_login WHERE login_id = ?", {loginID}).Scan({&hash}),
                  nullptr);
        return hash.value_or("NULL");
    }
    // The UUIDs that the login lookup finds, each with its stored hash, sorted.
    std::vector<std::string> found(const std::string& type, const std::string& key) {
        auto r = repo->FindLogins(type, key, "SP");
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err);
        std::vector<std::string> out;
        // UUID and hash are joined by a space, so a login without a password yields the UUID with
        // a trailing space, as the last lookup case expects.
        for (const auto& u : r.value) out.push_back(u.UUID + " " + u.PasswordHash);
        std::sort(out.begin(), out.end());  // the statement has no order
        return out;
    }
    void grant(int64_t loginID, const std::string& profile, int64_t orgID = 0, int active = 1) {
        // The profile id is looked up by key within the insert, so the select list takes login,
        // organization and state first and the key comes last among the parameters. An
        // organization id of 0 is stored as NULL.
        exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id, active)"
             " SELECT profile_id, ?, ?, ? FROM tab_profile WHERE `key` = ?",
             {loginID, NullIfNotPositive(orgID), active, profile});
    }
    int64_t seedOrg(const std::string& name, const std::string& typeKey, std::string* uuid = nullptr) {
        // The UUID is made here and handed out only on request; most callers need just the numeric
        // id that is returned.
        std::string u = NewUUID();
        if (uuid) *uuid = u;
        return exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name)"
                    " SELECT ?, organization_type_id, ? FROM tab_organization_type WHERE organization_type_key = ?",
                    {u, name, typeKey});
    }
    entity::Address address(const Seeded& owner, const std::string& type, const std::string& name) {
        // Owner and creator are the same user unless a test changes one. ID and UUID stay unset
        // because saving assigns them, and both coordinates are exact in binary, so storing them
        // loses nothing.
        entity::Address a;
        a.User.UUID = owner.uuid;
        a.CreatedUser.UUID = owner.uuid;
        a.AddressType.Key = type;
        a.Origin.Key = "provider";
        a.InternalID = "ext-" + name;
        a.Name = name;
        a.Address = name + " Street 1, Springfield";
        a.Latitude = 40.5;
        a.Longitude = -74.25;
        return a;
    }
    entity::ContactInfo contact(int64_t userID, const std::string& type, const std::string& value) {
        // The owner is named by numeric id here, whereas an address names its owner by UUID.
        entity::ContactInfo c;
        c.User.ID = userID;
        c.Type.Key = type;
        c.Value = value;
        return c;
    }

    std::shared_ptr<userRepo> repo;

private:
    // Static, because gtest makes a new fixture object for each test while the database and pool
    // serve the whole suite.
    static inline std::unique_ptr<support::TestDatabase> db_;
    static inline std::shared_ptr<datamysql::Conn> conn_;
    static inline std::string setupError_;
};

// ---- logins ----

TEST_F(UserRepoTest, LoginLookupFindsTheKeyInActiveRowsWithTheStoredHash) {
    // Each user below differs from a findable one in one respect: an inactive login, a missing
    // grant, all rows inactive, a shared key or no password.
    std::string orgUUID;
    int64_t org = seedOrg("Clinic", "provider", &orgUUID);
    auto ann = seedUser("Ann Lee", "", "ann@example.org", "+15550000001");
    // Two grants on one login join to two rows, which the lookup must merge into one user with two
    // profiles.
    grant(ann.loginID, "SP", org);
    grant(ann.loginID, "SPT", org);
    auto off = seedUser("Off Login", "", "off@example.org", "+15550000002", 1, 0);
    grant(off.loginID, "SP");
    auto bare = seedUser("No Grant", "", "bare@example.org", "+15550000003");
    auto gone = seedUser("Gone User", "", "gone@example.org", "+15550000004", 0, 0);
    grant(gone.loginID, "SP", 0, 0);
    // Older rows may share a key; each comes with its own hash. A login without a password
    // comes with the empty hash.
    auto twinA = seedUser("Twin A", "", "twin@example.org", "+15550000005");
    grant(twinA.loginID, "SP");
    // This twin holds only VIRPT although the lookups pass SP, so finding both twins also shows
    // that the grant need not match the profile asked for.
    auto twinB = seedUser("Twin B", "", "twin@example.org", "+15550000005");
    grant(twinB.loginID, "VIRPT");
    auto none = seedUser("No Password", "", "none@example.org", "");
    grant(none.loginID, "SP");
    // The seeding helper stores a hash for each user, so the password is cleared afterwards.
    exec("UPDATE tab_login SET `password` = NULL WHERE login_id = ?", {none.loginID});

    const std::string annRow = ann.uuid + " hash-Ann Lee";
    std::vector<std::string> twins = {twinA.uuid + " hash-Twin A", twinB.uuid + " hash-Twin B"};
    // The UUIDs are random, so which twin sorts first changes from run to run; the lookup helper
    // sorts its side in the same way.
    std::sort(twins.begin(), twins.end());
    struct Case {
        const char* name;
        const char* type;
        const char* key;
        std::vector<std::string> want;
    };
    // The key is compared only with the column that the type names: Ann's phone number given as an
    // e-mail finds nothing. A key that matches no usable login gives an empty list, not an error.
    const std::vector<Case> cases = {
        {"e-mail", "email", "ann@example.org", {annRow}},
        {"phone", "phone_number", "+15550000001", {annRow}},
        {"e-mail in other letter case", "email", "ANN@example.org", {annRow}},
        {"phone given as e-mail", "email", "+15550000001", {}},
        {"inactive login", "email", "off@example.org", {}},
        {"login without a grant", "email", "bare@example.org", {}},
        {"all rows inactive", "email", "gone@example.org", {}},
        {"unknown", "phone_number", "+15559999999", {}},
        {"two logins, one e-mail", "email", "twin@example.org", twins},
        {"two logins, one phone", "phone_number", "+15550000005", twins},
        {"no password", "email", "none@example.org", {none.uuid + " "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.type, c.key), c.want);
    }

    auto r = repo->FindLogins("email", "ann@example.org", "US");  // the profile takes no part
    ASSERT_EQ(r.err, nullptr);
    // Ann has two grant rows, so a size of 1 shows that they were merged.
    ASSERT_EQ(r.value.size(), 1u);
    const auto& u = r.value.front();
    EXPECT_EQ(u.ID, ann.id);
    EXPECT_EQ(u.LoginID, ann.loginID);
    EXPECT_EQ(u.Email, "ann@example.org");
    EXPECT_EQ(profileKeys(u), (std::vector<std::string>{"SP", "SPT"}));
    // Both grants name the same organization, so this holds whichever of them comes first.
    EXPECT_EQ(u.Profiles.at(0).Organization.UUID, orgUUID);
    EXPECT_EQ(u.Profiles.at(0).Organization.Type.Key, "provider");
    EXPECT_TRUE(u.Contacts.empty());
    // The seeded row sets neither gender, type nor birth date. They read as U, S and the zero
    // time.
    EXPECT_EQ(u.Gender, "U");
    EXPECT_EQ(u.Type, "S");
    EXPECT_TRUE(u.BirthDate.IsZero());
    EXPECT_TRUE(u.Pass.empty());
    // Other reads never carry the hash.
    EXPECT_EQ(repo->GetByUUID(ann.uuid, "").value.PasswordHash, "");
}

// Records the statements it is asked to run and answers queries with fixed rows.
class scriptedExecutor : public Executor {
public:
    // Fails on purpose: the code under these tests is expected to read lists only, so another kind
    // of statement ends the call with an error.
    errors::Res<Result> Exec(std::string_view query, const Params&) override {
        statements.emplace_back(query);
        return {{}, errors::New("unexpected statement")};
    }
    errors::Res<Rows> Query(std::string_view query, const Params&) override {
        statements.emplace_back(query);
        // The same rows answer whatever the query text is, so a test controls order and content
        // but says nothing about the SQL.
        return {rows, nullptr};
    }
    Row QueryRow(std::string_view query, const Params&) override {
        statements.emplace_back(query);
        // The error waits inside the row until Scan is called, as it does with a real single-row
        // read.
        return Row(errors::New("unexpected statement"));
    }
    std::vector<std::string> statements;
    Rows rows;
};

TEST(UserRepoLogin, LoginTypeIsCheckedBeforeAnyStatement) {
    // The test keeps its own pointer to the executor, so the recorded statements can be read after
    // the repository has used it.
    auto conn = std::make_shared<scriptedExecutor>();
    userRepo repo(conn);

    // An empty type counts as a missing argument and has its own error type, apart from a type
    // that is present but not accepted.
    auto empty = repo.FindLogins("", "a@b.c", "SP");
    auto* null = errors::As<errors::NullArgumentError>(empty.err);
    ASSERT_NE(null, nullptr) << errors::Text(empty.err);
    EXPECT_EQ(null->ArgumentName, "loginType");

    // The type must match exactly: other letter case, a shortened name, a table prefix and a
    // trailing space are all refused.
    for (const char* type : {"Email", "phone", "b.email", "email "}) {
        auto r = repo.FindLogins(type, "a@b.c", "SP");
        auto* invalid = errors::As<errors::ValidationError>(r.err);
        ASSERT_NE(invalid, nullptr) << type;
        EXPECT_EQ(invalid->Field, "loginType");
        EXPECT_EQ(invalid->Message, "invalid");
        EXPECT_TRUE(r.value.empty());
    }
    // Nothing was recorded, so the refusal comes before a statement is built or sent, and an
    // unaccepted type costs no trip to the server.
    EXPECT_TRUE(conn->statements.empty());
}

// One row of the user statement, with the columns that matter here.
std::vector<Cell> userRow(int64_t id, const std::string& uuid, int64_t profileID, const std::string& profileKey) {
    // The cells must stand in the order in which the repository's row reader takes them, since the
    // tests give all columns the same name. This block makes 33 cells, the loops add 18 and the
    // last two bring the total to 53.
    std::vector<Cell> r = {
        Cell::OfInt(id), Cell::OfBytes(uuid), Cell::OfBytes("User " + uuid), Cell::OfBytes(""), Cell::Null(),
        Cell::OfInt(id * 10), Cell::OfBytes("login-" + uuid), Cell::OfBytes(""), Cell::OfBytes(""),
        Cell::OfBytes("key"), Cell::OfBytes("U"), Cell::OfInt(1), Cell::OfTime({}), Cell::OfTime({}),
        Cell::OfInt(profileID), Cell::OfBytes(profileKey), Cell::OfBytes(profileKey), Cell::OfInt(1),
        Cell::OfInt(0), Cell::OfInt(0), Cell::OfTime({}), Cell::OfTime({}),
        Cell::OfInt(0), Cell::OfBytes(""), Cell::OfInt(0), Cell::OfBytes(""), Cell::OfBytes(""),
        Cell::OfBytes(""), Cell::OfBytes(""), Cell::OfBytes(""), Cell::OfInt(0), Cell::OfInt(0), Cell::OfInt(0),
    };
    for (int view = 0; view < 2; ++view) {
        for (int k = 0; k < 9; ++k) {
            // One address view is nine cells: an integer, a text, an integer, four texts and two
            // doubles for k of 7 and 8. The second view repeats the pattern.
            r.push_back(k == 0 || k == 2 ? Cell::OfInt(0) : k >= 7 ? Cell::OfDouble(0) : Cell::OfBytes(""));
        }
    }
    r.push_back(Cell::OfBytes("S"));
    r.push_back(Cell::OfInt(0));
    return r;
}

TEST(UserRepoList, RowsOfOneUserAreMergedWhereverTheyStand) {
    auto conn = std::make_shared<scriptedExecutor>();
    // The count must equal the cells of userRow, 53; a change to the columns of the user statement
    // has to be made in both places.
    std::vector<std::string> columns(53, "c");
    // The rows of users 1 and 2 are not adjacent. A merge that compared a row only with the one
    // before it would give five users here instead of three.
    conn->rows = Rows(columns, {userRow(1, "a", 7, "SP"), userRow(2, "b", 7, "SP"), userRow(1, "a", 6, "SPT"),
                                userRow(3, "c", 8, "US"), userRow(2, "b", 9, "VIRPT")});
    userRepo repo(conn);
    auto r = repo.GetAll(everyone());
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    ASSERT_EQ(r.value.size(), 3u);
    // Users keep the order in which their first rows arrived: 1, 2, 3.
    EXPECT_EQ(r.value[0].UUID, "a");
    EXPECT_EQ(r.value[1].UUID, "b");
    EXPECT_EQ(r.value[2].UUID, "c");
    ASSERT_EQ(r.value[0].Profiles.size(), 2u);
    EXPECT_EQ(r.value[0].Profiles[0].Key, "SP");  // in row order
    EXPECT_EQ(r.value[0].Profiles[1].Key, "SPT");
    EXPECT_EQ(profileKeys(r.value[1]), (std::vector<std::string>{"SP", "VIRPT"}));
    EXPECT_EQ(r.value[2].Profiles.size(), 1u);
}

TEST(UserRepoList, AFailedRowEndsTheListWithTheErrorWrappedTwice) {
    auto conn = std::make_shared<scriptedExecutor>();
    // Starts as a good row so that the id is the one cell that can fail.
    auto bad = userRow(2, "b", 7, "SP");
    bad[0] = Cell::OfBytes("two");  // an id that does not convert
    conn->rows = Rows(std::vector<std::string>(53, "c"), {userRow(1, "a", 7, "SP"), bad});
    userRepo repo(conn);
    auto r = repo.GetUsersByProfile("SP", everyone());
    ASSERT_NE(r.err, nullptr);
    // The first row was read without trouble, but a failure later on discards the whole list.
    EXPECT_TRUE(r.value.empty());
    // The row reader adds one layer and the list reader another, the same pair that ReadSet gives
    // in the statement tests.
    auto* outer = errors::As<errors::WrappedError>(r.err);
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(errors::As<errors::WrappedError>(outer->Wrapped()), nullptr);
    EXPECT_NE(errors::Text(r.err).find("converting text"), std::string::npos) << errors::Text(r.err);
}

// ---- lookups and lists ----

TEST_F(UserRepoTest, LookupsOfOneUserCarryContactsAndActiveAddresses) {
    // Mia has two grants, two addresses and one contact. Read together they could multiply, so the
    // counts below also show that nothing is repeated.
    auto m = seedUser("Mia Member", "M-100", "mia@example.org", "+15550000010");
    grant(m.loginID, "US");
    grant(m.loginID, "VIRPT");
    auto home = repo->SaveAddress(address(m, "home", "Home"));
    ASSERT_EQ(home.err, nullptr) << errors::Text(home.err);
    auto work = repo->SaveAddress(address(m, "work", "Work"));
    ASSERT_EQ(work.err, nullptr) << errors::Text(work.err);
    ASSERT_EQ(repo->SaveContact(contact(m.id, "email", "mia@example.org")).err, nullptr);
    // Sam holds a staff profile and no US grant, which the lookup by UUID with the US profile must
    // turn away.
    auto staff = seedUser("Sam Staff", "", "sam@example.org", "");
    grant(staff.loginID, "SP");

    // The results are stored in the cases, so all six reads have run before the first check and
    // before the home address is removed further down.
    struct Case {
        const char* name;
        errors::Res<entity::User> got;
        std::vector<std::string> profiles;
    };
    std::vector<Case> cases;
    cases.push_back({"by id", repo->GetByID(m.id), {"US", "VIRPT"}});
    cases.push_back({"by UUID, portal profile", repo->GetByUUID(m.uuid, "SP"), {"US", "VIRPT"}});
    cases.push_back({"by UUID, no profile", repo->GetByUUID(m.uuid, ""), {"US", "VIRPT"}});
    // US narrows the lookup to that grant. SP, which Mia does not hold, leaves both of hers in
    // place, so the argument is not a general filter by profile.
    cases.push_back({"by UUID, member profile", repo->GetByUUID(m.uuid, "US"), {"US"}});
    cases.push_back({"by e-mail", repo->GetByEmail("mia@example.org"), {"US", "VIRPT"}});
    // The lookup by member id returns the US grant alone, although no profile is passed.
    cases.push_back({"by member id", repo->GetByMemberID("M-100"), {"US"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.got.err, nullptr) << errors::Text(c.got.err);
        const auto& u = c.got.value;
        EXPECT_EQ(u.ID, m.id);
        EXPECT_EQ(u.UUID, m.uuid);
        EXPECT_EQ(u.Member, "M-100");
        EXPECT_EQ(profileKeys(u), c.profiles);
        ASSERT_EQ(u.Contacts.size(), 1u);
        EXPECT_EQ(u.Contacts[0].Type.Key, "email");
        EXPECT_EQ(u.Contacts[0].Value, "mia@example.org");
        ASSERT_EQ(u.Addresses.size(), 2u);
        EXPECT_EQ(u.Addresses[0].Origin.Key, "provider");  // read by the address reader, not the views
    }

    // The staff user holds no member grant.
    auto r = repo->GetByUUID(staff.uuid, "US");
    // Not found is reported as a null error with an empty user, so callers have to test the ID. An
    // address lookup differs and returns the no-rows error.
    ASSERT_EQ(r.err, nullptr);
    EXPECT_EQ(r.value.ID, 0);
    EXPECT_EQ(repo->GetByMemberID("M-404").value.ID, 0);
    EXPECT_EQ(repo->GetByID(999999).value.UUID, "");
    EXPECT_EQ(repo->GetByEmail("nobody@example.org").err, nullptr);

    // A removed address leaves the lookups, and the list entries carry the view addresses.
    ASSERT_EQ(repo->RemoveAddress(home.value.UUID), nullptr);
    auto after = repo->GetByID(m.id);
    ASSERT_EQ(after.value.Addresses.size(), 1u);
    EXPECT_EQ(after.value.Addresses[0].UUID, work.value.UUID);
    auto listed = repo->GetUsersByProfile("US", everyone());
    ASSERT_EQ(listed.err, nullptr);
    ASSERT_EQ(listed.value.size(), 1u);
    // List entries take their addresses from the views, and these drop the removed one too.
    // Contacts are not filled in lists, even though Mia has one stored.
    ASSERT_EQ(listed.value[0].Addresses.size(), 1u);
    EXPECT_EQ(listed.value[0].Addresses[0].AddressType.Key, "work");
    EXPECT_TRUE(listed.value[0].Contacts.empty());
}

TEST_F(UserRepoTest, ListsByProfileAndOfAllUsers) {
    auto a = seedUser("Ada", "", "ada@example.org", "");
    // Two SP grants at different organizations and one US grant give Ada three rows to merge.
    grant(a.loginID, "SP", seedOrg("P1", "provider"));
    grant(a.loginID, "SP", seedOrg("P2", "provider"));
    grant(a.loginID, "US");
    auto b = seedUser("Ben", "M-2", "ben@example.org", "");
    grant(b.loginID, "US");
    // User, login, grant and profile all inactive: the states agree.
    exec("UPDATE tab_profile SET active = 0 WHERE `key` = 'SCHDAD'", {});
    // Cid's user, login and grant are inactive like the profile, so all four states are equal.
    auto c = seedUser("Cid", "", "cid@example.org", "", 0, 0);
    grant(c.loginID, "SCHDAD", 0, 0);
    auto d = seedUser("Dee", "", "dee@example.org", "");
    // Dee's user, login and profile are active and only the grant is not. The states disagree, and
    // Dee is expected in none of the lists.
    grant(d.loginID, "SPT", 0, 0);  // only grant inactive

    // Both helpers sort because the UUIDs are random; the expected side needs the same order as
    // the result.
    auto uuids = [](const std::vector<entity::User>& users) {
        std::vector<std::string> out;
        for (const auto& u : users) out.push_back(u.UUID);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    auto sp = repo->GetUsersByProfile("SP", everyone());
    ASSERT_EQ(sp.err, nullptr) << errors::Text(sp.err);
    ASSERT_EQ(sp.value.size(), 1u);  // once, with both grants
    EXPECT_EQ(sp.value[0].UUID, a.uuid);
    EXPECT_EQ(profileKeys(sp.value[0]), (std::vector<std::string>{"SP", "SP"}));

    auto members = repo->GetUsersByProfile("US", everyone());
    EXPECT_EQ(uuids(members.value), sorted({a.uuid, b.uuid}));

    auto portal = repo->GetUsersByProfile("", everyone());
    ASSERT_EQ(portal.err, nullptr);
    // The empty profile lists portal users. Ben drops out because he holds US alone, Ada appears
    // without her US grant, and Cid is included because equal states are enough, even when all are
    // inactive.
    EXPECT_EQ(uuids(portal.value), sorted({a.uuid, c.uuid}));
    for (const auto& u : portal.value) {
        if (u.UUID == a.uuid) {
            EXPECT_EQ(profileKeys(u), (std::vector<std::string>{"SP", "SP"}));
        }
    }

    auto all = repo->GetAll(everyone());
    ASSERT_EQ(all.err, nullptr);
    // The list of all users differs from the portal list in two ways: it asks for active rows, so
    // Cid is missing, and it keeps US grants, so Ben is present and Ada shows three.
    EXPECT_EQ(uuids(all.value), sorted({a.uuid, b.uuid}));
    for (const auto& u : all.value) {
        if (u.UUID == a.uuid) {
            EXPECT_EQ(profileKeys(u), (std::vector<std::string>{"SP", "SP", "US"}));
        }
    }

    // A profile that nobody holds gives an empty list without an error.
    auto none = repo->GetUsersByProfile("PLANAD", everyone());
    ASSERT_EQ(none.err, nullptr);
    EXPECT_TRUE(none.value.empty());

    // Found by the lookups of one user as well, never by the login.
    EXPECT_EQ(repo->GetByID(c.id).value.UUID, c.uuid);
    EXPECT_TRUE(found("email", "cid@example.org").empty());
    // Asked for by name, the inactive profile lists nobody, though Cid appears when the profile is
    // left empty.
    EXPECT_TRUE(repo->GetUsersByProfile("SCHDAD", everyone()).value.empty());
    // Profiles are seeded lookup rows that SetUp does not reset, so the profile is switched back
    // on for the tests that follow.
    exec("UPDATE tab_profile SET active = 1 WHERE `key` = 'SCHDAD'", {});
}

// ---- contacts and addresses ----

TEST_F(UserRepoTest, ContactsAreSavedOnceReadBackAndRemovedByTheirOwner) {
    auto u = seedUser("Una", "", "una@example.org", "");
    auto other = seedUser("Oz", "", "oz@example.org", "");

    auto types = repo->GetContactType();
    ASSERT_EQ(types.err, nullptr);
    EXPECT_EQ(types.value.size(), 4u);
    // Hiding a type removes it from the list of types only; the test goes on to save and read a
    // contact of that very type.
    exec("UPDATE tab_contact_type SET visible = 0 WHERE `key` = 'app'", {});
    types = repo->GetContactType();
    EXPECT_EQ(types.value.size(), 3u);
    for (const auto& t : types.value) EXPECT_NE(t.Key, "app");

    auto first = repo->SaveContact(contact(u.id, "email", "una@example.org"));
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    EXPECT_GT(first.value.ID, 0);
    EXPECT_EQ(first.value.UUID.size(), 36u);
    // A second save, the value compared without case, returns the stored contact.
    for (const char* value : {"una@example.org", "UNA@example.org"}) {
        SCOPED_TRACE(value);
        auto again = repo->SaveContact(contact(u.id, "email", value));
        ASSERT_EQ(again.err, nullptr) << errors::Text(again.err);
        // Same id and UUID mean that no second row was written. The value comes back in its stored
        // spelling, not in the spelling just passed.
        EXPECT_EQ(again.value.ID, first.value.ID);
        EXPECT_EQ(again.value.UUID, first.value.UUID);
        EXPECT_EQ(again.value.Value, "una@example.org");
        EXPECT_EQ(again.value.User.ID, u.id);
        EXPECT_EQ(again.value.Type.Key, "email");
    }
    // An unknown type stores nothing and names no row.
    auto unknownType = repo->SaveContact(contact(u.id, "fax", "123"));
    // The error is null although nothing was stored, so a caller must look at the ID to learn
    // whether the contact exists. Saving an address with an unknown type returns an error instead.
    ASSERT_EQ(unknownType.err, nullptr);
    EXPECT_EQ(unknownType.value.ID, 0);
    EXPECT_EQ(unknownType.value.UUID, "");
    auto hidden = repo->SaveContact(contact(u.id, "app", "device-1"));  // an invisible type is accepted
    ASSERT_EQ(hidden.err, nullptr);
    EXPECT_GT(hidden.value.ID, 0);
    ASSERT_EQ(repo->SaveContact(contact(other.id, "email", "una@example.org")).err, nullptr);  // another owner

    auto got = repo->GetContacts(u.id);
    ASSERT_EQ(got.err, nullptr);
    ASSERT_EQ(got.value.size(), 2u);
    // Two contacts belong to Una, the e-mail and the hidden app one, and the third is the same
    // e-mail address owned by Oz. The unknown type left no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact"), 3);
    for (const auto& c : got.value) {
        EXPECT_EQ(c.User.ID, u.id);
        // No order is assumed for the contacts, so the e-mail is picked out by its id.
        if (c.ID == first.value.ID) {
            EXPECT_EQ(c.UUID, first.value.UUID);
            EXPECT_EQ(c.Value, "una@example.org");
            EXPECT_EQ(c.Type.Key, "email");
            EXPECT_EQ(c.Type.Value, "E-mail");
        }
    }

    // The owner-scoped removal leaves another user's contact alone.
    auto foreign = first.value;
    // Keeps the contact's UUID but names another user as owner, which is the mismatch that the
    // owner-scoped removal has to notice.
    foreign.User.ID = other.id;
    auto refused = repo->RemoveUserContact(foreign);
    // A removal that matches nothing is no error, and the contact passed in comes back either way.
    // Whether a row went can only be seen by reading again.
    ASSERT_EQ(refused.err, nullptr);
    EXPECT_EQ(refused.value.UUID, first.value.UUID);
    EXPECT_EQ(repo->GetContacts(u.id).value.size(), 2u);
    ASSERT_EQ(repo->RemoveUserContact(first.value).err, nullptr);
    EXPECT_EQ(repo->GetContacts(u.id).value.size(), 1u);

    // This removal goes by UUID and does not need the owner. The helper sets no UUID, so the
    // second call matches no row and is accepted.
    ASSERT_EQ(repo->RemoveContact(hidden.value).err, nullptr);
    EXPECT_TRUE(repo->GetContacts(u.id).value.empty());
    EXPECT_EQ(repo->RemoveContact(contact(u.id, "email", "x")).err, nullptr);  // unknown UUID
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact"), 1);
}

TEST_F(UserRepoTest, AddressesAreSavedReadBackAndRemovedByTheirOwner) {
    auto owner = seedUser("Olga Owner", "", "olga@example.org", "");
    auto clerk = seedUser("Carl Clerk", "", "carl@example.org", "");

    auto in = address(owner, "home", "Home");
    // Owner and creator are two different users here, so a read that mixed up the two joined users
    // would show the wrong id or name.
    in.CreatedUser.UUID = clerk.uuid;
    in.UUID = "caller-uuid";
    auto saved = repo->SaveAddress(in);
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    const auto& a = saved.value;
    EXPECT_GT(a.ID, 0);
    // The repository assigns its own UUID and ignores the caller's.
    EXPECT_NE(a.UUID, "caller-uuid");
    EXPECT_EQ(a.User.ID, owner.id);
    EXPECT_EQ(a.User.Name, "Olga Owner");
    EXPECT_EQ(a.CreatedUser.ID, clerk.id);
    EXPECT_EQ(a.CreatedUser.UUID, clerk.uuid);
    EXPECT_EQ(a.AddressType.Key, "home");
    EXPECT_EQ(a.AddressType.Name, "Home");
    EXPECT_EQ(a.Origin.Key, "provider");
    EXPECT_EQ(a.InternalID, "ext-Home");
    EXPECT_EQ(a.Address, "Home Street 1, Springfield");
    EXPECT_DOUBLE_EQ(a.Latitude, 40.5);
    EXPECT_DOUBLE_EQ(a.Longitude, -74.25);

    auto empty = address(owner, "work", "");  // empty texts are stored as texts and read back
    // Together with the empty name this leaves two empty texts; a save that refused them or took
    // them for missing values would fail.
    empty.InternalID.clear();
    auto savedEmpty = repo->SaveAddress(empty);
    ASSERT_EQ(savedEmpty.err, nullptr) << errors::Text(savedEmpty.err);
    EXPECT_EQ(savedEmpty.value.InternalID, "");

    struct Bad {
        const char* name;
        entity::Address a;
    };
    // Four copies of a valid address, each with one reference broken below at the index of its
    // name, so a failure points to a single lookup.
    std::vector<Bad> bad = {{"unknown origin", in}, {"unknown creator", in}, {"unknown type", in}, {"unknown owner", in}};
    bad[0].a.Origin.Key = "satellite";
    bad[1].a.CreatedUser.UUID = NewUUID();
    bad[2].a.AddressType.Key = "office";
    bad[3].a.User.UUID = NewUUID();
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto r = repo->SaveAddress(b.a);
        // Compares the error object itself, so wrapping it inside the repository would break
        // callers that test for it directly.
        EXPECT_EQ(r.err, ErrNoRows());  // unwrapped
        EXPECT_EQ(r.value.ID, 0);
    }
    // Only the two valid addresses are stored: a key that resolves to nothing prevents the whole
    // insert.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_address"), 2);

    auto byUUID = repo->GetAddressByUUID(a.UUID);
    ASSERT_EQ(byUUID.err, nullptr);
    EXPECT_EQ(byUUID.value.ID, a.ID);
    auto missing = repo->GetAddressByUUID(NewUUID());
    EXPECT_EQ(missing.err, ErrNoRows());

    // Owner-scoped removal: another user's id changes nothing.
    ASSERT_EQ(repo->RemoveUserAddress(clerk.id, a.UUID), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_address WHERE active = 1"), 2);
    ASSERT_EQ(repo->RemoveUserAddress(owner.id, a.UUID), nullptr);
    // Removal clears the active mark and keeps the row, so the count of active addresses drops
    // while the row can still be read.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_address WHERE active = 1"), 1);
    // Removed, but still found by its UUID.
    EXPECT_EQ(repo->GetAddressByUUID(a.UUID).value.ID, a.ID);

    ASSERT_EQ(repo->RemoveAddress(savedEmpty.value.UUID), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_address WHERE active = 1"), 0);
    // Removing an unknown UUID is accepted without an error.
    EXPECT_EQ(repo->RemoveAddress(NewUUID()), nullptr);
}

// ---- creation ----

entity::User newUser(const std::string& name, const std::vector<std::string>& profiles,
                     const std::vector<int64_t>& orgs = {}) {
    entity::User u;
    u.Name = name;
    u.Email = "";
    // Clear password and hash differ on purpose, so a test can tell which of the two reached the
    // table.
    u.Pass = "pw-" + name;
    u.PasswordHash = "hash-" + name;
    // Profiles carry only a key and organizations only an id; creation has to resolve the keys to
    // stored profiles by itself.
    for (const auto& k : profiles) {
        entity::Profile p;
        p.Key = k;
        u.Profiles.push_back(p);
    }
    for (int64_t id : orgs) {
        entity::Organization o;
        o.ID = id;
        u.Organizations.push_back(o);
    }
    return u;
}

TEST_F(UserRepoTest, CreateWritesUserLoginGrantsAndContacts) {
    int64_t p1 = seedOrg("P1", "provider");
    int64_t p2 = seedOrg("P2", "provider");
    // Each profile is granted at each organization, so two profiles and two organizations make
    // four grants: SP twice and SPT twice.
    auto in = newUser("Pat Portal", {"SP", "SPT"}, {p1, p2});
    in.Email = "pat@example.org";
    in.PhoneNumber = "+15550000020";
    in.Gender = "F";
    in.Type = "P";
    in.Test = true;
    in.BirthDate = instant::Time::Unix(315532800);  // 1980-01-01
    in.UUID = "caller-uuid";

    auto r = repo->Create(in);
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    const auto& u = r.value;
    EXPECT_GT(u.ID, 0);
    EXPECT_EQ(u.UUID.size(), 36u);
    // The UUID comes from the repository even when the caller sets one.
    EXPECT_NE(u.UUID, "caller-uuid");
    EXPECT_EQ(u.Name, "Pat Portal");
    EXPECT_EQ(u.Gender, "F");
    EXPECT_EQ(u.Type, "P");
    EXPECT_TRUE(u.Test);
    EXPECT_EQ(u.BirthDate, in.BirthDate);
    EXPECT_EQ(u.Email, "pat@example.org");
    EXPECT_EQ(u.PhoneNumber, "+15550000020");
    EXPECT_EQ(u.LoginKey.size(), 36u);
    EXPECT_EQ(profileKeys(u), (std::vector<std::string>{"SP", "SP", "SPT", "SPT"}));
    std::vector<std::string> contactTypes;
    for (const auto& c : u.Contacts) contactTypes.push_back(c.Type.Key + "=" + c.Value);
    std::sort(contactTypes.begin(), contactTypes.end());
    // Creation turns e-mail and phone into contacts. The contact type for a number is phone, while
    // the login lookup calls it phone_number.
    EXPECT_EQ(contactTypes, (std::vector<std::string>{"email=pat@example.org", "phone=+15550000020"}));

    // The digest over name, member id (absent), birth date, gender and type.
    std::string hash;
    ASSERT_EQ(Pool()->QueryRow("SELECT user_hash FROM tab_user WHERE user_id = ?", {u.ID}).Scan({&hash}), nullptr);
    // The parts are joined by hyphens and a missing one is left out with its hyphen: name, birth
    // date with time, gender, type. The absent member id leaves no gap after the name.
    EXPECT_EQ(hash, sha512Hex("Pat Portal-1980-01-01 00:00:00-F-P"));

    // The hash is stored as it came; the clear password is not.
    EXPECT_EQ(storedHash(u.LoginID), "hash-Pat Portal");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE user_id = ?", {u.ID}), 1);

    // A login without a password stores none.
    auto bare = newUser("Bo Bare", {"SP"});
    bare.PasswordHash.clear();
    auto b = repo->Create(bare);
    ASSERT_EQ(b.err, nullptr) << errors::Text(b.err);
    // The expected text is what storedHash returns for a NULL column, so an empty hash was stored
    // as no password and not as an empty text.
    EXPECT_EQ(storedHash(b.value.LoginID), "NULL");
}

TEST_F(UserRepoTest, CreateWithABirthDateOfNanosecondPrecision) {
    // A clock-derived time carries nine fraction digits; the column keeps whole seconds and the
    // write must not fail after the row is stored.
    auto in = newUser("Nina Nano", {"SP"});
    // The fraction is below half a second, so cutting and rounding give the same whole second,
    // 315532800.
    in.BirthDate = instant::Time::Unix(315532800, 123456789);
    auto r = repo->Create(in);
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_GT(r.value.ID, 0);
    EXPECT_EQ(r.value.BirthDate.UnixSeconds(), 315532800);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 1);
}

TEST_F(UserRepoTest, CreateHashOfAnEmptyTypeAndMissingValues) {
    auto r = repo->Create(newUser("Vic Visitor", {"VIRPT"}));
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    std::string hash;
    ASSERT_EQ(Pool()->QueryRow("SELECT user_hash FROM tab_user WHERE user_id = ?", {r.value.ID}).Scan({&hash}),
              nullptr);
    // Member id, birth date and gender are NULL and vanish with their hyphens. The empty type
    // still counts as a part, so the text ends in a hyphen.
    EXPECT_EQ(hash, sha512Hex("Vic Visitor-"));  // NULLs left out, the empty type kept
    EXPECT_TRUE(r.value.Contacts.empty());       // neither e-mail nor phone
    // An empty gender is stored as NULL and reads back as "U", in the result and in later reads.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE user_id = ? AND gender IS NULL", {r.value.ID}), 1);
    EXPECT_EQ(r.value.Gender, "U");
    EXPECT_EQ(repo->GetByUUID(r.value.UUID, "").value.Gender, "U");
    EXPECT_EQ(repo->GetByID(r.value.ID).value.Gender, "U");
    // Missing e-mail and phone are stored as NULL here, whereas a later change of the login stores
    // an empty text as it is.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE user_id = ? AND email IS NULL AND phone_number IS NULL",
                    {r.value.ID}),
              1);
}

TEST_F(UserRepoTest, CreateTakesOverAnActiveMember) {
    auto m = seedUser("Stored Member", "M-7", "stored@example.org", "+15550000030");
    grant(m.loginID, "US");
    int64_t plan = seedOrg("Plan", "plan");

    // Name, e-mail, phone and password all differ from the stored ones, so the checks can tell
    // whose values won. Only the member id ties the two together.
    auto in = newUser("Passed Name", {"VIRPT"}, {plan});
    in.Member = "M-7";
    in.Email = "passed@example.org";
    in.PhoneNumber = "+15550000031";
    in.Pass = "other";
    // The second run repeats the same call and must add nothing: one user, one login, two grants
    // and two contacts remain.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto r = repo->Create(in);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.value.ID, m.id);
        EXPECT_EQ(r.value.UUID, m.uuid);
        EXPECT_EQ(r.value.Name, "Stored Member");
        EXPECT_EQ(r.value.Email, "stored@example.org");
        // The stored US grant stays and the requested VIRPT grant is added to the same login.
        EXPECT_EQ(profileKeys(r.value), (std::vector<std::string>{"US", "VIRPT"}));
        EXPECT_EQ(r.value.Contacts.size(), 2u);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact"), 2);
    // The stored password stays.
    EXPECT_EQ(storedHash(m.loginID), "hash-Stored Member");
}

TEST_F(UserRepoTest, CreateOverAStoredMemberThatIsNotActiveKeepsItsIds) {
    // Found by no member lookup (inactive), so the user write meets its member id and updates the
    // row: the ids taken from the upsert must name that row.
    auto m = seedUser("Old Member", "M-8", "old@example.org", "", 0, 0);
    grant(m.loginID, "US", 0, 0);
    // With a higher id in the table, taking the newest user for the one just written would pick
    // the filler row and fail the checks below.
    exec("INSERT INTO tab_user (user_uuid, `name`) VALUES (?, 'Filler')", {NewUUID()});  // a higher id

    auto in = newUser("New Name", {"US", "VIRPT"});
    in.Member = "M-8";
    auto r = repo->Create(in);
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    // The old member and the filler make two, so the member row was updated and not inserted
    // again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login"), 1);
    // A write that took 0 for the user's id would leave a login that belongs to nobody.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE user_id = 0"), 0);
    std::string uuid, name;
    ASSERT_EQ(Pool()->QueryRow("SELECT user_uuid, `name` FROM tab_user WHERE user_id = ?", {m.id}).Scan({&uuid, &name}),
              nullptr);
    EXPECT_NE(uuid, m.uuid);  // the upsert replaces the UUID
    EXPECT_EQ(name, "New Name");
    // The stored grant counts as present; the new one goes to the stored login.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login WHERE login_id = ?", {m.loginID}), 2);
}

TEST_F(UserRepoTest, CreateWithoutProfilesOrWithAnUnknownOne) {
    // Every read of a user needs a grant: a user without profiles is refused before anything is
    // written, as a validation failure (answered 422).
    auto noProfiles = newUser("No Profiles", {});
    // Member id and e-mail are filled in, so the missing profiles are the one reason for refusal
    // and a login or contact would show if anything had been written.
    noProfiles.Member = "M-0";
    noProfiles.Email = "none@example.org";
    auto none = repo->Create(noProfiles);
    ASSERT_NE(none.err, nullptr);
    auto* invalid = errors::As<errors::ValidationError>(none.err);
    ASSERT_NE(invalid, nullptr) << errors::Text(none.err);
    EXPECT_EQ(invalid->Field, "profiles");
    EXPECT_EQ(none.value.ID, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact"), 0);

    // The valid profile stands before the unknown one, so creation is already partly done when the
    // second key fails to resolve.
    auto in = newUser("Bad Key", {"SP", "XX"});
    in.Email = "bad@example.org";
    auto bad = repo->Create(in);
    EXPECT_EQ(bad.err, ErrNoRows());
    // Run on the pool, creation has no transaction around it, so what was written before the
    // failure stays: user, login and the SP grant. Contacts come after the grants and are missing.
    // A caller that needs all or nothing has to run it inside a transaction.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user WHERE `name` = 'Bad Key'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_profile_login"), 1);  // the SP grant before it
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_contact"), 0);
}

TEST_F(UserRepoTest, InsideATransactionCreateIsRolledBackWhole) {
    auto tx = Data()->Begin();
    ASSERT_EQ(tx.err, nullptr) << errors::Text(tx.err);
    auto in = newUser("Tx User", {"SP"});
    // The repository must come from the transaction object; the fixture's own works on the pool
    // and would write outside it.
    auto r = tx.value->Users()->Create(in);
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_GT(r.value.ID, 0);
    // The count runs on the pool, not in the transaction, so it sees only committed rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 0);  // not yet seen outside
    tx.value.reset();  // dropped while open: rolled back
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_user"), 0);
    EXPECT_NE(Data()->Users(), nullptr);
}

// ---- login changes ----

TEST_F(UserRepoTest, UpdateLoginAndPassword) {
    auto u = seedUser("Lou", "", "lou@example.org", "+15550000040");
    grant(u.loginID, "SP");

    // Only the UUID and the two login fields are set. The UUID picks the login, and both fields
    // are written even when empty.
    entity::User change;
    change.UUID = u.uuid;
    change.Email = "lou@new.example.org";
    change.PhoneNumber = "";
    ASSERT_EQ(repo->UpdateLogin(change), nullptr);
    auto got = repo->GetByUUID(u.uuid, "");
    EXPECT_EQ(got.value.Email, "lou@new.example.org");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE phone_number = ''"), 1);  // empty text, not NULL
    // The new address finds the login with its old hash, so changing the login data leaves the
    // password alone.
    EXPECT_EQ(found("email", "lou@new.example.org"), std::vector<std::string>{u.uuid + " hash-Lou"});

    change.UUID = NewUUID();
    change.Email = "x@example.org";
    // An unknown UUID changes no row and gives no error, for this call and for the password update
    // below.
    ASSERT_EQ(repo->UpdateLogin(change), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_login WHERE email = 'x@example.org'"), 0);

    // The second argument is stored as it is given, so callers must pass a hash and not a clear
    // password.
    ASSERT_EQ(repo->UpdatePassword(u.uuid, "hash-new"), nullptr);
    EXPECT_EQ(storedHash(u.loginID), "hash-new");
    ASSERT_EQ(repo->UpdatePassword(NewUUID(), "hash-other"), nullptr);
    EXPECT_EQ(storedHash(u.loginID), "hash-new");
}

TEST_F(UserRepoTest, UpgradeReplacesOnlyTheHashItWasGiven) {
    auto u = seedUser("Uma", "", "uma@example.org", "");
    auto other = seedUser("Oz", "", "oz@example.org", "");
    // A password set since the old hash was read stays.
    ASSERT_EQ(repo->UpgradePassword(u.loginID, "hash-stale", "hash-upgraded"), nullptr);
    EXPECT_EQ(storedHash(u.loginID), "hash-Uma");
    ASSERT_EQ(repo->UpgradePassword(u.loginID, "hash-Uma", "hash-upgraded"), nullptr);
    EXPECT_EQ(storedHash(u.loginID), "hash-upgraded");
    // A user with a different login keeps the hash, so the update is bound to the login id as well
    // as to the old hash.
    EXPECT_EQ(storedHash(other.loginID), "hash-Oz");
}

}  // namespace
}  // namespace datamysql
