/*
 * Reads and writes users with their logins, profile grants, contacts and addresses through one
 * executor. User reads append conditions to a common SELECT, and parseSet folds its rows into one
 * user per UUID; getOne then adds contacts and addresses by further queries. Create ties the write
 * steps together: it finds or inserts the user and the login, adds missing grants and contacts,
 * and reads the result back. No transaction is opened here, so the e-mail check and the writes
 * after it count on the caller's transaction. Columns are matched to fields by position, so each
 * SELECT and its Scan list must change together.
 */
#include "data/datamysql/user.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "data/datamysql/sqlerrors.h"
#include "domain/domain.h"

namespace datamysql {
namespace {

// The user statement. A row stands for one grant of a login of the user, when the user, the
// login, the grant and the profile agree in their active state; the reader takes the 53 columns by
// position. Conditions are appended, each beginning with AND.
constexpr const char* kSelectUser =
    "SELECT a.user_id, a.user_uuid, a.name, IFNULL(a.subscriber_id, '') subscriber_id, a.birth_date,"
    " b.login_id, b.login_uuid, IFNULL(b.email, '') email, IFNULL(b.phone_number, '') phone_number,"
    " b.key login_key, IFNULL(a.gender, 'U') gender, (IFNULL(a.active, b'0') = b'1') active,"
    " a.create_time, a.update_time,"
    " e.profile_id, e.name profile_name, e.key profile_key,"
    " (IFNULL(c.active, b'0') = b'1') profile_active,"
    " (IFNULL(c.blocked, b'0') = b'1') profile_blocked,"
    " (IFNULL(c.suspended, b'0') = b'1') profile_suspended,"
    " c.create_date profile_createat, c.update_date profile_updateat,"
    " IFNULL(f.organization_id, 0) organization_id, IFNULL(f.organization_uuid, '') organization_uuid,"
    " IFNULL(f.organization_type_id, 0) organization_type_id,"
    " IFNULL(g.organization_type, '') organization_type,"
    " IFNULL(g.organization_type_key, '') organization_type_key,"
    " IFNULL(g.description, '') organization_type_desc,"
    " IFNULL(f.organization_name, '') organization_name,"
    " IFNULL(f.organization_description, '') organization_desc,"
    " IFNULL(f.organization_reference_id, 0) organization_reference_id,"
    " IFNULL(f.organization_parent_id, 0) organization_parent_id,"
    " (IFNULL(f.main_organization, b'0') = b'1') main_organization,"
    " IFNULL(h.address_id, 0) home_address_id, IFNULL(h.address_uuid, '') home_address_uuid,"
    " IFNULL(h.address_type_id, 0) home_address_type_id,"
    " IFNULL(h.address_type_key, '') home_address_type_key,"
    " IFNULL(h.address_type_name, '') home_address_type_name, IFNULL(h.name, '') home_name,"
    " IFNULL(h.address, '') home_address, IFNULL(h.lat, 0) home_lat, IFNULL(h.`long`, 0) home_long,"
    " IFNULL(i.address_id, 0) work_address_id, IFNULL(i.address_uuid, '') work_address_uuid,"
    " IFNULL(i.address_type_id, 0) work_address_type_id,"
    " IFNULL(i.address_type_key, '') work_address_type_key,"
    " IFNULL(i.address_type_name, '') work_address_type_name, IFNULL(i.name, '') work_name,"
    " IFNULL(i.address, '') work_address, IFNULL(i.lat, 0) work_lat, IFNULL(i.`long`, 0) work_long,"
    " IFNULL(a.member_type, 'S') member_type, user_test"
    " FROM tab_user a"
    " INNER JOIN tab_login b ON a.user_id = b.user_id"
    " INNER JOIN tab_profile_login c ON c.login_id = b.login_id"
    " INNER JOIN tab_profile e ON e.profile_id = c.profile_id"
    " LEFT JOIN tab_organization f ON f.organization_id = IFNULL(c.organization_id, 0)"
    " LEFT JOIN tab_organization_type g"
    " ON IFNULL(g.organization_type_id, 0) = IFNULL(f.organization_type_id, 0)"
    " LEFT JOIN viw_address_home h ON a.user_id = h.user_id"
    " LEFT JOIN viw_address_work i ON a.user_id = i.user_id"
    " WHERE a.active = b.active AND b.active = c.active AND c.active = e.active ";

// These conditions are glued to a SELECT that ends in a blank, and some are followed by a reach
// condition, which brings its own leading blank. Keep whitespace at both joints when editing
// either side.
constexpr const char* kByMemberID = " AND a.subscriber_id = ? AND e.key = 'US'";
constexpr const char* kByEmail = " AND b.email = ?";
constexpr const char* kByUUID = " AND a.user_uuid = ? ";
// A test on e.key filters grant rows, not whole users: a user found through it carries only the
// matching grants in Profiles.
constexpr const char* kAndMemberProfile = " AND e.key = ? ";
constexpr const char* kByID = " AND a.user_id = ? ";
constexpr const char* kByProfile = "AND e.key = ? AND a.active = 1 ";
// A user with a 'US' grant and another one still appears here, by way of the other grant.
constexpr const char* kNotMembers = "AND e.key <> 'US' ";
constexpr const char* kActive = " AND a.active = 1 ";
// The login lookup: the user statement with the login's stored password hash in front of its
// columns. The password itself never goes to the server; the service checks it against the hash.
static_assert(std::string_view(kSelectUser).starts_with("SELECT "));
// The cut skips the six letters of SELECT, so the tail starts with the blank after the keyword and
// the text reads "SELECT IFNULL(b.password, '') password_hash, a.user_id, ...". The assertion
// above guards that cut. The hash becomes the first column and moves the other 53 by one, so rows
// of this statement must be read with withPasswordHash set.
const std::string kSelectLoginUser =
    std::string("SELECT IFNULL(b.password, '') password_hash,") + (kSelectUser + std::strlen("SELECT"));
// Only these two login columns can reach the statement.
constexpr const char* kLoginByEmail = "AND a.active = 1 AND b.email = ?";
constexpr const char* kLoginByPhone = "AND a.active = 1 AND b.phone_number = ?";
// A null subscriber_id compares as an empty text, so an empty argument would match every active
// 'US' user without one. Create therefore looks a member up only when Member is not empty.
constexpr const char* kActiveMember =
    " AND a.active = 1 AND e.key = 'US' AND IFNULL(a.subscriber_id, '') = ?";

// A signed-in user's reach over people (entity::UserReach), appended to the user statement's
// conditions. Itself: the user alone (its UUID bound). Organization: the user; every user holding
// a grant, in its login's active state, in the organisation or in one of its direct children;
// and every user with a visit, or a ride of a visit, at a provider whose organisation is the
// organisation or a direct child (the rows that the visit and ride visibility shows there). The
// user's UUID, then the organisation's UUID six times. Everyone: no condition.
constexpr const char* kWithinItself = " AND a.user_uuid = ? ";
// The outer parentheses are needed because AND binds tighter than OR: without them the later
// alternatives would bypass the conditions in front. The first EXISTS searches the login's grants
// through rg instead of testing the row's own grant c, so a login that qualifies by one grant
// keeps all its grants in the result.
constexpr const char* kWithinOrganization =
    " AND (a.user_uuid = ?"
    " OR EXISTS (SELECT 1 FROM tab_profile_login rg"
    " INNER JOIN tab_organization ro ON ro.organization_id = rg.organization_id"
    " LEFT JOIN tab_organization rp ON rp.organization_id = ro.organization_parent_id"
    " WHERE rg.login_id = b.login_id AND rg.active = b.active"
    " AND (ro.organization_uuid = ? OR rp.organization_uuid = ?))"
    " OR EXISTS (SELECT 1 FROM tab_visit rv"
    " INNER JOIN viw_organization_provider rvo ON rvo.provider_id = rv.provider_id"
    " WHERE rv.user_id = a.user_id AND (rvo.organization_uuid = ? OR rvo.parent_organization_uuid = ?))"
    " OR EXISTS (SELECT 1 FROM tab_ride rr INNER JOIN tab_visit rrv ON rrv.visit_id = rr.visit_id"
    " INNER JOIN viw_organization_provider rro ON rro.provider_id = rrv.provider_id"
    " WHERE rr.user_id = a.user_id AND (rro.organization_uuid = ? OR rro.parent_organization_uuid = ?))) ";

// Login e-mail addresses, compared as the column's collation compares. Every check before a
// login gets an address first locks the e-mail contact type's row: the checks take turns, so
// that a check and the write after it are one step inside their transaction (a lock on the
// addresses alone would lock gaps of the index, and two checks of neighbouring addresses would
// deadlock on their inserts).
constexpr const char* kCountLoginsByEmail = "SELECT COUNT(1) FROM tab_login WHERE email = ?";
// A FOR UPDATE lock lasts until the transaction ends. Under autocommit it would be gone as soon as
// this statement finished, and the checks would no longer take turns.
constexpr const char* kLockEmailClaims =
    "SELECT contact_type_id FROM tab_contact_type WHERE `key` = 'email' FOR UPDATE";
// The LEFT JOIN keeps a login whose user row is missing; its holder reads as an empty text and
// counts as somebody else. As a locking read, this sees the latest committed rows and not the
// transaction's older snapshot, so an address written by the previous holder of the claim lock is
// noticed.
constexpr const char* kLoginsHoldingEmail =
    "SELECT IFNULL(u.user_uuid, '') FROM tab_login l LEFT JOIN tab_user u ON u.user_id = l.user_id"
    " WHERE l.email = ? FOR UPDATE";

constexpr const char* kSelectContactTypes =
    "SELECT a.contact_type_id, a.key, a.name FROM tab_contact_type a WHERE a.visible = 1";
// parseContactEntity reads these seven columns by position. The WHERE clause has to stay last,
// since kSelectStoredContact continues it with further AND conditions.
constexpr const char* kSelectContacts =
    "SELECT a.contact_id, a.contact, a.user_id, b.contact_type_id, b.key contact_type_key,"
    " b.name contact_type_name, a.contact_uuid"
    " FROM tab_contact a INNER JOIN tab_contact_type b ON a.contact_type_id = b.contact_type_id"
    " WHERE a.user_id = ?";
// A contact is stored unless its owner has one of that type with that value; an unknown type key
// stores nothing. The type and the stored contact are looked up by plain reads and the row goes in
// by a single-row insert: an insert that read the contacts itself would lock the gaps of the
// owner's index range and the table's auto-increment while it ran, and owners that get their
// contacts at the same moment would deadlock on each other's gaps.
constexpr const char* kSelectContactTypeID = "SELECT a.contact_type_id FROM tab_contact_type a WHERE a.key = ?";
constexpr const char* kInsertContact =
    "INSERT INTO tab_contact(contact_type_id, user_id, contact, contact_uuid) VALUES (?, ?, ?, ?)";
// The owner's contact of that type with that value.
const std::string kSelectStoredContact = std::string(kSelectContacts) + " AND b.key = ? AND a.contact = ?";
constexpr const char* kDeleteContact = "DELETE FROM tab_contact WHERE contact_uuid = ?";
// The owner is part of the condition, so a contact UUID that belongs to another user matches no
// row.
constexpr const char* kDeleteUserContact = "DELETE FROM tab_contact WHERE contact_uuid = ? AND user_id = ?";

constexpr const char* kSelectAddress =
    "SELECT a.address_id, a.address_uuid, a.address_type_id, d.key address_type_key,"
    " d.name address_type_name, a.address_origin_id, e.key address_origin_key,"
    " e.name address_origin_name, b.user_id, b.user_uuid, b.name user_name, a.internal_id, a.name,"
    " a.address, a.lat, a.`long`, c.user_id created_user_id, c.user_uuid created_user_uuid,"
    " c.name created_user_name"
    " FROM tab_address a"
    " INNER JOIN tab_user b ON a.user_id = b.user_id"
    " INNER JOIN tab_user c ON a.created_user_id = c.user_id"
    " INNER JOIN tab_address_type d ON a.address_type_id = d.address_type_id"
    " INNER JOIN tab_address_origin e ON a.address_origin_id = e.address_origin_id ";
// Lookups by UUID and by id also find removed addresses; only the lookup by user asks for active
// ones.
constexpr const char* kAddressByUUID = "WHERE a.address_uuid = ?";
constexpr const char* kAddressByID = "WHERE a.address_id = ?";
constexpr const char* kAddressByUserID = "WHERE a.user_id = ? AND a.active = 1";
// One row exactly when the owner, the creator, the type and the origin all exist.
constexpr const char* kSelectAddressData =
    "SELECT a.user_id, a.user_uuid, a.name user_name, b.user_id created_user_id,"
    " b.user_uuid created_user_uuid, b.name created_user_name, c.address_type_id,"
    " c.key address_type_key, c.name address_type_name, d.address_origin_id,"
    " d.key address_origin_key, d.name address_origin_name"
    " FROM tab_user a, tab_user b, tab_address_type c, tab_address_origin d"
    " WHERE a.user_uuid = ? AND b.user_uuid = ? AND c.key = ? AND d.key = ?";
constexpr const char* kInsertAddress =
    "INSERT INTO tab_address(address_uuid, address_type_id, address_origin_id, user_id, internal_id,"
    " `name`, address, lat, `long`, created_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Removal only clears the active flag. The row stays, and its UUID can still be resolved by
// GetAddressByUUID.
constexpr const char* kRemoveAddress = "UPDATE tab_address SET active = 0 WHERE address_uuid = ?";
constexpr const char* kRemoveUserAddress =
    "UPDATE tab_address SET active = 0 WHERE address_uuid = ? AND user_id = ?";

// user_hash is computed once, on insert; the update part keeps it and the member type.
constexpr const char* kInsertUser =
    "INSERT INTO tab_user(user_uuid, `name`, subscriber_id, birth_date, gender, member_type, user_hash,"
    " user_test) VALUES(?, ?, ?, ?, ?, ?, SHA2(CONCAT_WS('-', ?, ?, ?, ?, ?), 512), ?)"
    " ON DUPLICATE KEY UPDATE user_uuid = ?, `name` = ?, subscriber_id = ?, birth_date = ?,"
    " gender = ?, user_test = ?";
// KEY is a reserved word in MySQL: it needs backticks when it stands alone, as here, but not after
// a table alias, as in a.key.
constexpr const char* kSelectLogin =
    "SELECT login_id, login_uuid, user_id, IFNULL(phone_number, '') phone_number,"
    " IFNULL(email, '') email, `key`, IFNULL(`password`, '') `password` FROM tab_login WHERE user_id = ?";
constexpr const char* kInsertLogin =
    "INSERT INTO tab_login (login_uuid, user_id, phone_number, email, `key`, `password`)"
    " VALUES(?, ?, ?, ?, ?, ?)"
    " ON DUPLICATE KEY UPDATE login_uuid = ?, user_id = ?, phone_number = ?, email = ?, `key` = ?,"
    " `password` = ?";
constexpr const char* kSelectProfileID = "SELECT a.profile_id FROM tab_profile a WHERE a.key = ?";
// A grant without an organisation may be stored as null; IFNULL lets it be compared with 0, the
// number Create passes for "no organisation". The active, blocked and suspended flags play no
// part, so a blocked grant counts as present too.
constexpr const char* kCountGrant =
    "SELECT COUNT(1) has_profile FROM tab_profile_login a"
    " WHERE a.login_id = ? AND a.profile_id = ? AND IFNULL(a.organization_id, 0) = ?";
constexpr const char* kInsertGrant =
    "INSERT INTO tab_profile_login(profile_id, login_id, active, blocked, suspended, organization_id)"
    " VALUES(?, ?, 1, 0, 0, ?) ON DUPLICATE KEY UPDATE profile_id = ?, login_id = ?, organization_id = ?";
// Joined to the user because callers know the user's UUID and not the login id. The values go to
// each login row that the user has.
constexpr const char* kUpdateLogin =
    "UPDATE tab_login a INNER JOIN tab_user b ON a.user_id = b.user_id"
    " SET a.email = ?, a.phone_number = ? WHERE b.user_uuid = ?";
constexpr const char* kUpdatePassword =
    "UPDATE tab_login a INNER JOIN tab_user b ON a.user_id = b.user_id"
    " SET a.password = ? WHERE b.user_uuid = ?";
// Rewrites an old hash; a password set since it was read stays.
constexpr const char* kUpgradePassword =
    "UPDATE tab_login SET `password` = ? WHERE login_id = ? AND `password` = ?";

// A piece of SQL with the values for its placeholders, kept together so that neither is appended
// without the other. Both are empty when the reach sets no limit.
struct Within {
    std::string condition;
    Params values;
};

// Translates a reach into SQL. A scope that is not named here falls to the default, the narrowest
// condition, so a scope added later does not widen access by accident. The number of values must
// equal the number of placeholders: kWithinOrganization has seven, so a new alternative in its
// text needs its values added here as well.
Within within(const entity::UserReach& reach) {
    switch (reach.scope) {
        case entity::UserReach::Scope::Everyone: return {};
        case entity::UserReach::Scope::Organization: {
            const std::string& org = reach.OrganizationUUID;
            return {kWithinOrganization, {reach.UserUUID, org, org, org, org, org, org}};
        }
        default: return {kWithinItself, {reach.UserUUID}};
    }
}

// The statement's condition and values followed by the reach's.
std::string conditionWithin(std::string condition, const Within& w) { return condition + w.condition; }
// The reach's values go last because conditionWithin puts its text last. With the user's own
// scope, {uuid, profile} becomes {uuid, profile, reach.UserUUID}, in the order of the question
// marks.
Params valuesWithin(Params values, const Within& w) {
    values.insert(values.end(), w.values.begin(), w.values.end());
    return values;
}

errors::Res<entity::ContactType> parseContactTypeEntity(Scanner& row) {
    entity::ContactType t;
    if (auto err = row.Scan({&t.ID, &t.Key, &t.Value})) return {{}, err};
    return {t, nullptr};
}

}  // namespace

std::shared_ptr<contract::UserRepo> NewUserRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<userRepo>(std::move(conn));
}

// ---- readers ----

errors::Res<entity::User> userRepo::parseEntity(Scanner& row, bool withPasswordHash) {
    // One row gives a user with exactly one profile; joining the rows of the same user is left to
    // parseSet.
    entity::User u;
    entity::Profile p;
    entity::Address home;
    entity::Address work;
    // birth_date is selected without IFNULL, so a null must have somewhere to go. BirthDate then
    // keeps its default value.
    std::optional<instant::Time> birth;
    auto& org = p.Organization;
    // The login lookup's rows carry the password hash in front.
    auto scan = [&](auto... first) {
        // The order is that of kSelectUser: 53 targets, or 54 with the hash in front. Two
        // neighbours of the same type, such as a key and a name, can be swapped without any
        // complaint from the compiler, so check a changed list against the SELECT column by
        // column.
        return row.Scan({
            first...,
            &u.ID, &u.UUID, &u.Name, &u.Member, &birth,
            &u.LoginID, &u.LoginUUID, &u.Email, &u.PhoneNumber, &u.LoginKey,
            &u.Gender, &u.Active, &u.Created, &u.Updated,
            &p.ID, &p.Name, &p.Key, &p.Active, &p.Blocked, &p.Suspended, &p.Created, &p.Updated,
            &org.ID, &org.UUID, &org.Type.ID, &org.Type.Name, &org.Type.Key, &org.Type.Description,
            &org.Name, &org.Description, &org.ReferenceID, &org.ParentID, &org.Main,
            &home.ID, &home.UUID, &home.AddressType.ID, &home.AddressType.Key, &home.AddressType.Name,
            &home.Name, &home.Address, &home.Latitude, &home.Longitude,
            &work.ID, &work.UUID, &work.AddressType.ID, &work.AddressType.Key, &work.AddressType.Name,
            &work.Name, &work.Address, &work.Latitude, &work.Longitude,
            &u.Type, &u.Test,
        });
    };
    errors::Err err = withPasswordHash ? scan(&u.PasswordHash) : scan();
    if (err) return {{}, WRAP(err)};
    if (birth) u.BirthDate = *birth;
    u.Profiles.push_back(std::move(p));
    // The address views are left-joined and a missing address reads as id 0, so the id tells a
    // real address from a row of defaults.
    if (home.ID > 0) u.Addresses.push_back(std::move(home));
    if (work.ID > 0) u.Addresses.push_back(std::move(work));
    return {std::move(u), nullptr};
}

// Takes the query's result together with its error, so that callers can pass conn->Query straight
// in. The flag has to fit the statement: true for kSelectLoginUser, false for kSelectUser. One
// unreadable row discards the whole list, while no rows at all give an empty list and no error.
errors::Res<std::vector<entity::User>> userRepo::parseSet(errors::Res<Rows> rows, bool withPasswordHash) {
    if (rows.err) return {{}, WRAP(rows.err)};
    std::vector<entity::User> out;
    // The statement has no order, so rows of one user need not be neighbours: they are merged by
    // UUID wherever they stand, and the list keeps the order in which users first appear.
    std::unordered_map<std::string, size_t> index;
    while (rows.value.Next()) {
        auto one = parseEntity(rows.value, withPasswordHash);
        if (one.err) return {{}, WRAP(one.err)};
        // Without a UUID there is no key to merge by, and unrelated rows would end up as one user.
        if (one.value.UUID.empty()) continue;
        auto it = index.find(one.value.UUID);
        if (it != index.end()) {
            // Only the grants of a repeated row are taken over; the other fields stay as the
            // user's first row set them. Rows (A, p1), (B, p2), (A, p3) give A with p1 and p3,
            // followed by B with p2.
            auto& profiles = out[it->second].Profiles;
            for (auto& p : one.value.Profiles) profiles.push_back(std::move(p));
            continue;
        }
        // The map stores positions and not pointers, because push_back may move the elements of
        // out. The entry is made first: at this point out.size() is the position the user is about
        // to get, and the UUID has not yet been moved away.
        index.emplace(one.value.UUID, out.size());
        out.push_back(std::move(one.value));
    }
    return {std::move(out), nullptr};
}

// Serves lists and single-row reads alike. In a single-row read a missing address comes back as
// the no-rows error, unlike a missing user in getOne.
errors::Res<entity::Address> userRepo::parseAddressEntity(Scanner& row) {
    entity::Address a;
    errors::Err err = row.Scan({
        &a.ID, &a.UUID, &a.AddressType.ID, &a.AddressType.Key, &a.AddressType.Name,
        &a.Origin.ID, &a.Origin.Key, &a.Origin.Name,
        &a.User.ID, &a.User.UUID, &a.User.Name,
        &a.InternalID, &a.Name, &a.Address, &a.Latitude, &a.Longitude,
        &a.CreatedUser.ID, &a.CreatedUser.UUID, &a.CreatedUser.Name,
    });
    if (err) return {{}, err};
    return {std::move(a), nullptr};
}

errors::Res<entity::ContactInfo> userRepo::parseContactEntity(Scanner& row) {
    entity::ContactInfo c;
    errors::Err err = row.Scan({&c.ID, &c.Value, &c.User.ID, &c.Type.ID, &c.Type.Key, &c.Type.Value, &c.UUID});
    if (err) return {{}, err};
    return {std::move(c), nullptr};
}

// ---- users ----

errors::Res<entity::User> userRepo::getOne(const std::string& condition, const Params& args) {
    // Rows are merged before one user is picked, so the user has all grants that the condition
    // lets through. If the condition fits several users, the one whose row the server sent first
    // is returned, and the statement sets no order.
    auto users = parseSet(conn->Query(std::string(kSelectUser) + condition, args));
    if (users.err) return {{}, users.err};
    // Not finding a user is no error: the result is a default-constructed user with a null error,
    // so callers have to look at the user itself before using it.
    if (users.value.empty()) return {{}, nullptr};
    entity::User u = std::move(users.value.front());
    auto contacts = GetContacts(u.ID);
    if (contacts.err) return {{}, contacts.err};
    u.Contacts = std::move(contacts.value);
    auto addresses = getAddressByUserID(u.ID);
    if (addresses.err) return {{}, addresses.err};
    // Replaces the home and work addresses from the joined row with the user's full list of active
    // addresses, which also carry origin and creator.
    u.Addresses = std::move(addresses.value);
    return {std::move(u), nullptr};
}

errors::Res<entity::User> userRepo::GetByID(int64_t userID) { return getOne(kByID, {userID}); }

// Only "US" narrows the search to that grant. Any other profile value is ignored, and the user
// comes back with every grant the statement yields.
errors::Res<entity::User> userRepo::GetByUUID(const std::string& uuid, const std::string& profile) {
    if (profile == "US") return getOne(std::string(kByUUID) + kAndMemberProfile, {uuid, profile});
    return getOne(kByUUID, {uuid});
}

// Same choice as GetByUUID with the reach added. A user outside the reach gives the same empty
// result as one that does not exist, so the caller cannot tell the two apart.
errors::Res<entity::User> userRepo::GetByUUIDWithin(const std::string& uuid, const std::string& profile,
                                                    const entity::UserReach& reach) {
    const Within w = within(reach);
    if (profile == "US") {
        return getOne(conditionWithin(std::string(kByUUID) + kAndMemberProfile, w), valuesWithin({uuid, profile}, w));
    }
    return getOne(conditionWithin(kByUUID, w), valuesWithin({uuid}, w));
}

// A plain count that takes no lock, so the number may be out of date by the time a write follows.
// Writes go through claimEmail instead.
errors::Res<int64_t> userRepo::CountLoginsWithEmail(const std::string& email) {
    int64_t n = 0;
    if (auto err = conn->QueryRow(kCountLoginsByEmail, {email}).Scan({&n})) return {0, err};
    return {n, nullptr};
}

errors::Res<entity::User> userRepo::GetByMemberID(const std::string& memberID) {
    return getOne(kByMemberID, {memberID});
}

errors::Res<entity::User> userRepo::GetByEmail(const std::string& email) { return getOne(kByEmail, {email}); }

// An empty profile asks for all grants other than 'US' and binds no value of its own, so the
// reach's values stand alone. The users come straight from parseSet: Contacts stays unfilled, and
// Addresses holds the joined home and work address at most.
errors::Res<std::vector<entity::User>> userRepo::GetUsersByProfile(const std::string& profile,
                                                                   const entity::UserReach& reach) {
    const Within w = within(reach);
    if (profile.empty()) return parseSet(conn->Query(kSelectUser + conditionWithin(kNotMembers, w), w.values));
    return parseSet(conn->Query(kSelectUser + conditionWithin(kByProfile, w), valuesWithin({profile}, w)));
}

// Like GetUsersByProfile, this skips the extra queries of getOne, which would otherwise run twice
// for each user in the list.
errors::Res<std::vector<entity::User>> userRepo::GetAll(const entity::UserReach& reach) {
    const Within w = within(reach);
    return parseSet(conn->Query(kSelectUser + conditionWithin(kActive, w), w.values));
}

// The login type only selects one of two fixed conditions and never becomes SQL text itself; the
// key is bound as a value. No match gives an empty list without an error, and a match gives one
// entry per user with PasswordHash filled.
errors::Res<std::vector<entity::User>> userRepo::FindLogins(const std::string& loginType, const std::string& key,
                                                             const std::string& profile) {
    (void)profile;  // the grants come back whole; callers look at the profiles themselves
    if (loginType.empty()) return {{}, std::make_shared<errors::NullArgumentError>("loginType")};
    const char* condition = nullptr;
    if (loginType == "email") condition = kLoginByEmail;
    else if (loginType == "phone_number") condition = kLoginByPhone;
    else return {{}, std::make_shared<errors::ValidationError>("loginType", "invalid")};
    // The flag belongs to kSelectLoginUser. Without it each target would receive the column before
    // its own, starting with the hash in the user's id.
    auto users = parseSet(conn->Query(kSelectLoginUser + condition, {key}), true);
    if (users.err) return {{}, WRAP(users.err)};
    return users;
}

// ---- contacts ----

errors::Res<std::vector<entity::ContactType>> userRepo::GetContactType() {
    auto rows = conn->Query(kSelectContactTypes);
    if (rows.err) return {{}, rows.err};
    std::vector<entity::ContactType> out;
    while (rows.value.Next()) {
        auto one = parseContactTypeEntity(rows.value);
        if (one.err) return {{}, one.err};
        out.push_back(std::move(one.value));
    }
    return {std::move(out), nullptr};
}

// A user without contacts, or an id that does not exist, gives an empty list and no error.
errors::Res<std::vector<entity::ContactInfo>> userRepo::GetContacts(int64_t userID) {
    auto rows = conn->Query(kSelectContacts, {userID});
    if (rows.err) return {{}, rows.err};
    std::vector<entity::ContactInfo> out;
    while (rows.value.Next()) {
        auto one = parseContactEntity(rows.value);
        if (one.err) return {{}, one.err};
        out.push_back(std::move(one.value));
    }
    return {std::move(out), nullptr};
}

// Works in three steps: find the type's id, look for the same value at the same owner, and insert
// only if there is none. Saving the same contact again therefore returns the stored id and UUID
// instead of adding a row, which lets Create call this for members who are already known.
errors::Res<entity::ContactInfo> userRepo::addContactInfo(const entity::ContactInfo& contact) {
    entity::ContactInfo c = contact;
    int64_t typeID = 0;
    auto type = conn->QueryRow(kSelectContactTypeID, {c.Type.Key}).Scan({&typeID});
    // An unknown type key stores nothing and returns the contact with neither id nor UUID.
    if (IsNoRows(type)) {
        c.UUID.clear();
        return {std::move(c), nullptr};
    }
    if (type) return {c, type};

    auto row = conn->QueryRow(kSelectStoredContact, {c.User.ID, c.Type.Key, c.Value});
    auto stored = parseContactEntity(row);
    if (!stored.err) {
        // The stored row has only the owner's id, so the caller's fuller User is put back. The
        // move is allowed here because c is not used again on this path.
        stored.value.User = std::move(c.User);
        return stored;
    }
    // No rows is the expected answer for a new contact and leads on to the insert; any other error
    // ends the call.
    if (!IsNoRows(stored.err)) return {c, stored.err};

    // A new row gets a fresh UUID, whatever the caller's contact carried.
    c.UUID = NewUUID();
    auto res = conn->Exec(kInsertContact, {typeID, c.User.ID, c.Value, c.UUID});
    if (res.err) return {c, res.err};
    c.ID = res.value.LastInsertId;
    return {std::move(c), nullptr};
}

errors::Res<entity::ContactInfo> userRepo::SaveContact(const entity::ContactInfo& contact) {
    return addContactInfo(contact);
}

// Hands back the contact it was given, not one read from the table, and does not look at how many
// rows were deleted.
errors::Res<entity::ContactInfo> userRepo::RemoveContact(const entity::ContactInfo& contact) {
    auto res = conn->Exec(kDeleteContact, {contact.UUID});
    return {contact, res.err};
}

errors::Res<entity::ContactInfo> userRepo::RemoveUserContact(const entity::ContactInfo& contact) {
    auto res = conn->Exec(kDeleteUserContact, {contact.UUID, contact.User.ID});
    return {contact, res.err};
}

// ---- addresses ----

errors::Res<entity::Address> userRepo::getAddressSecondaryData(const entity::Address& address) {
    // Fills in ids and names from the two user UUIDs and the two keys with a single query. If one
    // of the four does not exist the join is empty and the no-rows error comes back, so
    // SaveAddress stops before it inserts anything.
    entity::Address a = address;
    auto row = conn->QueryRow(kSelectAddressData,
                              {a.User.UUID, a.CreatedUser.UUID, a.AddressType.Key, a.Origin.Key});
    errors::Err err = row.Scan({
        &a.User.ID, &a.User.UUID, &a.User.Name,
        &a.CreatedUser.ID, &a.CreatedUser.UUID, &a.CreatedUser.Name,
        &a.AddressType.ID, &a.AddressType.Key, &a.AddressType.Name,
        &a.Origin.ID, &a.Origin.Key, &a.Origin.Name,
    });
    if (err) return {{}, err};
    return {std::move(a), nullptr};
}

// Resolves the references, inserts, and then reads the new row by its id, so the caller gets the
// address as it is stored.
errors::Res<entity::Address> userRepo::SaveAddress(const entity::Address& address) {
    auto base = getAddressSecondaryData(address);
    if (base.err) return {{}, base.err};
    entity::Address a = std::move(base.value);
    // Each call inserts: a UUID in the argument is replaced, and saving the same address twice
    // gives two rows.
    a.UUID = NewUUID();
    // The texts go as they are: the address reader takes them without defaults.
    auto res = conn->Exec(kInsertAddress, {a.UUID, a.AddressType.ID, a.Origin.ID, a.User.ID, a.InternalID,
                                           a.Name, a.Address, a.Latitude, a.Longitude, a.CreatedUser.ID});
    if (res.err) return {{}, res.err};
    return getAddressByID(res.value.LastInsertId);
}

errors::Err userRepo::RemoveAddress(const std::string& addressUUID) {
    return conn->Exec(kRemoveAddress, {addressUUID}).err;
}

errors::Err userRepo::RemoveUserAddress(int64_t userID, const std::string& addressUUID) {
    // The values follow the question marks in the SQL, address first and user second, which is the
    // reverse of the method's parameters.
    return conn->Exec(kRemoveUserAddress, {addressUUID, userID}).err;
}

errors::Res<entity::Address> userRepo::GetAddressByUUID(const std::string& addressUUID) {
    auto row = conn->QueryRow(std::string(kSelectAddress) + kAddressByUUID, {addressUUID});
    return parseAddressEntity(row);
}

errors::Res<entity::Address> userRepo::getAddressByID(int64_t addressID) {
    auto row = conn->QueryRow(std::string(kSelectAddress) + kAddressByID, {addressID});
    return parseAddressEntity(row);
}

errors::Res<std::vector<entity::Address>> userRepo::getAddressByUserID(int64_t userID) {
    auto rows = conn->Query(std::string(kSelectAddress) + kAddressByUserID, {userID});
    if (rows.err) return {{}, rows.err};
    std::vector<entity::Address> out;
    while (rows.value.Next()) {
        auto one = parseAddressEntity(rows.value);
        if (one.err) return {{}, one.err};
        out.push_back(std::move(one.value));
    }
    return {std::move(out), nullptr};
}

// ---- creation ----

errors::Res<std::vector<entity::User>> userRepo::getUserByMember(const std::string& memberID) {
    return parseSet(conn->Query(std::string(kSelectUser) + kActiveMember, {memberID}));
}

// Binds 18 values in the order of the SQL: six for the row, five for the hash, user_test, and six
// for the update part. CONCAT_WS leaves out nulls, so a user with just a name and a type is hashed
// over "name-type". The result holds only the id and the UUID; Create copies them into its own
// user.
errors::Res<entity::User> userRepo::createUser(const entity::User& user) {
    const std::string uuid = NewUUID();
    const Value member = NullIfEmpty(user.Member);
    const Value birth = NullIfZero(user.BirthDate);
    const Value gender = NullIfEmpty(user.Gender);
    auto res = conn->Exec(kInsertUser, {
        uuid, user.Name, member, birth, gender, user.Type,
        user.Name, member, birth, gender, user.Type,
        user.Test,
        uuid, user.Name, member, birth, gender, user.Test,
    });
    if (res.err) return {{}, res.err};
    entity::User out;
    out.ID = res.value.LastInsertId;
    out.UUID = uuid;
    return {std::move(out), nullptr};
}

// Lays the stored login over a copy of the user, including e-mail, phone number and hash. On an
// error the user comes back unchanged, and the no-rows error tells Create that a login still has
// to be made.
errors::Res<entity::User> userRepo::getUserLogin(const entity::User& user) {
    entity::User u = user;
    auto row = conn->QueryRow(kSelectLogin, {user.ID});
    errors::Err err =
        row.Scan({&u.LoginID, &u.LoginUUID, &u.ID, &u.PhoneNumber, &u.Email, &u.LoginKey, &u.PasswordHash});
    if (err) return {user, err};
    return {std::move(u), nullptr};
}

// The login's UUID and its key are two separate random values. PasswordHash is stored as it comes,
// so it must already be a hash. As in createUser, the result carries only the new identifiers.
errors::Res<entity::User> userRepo::createLogin(const entity::User& user) {
    const std::string uuid = NewUUID();
    const std::string key = NewUUID();
    const Value hash = NullIfEmpty(user.PasswordHash);
    auto res = conn->Exec(kInsertLogin, {
        uuid, user.ID, NullIfEmpty(user.PhoneNumber), NullIfEmpty(user.Email), key, hash,
        uuid, user.ID, user.PhoneNumber, user.Email, key, hash,
    });
    if (res.err) return {{}, res.err};
    entity::User out;
    out.LoginID = res.value.LastInsertId;
    out.LoginUUID = uuid;
    return {std::move(out), nullptr};
}

// An unknown profile key comes back as the no-rows error, and Create then stops with it.
errors::Res<int64_t> userRepo::getCompanyProfile(const std::string& key) {
    int64_t id = 0;
    auto row = conn->QueryRow(kSelectProfileID, {key});
    if (auto err = row.Scan({&id})) return {0, err};
    return {id, nullptr};
}

// Decides whether a login may take an address. ownUUID is the user whose login is being changed,
// or empty for a new login. The lock must come before the search: searching first would let two
// callers both find the address free.
errors::Err userRepo::claimEmail(const std::string& email, const std::string& ownUUID) {
    int64_t lock = 0;
    // The value read is not used; the read is there for its lock. A missing row is no reason to
    // refuse the address.
    if (auto err = conn->QueryRow(kLockEmailClaims).Scan({&lock}); err && !IsNoRows(err)) return err;
    auto rows = conn->Query(kLoginsHoldingEmail, {email});
    if (rows.err) return rows.err;
    // An address that the user's own login holds already is no new claim: writing it again makes
    // no second holder (even where an older second one exists).
    bool held = false;
    bool own = false;
    while (rows.value.Next()) {
        std::string holder;
        if (auto err = rows.value.Scan({&holder})) return err;
        // The test for an empty ownUUID matters: a login without a user row reads as an empty
        // holder, and would otherwise pass for the caller's own when a new login is made.
        if (!ownUUID.empty() && holder == ownUUID) {
            own = true;
        } else {
            held = true;
        }
    }
    // No holder gives null, another user alone gives ErrEmailInUse, and another user together with
    // the own login gives null.
    return held && !own ? domain::ErrEmailInUse() : nullptr;
}

// Adds a grant unless the login already has that profile for that organisation, with 0 standing
// for none. An existing grant is left as it is, flags included.
errors::Err userRepo::addProfileToUser(int64_t loginID, int64_t profileID, int64_t organizationID) {
    int64_t count = 0;
    auto row = conn->QueryRow(kCountGrant, {loginID, profileID, organizationID});
    if (auto err = row.Scan({&count})) return err;
    if (count >= 1) return nullptr;
    return conn->Exec(kInsertGrant, {profileID, loginID, organizationID, profileID, loginID,
                                     NullIfNotPositive(organizationID)})
        .err;
}

errors::Res<entity::User> userRepo::Create(const entity::User& user) {
    // Every read of a user goes through a grant, so a user without one could never be found again.
    if (user.Profiles.empty()) {
        return {{}, errors::NewValidationError("profiles", "A user needs at least one profile")};
    }
    // From here on w is the user being built up, while the argument keeps what the caller asked
    // for.
    entity::User w = user;

    if (!w.Member.empty()) {
        auto members = getUserByMember(w.Member);
        if (members.err) return {{}, WRAP(members.err)};
        // A known member replaces the caller's data altogether: name, e-mail and phone number are
        // then the stored ones. Only the requested profiles and organisations are still taken from
        // the argument.
        if (!members.value.empty()) w = std::move(members.value.front());
    }

    // A new login takes the address only when no login holds it.
    if (w.LoginID == 0 && !w.Email.empty()) {
        if (auto err = claimEmail(w.Email, "")) return {{}, err};
    }

    // A member found above has both an id and a member number, so no second user row is written.
    // Without a member number the insert runs whatever the id says.
    if (w.ID == 0 || w.Member.empty()) {
        auto created = createUser(w);
        if (created.err) return {{}, created.err};
        w.ID = created.value.ID;
        w.UUID = created.value.UUID;
    }

    auto login = getUserLogin(w);
    // For a user just inserted, no rows is the normal answer and leads to createLogin. When a
    // login does exist, its e-mail and phone number replace those in w and are the ones saved as
    // contacts further down.
    if (login.err && !IsNoRows(login.err)) return {{}, login.err};
    if (!login.err) w = std::move(login.value);

    if (w.LoginID == 0) {
        auto created = createLogin(w);
        if (created.err) return {{}, created.err};
        w.LoginID = created.value.LoginID;
        w.LoginUUID = created.value.LoginUUID;
    }

    // Runs over the argument's profiles, since those in w may be the stored grants of a known
    // member. Each profile is paired with each organisation: two profiles and three organisations
    // make up to six grants, while two profiles without organisations make two.
    for (const auto& profile : user.Profiles) {
        auto profileID = getCompanyProfile(profile.Key);
        if (profileID.err) return {{}, profileID.err};
        if (user.Organizations.empty()) {
            if (auto err = addProfileToUser(w.LoginID, profileID.value, 0)) return {{}, err};
            continue;
        }
        for (const auto& org : user.Organizations) {
            if (auto err = addProfileToUser(w.LoginID, profileID.value, org.ID)) return {{}, err};
        }
    }

    // These are contact type keys, not column names: the phone number is looked up under "phone"
    // here, whereas FindLogins expects "phone_number".
    const std::pair<const char*, const std::string*> contacts[] = {{"email", &w.Email},
                                                                  {"phone", &w.PhoneNumber}};
    for (const auto& [typeKey, value] : contacts) {
        if (value->empty()) continue;
        entity::ContactInfo c;
        c.Type.Key = typeKey;
        c.User.ID = w.ID;
        c.Value = *value;
        if (auto saved = addContactInfo(c); saved.err) return {{}, saved.err};
    }

    // This read joins the login and its grants, so it has to come after both are written. The
    // empty profile asks for the user with all grants, older ones included.
    return GetByUUID(w.UUID, "");
}

// Passing the user's own UUID lets an unchanged address be written again without being refused.
// The claim and the update belong in one transaction, because the claim's lock protects the
// address only until that transaction ends. An empty address claims nothing, so the check is
// skipped.
errors::Err userRepo::UpdateLogin(const entity::User& user) {
    if (!user.Email.empty()) {
        if (auto err = claimEmail(user.Email, user.UUID)) return err;
    }
    return conn->Exec(kUpdateLogin, {user.Email, user.PhoneNumber, user.UUID}).err;
}

// Expects a finished hash, not the password. It is written to each login row of the user, without
// comparing it with the old value.
errors::Err userRepo::UpdatePassword(const std::string& userUUID, const std::string& passwordHash) {
    return conn->Exec(kUpdatePassword, {passwordHash, userUUID}).err;
}

// Compares and sets in one statement. If the password was changed after oldHash was read, the
// WHERE clause matches no row and the newer hash survives; that case is not reported to the
// caller.
errors::Err userRepo::UpgradePassword(int64_t loginID, const std::string& oldHash, const std::string& newHash) {
    return conn->Exec(kUpgradePassword, {newHash, loginID, oldHash}).err;
}

}  // namespace datamysql
