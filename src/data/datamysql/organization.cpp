/*
 * Keeps organisations with their addresses, contacts and types in MySQL. Organisation reads pass
 * through getOne or getList, which splice the user's visibility filter into the statement;
 * address, contact and type reads carry no such filter. A single organisation that is absent or
 * hidden comes back as an empty record with id 0 and no error, and resolveOrganization passes that
 * 0 on, so callers must test for it. AddOrganization writes the organisation first and then its
 * children through the two Set methods. Nothing is undone here when a later step fails, so an
 * all-or-nothing creation needs a transaction as the executor.
 */
#include "data/datamysql/organization.h"

#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/visibility.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

// The organisation statement: the organisation with its type, its creator and its last editor.
// The visibility join and the lookup's WHERE clause follow it.
constexpr const char* kSelectOrganization =
    "SELECT a.organization_id, a.organization_uuid, b.organization_type_id, b.organization_type,"
    " b.organization_type_key, a.organization_name, a.organization_description,"
    " a.organization_reference_id, a.organization_parent_id,"
    " (a.main_organization = b'1') main_organization, a.create_at, a.update_at,"
    " (a.active = b'1') active, (a.suspended = b'1') suspended, (a.blocked = b'1') blocked,"
    " c.user_id created_user_id, c.user_uuid created_user_uuid, c.name created_user_name,"
    " d.user_id updated_user_id, d.user_uuid updated_user_uuid, d.name updated_user_name"
    " FROM tab_organization a"
    " INNER JOIN tab_organization_type b ON a.organization_type_id = b.organization_type_id"
    " INNER JOIN tab_user c ON c.user_id = a.created_user"
    " INNER JOIN tab_user d ON d.user_id = a.updated_user";

// The lookup conditions begin with WHERE and no leading space, because organizationStatement puts
// the space in. The two parent conditions further down begin with AND and can only extend a WHERE
// clause.
constexpr const char* kOrganizationByID = "WHERE a.organization_id = ?";
constexpr const char* kOrganizationByUUID = "WHERE a.organization_uuid = ?";
constexpr const char* kOrganizationByName = "WHERE a.organization_name LIKE ?";
// A parent id of 0 means that the organisation has no parent; the column is compared with 0 and
// not with NULL.
constexpr const char* kWithoutParent = " AND a.organization_parent_id = 0";
constexpr const char* kWithParent = " AND a.organization_parent_id > 0";
constexpr const char* kOrganizationByType = "WHERE b.organization_type_key = ?";
// Always true, yet needed: the visibility condition is appended after it and relies on a WHERE
// clause being there already.
constexpr const char* kAnyOrganization = "WHERE 1 = 1";
constexpr const char* kOrganizationByTypeAndReference =
    "WHERE b.organization_type_key = ? AND a.organization_reference_id = ?";
constexpr const char* kOrganizationChildren = "WHERE a.organization_parent_id = ?";

// The column order is fixed by parseContactEntity, which scans by position. The comparison with
// b'1' turns the flag into a plain 0 or 1. The inner joins to both users hide a contact whose
// creator or last editor does not exist.
constexpr const char* kSelectContact =
    "SELECT a.organization_contact_id, a.organization_contact_uuid, b.contact_type_id,"
    " b.`key` contact_type_key, b.`name` contact_type_name, a.contact, a.contact_name, a.contact_desc,"
    " a.created, a.created_user_id, d.user_uuid created_user_uuid, d.name created_user_name,"
    " a.updated, a.updated_user_id, e.user_uuid updated_user_uuid, e.name updated_user_name,"
    " (a.active = b'1') active"
    " FROM tab_organization_contact a"
    " INNER JOIN tab_contact_type b ON a.contact_type_id = b.contact_type_id"
    " INNER JOIN tab_organization c ON a.organization_id = c.organization_id"
    " INNER JOIN tab_user d ON d.user_id = a.created_user_id"
    " INNER JOIN tab_user e ON e.user_id = a.updated_user_id ";
// The lists leave out inactivated contacts, while the lookup by UUID below still finds them, with
// Active false.
constexpr const char* kContactsByOrganizationID = "WHERE a.active = 1 AND c.organization_id = ?";
constexpr const char* kContactsByOrganizationUUID = "WHERE a.active = 1 AND c.organization_uuid = ?";
constexpr const char* kContactByUUID = "WHERE a.organization_contact_uuid = ?";

// Follows the same pattern as the contact statement, but here alias b is the organisation and c
// and d are the users, so conditions cannot be moved between the two. It ends in a space, which
// lets the conditions follow directly.
constexpr const char* kSelectAddress =
    "SELECT a.organization_address_id, a.organization_address_uuid, a.internal_id, a.`name`, a.address,"
    " a.`desc`, a.lat, a.`long`, a.created, a.created_user_id, c.user_uuid created_user_uuid,"
    " c.name created_user_name, a.updated, a.updated_user_id, d.user_uuid updated_user_uuid,"
    " d.name updated_user_name, (a.active = b'1') active"
    " FROM tab_organization_address a"
    " INNER JOIN tab_organization b ON a.organization_id = b.organization_id"
    " INNER JOIN tab_user c ON c.user_id = a.created_user_id"
    " INNER JOIN tab_user d ON d.user_id = a.updated_user_id ";
constexpr const char* kAddressesByOrganizationID = "WHERE a.active = 1 AND b.organization_id = ?";
constexpr const char* kAddressesByOrganizationUUID = "WHERE a.active = 1 AND b.organization_uuid = ?";
constexpr const char* kAddressByUUID = "WHERE a.organization_address_uuid = ?";

constexpr const char* kSelectTypes =
    "SELECT organization_type_id, organization_type, organization_type_key, description, create_at,"
    " update_at FROM tab_organization_type";
// The leading space matters, since kSelectTypes ends without one and is also run alone by
// GetAllTypes.
constexpr const char* kTypeByKey = " WHERE organization_type_key = ?";

constexpr const char* kSelectTypeID =
    "SELECT organization_type_id FROM tab_organization_type WHERE organization_type_key = ?";
constexpr const char* kSelectOrganizationID = "SELECT organization_id FROM tab_organization WHERE organization_uuid = ?";
constexpr const char* kInsertOrganization =
    "INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name,"
    " organization_description, organization_reference_id, organization_parent_id, main_organization,"
    " created_user, updated_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// One organisation per provider: its creation holds the provider's row, so that two creations
// for one provider take turns, and the second finds the first one's organisation (the oldest,
// should earlier data hold several).
constexpr const char* kLockProvider = "SELECT provider_id FROM tab_provider WHERE provider_id = ? FOR UPDATE";
// The reference id of an organisation of type "provider" is the provider's id. The lowest
// organization_id is taken as the oldest, which makes the answer the same on each call.
constexpr const char* kSelectProviderOrganization =
    "SELECT a.organization_uuid FROM tab_organization a"
    " INNER JOIN tab_organization_type b ON a.organization_type_id = b.organization_type_id"
    " WHERE b.organization_type_key = 'provider' AND a.organization_reference_id = ?"
    " ORDER BY a.organization_id LIMIT 1";
constexpr const char* kUpdateParent =
    "UPDATE tab_organization SET organization_parent_id = ? WHERE organization_id = ?";
constexpr const char* kInsertAddress =
    "INSERT INTO tab_organization_address (organization_address_uuid, organization_id, internal_id, `name`,"
    " address, `desc`, lat, `long`, created_user_id, updated_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The name comes before the key here, the other way round than in kSelectContact; the scan in
// SetOrganizationContact follows this order.
constexpr const char* kSelectContactType =
    "SELECT contact_type_id, `name`, `key` FROM tab_contact_type WHERE `key` = ?";
constexpr const char* kInsertContact =
    "INSERT INTO tab_organization_contact (organization_contact_uuid, organization_id, contact_type_id,"
    " contact, contact_name, contact_desc, created_user_id, updated_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// The organisation is part of the condition, so an address UUID that belongs to another
// organisation changes nothing. The row is kept and merely marked. The current flag is not
// checked, so a repeated call renews the editor and the update time.
constexpr const char* kInactivateAddress =
    "UPDATE tab_organization_address SET active = 0, updated = CURRENT_TIMESTAMP, updated_user_id = ?"
    " WHERE organization_id = ? AND organization_address_uuid = ?";
constexpr const char* kInactivateContact =
    "UPDATE tab_organization_contact SET active = 0, updated = CURRENT_TIMESTAMP, updated_user_id = ?"
    " WHERE organization_id = ? AND organization_contact_uuid = ?";

// The organisation statement with the filter spliced in, and its values in order.
std::string organizationStatement(const ProfileFilter& filter, const std::string& condition) {
    // The join must stand before WHERE and the visibility condition after it. For a lookup by id
    // with both parts present, the text reads: SELECT, the filter's join, "WHERE a.organization_id
    // = ?", the filter's condition.
    std::string q = kSelectOrganization;
    if (!filter.Join.empty()) q += " " + filter.Join;
    q += " " + condition;
    if (!filter.Condition.empty()) q += " " + filter.Condition;
    return q;
}

}  // namespace

std::shared_ptr<contract::OrganizationRepo> NewOrganizationRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<organizationRepo>(std::move(conn));
}

// ---- readers ----

errors::Res<entity::Organization> organizationRepo::parseEntity(Scanner& row) {
    // Parent, Addresses and Contacts are not filled by this reader; of the parent just the id is
    // known afterwards.
    entity::Organization o;
    errors::Err err = row.Scan({
        &o.ID, &o.UUID, &o.Type.ID, &o.Type.Name, &o.Type.Key, &o.Name, &o.Description,
        &o.ReferenceID, &o.ParentID, &o.Main, &o.Created, &o.Updated, &o.Active, &o.Suspended,
        &o.Blocked, &o.Author.ID, &o.Author.UUID, &o.Author.Name,
        &o.LastEditor.ID, &o.LastEditor.UUID, &o.LastEditor.Name,
    });
    if (err) {
        // No row is not an error for an organisation: the caller receives an empty record and
        // recognises it by ID 0. The contact, address and type readers below differ, as they
        // report a missing row as an error.
        if (IsNoRows(err)) return {entity::Organization{}, nullptr};
        return {entity::Organization{}, WRAP(err)};
    }
    return {std::move(o), nullptr};
}

// The no-rows case of parseEntity concerns single lookups; a query without matches gives an empty
// list here.
errors::Res<std::vector<entity::Organization>> organizationRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Organization>(std::move(rows), parseEntity);
}

errors::Res<entity::OrganizationContact> organizationRepo::parseContactEntity(Scanner& row) {
    entity::OrganizationContact c;
    errors::Err err = row.Scan({
        &c.ID, &c.UUID, &c.Type.ID, &c.Type.Key, &c.Type.Value, &c.Contact, &c.Name, &c.Description,
        &c.Created, &c.CreatedUser.ID, &c.CreatedUser.UUID, &c.CreatedUser.Name,
        &c.Updated, &c.UpdatedUser.ID, &c.UpdatedUser.UUID, &c.UpdatedUser.Name, &c.Active,
    });
    // A fresh record is returned on failure, so values scanned before the error do not reach the
    // caller.
    if (err) return {entity::OrganizationContact{}, WRAP(err)};
    return {std::move(c), nullptr};
}

errors::Res<std::vector<entity::OrganizationContact>> organizationRepo::parseContactSet(errors::Res<Rows> rows) {
    return ReadSet<entity::OrganizationContact>(std::move(rows), parseContactEntity);
}

errors::Res<entity::OrganizationAddress> organizationRepo::parseAddressEntity(Scanner& row) {
    entity::OrganizationAddress a;
    // Both users are read as id, UUID and name, first the creator and then the last editor,
    // matching the order in kSelectAddress.
    errors::Err err = row.Scan({
        &a.ID, &a.UUID, &a.InternalID, &a.Name, &a.Address, &a.Description, &a.Latitude, &a.Longitude,
        &a.Created, &a.CreatedUser.ID, &a.CreatedUser.UUID, &a.CreatedUser.Name,
        &a.Updated, &a.UpdatedUser.ID, &a.UpdatedUser.UUID, &a.UpdatedUser.Name, &a.Active,
    });
    if (err) return {entity::OrganizationAddress{}, WRAP(err)};
    return {std::move(a), nullptr};
}

errors::Res<std::vector<entity::OrganizationAddress>> organizationRepo::parseAddressSet(errors::Res<Rows> rows) {
    return ReadSet<entity::OrganizationAddress>(std::move(rows), parseAddressEntity);
}

errors::Res<entity::OrganizationType> organizationRepo::parseTypeEntity(Scanner& row) {
    entity::OrganizationType t;
    // A key that no type has ends here as an error when called from GetTypeByKey.
    if (auto err = row.Scan({&t.ID, &t.Name, &t.Key, &t.Description, &t.Created, &t.Updated})) {
        return {entity::OrganizationType{}, WRAP(err)};
    }
    return {std::move(t), nullptr};
}

errors::Res<std::vector<entity::OrganizationType>> organizationRepo::parseTypeSet(errors::Res<Rows> rows) {
    return ReadSet<entity::OrganizationType>(std::move(rows), parseTypeEntity);
}

// ---- organisation lookups ----

errors::Res<entity::Organization> organizationRepo::getOne(const std::string& condition, Params args,
                                                           const entity::User& user) {
    // The filter depends on the user, so it is worked out anew for each call. If it cannot be
    // made, no query runs, and the lookup never falls back to an unfiltered one.
    auto filter = ProfileQuery(Visibility::Organization, user);
    if (filter.err) return {entity::Organization{}, filter.err};
    // The filter's values go behind the lookup's own, as its condition stands last in the text.
    // For type "provider" and reference 42 the order is "provider", 42, then the filter's values.
    // This holds as long as the filter's join has no placeholder, because the join stands before
    // the lookup's condition.
    for (auto& v : filter.value.Values) args.push_back(std::move(v));
    auto row = conn->QueryRow(organizationStatement(filter.value, condition), args);
    return parseEntity(row);
}

// Does the same as getOne for several rows; organisations hidden from the user are simply missing
// from the list.
errors::Res<std::vector<entity::Organization>> organizationRepo::getList(const std::string& condition, Params args,
                                                                         const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Organization, user);
    if (filter.err) return {{}, filter.err};
    for (auto& v : filter.value.Values) args.push_back(std::move(v));
    return parseSet(conn->Query(organizationStatement(filter.value, condition), args));
}

errors::Res<entity::Organization> organizationRepo::GetByID(int64_t organizationID, const entity::User& user) {
    return getOne(kOrganizationByID, {organizationID}, user);
}

errors::Res<entity::Organization> organizationRepo::GetByUUID(const std::string& organizationUUID,
                                                              const entity::User& user) {
    return getOne(kOrganizationByUUID, {organizationUUID}, user);
}

// Several organisations may share a type and reference; the statement has no ORDER BY, so which of
// them comes first is not fixed.
errors::Res<entity::Organization> organizationRepo::GetByTypeAndReferenceID(const std::string& typeKey,
                                                                            int64_t referenceID,
                                                                            const entity::User& user) {
    return getOne(kOrganizationByTypeAndReference, {typeKey, referenceID}, user);
}

// The name is matched anywhere; "%" and "_" in it keep their LIKE meaning.
errors::Res<std::vector<entity::Organization>> organizationRepo::GetByName(const std::string& name,
                                                                           const std::string& searchType,
                                                                           const entity::User& user) {
    std::string condition = kOrganizationByName;
    // The value "child" keeps organisations with parent id 0, and "parent" keeps those with a
    // parent id above 0. Another value, the empty text included, adds no restriction.
    if (searchType == "child") condition += kWithoutParent;
    else if (searchType == "parent") condition += kWithParent;
    // The name "north" is bound as "%north%" and so also finds "Upper northside". An empty name
    // becomes "%%", which matches whatever name is stored.
    return getList(condition, {"%" + name + "%"}, user);
}

errors::Res<std::vector<entity::Organization>> organizationRepo::GetByType(const std::string& organizationTypeKey,
                                                                           const entity::User& user) {
    // An empty key means no restriction by type: the result is every organisation that the user
    // may see.
    if (organizationTypeKey.empty()) return getList(kAnyOrganization, {}, user);
    return getList(kOrganizationByType, {organizationTypeKey}, user);
}

// Gives direct children only, not their descendants. An id of 0 lists the organisations that have
// no parent.
errors::Res<std::vector<entity::Organization>> organizationRepo::GetChildsByID(int64_t organizationID,
                                                                               const entity::User& user) {
    return getList(kOrganizationChildren, {organizationID}, user);
}

// ---- contacts, addresses and types ----

errors::Res<std::vector<entity::OrganizationAddress>> organizationRepo::GetAddressByOrganizationID(
    int64_t organizationID) {
    // An unknown organisation and one without active addresses look the same to the caller: both
    // give an empty list.
    return parseAddressSet(conn->Query(std::string(kSelectAddress) + kAddressesByOrganizationID, {organizationID}));
}

errors::Res<std::vector<entity::OrganizationAddress>> organizationRepo::GetAddressByOrganizationUUID(
    const std::string& organizationUUID) {
    return parseAddressSet(
        conn->Query(std::string(kSelectAddress) + kAddressesByOrganizationUUID, {organizationUUID}));
}

// Ignores the active flag, so an inactivated address can still be read by its UUID.
errors::Res<entity::OrganizationAddress> organizationRepo::GetAddressByUUID(const std::string& addressUUID) {
    auto row = conn->QueryRow(std::string(kSelectAddress) + kAddressByUUID, {addressUUID});
    return parseAddressEntity(row);
}

errors::Res<std::vector<entity::OrganizationContact>> organizationRepo::GetContactsByOrganizationID(
    int64_t organizationID) {
    return parseContactSet(conn->Query(std::string(kSelectContact) + kContactsByOrganizationID, {organizationID}));
}

errors::Res<std::vector<entity::OrganizationContact>> organizationRepo::GetContactsByOrganizationUUID(
    const std::string& organizationUUID) {
    return parseContactSet(
        conn->Query(std::string(kSelectContact) + kContactsByOrganizationUUID, {organizationUUID}));
}

// Unlike an organisation lookup, an unknown UUID gives an error here, so callers need not test for
// id 0.
errors::Res<entity::OrganizationContact> organizationRepo::GetContactsByUUID(const std::string& contactUUID) {
    auto row = conn->QueryRow(std::string(kSelectContact) + kContactByUUID, {contactUUID});
    return parseContactEntity(row);
}

errors::Res<std::vector<entity::OrganizationType>> organizationRepo::GetAllTypes() {
    return parseTypeSet(conn->Query(kSelectTypes));
}

errors::Res<entity::OrganizationType> organizationRepo::GetTypeByKey(const std::string& key) {
    auto row = conn->QueryRow(std::string(kSelectTypes) + kTypeByKey, {key});
    return parseTypeEntity(row);
}

// ---- writes; their errors go back unwrapped ----

errors::Res<int64_t> organizationRepo::resolveOrganization(const std::shared_ptr<entity::Organization>& ref,
                                                           bool byUUID, const entity::User& user) {
    // A missing reference is an error, which also lets the callers dereference the pointer once
    // this method has succeeded.
    if (!ref) return {0, errors::NewNotFoundError()};
    // A known id is returned without a query and therefore without the visibility filter.
    // AddOrganization depends on this for its children. With byUUID set, the id is ignored and the
    // lookup always runs.
    if (!byUUID && ref->ID != 0) return {ref->ID, nullptr};
    // A hidden or unknown UUID does not fail but yields id 0. The Set methods turn that into a
    // not-found error, while the Inactivate methods let it run into an update that matches
    // nothing.
    auto found = GetByUUID(ref->UUID, user);
    if (found.err) return {0, found.err};
    return {found.value.ID, nullptr};
}

errors::Res<entity::Organization> organizationRepo::AddOrganization(const entity::Organization& organization,
                                                                    const entity::User& user) {
    // The input stays untouched; ids and UUIDs are filled in on the copy. The copy is shallow for
    // Parent, which still points to the caller's object.
    entity::Organization o = organization;

    // The lock comes first: the reads after it then see what an earlier holder committed.
    if (o.Type.Key == "provider" && o.ReferenceID > 0) {
        // The value itself is not used; the scan is needed because the query's error shows there.
        // The row lock lasts until the transaction ends, so creations take turns only when the
        // executor is a transaction.
        int64_t locked = 0;
        auto lock = conn->QueryRow(kLockProvider, {o.ReferenceID});
        errors::Err err = lock.Scan({&locked});
        // A provider id without a row is let through: nothing is locked then, and the creation
        // continues.
        if (err && !IsNoRows(err)) return {entity::Organization{}, err};
        std::string storedUUID;
        auto stored = conn->QueryRow(kSelectProviderOrganization, {o.ReferenceID});
        err = stored.Scan({&storedUUID});
        if (err && !IsNoRows(err)) return {entity::Organization{}, err};
        // Nothing is written in this case: the addresses and contacts handed in are not added to
        // the organisation that already exists.
        if (!err) {
            // The provider has its organisation: that one is the answer, as the user may see it.
            auto found = GetByUUID(storedUUID, user);
            if (found.err) return {entity::Organization{}, found.err};
            // GetByUUID reports a hidden organisation as id 0 without an error. Passing that on
            // would look like a successful creation of an empty record, so it becomes the no-rows
            // error.
            if (found.value.ID == 0) return {entity::Organization{}, ErrNoRows()};
            return found;
        }
    }

    auto typeRow = conn->QueryRow(kSelectTypeID, {o.Type.Key});
    // An unknown type key ends the creation with the no-rows error before anything has been
    // inserted.
    if (auto err = typeRow.Scan({&o.Type.ID})) return {entity::Organization{}, err};

    // A parent given by UUID overrides the ParentID in the record; without one, that ParentID is
    // stored as it stands. The UUID is resolved directly, with no visibility filter, and an
    // unknown one stops the creation.
    if (o.Parent && !o.Parent->UUID.empty()) {
        // The parent is copied before its id is set, because the object is shared with the
        // caller's record and would otherwise change there too.
        auto parent = std::make_shared<entity::Organization>(*o.Parent);
        auto parentRow = conn->QueryRow(kSelectOrganizationID, {parent->UUID});
        if (auto err = parentRow.Scan({&parent->ID})) return {entity::Organization{}, err};
        o.ParentID = parent->ID;
        o.Parent = std::move(parent);
    }

    // A UUID supplied by the caller is replaced. Author and LastEditor must carry the ids of
    // existing users, since the organisation statement joins both and would not find the row
    // otherwise.
    o.UUID = NewUUID();
    // A new organisation is never stored as the main one, whatever the record says.
    auto res = conn->Exec(kInsertOrganization, {o.UUID, o.Type.ID, o.Name, o.Description, o.ReferenceID,
                                                o.ParentID, false, o.Author.ID, o.LastEditor.ID});
    if (res.err) return {entity::Organization{}, res.err};
    o.ID = res.value.LastInsertId;

    // The children name the new organisation by id, so no lookup (and no visibility) is involved.
    auto ref = std::make_shared<entity::Organization>();
    // With a non-zero id in the reference, resolveOrganization returns at once. The children share
    // this one small object, which holds just the id and the UUID, not the whole organisation.
    ref->ID = o.ID;
    ref->UUID = o.UUID;
    for (auto& address : o.Addresses) {
        address.Organization = ref;
        auto saved = SetOrganizationAddress(address, user);
        // The first failure ends the creation. The organisation and the children before this one
        // have been inserted by then, and taking them back is up to the owner of the transaction.
        if (saved.err) {
            diag::Println("Error to save addresses");
            return {entity::Organization{}, saved.err};
        }
        // Replaces the input with the stored version, so that the returned organisation carries
        // the new id and UUID of each address.
        address = std::move(saved.value);
    }
    for (auto& contact : o.Contacts) {
        contact.Organization = ref;
        auto saved = SetOrganizationContact(contact, user);
        if (saved.err) {
            diag::Println("Error to save contacts");
            return {entity::Organization{}, saved.err};
        }
        contact = std::move(saved.value);
    }
    // The record is not read back: it is the input plus ids and UUIDs, so values that the table
    // sets itself, such as create_at, are not refreshed. Use a lookup where they matter.
    return {std::move(o), nullptr};
}

// A parent id of 0 detaches the organisation from its parent. An unknown organisation changes no
// row and gives no error.
errors::Err organizationRepo::SetParentOrganization(int64_t organizationID, int64_t parentOrganizationID) {
    return conn->Exec(kUpdateParent, {parentOrganizationID, organizationID}).err;
}

errors::Res<entity::OrganizationAddress> organizationRepo::SetOrganizationAddress(
    const entity::OrganizationAddress& address, const entity::User& user) {
    // Accepts an organisation by id or, if the id is 0, by UUID; in the second case the user must
    // be able to see it.
    auto orgID = resolveOrganization(address.Organization, false, user);
    if (orgID.err) return {entity::OrganizationAddress{}, orgID.err};
    // Without this check an address would be inserted for organisation 0, which the address
    // statement's join could not match to an organisation.
    if (orgID.value == 0) return {entity::OrganizationAddress{}, errors::NewNotFoundError()};

    entity::OrganizationAddress a = address;
    // Reached when the organisation was named by UUID: the returned address then carries the
    // resolved id as well. The organisation is copied first, since other records may share the
    // object.
    if (a.Organization->ID == 0) {
        auto found = std::make_shared<entity::Organization>(*a.Organization);
        found->ID = orgID.value;
        a.Organization = std::move(found);
    }
    std::string uuid = NewUUID();
    auto res = conn->Exec(kInsertAddress, {uuid, orgID.value, a.InternalID, a.Name, a.Address, a.Description,
                                           a.Latitude, a.Longitude, a.CreatedUser.ID, a.UpdatedUser.ID});
    if (res.err) return {entity::OrganizationAddress{}, res.err};
    // Set after the insert has succeeded, because the id exists only then; a UUID already present
    // in the input is overwritten.
    a.ID = res.value.LastInsertId;
    a.UUID = uuid;
    return {std::move(a), nullptr};
}

errors::Res<entity::OrganizationContact> organizationRepo::SetOrganizationContact(
    const entity::OrganizationContact& contact, const entity::User& user) {
    auto orgID = resolveOrganization(contact.Organization, false, user);
    if (orgID.err) return {entity::OrganizationContact{}, orgID.err};
    // The same rule as for addresses: id 0 stands for an organisation that is unknown or hidden
    // from the user.
    if (orgID.value == 0) return {entity::OrganizationContact{}, errors::NewNotFoundError()};

    entity::OrganizationContact c = contact;
    auto typeRow = conn->QueryRow(kSelectContactType, {c.Type.Key});
    // An unknown contact type stops here, before the insert. The key is scanned back too, so the
    // returned contact has the spelling stored in the table.
    if (auto err = typeRow.Scan({&c.Type.ID, &c.Type.Value, &c.Type.Key})) {
        return {entity::OrganizationContact{}, err};
    }
    std::string uuid = NewUUID();
    auto res = conn->Exec(kInsertContact, {uuid, orgID.value, c.Type.ID, c.Contact, c.Name, c.Description,
                                           c.CreatedUser.ID, c.UpdatedUser.ID});
    if (res.err) return {entity::OrganizationContact{}, res.err};
    c.ID = res.value.LastInsertId;
    c.UUID = uuid;
    // The contact keeps the organisation reference it came with; an id found by UUID is used for
    // the insert but not written into it.
    return {std::move(c), nullptr};
}

// An organisation that the user cannot see resolves to id 0, and the update then matches no row.
errors::Err organizationRepo::InactivateOrganizationAddress(const entity::OrganizationAddress& address,
                                                            const entity::User& user) {
    // Looks the organisation up by UUID even if the reference has an id, so that the visibility
    // filter applies. The reference must therefore carry its UUID.
    auto orgID = resolveOrganization(address.Organization, true, user);
    if (orgID.err) return orgID.err;
    return conn->Exec(kInactivateAddress, {address.UpdatedUser.ID, orgID.value, address.UUID}).err;
}

// The editor recorded is the contact's UpdatedUser, while the user argument decides only about
// visibility; the caller has to set both.
errors::Err organizationRepo::InactivateOrganizationContact(const entity::OrganizationContact& contact,
                                                            const entity::User& user) {
    auto orgID = resolveOrganization(contact.Organization, true, user);
    if (orgID.err) return orgID.err;
    return conn->Exec(kInactivateContact, {contact.UpdatedUser.ID, orgID.value, contact.UUID}).err;
}

}  // namespace datamysql
