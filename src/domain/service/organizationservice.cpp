/*
 * Serves organisations together with their types, contacts and addresses. Most calls go straight
 * to the organisation repository through the shared aggregate and return its answer unchanged. Two
 * do more: the lookup by UUID assembles one record from several queries, and the creation runs
 * inside a transaction held by a guard. The assembling lookup runs its queries one after another
 * without opening a transaction.
 */
#include "domain/service/organizationservice.h"

#include <memory>
#include <utility>

#include "domain/service/service.h"
#include "domain/service/txguard.h"

namespace service {

errors::Res<std::vector<entity::OrganizationType>> organizationService::GetAllTypes() const {
    return svc->db->Organization()->GetAllTypes();
}

errors::Res<std::vector<entity::Organization>> organizationService::GetByType(
    const std::string& organizationTypeKey, const entity::User& user) const {
    return svc->db->Organization()->GetByType(organizationTypeKey, user);
}

errors::Res<std::vector<entity::Organization>> organizationService::GetByName(
    const std::string& name, const std::string& searchType, const entity::User& user) const {
    return svc->db->Organization()->GetByName(name, searchType, user);
}

errors::Res<entity::Organization> organizationService::GetByTypeAndReferenceID(
    const std::string& typeKey, int64_t referenceID, const entity::User& user) const {
    return svc->db->Organization()->GetByTypeAndReferenceID(typeKey, referenceID, user);
}

errors::Res<entity::Organization> organizationService::GetByUUID(const std::string& organizationUUID,
                                                                 const entity::User& user) const {
    auto found = svc->db->Organization()->GetByUUID(organizationUUID, user);
    // The value is moved out before the error is tested, so the same org object is returned on
    // every path. After this line found.value must not be read again; only found.err is still
    // used.
    entity::Organization org = std::move(found.value);
    if (found.err) return {std::move(org), found.err};

    // The remaining lookups are keyed by the numeric ID taken from the record just loaded, which
    // is why the lookup by UUID has to come first.
    auto contacts = GetContactsByOrganizationID(org.ID);
    org.Contacts = std::move(contacts.value);
    // Whatever came with the error is already in org.Contacts, while addresses, children and
    // parent have not been looked up yet. The later steps follow the same pattern.
    if (contacts.err) return {std::move(org), contacts.err};

    auto addresses = GetAddressByOrganizationID(org.ID);
    org.Addresses = std::move(addresses.value);
    if (addresses.err) return {std::move(org), addresses.err};

    // Children come straight from the repository rather than through this method, so this code
    // does not go on to assemble contacts, addresses or further children for each of them.
    auto children = svc->db->Organization()->GetChildsByID(org.ID, user);
    org.ChildOrgs = std::move(children.value);
    if (children.err) return {std::move(org), children.err};

    // A ParentID of 0 or below counts as having no parent and costs no query: with ParentID 0
    // Parent stays as loaded, with ParentID 7 the record with ID 7 is fetched.
    if (org.ParentID > 0) {
        auto parent = svc->db->Organization()->GetByID(org.ParentID, user);
        // The parent is read with the repository's GetByID, not with this method, so the chain of
        // ancestors is not climbed here and two organisations naming each other as parent cannot
        // cause endless recursion.
        if (!parent.err) org.Parent = std::make_shared<entity::Organization>(std::move(parent.value));
    }
    return {std::move(org), nullptr};
}

errors::Err organizationService::SetParentOrganization(int64_t organizationID,
                                                       int64_t parentOrganizationID) const {
    return svc->db->Organization()->SetParentOrganization(organizationID, parentOrganizationID);
}

errors::Res<std::vector<entity::OrganizationContact>>
organizationService::GetContactsByOrganizationUUID(const std::string& organizationUUID) const {
    return svc->db->Organization()->GetContactsByOrganizationUUID(organizationUUID);
}

errors::Res<std::vector<entity::OrganizationContact>> organizationService::GetContactsByOrganizationID(
    int64_t organizationID) const {
    return svc->db->Organization()->GetContactsByOrganizationID(organizationID);
}

errors::Res<entity::OrganizationContact> organizationService::GetContactsByUUID(
    const std::string& contactUUID) const {
    return svc->db->Organization()->GetContactsByUUID(contactUUID);
}

errors::Res<std::vector<entity::OrganizationAddress>>
organizationService::GetAddressByOrganizationUUID(const std::string& organizationUUID) const {
    return svc->db->Organization()->GetAddressByOrganizationUUID(organizationUUID);
}

errors::Res<std::vector<entity::OrganizationAddress>> organizationService::GetAddressByOrganizationID(
    int64_t organizationID) const {
    return svc->db->Organization()->GetAddressByOrganizationID(organizationID);
}

errors::Res<entity::OrganizationAddress> organizationService::GetAddressByUUID(
    const std::string& addressUUID) const {
    return svc->db->Organization()->GetAddressByUUID(addressUUID);
}

errors::Err organizationService::InactivateOrganizationAddress(
    const entity::OrganizationAddress& address, const entity::User& user) const {
    return svc->db->Organization()->InactivateOrganizationAddress(address, user);
}

errors::Res<entity::OrganizationAddress> organizationService::SetOrganizationAddress(
    const entity::OrganizationAddress& address, const entity::User& user) const {
    return svc->db->Organization()->SetOrganizationAddress(address, user);
}

errors::Err organizationService::InactivateOrganizationContact(
    const entity::OrganizationContact& contact, const entity::User& user) const {
    return svc->db->Organization()->InactivateOrganizationContact(contact, user);
}

errors::Res<entity::OrganizationContact> organizationService::SetOrganizationContact(
    const entity::OrganizationContact& contact, const entity::User& user) const {
    return svc->db->Organization()->SetOrganizationContact(contact, user);
}

// One transaction: the organisation is stored with all its addresses and contacts or not at all,
// and two creations for one provider take turns.
errors::Res<entity::Organization> organizationService::AddOrganization(
    const entity::Organization& organization, const entity::User& user) const {
    // When no transaction can be started there is nothing to undo, so an empty organisation goes
    // back with the error. Otherwise the guard takes over the transaction and must live until the
    // commit.
    auto began = svc->db->Begin();
    if (began.err) return {{}, began.err};
    txGuard tx(std::move(began.value));

    // The call goes through tx, not svc->db, because only work done through the transaction's own
    // repositories is covered by its commit or rollback.
    auto added = tx->Organization()->AddOrganization(organization, user);
    if (added.err) return {{}, added.err};  // the guard rolls back

    // The stored record is returned only after the commit succeeds. If the commit fails, the
    // caller gets an empty organisation, not one that looks saved.
    if (auto err = tx.Commit()) return {{}, err};
    return added;
}

errors::Res<entity::OrganizationType> organizationService::GetTypeByKey(const std::string& key) const {
    return svc->db->Organization()->GetTypeByKey(key);
}

}  // namespace service
