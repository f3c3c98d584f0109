/*
 * Builds and runs the statements that find providers by search, as a whole list or by one key, and
 * that store provider records with their key groups. Each provider read is put together by
 * providerStatement, and its arguments must be bound in the order of the text: centre, WHERE
 * values, visibility values, tail values. The lists then pass through getKeys, which attaches the
 * key groups by further queries. Save hands its records one by one to saveProvider, which inserts
 * the provider, or finds the stored one on a duplicate, and then writes one key row per group
 * through saveKeys.
 */
#include "data/datamysql/provider.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/visibility.h"

namespace datamysql {
namespace {

// The provider statement. The first three placeholders are the centre: latitude, longitude,
// latitude. A NULL coordinate counts as 0. The cosine is held within [-1, 1], so that rounding
// at the centre itself cannot turn the distance into NULL. The visibility join and the WHERE
// clause follow it.
constexpr const char* kSelectProvider =
    "SELECT DISTINCT a.provider_id, a.provider_uuid, a.provider_internal_id,"
    " IFNULL(a.provider_internal_id_suffix, '') provider_internal_id_suffix,"
    " IFNULL(a.provider_muk_id, '') provider_muk_id, IFNULL(a.organization_name, '') organization_name,"
    " IFNULL(a.gender, '') gender, IFNULL(a.accept_new_patients, '') accept_new_patients,"
    " IFNULL(a.provider_name, '') provider_name, IFNULL(a.first_name, '') first_name,"
    " IFNULL(a.last_name, '') last_name, IFNULL(a.middle_name, '') middle_name,"
    " IFNULL(a.provider_title, '') provider_title, IFNULL(a.street_name1, '') street_name1,"
    " IFNULL(a.street_name2, '') street_name2, IFNULL(a.city_name, '') city_name,"
    " IFNULL(a.state, '') state, IFNULL(a.zipcode, '') zipcode, IFNULL(a.country, '') country,"
    " IFNULL(a.latitude, 0) latitude, IFNULL(a.longitude, 0) longitude,"
    " IFNULL(a.phone_number, '') phone_number,"
    " a.create_at, a.update_at, a.active, a.enabled, a.created_user,"
    " (3959 * acos(LEAST(1, GREATEST(-1,"
    " cos(radians(?)) * cos(radians(IFNULL(a.latitude, 0)))"
    " * cos(radians(IFNULL(a.longitude, 0)) - radians(?))"
    " + sin(radians(?)) * sin(radians(IFNULL(a.latitude, 0))))))) distance_in_miles"
    " FROM tab_provider a"
    " INNER JOIN tab_provider_key b ON b.provider_id = a.provider_id";

// Always true, so that each search condition can be added after it with a plain AND, in whatever
// combination the caller gives.
constexpr const char* kAll = "WHERE 1 = 1";
// Its four placeholders all take the same pattern, so Get binds that value four times.
constexpr const char* kSearchText =
    " AND (a.provider_name LIKE ? OR a.street_name1 LIKE ? OR a.street_name2 LIKE ? OR a.zipcode LIKE ?)";
// Plan and product are tested on the joined key row b. With both given, one and the same key row
// must carry both; a plan on one row and a product on another do not match.
constexpr const char* kSearchPlan = " AND b.plan_code = ?";
constexpr const char* kSearchProduct = " AND b.product_id = ?";
constexpr const char* kSearchMukID = " AND a.provider_muk_id = ?";
constexpr const char* kSearchInternalID = " AND a.provider_internal_id = ?";
// HAVING, because distance_in_miles is an alias of the SELECT list, which a WHERE clause cannot
// name in MySQL. The bound is strict: with 10, a provider at exactly 10 miles is left out.
constexpr const char* kWithinDistance = "HAVING distance_in_miles < ?";
// Both orders begin with a blank because they are added straight after kWithinDistance.
constexpr const char* kOrderByName = " ORDER BY a.provider_name ASC";
constexpr const char* kOrderByDistance = " ORDER BY distance_in_miles ASC";

// Each condition for a single lookup has exactly one placeholder, which getOne binds as the fourth
// argument, right after the centre.
constexpr const char* kProviderByID = "WHERE a.provider_id = ?";
constexpr const char* kProviderByUUID = "WHERE a.provider_uuid = ?";
constexpr const char* kProviderByMukID = "WHERE a.provider_muk_id = ?";
constexpr const char* kProviderByNPI = "WHERE a.provider_internal_id = ?";
// The provider stored without a directory key under this NPI: the row that uq_provider_import_npi
// keeps unique.
constexpr const char* kImportByNPI = "WHERE a.provider_muk_id IS NULL AND a.provider_internal_id = ?";

// Ends inside the open IN list: getKeys adds the placeholders and the closing parenthesis before
// any further condition.
constexpr const char* kSelectKeys =
    "SELECT a.provider_key_id, a.provider_id, a.internal_id, a.internal_id_suffix, a.location_seq_num,"
    " a.plan_code, a.product_id, a.treatment_category_code, a.active, a.enabled, a.create_at, a.update_at,"
    " a.created_user FROM tab_provider_key a WHERE a.provider_id IN (";
// The same plan and product limits as in the search, here on the key rows, so that a provider
// found by a plan carries only the key groups of that plan.
constexpr const char* kKeysPlan = " AND a.plan_code = ?";
constexpr const char* kKeysProduct = " AND a.product_id = ?";

// The 22 values are bound by position in saveProvider; note that last_name stands before
// middle_name. The dates and the active and enabled columns are not listed and so get their values
// from the table.
constexpr const char* kInsertProvider =
    "INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_internal_id_suffix,"
    " provider_muk_id, organization_name, gender, accept_new_patients, provider_name, first_name,"
    " last_name, middle_name, provider_title, street_name1, street_name2, city_name, state, zipcode,"
    " country, latitude, longitude, phone_number, created_user)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Takes 16 values: the eight of the new row, then the same eight in the same order for the update.
// saveKeys therefore binds its row twice.
constexpr const char* kUpsertKey =
    "INSERT INTO tab_provider_key (provider_id, internal_id, internal_id_suffix, location_seq_num, plan_code,"
    " product_id, treatment_category_code, created_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
    " ON DUPLICATE KEY UPDATE provider_id = ?, internal_id = ?, internal_id_suffix = ?, location_seq_num = ?,"
    " plan_code = ?, product_id = ?, treatment_category_code = ?, created_user = ?";

// Saved rows name this user as their creator, whoever saves them.
constexpr int64_t kSavingUser = 1;

// A statement takes at most 65,535 placeholders; the ids of a longer list go in several
// statements of this many.
constexpr size_t kKeyChunk = 60000;

// The MySQL server's error number for a row that breaks a unique key.
constexpr unsigned kDuplicateEntry = 1062;

// Looks at the innermost error, so a wrapped one is recognised too. An error that did not come
// from MySQL is not a duplicate.
bool isDuplicate(const errors::Err& err) {
    auto mysqlErr = errors::As<MySQLError>(errors::GetOriginalError(err));
    return mysqlErr && mysqlErr->Number == kDuplicateEntry;
}

// The statement of a read: the head, the visibility join, the WHERE part, the visibility
// condition and the tail.
std::string providerStatement(const ProfileFilter& filter, const std::string& where, const std::string& tail = "") {
    // The order of the parts fixes the order of the arguments. The visibility condition has to
    // stand before the tail, because the tail can hold HAVING and ORDER BY, after which no AND
    // condition of the WHERE clause may follow.
    std::string q = kSelectProvider;
    if (!filter.Join.empty()) q += " " + filter.Join;
    q += " " + where;
    if (!filter.Condition.empty()) q += " " + filter.Condition;
    if (!tail.empty()) q += " " + tail;
    return q;
}

// The two must be different vectors: inserting a vector's own range into itself is not allowed.
// That is why saveKeys copies its row before appending it.
void append(Params& to, const Params& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// Accepts the text only if strtod uses up all of it. "41.88" gives 41.88, while "41.88N", " 41.88"
// and the empty text give 0.
double ParseCoordinate(const std::string& text) {
    // strtod skips leading blanks by itself, so they have to be refused before the call; a
    // trailing blank is caught by the end check below.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return 0;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return 0;
    // strtod also reads "inf" and "nan", and turns a number too large for a double, such as
    // "1e999", into infinity.
    if (!std::isfinite(v)) return 0;
    return v;
}

std::shared_ptr<contract::ProviderRepo> NewProviderRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<providerRepo>(std::move(conn));
}

// ---- readers ----

errors::Res<entity::Provider> providerRepo::parseEntity(Scanner& row) {
    // The 28 targets below follow the column order of kSelectProvider. A column added or moved
    // there must be added or moved here as well.
    entity::Provider p;
    auto& ad = p.Address;
    // Optional, so that a NULL distance has somewhere to go; it then reads as 0.
    std::optional<double> distance;
    errors::Err err = row.Scan({
        &p.ProviderID, &p.ProviderUUID, &p.InternalID, &p.InternalSuffixID, &p.MukID, &p.OrganizatioName,
        &p.Gender, &p.AcceptNewPatients, &p.Name, &p.FirstName, &p.LastName, &p.MiddleName, &p.Title,
        &ad.StreetAddress1, &ad.StreetAddress2, &ad.CityName, &ad.State, &ad.ZipCode, &ad.Country,
        &ad.Latitude, &ad.Longitude, &ad.PhoneNumber,
        &p.CreateDate, &p.UpdateDate, &p.Active, &p.Enabled, &p.CreatedUser.ID, &distance,
    });
    if (err) {
        // Finding no row is an answer and not an error. saveProvider relies on this when it tests
        // the ProviderID for 0.
        if (IsNoRows(err)) return {entity::Provider{}, nullptr};
        return {entity::Provider{}, WRAP(err)};
    }
    p.Distance = distance.value_or(0);
    return {std::move(p), nullptr};
}

// Takes the query's result as it comes, so a failed query enters as the error inside rows and
// needs no check at the call.
errors::Res<std::vector<entity::Provider>> providerRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Provider>(std::move(rows), parseEntity);
}

errors::Res<entity::ProviderKey> providerRepo::parseKeyEntity(Scanner& row) {
    entity::ProviderKey k;
    // The 13 targets follow the columns of kSelectKeys. Provider.ProviderID is the value by which
    // getKeys finds the provider that a key row belongs to.
    errors::Err err = row.Scan({
        &k.ProviderKeyID, &k.Provider.ProviderID, &k.InternalID, &k.InternalSuffixID, &k.LocationSeqNumber,
        &k.PlanCode, &k.ProductID, &k.TreatmentCategoryCode, &k.Active, &k.Enabled, &k.CreateDate,
        &k.UpdateDate, &k.CreatedUser.ID,
    });
    if (err) return {entity::ProviderKey{}, WRAP(err)};
    return {std::move(k), nullptr};
}

errors::Res<std::vector<entity::ProviderKey>> providerRepo::parseKeySet(errors::Res<Rows> rows) {
    return ReadSet<entity::ProviderKey>(std::move(rows), parseKeyEntity);
}

// ---- reads ----

errors::Res<std::vector<entity::Provider>> providerRepo::Get(const std::string& query, double lat, double lng,
                                                             int64_t distance, const std::string& planCode,
                                                             const std::string& productID,
                                                             const std::string& mukID,
                                                             const std::string& internalID,
                                                             const std::string& sort, const entity::User& user) {
    // Only both coordinates at 0 mean that no centre was given. A single 0 is kept: latitude 0
    // with longitude 10 is searched as it stands.
    if (lat == 0 && lng == 0) {
        lat = kDefaultLatitude;
        lng = kDefaultLongitude;
    }
    // From here on every piece added to the statement must have its value added to args in the
    // same order.
    Params args{lat, lng, lat};
    std::string where = kAll;
    // A directory key or an NPI outranks the free text: with either of them given, the text is
    // ignored.
    if (!query.empty() && mukID.empty() && internalID.empty()) {
        where += kSearchText;
        // The text may stand anywhere in a column: "oak" becomes "%oak%" and finds "12 Oakley St"
        // if the collation ignores case.
        std::string pattern = "%" + query + "%";
        for (int i = 0; i < 4; ++i) args.emplace_back(pattern);
    }
    if (!planCode.empty()) {
        where += kSearchPlan;
        args.emplace_back(planCode);
    }
    if (!productID.empty()) {
        where += kSearchProduct;
        args.emplace_back(productID);
    }
    if (!mukID.empty()) {
        where += kSearchMukID;
        args.emplace_back(mukID);
    }
    if (!internalID.empty()) {
        where += kSearchInternalID;
        args.emplace_back(internalID);
    }

    // The filter's values come after those of the WHERE part and before the distance, as its
    // condition stands between the two in the statement.
    auto filter = ProfileQuery(Visibility::Provider, user);
    if (filter.err) return {{}, filter.err};
    append(args, filter.value.Values);

    // Only these two words choose an order; any other sort text leaves the database's order.
    std::string tail = kWithinDistance;
    // Bound last, because HAVING follows the visibility condition.
    args.emplace_back(distance);
    if (sort == "name") tail += kOrderByName;
    else if (sort == "distance") tail += kOrderByDistance;

    auto providers = parseSet(conn->Query(providerStatement(filter.value, where, tail), args));
    if (providers.err) return {{}, providers.err};
    if (providers.value.empty()) return providers;
    // The same plan and product go along, so the key groups shown agree with the search.
    return getKeys(planCode, productID, std::move(providers.value));
}

errors::Res<std::vector<entity::Provider>> providerRepo::GetAll(const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Provider, user);
    if (filter.err) return {{}, filter.err};
    // No distance limit and no order apply here; the centre serves only to fill the distance of
    // each provider.
    Params args{kDefaultLatitude, kDefaultLongitude, kDefaultLatitude};
    append(args, filter.value.Values);
    auto providers = parseSet(conn->Query(providerStatement(filter.value, kAll), args));
    if (providers.err) return {{}, providers.err};
    if (providers.value.empty()) return providers;
    // Empty plan and product mean no limit: every provider gets all its key groups.
    return getKeys("", "", std::move(providers.value));
}

// The condition must hold one placeholder, for the key. If several providers match, the first row
// counts, in no stated order; the key groups are not loaded.
errors::Res<entity::Provider> providerRepo::getOne(const char* condition, const Value& key,
                                                   const entity::User& user) {
    // An empty key names no provider: rows stored without one are not one provider.
    if (key.kind() == Value::Kind::Text && key.Text().empty()) return {entity::Provider{}, nullptr};
    auto filter = ProfileQuery(Visibility::Provider, user);
    if (filter.err) return {entity::Provider{}, filter.err};
    Params args{kDefaultLatitude, kDefaultLongitude, kDefaultLatitude, key};
    append(args, filter.value.Values);
    auto row = conn->QueryRow(providerStatement(filter.value, condition), args);
    return parseEntity(row);
}

errors::Res<entity::Provider> providerRepo::GetByID(int64_t providerID, const entity::User& user) {
    // The ID is a number, so the check for an empty text in getOne does not concern it.
    return getOne(kProviderByID, providerID, user);
}

errors::Res<entity::Provider> providerRepo::GetByMukID(const std::string& mukID, const entity::User& user) {
    return getOne(kProviderByMukID, mukID, user);
}

errors::Res<entity::Provider> providerRepo::GetByNPI(const std::string& NPI, const entity::User& user) {
    return getOne(kProviderByNPI, NPI, user);
}

errors::Res<entity::Provider> providerRepo::GetByUUID(const std::string& providerUUID, const entity::User& user) {
    return getOne(kProviderByUUID, providerUUID, user);
}

// Loads the keys with one query per chunk instead of one per provider, then deals them out by
// provider ID. The providers keep their order, so the sort chosen in Get survives.
errors::Res<std::vector<entity::Provider>> providerRepo::getKeys(const std::string& planCode,
                                                                 const std::string& productID,
                                                                 std::vector<entity::Provider> providers) {
    std::unordered_map<int64_t, std::vector<entity::ProviderKey>> byProvider;
    // With 130,000 providers the loop runs three times, for 60,000, 60,000 and 10,000 ids. An
    // empty list runs no query.
    for (size_t start = 0; start < providers.size(); start += kKeyChunk) {
        size_t n = std::min(kKeyChunk, providers.size() - start);
        std::string q = std::string(kSelectKeys) + Placeholders(n) + ")";
        Params args;
        // Two more than the ids, for the plan and the product. At most 60,002 values are bound,
        // which stays below the placeholder limit.
        args.reserve(n + 2);
        for (size_t i = start; i < start + n; ++i) args.emplace_back(providers[i].ProviderID);
        if (!planCode.empty()) {
            q += kKeysPlan;
            args.emplace_back(planCode);
        }
        if (!productID.empty()) {
            q += kKeysProduct;
            args.emplace_back(productID);
        }
        auto keys = parseKeySet(conn->Query(q, args));
        if (keys.err) return {{}, keys.err};
        for (auto& k : keys.value) byProvider[k.Provider.ProviderID].push_back(std::move(k));
    }
    for (auto& p : providers) {
        auto it = byProvider.find(p.ProviderID);
        // The groups are moved out of the map, so an ID that came twice would get them only once;
        // the DISTINCT of the provider statement keeps each row single. A provider without a
        // matching key gets an empty list.
        p.Keys = it == byProvider.end() ? std::vector<entity::ProviderKey>{} : std::move(it->second);
    }
    return {std::move(providers), nullptr};
}

// ---- save; errors go back as the connection gives them ----

errors::Res<std::vector<entity::Provider>> providerRepo::Save(const std::vector<entity::ProviderResponse>& providers,
                                                              const entity::User& user) {
    // The result can be shorter than the input, so callers cannot match the two by position.
    // Skipped records leave no trace in it, and an error other than a duplicate ends the run
    // without any list.
    std::vector<entity::Provider> saved;
    for (const auto& record : providers) {
        // The provider row takes its NPI from the first key group: a record without any is not stored.
        if (record.FivePartKeyGroups.empty()) continue;
        auto one = saveProvider(record, user);
        if (one.err) {
            // A duplicate that saveProvider could not trace to a stored provider costs only this
            // record; the loop goes on with the next.
            if (isDuplicate(one.err)) continue;
            return {{}, one.err};
        }
        // A stored provider that the user cannot see again: nothing was written for the record.
        if (one.value.ProviderID == 0) continue;
        saved.push_back(std::move(one.value));
    }
    return {std::move(saved), nullptr};
}

errors::Res<entity::Provider> providerRepo::saveProvider(const entity::ProviderResponse& provider,
                                                         const entity::User& user) {
    // Needs at least one key group, since front() of an empty list is undefined. Save checks this
    // before the call.
    const auto& first = provider.FivePartKeyGroups.front();
    double lat = ParseCoordinate(provider.Latitude);
    double lng = ParseCoordinate(provider.Longitude);
    // A new provider is returned as built here and not read back, so its two dates come from this
    // one reading of the clock.
    instant::Time now = instant::Time::NowUTC();

    entity::Provider p;
    p.ProviderUUID = NewUUID();
    p.InternalID = first.ProviderNum;
    p.InternalSuffixID = first.ProviderNumSuffix;
    p.MukID = provider.MukID;
    p.OrganizatioName = provider.OrgName;
    p.Gender = provider.Gender;
    p.AcceptNewPatients = provider.AcceptNewPatients;
    p.Name = provider.ProviderName;
    p.FirstName = provider.FirstName;
    p.MiddleName = provider.MiddleName;
    p.LastName = provider.LastName;
    p.Title = provider.ProviderTitle;
    p.Active = true;
    p.Enabled = true;
    p.CreateDate = now;
    p.UpdateDate = now;
    // The fields are filled by position, latitude and longitude as the parsed numbers; the order
    // must stay that of the address type.
    p.Address = {provider.StreetName1, provider.StreetName2, provider.CityName, provider.State,
                 provider.ZipCode,     provider.Country,     lat,               lng,
                 provider.PhoneNumber};

    // Without a directory key the column stays NULL: the unique key then leaves the row to its NPI.
    auto res = conn->Exec(kInsertProvider, {
        p.ProviderUUID, first.ProviderNum, first.ProviderNumSuffix, NullIfEmpty(provider.MukID), provider.OrgName,
        provider.Gender, provider.AcceptNewPatients, provider.ProviderName, provider.FirstName,
        provider.LastName, provider.MiddleName, provider.ProviderTitle, provider.StreetName1,
        provider.StreetName2, provider.CityName, provider.State, provider.ZipCode, provider.Country,
        lat, lng, provider.PhoneNumber, kSavingUser,
    });
    if (res.err) {
        if (!isDuplicate(res.err)) return {entity::Provider{}, res.err};
        // The provider is stored already, under its directory key or, without one, as the import of
        // its NPI: its key groups go to the stored provider, which is returned as stored (its UUID,
        // values and dates), not as this record would have made it. Another duplicate (of a new
        // UUID) names no stored provider and stays an error.
        errors::Res<entity::Provider> stored;
        if (!provider.MukID.empty()) {
            stored = GetByMukID(provider.MukID, user);
        } else if (!first.ProviderNum.empty()) {
            // Not GetByNPI: that one could also find a provider stored with a directory key under
            // the same NPI, and the groups would go to the wrong one.
            stored = getOne(kImportByNPI, first.ProviderNum, user);
        } else {
            return {entity::Provider{}, res.err};
        }
        if (stored.err) return {entity::Provider{}, stored.err};
        // Stops before any key group is written to a provider that the user may not see.
        if (stored.value.ProviderID == 0) return {entity::Provider{}, nullptr};
        p = std::move(stored.value);
        p.Keys.clear();
    } else {
        // The key rows need this generated ID, so the provider has to be inserted before them.
        p.ProviderID = res.value.LastInsertId;
    }

    // Holds the groups of this record in their order. For a provider stored earlier these replace
    // the list in the result only; its other key rows stay in the table.
    std::vector<entity::ProviderKey> keys;
    for (const auto& group : provider.FivePartKeyGroups) {
        auto key = saveKeys(p.ProviderID, group);
        if (key.err) return {p, key.err};
        keys.push_back(std::move(key.value));
    }
    p.Keys = std::move(keys);
    return {std::move(p), nullptr};
}

// The update part sets provider_id too, so a key row that exists already ends up under this
// provider, whichever one held it before.
errors::Res<entity::ProviderKey> providerRepo::saveKeys(int64_t providerID, const entity::PartKeyGroup& fk) {
    entity::ProviderKey k;
    k.Provider.ProviderID = providerID;
    k.InternalID = fk.ProviderNum;
    k.InternalSuffixID = fk.ProviderNumSuffix;
    k.LocationSeqNumber = fk.LocationSeqNum;
    k.PlanCode = fk.PlanCode;
    k.ProductID = fk.ProductID;
    k.TreatmentCategoryCode = fk.TreatmentCategoryCode;
    Params row{providerID, fk.ProviderNum, fk.ProviderNumSuffix, fk.LocationSeqNum, fk.PlanCode,
               fk.ProductID, fk.TreatmentCategoryCode, kSavingUser};
    // A copy first, then the row once more: eight values for the insert and the same eight for the
    // update.
    Params args = row;
    append(args, row);
    auto res = conn->Exec(kUpsertKey, args);
    if (res.err) return {k, res.err};
    k.ProviderKeyID = res.value.LastInsertId;
    return {std::move(k), nullptr};
}

}  // namespace datamysql
