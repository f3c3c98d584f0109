/*
 * Tests the provider repository against seeded MySQL tables: searching by text, plan and distance,
 * single lookups, the limits a user's profile sets, and saving records. Reads join a provider to
 * its key rows, so a provider without a key row is never found, and a user in an organisation sees
 * just that organisation's providers and its children's. Searches and GetAll return key groups and
 * distances, single lookups return no key groups. Save runs inside a transaction, reuses a stored
 * provider where the directory key or import NPI matches, and otherwise adds one. ProviderSaveTest
 * builds on the same seed as the read tests, so new ids lie above 5.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "data/datamysql/provider.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

namespace datamysql {
namespace {

// Builds a user with exactly one profile. Access is decided from the profile key, the
// organisation's type key and its UUID; no user id is set.
entity::User userWith(const std::string& key, const std::string& typeKey, const std::string& orgUUID) {
    entity::User u;
    entity::Profile p;
    p.Key = key;
    p.Organization.Type.Key = typeKey;
    p.Organization.UUID = orgUUID;
    u.Profiles.push_back(p);
    return u;
}

// Sees the providers of every organisation, so tests that pass this user check the filters alone.
const entity::User kAdmin = userWith("AD", "qarna", "o-q");
// Sees the providers of organisation o-p1 (provider 1) and of its child o-p2 (provider 2).
const entity::User kProviderUser = userWith("SP", "provider", "o-p1");
// This mix of profile key and organisation type has no rule for providers: reads with it fail with
// "Invalid Query" instead of returning an empty list.
const entity::User kMember = userWith("US", "plan", "o-x");

// Sorted, so tests that ask for no order do not depend on the one the server picks.
std::vector<int64_t> ids(const std::vector<entity::Provider>& list) {
    std::vector<int64_t> out;
    for (const auto& p : list) out.push_back(p.ProviderID);
    std::sort(out.begin(), out.end());
    return out;
}

// Miles between two points, as the database measures them.
double miles(double lat1, double lng1, double lat2, double lng2) {
    auto r = [](double d) { return d * M_PI / 180; };
    // The spherical law of cosines: c is the cosine of the angle between the two points as seen
    // from the centre of the globe. The trigonometric functions need radians, hence the conversion
    // above.
    double c = std::cos(r(lat1)) * std::cos(r(lat2)) * std::cos(r(lng2) - r(lng1)) + std::sin(r(lat1)) * std::sin(r(lat2));
    // Rounding can push c slightly past 1 for two equal points, and acos would then return NaN, so
    // c is first clamped to -1..1. The factor turns the angle into miles: for (0, 10) and (0, 0)
    // it is 10 degrees, or 0.17453 radians, and 0.17453 * 3959 is about 691.
    return 3959 * std::acos(std::min(1.0, std::max(-1.0, c)));
}

// Providers: 1 at the default centre, 2 about four miles from it, 3 at (0, 10) sharing NPI 111 with
// 1, 4 without any key row, 5 with NULL coordinates and texts. Keys: 1 in plans PA/X and PB/Y,
// 2 in PA/Y, 3 in PB/X, 5 in PC/Z.
class ProviderRepoTest : public support::DatabaseTest {
protected:
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // Without this check a skipped test would go on to use a database that is not there.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(DB().Truncate({"tab_provider", "tab_provider_key", "tab_organization"}), nullptr);
        // Organisations and providers pair up by number: o-p1 with provider 1, o-p2 with 2, o-p3
        // with 3. o-p2 has organisation 1 as its parent, o-p3 has none, so a user of o-p1 sees
        // providers 1 and 2 but not 3. Provider 1 is active but not enabled, as is its key row 11,
        // so a read that swaps the two columns is noticed.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_provider (provider_id, provider_uuid, provider_internal_id,"
                      " provider_internal_id_suffix, provider_muk_id, organization_name, gender, accept_new_patients,"
                      " provider_name, first_name, last_name, middle_name, provider_title, street_name1, street_name2,"
                      " city_name, state, zipcode, country, phone_number, latitude, longitude, active, enabled,"
                      " created_user, create_at, update_at) VALUES"
                      " (1, 'p-1', '111', 'S1', 'M1', 'Alpha Org', 'F', 'Y', 'Alpha Clinic', 'Ann', 'Alpha', 'B',"
                      "  'MD', '1 Lake St', 'Floor 2', 'Chicago', 'IL', '60601', 'US', '555-0001', 41.886406,"
                      "  -87.624225, 1, 0, 7, '2024-01-02 03:04:05', '2024-02-03 04:05:06'),"
                      " (2, 'p-2', '222', '', 'M2', '', '', '', 'Beta Health', '', '', '', '', '2 Oak St',"
                      "  'Suite Beta', 'Chicago', 'IL', '60602', 'US', '', 41.9, -87.7, 1, 1, 1, NOW(), NOW()),"
                      " (3, 'p-3', '111', '', 'M3', '', '', '', 'Gamma Care', '', '', '', '', '3 Sea Rd', '',"
                      "  'Nowhere', '', '99999', '', '', 0, 10, 1, 1, 1, NOW(), NOW()),"
                      " (4, 'p-4', '444', '', 'M4', '', '', '', 'Delta No Keys', '', '', '', '', '', '', '', '',"
                      "  '', '', '', 41.886406, -87.624225, 1, 1, 1, NOW(), NOW()),"
                      " (5, 'p-5', '555', NULL, 'M5', NULL, NULL, NULL, 'Epsilon Null', NULL, NULL, NULL, NULL,"
                      "  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 1, 1, NOW(), NOW());"
                      "INSERT INTO tab_provider_key (provider_key_id, provider_id, internal_id, internal_id_suffix,"
                      " location_seq_num, plan_code, product_id, treatment_category_code, active, enabled, created_user,"
                      " create_at, update_at) VALUES"
                      " (11, 1, '111', 'S1', '1', 'PA', 'X', 'T', 1, 0, 3, '2024-03-04 05:06:07', '2024-04-05 06:07:08'),"
                      " (12, 1, '111', 'S1', '2', 'PB', 'Y', 'T', 1, 1, 1, NOW(), NOW()),"
                      " (21, 2, '222', '', '1', 'PA', 'Y', 'T', 1, 1, 1, NOW(), NOW()),"
                      " (31, 3, '111', '', '1', 'PB', 'X', 'T', 1, 1, 1, NOW(), NOW()),"
                      " (51, 5, '555', '', '1', 'PC', 'Z', 'T', 1, 1, 1, NOW(), NOW());"
                      "INSERT INTO tab_organization (organization_id, organization_uuid, organization_type_id,"
                      " organization_name, organization_reference_id, organization_parent_id) VALUES"
                      " (1, 'o-p1', 5, 'Alpha', 1, 0), (2, 'o-p2', 5, 'Beta', 2, 1), (3, 'o-p3', 5, 'Gamma', 3, 0);"),
                  nullptr);
        // Holds the concrete class, not an interface; the save tests use it to read back through
        // the pool what a transaction has committed.
        repo = std::make_shared<providerRepo>(Pool());
    }

    // Supplies defaults for the filters a test does not care about: an empty text means no filter
    // or no sort, and the user is kAdmin.
    errors::Res<std::vector<entity::Provider>> get(const std::string& query, double lat, double lng, int64_t distance,
                                                   const std::string& plan = "", const std::string& product = "",
                                                   const std::string& muk = "", const std::string& npi = "",
                                                   const std::string& sort = "",
                                                   const entity::User& user = kAdmin) {
        return repo->Get(query, lat, lng, distance, plan, product, muk, npi, sort, user);
    }

    // Returns the first column of the first row, so it also reads a single stored id. Without a
    // row the result is -1, which no test expects, so a missing row cannot pass as a count of 0.
    int64_t count(const std::string& sql) {
        auto rows = Pool()->Query(sql);
        EXPECT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        int64_t n = -1;
        if (rows.value.Next()) {
            EXPECT_EQ(rows.value.Scan({&n}), nullptr);
        }
        return n;
    }

    std::shared_ptr<providerRepo> repo;
};

TEST_F(ProviderRepoTest, SearchCentreAndDistance) {
    // A latitude and longitude of 0 together mean that no point was given, and the search starts
    // from the default centre. Ten miles from there reach provider 1 and provider 2, about four
    // miles away.
    auto centre = get("", 0, 0, 10);
    ASSERT_EQ(centre.err, nullptr) << errors::Text(centre.err);
    EXPECT_EQ(ids(centre.value), (std::vector<int64_t>{1, 2}));
    for (const auto& p : centre.value) {
        EXPECT_NEAR(p.Distance, miles(kDefaultLatitude, kDefaultLongitude, p.Address.Latitude, p.Address.Longitude),
                    1e-6);
    }

    // Latitude 0 with a longitude is a real point; provider 5 (NULL coordinates) counts as (0, 0).
    auto far = get("", 0, 10, 700);
    ASSERT_EQ(far.err, nullptr);
    // Providers 3 and 5 lie on the equator, 10 degrees apart. That is about 691 miles, just inside
    // the limit of 700, while providers 1 and 2 are much farther away.
    ASSERT_EQ(ids(far.value), (std::vector<int64_t>{3, 5}));
    for (const auto& p : far.value) {
        if (p.ProviderID == 3) {
            EXPECT_NEAR(p.Distance, 0, 1e-6);
        }
        if (p.ProviderID == 5) {
            EXPECT_NEAR(p.Distance, miles(0, 10, 0, 0), 1e-6);
        }
    }

    // Provider 1 stands at the centre, yet a limit of 0 returns nothing, so 0 means neither
    // "exactly here" nor "no limit".
    auto none = get("", 0, 0, 0);
    EXPECT_EQ(none.err, nullptr);
    EXPECT_TRUE(none.value.empty());
}

TEST_F(ProviderRepoTest, AProviderAtTheSearchPointIsFound) {
    // Points where the rounded cosine of a zero distance comes out just above 1.
    struct Point {
        double lat, lng;
    };
    std::vector<Point> points;
    // Tries up to 199 points from (-36.63, -111.87) in fixed steps and stops once it has three.
    // Which of them round above 1 depends on the server's arithmetic, so the points are looked up
    // at run time and not written down here.
    for (int i = 1; i < 200 && points.size() < 3; ++i) {
        Point p{(i * 0.37) - 37, (i * 1.13) - 113};
        // The server does this sum itself, since the search computes its distances there and C++
        // could round differently. Both points are the same, so the exact result would be 1.
        auto r = Pool()->Query("SELECT cos(radians(?)) * cos(radians(?)) * cos(radians(?) - radians(?))"
                               " + sin(radians(?)) * sin(radians(?)) > 1",
                               {p.lat, p.lat, p.lng, p.lng, p.lat, p.lat});
        ASSERT_EQ(r.err, nullptr);
        int64_t above = 0;
        ASSERT_TRUE(r.value.Next());
        ASSERT_EQ(r.value.Scan({&above}), nullptr);
        if (above) points.push_back(p);
    }
    // Without such a point the loop below would check nothing and the test would pass unnoticed.
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) {
        // Moves provider 3 onto the point, so its true distance is 0. A statement that takes the
        // arc cosine of a value above 1 gets NULL in MySQL, and the provider would drop out of the
        // result.
        ASSERT_EQ(Pool()->Exec("UPDATE tab_provider SET latitude = ?, longitude = ? WHERE provider_id = 3",
                               {p.lat, p.lng}).err,
                  nullptr);
        auto got = get("", p.lat, p.lng, 1);
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        ASSERT_EQ(ids(got.value), std::vector<int64_t>{3}) << p.lat << "," << p.lng;
        // Exactly 0, not just close to it: the value above 1 has to be cut back to 1 before the
        // arc cosine.
        EXPECT_EQ(got.value[0].Distance, 0);
    }
}

TEST_F(ProviderRepoTest, SearchSort) {
    // 100000 miles is more than any distance on the globe, about 12,400 at most, so the limit lets
    // every provider through. Provider 4 is still absent, for lack of a key row.
    auto byName = get("", 0, 0, 100000, "", "", "", "", "name");
    ASSERT_EQ(byName.err, nullptr);
    std::vector<std::string> names;
    for (const auto& p : byName.value) names.push_back(p.Name);
    // The names are compared in the order received, because here the order is what is tested.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha Clinic", "Beta Health", "Epsilon Null", "Gamma Care"}));

    auto byDistance = get("", 0, 0, 100000, "", "", "", "", "distance");
    ASSERT_EQ(byDistance.err, nullptr);
    ASSERT_EQ(byDistance.value.size(), 4u);
    EXPECT_TRUE(std::is_sorted(byDistance.value.begin(), byDistance.value.end(),
                               [](const auto& a, const auto& b) { return a.Distance < b.Distance; }));
    // Provider 1 stands at the default centre, so nothing can come before it.
    EXPECT_EQ(byDistance.value[0].ProviderID, 1);

    // Other sort texts add no order and never reach the statement.
    for (const std::string sort : {"Name", "DISTANCE", "", "provider_name; DROP TABLE tab_provider",
                                   "a.provider_name DESC"}) {
        auto got = get("", 0, 0, 100000, "", "", "", "", sort);
        ASSERT_EQ(got.err, nullptr) << sort << ": " << errors::Text(got.err);
        // Sort words are matched exactly, so even "Name" with a capital is ignored. The ids are
        // sorted before comparing, since no order is promised in these cases.
        EXPECT_EQ(ids(got.value), (std::vector<int64_t>{1, 2, 3, 5})) << sort;
    }
    // Provider 4 counts here as well: all five rows are still in the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider"), 5);
}

TEST_F(ProviderRepoTest, SearchFilters) {
    struct Case {
        const char* name;
        std::string query, plan, product, muk, npi;
        std::vector<int64_t> want;
    };
    // Some rows need the seed to be understood. For PB with X, provider 1 has PB in one key row
    // and X in another, so it does not match; provider 3 has both in row 31. "9999" finds zip code
    // 99999, so part of a text is enough. "%" is passed on as a LIKE wildcard and matches
    // everything. A directory key or an NPI alone switches the text search off, which is why
    // "Beta" with M1 gives provider 1.
    const std::vector<Case> cases = {
        {"name", "Beta", "", "", "", "", {2}},
        {"first street line", "Lake", "", "", "", "", {1}},
        {"second street line", "Suite", "", "", "", "", {2}},
        {"zip code", "9999", "", "", "", "", {3}},
        {"city is not searched", "Chicago", "", "", "", "", {}},
        {"wildcard", "%", "", "", "", "", {1, 2, 3, 5}},
        {"plan", "", "PA", "", "", "", {1, 2}},
        {"product", "", "", "X", "", "", {1, 3}},
        {"plan and product on one key row", "", "PB", "X", "", "", {3}},
        {"directory key", "", "", "", "M2", "", {2}},
        {"NPI", "", "", "", "", "111", {1, 3}},
        {"query ignored with a directory key", "Beta", "", "", "M1", "", {1}},
        {"query ignored with an NPI", "Beta", "", "", "", "111", {1, 3}},
        {"all combined", "Lake", "PA", "X", "M1", "111", {1}},
        {"query and plan", "a", "PB", "", "", "", {1, 3}},
        {"provider without keys is never found", "Delta", "", "", "", "", {}},
    };
    for (const auto& c : cases) {
        auto got = get(c.query, 0, 0, 100000, c.plan, c.product, c.muk, c.npi);
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errors::Text(got.err);
        EXPECT_EQ(ids(got.value), c.want) << c.name;
    }
}

// A restricted caller's search: the organisation's values come between the filters and the distance.
TEST_F(ProviderRepoTest, SearchWithinTheCallersOrganisation) {
    struct Case {
        const char* name;
        std::string query;
        double lat, lng;
        int64_t distance;
        std::string plan, sort;
        std::vector<int64_t> want;
    };
    // Each case would find more for kAdmin or checks one more value in the statement. PB belongs
    // to providers 1 and 3, but 3 is out of sight. The mile around the centre leaves out provider
    // 2. At (0, 10) there is only provider 3, so the result is empty and no error. If the values
    // were bound in another order than their placeholders, these mixes of filter, organisation,
    // distance and sort would go wrong.
    const std::vector<Case> cases = {
        {"everything visible", "", 0, 0, 100000, "", "", {1, 2}},
        {"text", "Beta", 0, 0, 100000, "", "", {2}},
        {"plan and sort", "", 0, 0, 100000, "PB", "distance", {1}},
        {"within one mile", "", 0, 0, 1, "", "", {1}},
        {"near an invisible provider", "", 0, 10, 100, "", "name", {}},
    };
    for (const auto& c : cases) {
        auto got = get(c.query, c.lat, c.lng, c.distance, c.plan, "", "", "", c.sort, kProviderUser);
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errors::Text(got.err);
        EXPECT_EQ(ids(got.value), c.want) << c.name;
    }
}

TEST_F(ProviderRepoTest, HostileTextsAreBoundValues) {
    // Pasted into the statement, the quote would end the text and the OR would match every row.
    // Bound as a value it is only a strange name that no provider has, so the search succeeds and
    // finds nothing.
    const std::string hostile = "x' OR '1'='1";
    struct Case {
        const char* name;
        std::string query, plan, product, muk, npi;
    };
    const std::vector<Case> cases = {
        {"query", hostile, "", "", "", ""},     {"plan", "", hostile, "", "", ""},
        {"product", "", "", hostile, "", ""},   {"directory key", "", "", "", hostile, ""},
        {"NPI", "", "", "", "", hostile},       {"query with a comment", "') OR 1=1 -- ", "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto got = get(c.query, 0, 0, 100000, c.plan, c.product, c.muk, c.npi);
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errors::Text(got.err);
        EXPECT_TRUE(got.value.empty()) << c.name;
    }
    // The single lookups bind their text too, and answer with an empty provider instead of an
    // error.
    for (auto one : {repo->GetByUUID(hostile, kAdmin), repo->GetByMukID(hostile, kAdmin), repo->GetByNPI(hostile, kAdmin)}) {
        EXPECT_EQ(one.err, nullptr);
        EXPECT_EQ(one.value.ProviderID, 0);
    }
}

TEST_F(ProviderRepoTest, KeysOfTheList) {
    auto all = get("", 0, 0, 100000);
    ASSERT_EQ(all.err, nullptr);
    for (const auto& p : all.value) {
        std::vector<int64_t> keys;
        for (const auto& k : p.Keys) {
            keys.push_back(k.ProviderKeyID);
            // The link back to the provider shows that the keys were given to the right provider
            // when the rows were put together.
            EXPECT_EQ(k.Provider.ProviderID, p.ProviderID);
        }
        std::sort(keys.begin(), keys.end());
        if (p.ProviderID == 1) {
            EXPECT_EQ(keys, (std::vector<int64_t>{11, 12}));
        }
        if (p.ProviderID == 2) {
            EXPECT_EQ(keys, std::vector<int64_t>{21});
        }
        if (p.ProviderID == 5) {
            EXPECT_EQ(keys, std::vector<int64_t>{51});
        }
    }

    // A plan search keeps only the key groups of that plan.
    auto plan = get("", 0, 0, 100000, "PA");
    ASSERT_EQ(plan.err, nullptr);
    for (const auto& p : plan.value) {
        // Provider 1 also has row 12 for plan PB; the filter removes it from the list of keys and
        // does not merely select the provider. A caller that needs all key groups must search
        // without a plan.
        ASSERT_EQ(p.Keys.size(), 1u) << p.ProviderID;
        EXPECT_EQ(p.Keys[0].PlanCode, "PA");
    }
    auto product = get("", 0, 0, 100000, "", "Y");
    ASSERT_EQ(product.err, nullptr);
    EXPECT_EQ(ids(product.value), (std::vector<int64_t>{1, 2}));
    for (const auto& p : product.value) {
        ASSERT_EQ(p.Keys.size(), 1u);
        // Row 12 of provider 1 and row 21 of provider 2, so the product narrows the keys in the
        // same way as the plan.
        EXPECT_EQ(p.Keys[0].ProductID, "Y");
    }

    auto one = get("", 0, 0, 100000, "", "", "M1");
    ASSERT_EQ(one.value.size(), 1u);
    ASSERT_EQ(one.value[0].Keys.size(), 2u);
    // The two keys may come in either order, so row 11, the one with fully known values, is picked
    // by its id.
    const auto& k = one.value[0].Keys[0].ProviderKeyID == 11 ? one.value[0].Keys[0] : one.value[0].Keys[1];
    EXPECT_EQ(k.InternalID, "111");
    EXPECT_EQ(k.InternalSuffixID, "S1");
    EXPECT_EQ(k.LocationSeqNumber, "1");
    EXPECT_EQ(k.PlanCode, "PA");
    EXPECT_EQ(k.ProductID, "X");
    EXPECT_EQ(k.TreatmentCategoryCode, "T");
    EXPECT_TRUE(k.Active);
    EXPECT_FALSE(k.Enabled);
    EXPECT_EQ(k.CreatedUser.ID, 3);
    EXPECT_EQ(k.CreateDate.UnixSeconds(), instant::Time::FromCivil(2024, 3, 4, 5, 6, 7).UnixSeconds());
    EXPECT_EQ(k.UpdateDate.UnixSeconds(), instant::Time::FromCivil(2024, 4, 5, 6, 7, 8).UnixSeconds());
}

TEST_F(ProviderRepoTest, GetAllWithKeysFromTheDefaultCentre) {
    // GetAll takes no search point or filter, but the rules on key rows and visibility still
    // apply, so provider 4 is missing here too.
    auto all = repo->GetAll(kAdmin);
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    EXPECT_EQ(ids(all.value), (std::vector<int64_t>{1, 2, 3, 5}));
    for (const auto& p : all.value) {
        EXPECT_FALSE(p.Keys.empty());
        if (p.ProviderID == 5) {
            // NULL texts and coordinates read as empty and 0.
            EXPECT_EQ(p.InternalSuffixID, "");
            EXPECT_EQ(p.OrganizatioName, "");
            EXPECT_EQ(p.Address.StreetAddress1, "");
            EXPECT_EQ(p.Address.Latitude, 0);
            // The missing coordinates count as (0, 0), so the distance is a real number measured
            // to that point and not an error or an empty value.
            EXPECT_NEAR(p.Distance, miles(kDefaultLatitude, kDefaultLongitude, 0, 0), 1e-6);
        }
    }

    auto visible = repo->GetAll(kProviderUser);
    ASSERT_EQ(visible.err, nullptr);
    EXPECT_EQ(ids(visible.value), (std::vector<int64_t>{1, 2}));

    // An organisation that does not exist is no error: the user has a valid kind of profile and
    // simply sees no provider.
    auto nothing = repo->GetAll(userWith("SP", "provider", "o-none"));
    EXPECT_EQ(nothing.err, nullptr);
    EXPECT_TRUE(nothing.value.empty());
}

// Checks each column of one provider, then the other ways to look one up. In provider 1
// neighbouring texts differ, such as "1 Lake St" and "Floor 2", so a shifted column is noticed.
TEST_F(ProviderRepoTest, SingleLookups) {
    auto byID = repo->GetByID(1, kAdmin);
    ASSERT_EQ(byID.err, nullptr) << errors::Text(byID.err);
    const auto& p = byID.value;
    EXPECT_EQ(p.ProviderID, 1);
    EXPECT_EQ(p.ProviderUUID, "p-1");
    EXPECT_EQ(p.InternalID, "111");
    EXPECT_EQ(p.InternalSuffixID, "S1");
    EXPECT_EQ(p.MukID, "M1");
    EXPECT_EQ(p.OrganizatioName, "Alpha Org");
    EXPECT_EQ(p.Gender, "F");
    EXPECT_EQ(p.AcceptNewPatients, "Y");
    EXPECT_EQ(p.Name, "Alpha Clinic");
    EXPECT_EQ(p.FirstName, "Ann");
    EXPECT_EQ(p.LastName, "Alpha");
    EXPECT_EQ(p.MiddleName, "B");
    EXPECT_EQ(p.Title, "MD");
    EXPECT_EQ(p.Address.StreetAddress1, "1 Lake St");
    EXPECT_EQ(p.Address.StreetAddress2, "Floor 2");
    EXPECT_EQ(p.Address.CityName, "Chicago");
    EXPECT_EQ(p.Address.State, "IL");
    EXPECT_EQ(p.Address.ZipCode, "60601");
    EXPECT_EQ(p.Address.Country, "US");
    EXPECT_DOUBLE_EQ(p.Address.Latitude, 41.886406);
    EXPECT_DOUBLE_EQ(p.Address.Longitude, -87.624225);
    EXPECT_EQ(p.Address.PhoneNumber, "555-0001");
    EXPECT_EQ(p.CreateDate.UnixSeconds(), instant::Time::FromCivil(2024, 1, 2, 3, 4, 5).UnixSeconds());
    EXPECT_EQ(p.UpdateDate.UnixSeconds(), instant::Time::FromCivil(2024, 2, 3, 4, 5, 6).UnixSeconds());
    EXPECT_TRUE(p.Active);
    EXPECT_FALSE(p.Enabled);
    EXPECT_EQ(p.CreatedUser.ID, 7);
    EXPECT_EQ(p.Distance, 0);
    EXPECT_TRUE(p.Keys.empty()) << "single lookups load no keys";

    EXPECT_EQ(repo->GetByUUID("p-2", kAdmin).value.ProviderID, 2);
    EXPECT_EQ(repo->GetByMukID("M3", kAdmin).value.ProviderID, 3);
    EXPECT_EQ(repo->GetByNPI("555", kAdmin).value.ProviderID, 5);
    // Providers 1 and 3 share this NPI. The lookup returns one of them, and callers must not count
    // on which.
    auto shared = repo->GetByNPI("111", kAdmin);
    EXPECT_EQ(shared.err, nullptr);
    EXPECT_TRUE(shared.value.ProviderID == 1 || shared.value.ProviderID == 3);

    struct Case {
        const char* name;
        errors::Res<entity::Provider> got;
    };
    // Three different reasons give one answer: no error and a provider with id 0. Callers have to
    // test the id, because the error does not tell them that nothing was found, nor that a
    // provider exists outside their organisation.
    Case missing[] = {
        {"no key rows", repo->GetByID(4, kAdmin)},
        {"unknown id", repo->GetByID(404, kAdmin)},
        {"outside the user's organisation", repo->GetByUUID("p-3", kProviderUser)},
    };
    for (auto& c : missing) {
        EXPECT_EQ(c.got.err, nullptr) << c.name;
        EXPECT_EQ(c.got.value.ProviderID, 0) << c.name;
        EXPECT_EQ(c.got.value.ProviderUUID, "") << c.name;
    }
    EXPECT_EQ(repo->GetByUUID("p-2", kProviderUser).value.ProviderID, 2) << "a child organisation's provider";
}

TEST_F(ProviderRepoTest, UndecidedProfilesFailEveryRead) {
    // A profile without a rule must fail and not fall back to an open or an empty search, and this
    // holds for each of the six reads, whether or not the provider exists.
    EXPECT_EQ(errors::Text(get("", 0, 0, 10, "", "", "", "", "", kMember).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetAll(kMember).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByID(1, kMember).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByUUID("p-1", kMember).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByMukID("M1", kMember).err), "Invalid Query");
    EXPECT_EQ(errors::Text(repo->GetByNPI("111", kMember).err), "Invalid Query");
    // A user without any profile gets a message of its own, before the question of which rule
    // applies comes up.
    EXPECT_EQ(errors::Text(repo->GetAll(entity::User{}).err), "User has no profile to search");
}

TEST_F(ProviderRepoTest, NullsInColumnsReadAsStoredReadAsEmpty) {
    // Clears one column of each kind: text, time, flag and number. Provider 2 and its key row must
    // still be returned, with empty text, zero time, false and 0 in their place; one NULL must not
    // make the whole list fail.
    ASSERT_EQ(DB().RunScript("UPDATE tab_provider SET provider_internal_id = NULL, create_at = NULL, active = NULL,"
                             " created_user = NULL WHERE provider_id = 2;"
                             "UPDATE tab_provider_key SET internal_id_suffix = NULL, location_seq_num = NULL,"
                             " enabled = NULL WHERE provider_key_id = 21"),
                  nullptr);
    auto all = repo->GetAll(kAdmin);
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    // Found by id, as the place in the list is not fixed. The check for end() comes before the
    // iterator is used.
    auto two = std::find_if(all.value.begin(), all.value.end(), [](const auto& p) { return p.ProviderID == 2; });
    ASSERT_NE(two, all.value.end());
    EXPECT_EQ(two->InternalID, "");
    EXPECT_TRUE(two->CreateDate.IsZero());
    EXPECT_FALSE(two->Active);
    EXPECT_EQ(two->CreatedUser.ID, 0);
    ASSERT_EQ(two->Keys.size(), 1u);
    EXPECT_EQ(two->Keys[0].InternalSuffixID, "");
    EXPECT_EQ(two->Keys[0].LocationSeqNumber, "");
    EXPECT_FALSE(two->Keys[0].Enabled);
}

TEST_F(ProviderRepoTest, AnEmptyKeyNamesNoProvider) {
    // Providers stored without a directory key or without an NPI are not one provider.
    ASSERT_EQ(DB().RunScript("UPDATE tab_provider SET provider_muk_id = NULL, provider_internal_id = '' WHERE provider_id = 2"),
              nullptr);
    // Provider 2 now has an empty NPI, so a plain comparison with an empty text would find it. The
    // lookup has to treat the empty text as "names nobody" instead, for both kinds of key.
    for (auto got : {repo->GetByMukID("", kAdmin), repo->GetByNPI("", kAdmin)}) {
        EXPECT_EQ(got.err, nullptr) << errors::Text(got.err);
        EXPECT_EQ(got.value.ProviderID, 0);
    }
}

// ---- save ----

TEST(ParseCoordinate, WholeTextOnly) {
    struct Case {
        std::string text;
        double want;
    };
    // Accepted are a sign, decimals and an exponent, so "1e2" is 100. A space before or after,
    // trailing letters, NaN, infinities and a number too large for a double, such as "1e400", all
    // give 0. A bad text can therefore not be told apart from a real 0.
    const std::vector<Case> cases = {
        {"41.5", 41.5}, {"-87.25", -87.25}, {"+41.5", 41.5}, {"1e2", 100}, {"0", 0},
        {"", 0},        {" 41.5", 0},       {"41.5 ", 0},    {"41.5x", 0}, {"x", 0},
        {"NaN", 0},     {"Inf", 0},         {"-inf", 0},     {"1e400", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCoordinate(c.text), c.want) << '"' << c.text << '"';
}

// The order is NPI, suffix, location number, plan, product and treatment category. Two groups from
// here differ by NPI, number or plan, because the other three parts are fixed.
entity::PartKeyGroup group(const std::string& npi, const std::string& seq, const std::string& plan) {
    return {npi, "SFX", seq, plan, "PROD", "TC"};
}

// Organisation and provider names are made from the directory key, so a result shows which record
// it came from. Coordinates are texts here, as Save receives them, and are parsed on the way in.
entity::ProviderResponse record(const std::string& muk, std::vector<entity::PartKeyGroup> groups) {
    entity::ProviderResponse r;
    r.MukID = muk;
    r.FivePartKeyGroups = std::move(groups);
    r.OrgName = "Org " + muk;
    r.Gender = "M";
    r.AcceptNewPatients = "N";
    r.ProviderName = "Provider " + muk;
    r.FirstName = "First";
    r.LastName = "Last";
    r.MiddleName = "Mid";
    r.ProviderTitle = "DO";
    r.StreetName1 = "9 Elm St";
    r.StreetName2 = "";
    r.CityName = "Chicago";
    r.State = "IL";
    r.ZipCode = "60603";
    r.Country = "US";
    r.Latitude = "41.88";
    r.Longitude = "-87.63";
    r.PhoneNumber = "555-0009";
    return r;
}

class ProviderSaveTest : public ProviderRepoTest {
protected:
    // Saves in one transaction and commits, as the domain service does.
    errors::Res<std::vector<entity::Provider>> save(const std::vector<entity::ProviderResponse>& records,
                                                    const entity::User& user = kAdmin) {
        // Begin, Save and Commit share one connection. The result is copied out before the
        // transaction object goes away, and tests read the tables only afterwards, when the pool's
        // other connections can see the rows.
        auto tx = Data()->Begin();
        EXPECT_EQ(tx.err, nullptr) << errors::Text(tx.err);
        if (tx.err) return {{}, tx.err};
        auto got = tx.value->Provider()->Save(records, user);
        if (got.err) {
            // A failed save is undone as a whole, including records that were already written
            // before the error.
            EXPECT_EQ(tx.value->Rollback(), nullptr);
        } else {
            EXPECT_EQ(tx.value->Commit(), nullptr);
        }
        return got;
    }
};

TEST_F(ProviderSaveTest, EmptyInput) {
    auto got = save({});
    EXPECT_EQ(got.err, nullptr);
    EXPECT_TRUE(got.value.empty());
}

TEST_F(ProviderSaveTest, NewProviderWithThreeKeyGroups) {
    // Three groups with different NPIs, to see which of them names the provider.
    auto r = record("N1", {group("901", "1", "PA"), group("902", "2", "PB"), group("903", "3", "PC")});
    r.Latitude = "";
    r.Longitude = "+12.5";
    auto got = save({r});
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    ASSERT_EQ(got.value.size(), 1u);
    const auto& p = got.value[0];
    EXPECT_GT(p.ProviderID, 5);
    // The UUID is made during the save and has the usual text form: 32 digits and 4 hyphens.
    EXPECT_EQ(p.ProviderUUID.size(), 36u);
    // NPI and suffix of the provider come from the first key group; 902 and 903 are found in the
    // keys only.
    EXPECT_EQ(p.InternalID, "901");
    EXPECT_EQ(p.InternalSuffixID, "SFX");
    EXPECT_EQ(p.MukID, "N1");
    EXPECT_EQ(p.Name, "Provider N1");
    EXPECT_EQ(p.OrganizatioName, "Org N1");
    EXPECT_EQ(p.Title, "DO");
    EXPECT_TRUE(p.Active);
    EXPECT_TRUE(p.Enabled);
    EXPECT_FALSE(p.CreateDate.IsZero());
    EXPECT_EQ(p.Address.StreetAddress1, "9 Elm St");
    // The empty latitude is stored as 0, and "+12.5" is read as 12.5. One unreadable coordinate
    // does not discard the other.
    EXPECT_EQ(p.Address.Latitude, 0);
    EXPECT_EQ(p.Address.Longitude, 12.5);
    ASSERT_EQ(p.Keys.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(p.Keys[i].ProviderKeyID, 0);
        EXPECT_EQ(p.Keys[i].Provider.ProviderID, p.ProviderID);
        // The returned keys carry the record's values, their new id and the link to the provider,
        // but no flags or dates. A caller that needs those must read the keys again with a search.
        EXPECT_FALSE(p.Keys[i].Active);
        EXPECT_FALSE(p.Keys[i].Enabled);
        EXPECT_TRUE(p.Keys[i].CreateDate.IsZero());
    }
    EXPECT_EQ(p.Keys[2].InternalID, "903");
    EXPECT_EQ(p.Keys[2].PlanCode, "PC");

    // The user passed in has no id set, and both the provider and its keys are stored with
    // created_user 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key WHERE created_user = 1 AND provider_id = " +
                    std::to_string(p.ProviderID)),
              3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE created_user = 1 AND latitude = 0"
                    " AND longitude = 12.5 AND provider_internal_id = '901' AND provider_uuid = '" +
                    p.ProviderUUID + "'"),
              1);
    // Reads through the pool after the commit, so it shows the stored row and not the entity that
    // Save returned.
    auto stored = repo->GetByMukID("N1", kAdmin);
    EXPECT_EQ(stored.value.ProviderID, p.ProviderID);
    EXPECT_EQ(stored.value.Address.CityName, "Chicago");
}

TEST_F(ProviderSaveTest, SameDirectoryKeyTwiceInOneCall) {
    // The second record must find the provider the first one has just added, still uncommitted in
    // the same transaction. There is one result for each record, and both name the same provider.
    auto got = save({record("N2", {group("911", "1", "PA")}), record("N2", {group("912", "1", "PB")})});
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    ASSERT_EQ(got.value.size(), 2u);
    EXPECT_EQ(got.value[0].ProviderID, got.value[1].ProviderID);
    EXPECT_EQ(got.value[0].ProviderUUID, got.value[1].ProviderUUID);  // the one stored
    // A result lists only the key groups of its own record, so the second has 912 and not 911,
    // although the provider now has both rows.
    EXPECT_EQ(got.value[1].Keys.size(), 1u);
    EXPECT_EQ(got.value[1].Keys[0].InternalID, "912");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id = 'N2'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key WHERE provider_id = " +
                    std::to_string(got.value[0].ProviderID)),
              2);
}

TEST_F(ProviderSaveTest, StoredDirectoryKeyKeepsItsRow) {
    auto r = record("M1", {group("921", "1", "PZ")});
    // A changed name makes it visible whether the save overwrites the stored provider.
    r.ProviderName = "Renamed";
    auto got = save({r});
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    ASSERT_EQ(got.value.size(), 1u);
    // The stored provider is returned as stored: its UUID names it, its values are not changed.
    EXPECT_EQ(got.value[0].ProviderID, 1);
    EXPECT_EQ(got.value[0].ProviderUUID, "p-1");
    EXPECT_EQ(got.value[0].Name, "Alpha Clinic");
    ASSERT_EQ(got.value[0].Keys.size(), 1u);
    EXPECT_EQ(got.value[0].Keys[0].InternalID, "921");
    EXPECT_EQ(repo->GetByUUID(got.value[0].ProviderUUID, kAdmin).value.ProviderID, 1);
    auto stored = repo->GetByID(1, kAdmin);
    EXPECT_EQ(stored.value.Name, "Alpha Clinic");
    EXPECT_EQ(stored.value.ProviderUUID, "p-1");
    // The seeded rows 11 and 12 stay, and the new group is added to them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key WHERE provider_id = 1"), 3);
}

TEST_F(ProviderSaveTest, KeyCollisionMovesTheRow) {
    // The same key group as provider 2's row 21.
    auto got = save({record("N3", {{"222", "", "1", "PA", "Y", "T"}})});
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    ASSERT_EQ(got.value.size(), 1u);
    // The six parts of a key group identify its row. Saving the same group for a new provider
    // changes the owner of row 21 and adds no second row, so the table still has its five.
    EXPECT_EQ(count("SELECT provider_id FROM tab_provider_key WHERE provider_key_id = 21"), got.value[0].ProviderID);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key"), 5);
    // Provider 2 has no key row left and is found no more.
    EXPECT_EQ(repo->GetByID(2, kAdmin).value.ProviderID, 0);
}

TEST_F(ProviderSaveTest, RecordsThatCannotBeStoredAreLeftOut) {
    auto got = save({record("N4", {}),                               // no key group
                     record("M3", {group("931", "1", "PA")}),        // stored, but not visible to the user
                     record("N5", {group("932", "1", "PA")})},
                    kProviderUser);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    // Three records give one result, so results cannot be matched to records by position; the
    // directory key has to be compared.
    ASSERT_EQ(got.value.size(), 1u);
    EXPECT_EQ(got.value[0].MukID, "N5");
    // A record without key groups must leave no provider behind, since reads would never find it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id = 'N4'"), 0);
    // For the record M3 no key row may be written either, neither for the hidden provider 3 nor
    // under id 0, which is what a lookup without a match returns.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key WHERE provider_id = 0 OR internal_id = '931'"), 0);
}

TEST_F(ProviderSaveTest, ReReadErrorStopsTheSave) {
    // N6 is new, M1 is stored and must be read again on behalf of the user. kMember may not read
    // providers at all, so that is an error, unlike a provider that is merely hidden, which is
    // left out.
    auto got = save({record("N6", {group("941", "1", "PA")}), record("M1", {group("942", "1", "PA")})}, kMember);
    ASSERT_NE(got.err, nullptr);
    EXPECT_EQ(got.err->Text(), "Invalid Query");
    // Rolled back as a whole.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id = 'N6'"), 0);
}

// ---- imports: records without a directory key ----

TEST_F(ProviderSaveTest, ImportsAreTheProvidersOfTheirNPIs) {
    auto a = save({record("", {group("961", "1", "PA")})});
    auto b = save({record("", {group("962", "1", "PA")})});
    ASSERT_EQ(a.err, nullptr) << errors::Text(a.err);
    ASSERT_EQ(b.err, nullptr) << errors::Text(b.err);
    ASSERT_EQ(a.value.size(), 1u);
    ASSERT_EQ(b.value.size(), 1u);
    EXPECT_NE(a.value[0].ProviderID, b.value[0].ProviderID);
    // A missing directory key is stored as NULL and never as an empty text, so imports do not look
    // as if they shared one key.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id IS NULL"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id = ''"), 0);
    EXPECT_EQ(repo->GetByNPI("962", kAdmin).value.ProviderID, b.value[0].ProviderID);

    // The same NPI again is the stored import, with the new key group added; a directory provider
    // of that NPI (provider 1 and 3 hold 111) is not an import of it.
    auto again = save({record("", {group("961", "2", "PB")})});
    auto ofShared = save({record("", {group("111", "9", "PZ")})});
    ASSERT_EQ(again.err, nullptr) << errors::Text(again.err);
    ASSERT_EQ(again.value.size(), 1u);
    EXPECT_EQ(again.value[0].ProviderID, a.value[0].ProviderID);
    EXPECT_EQ(again.value[0].ProviderUUID, a.value[0].ProviderUUID);
    // One row from the first save and one from the second: the groups differ in number and plan,
    // so the new one does not replace the old.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider_key WHERE provider_id = " +
                    std::to_string(a.value[0].ProviderID)),
              2);
    ASSERT_EQ(ofShared.value.size(), 1u);
    // An id above 5 means a new provider was made, although the seeded providers 1 and 3 have the
    // same NPI.
    EXPECT_GT(ofShared.value[0].ProviderID, 5);
}

TEST_F(ProviderSaveTest, RecordsWithoutNPIOrDirectoryKeyAreNeverOneProvider) {
    // With neither key nor NPI there is nothing to recognise a provider by. Each such record
    // becomes a provider of its own, where merging them would mix unrelated people.
    auto a = save({record("", {group("", "1", "PA")})});
    auto b = save({record("", {group("", "2", "PB")})});
    ASSERT_EQ(a.value.size(), 1u);
    ASSERT_EQ(b.value.size(), 1u);
    EXPECT_NE(a.value[0].ProviderID, b.value[0].ProviderID);
}

TEST_F(ProviderSaveTest, AnImportImportedTwiceAtOnceIsOneProvider) {
    // The first save holds its new row uncommitted; the second waits for it and then finds it.
    auto first = Data()->Begin();
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    // Called on the transaction itself and not through save(), because it has to stay open while
    // the second save starts.
    auto mine = first.value->Provider()->Save({record("", {group("971", "1", "PA")})}, kAdmin);
    ASSERT_EQ(mine.err, nullptr) << errors::Text(mine.err);
    ASSERT_EQ(mine.value.size(), 1u);

    errors::Res<std::vector<entity::Provider>> theirs;
    // The thread runs a complete save on another connection. It writes theirs, which this thread
    // reads only after the join, so the two never use it at once.
    std::thread other([&] { theirs = save({record("", {group("971", "2", "PB")})}); });
    // Gives the other save time to reach the point where it waits. Should it start later, it finds
    // the committed row instead, and the expected result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must come before the join: the other save waits for this transaction, so joining first would
    // block both.
    ASSERT_EQ(first.value->Commit(), nullptr);
    other.join();

    ASSERT_EQ(theirs.err, nullptr) << errors::Text(theirs.err);
    ASSERT_EQ(theirs.value.size(), 1u);
    EXPECT_EQ(theirs.value[0].ProviderID, mine.value[0].ProviderID);
    // A single row shows that the second save did not decide on "not stored yet" before the first
    // one had committed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_internal_id = '971'"), 1);
}

}  // namespace
}  // namespace datamysql
