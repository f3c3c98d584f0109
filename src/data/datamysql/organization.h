// The organisation repository: organisations with their types, contacts and addresses.
//
// The organisation lookups that take the signed-in user apply the organisation variant of the row
// visibility; the contact, address and type lookups see every row. A missing or invisible
// organisation is the zero Organization (id 0) with no error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/organizationrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

// Declares the repository that reads and changes organisations, their contacts, addresses and
// types through one shared Executor. That Executor may be the pool or an open transaction, so the
// same calls can run on their own or as part of a larger unit of work. Each record kind has a row
// parser and a set parser, and the private organisation lookups take a condition, its arguments
// and the user whose visibility applies. Results travel as a value together with an error, so a
// caller must look at the error first and then at the id, because an organisation that was not
// found is no error.
class organizationRepo : public contract::OrganizationRepo {
public:
    // The parameter hides the member of the same name, so the move empties the parameter and the
    // member receives the shared ownership.
    explicit organizationRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<entity::Organization> AddOrganization(const entity::Organization& organization,
                                                      const entity::User& user) override;
    // Takes no user, so the result cannot depend on who is signed in; a caller that must restrict
    // access has to check the organisation itself, for example through GetByID with the user.
    errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationID(
        int64_t organizationID) override;
    errors::Res<std::vector<entity::OrganizationAddress>> GetAddressByOrganizationUUID(
        const std::string& organizationUUID) override;
    errors::Res<entity::OrganizationAddress> GetAddressByUUID(const std::string& addressUUID) override;
    errors::Res<std::vector<entity::OrganizationType>> GetAllTypes() override;
    // Test the returned id as well as the error: id 0 with a null error means the row does not
    // exist or this user may not see it, and the two cases cannot be told apart.
    errors::Res<entity::Organization> GetByID(int64_t organizationID, const entity::User& user) override;
    errors::Res<std::vector<entity::Organization>> GetByName(const std::string& name,
                                                             const std::string& searchType,
                                                             const entity::User& user) override;
    errors::Res<std::vector<entity::Organization>> GetByType(const std::string& organizationTypeKey,
                                                             const entity::User& user) override;
    errors::Res<entity::Organization> GetByTypeAndReferenceID(const std::string& typeKey, int64_t referenceID,
                                                              const entity::User& user) override;
    errors::Res<entity::Organization> GetByUUID(const std::string& organizationUUID,
                                                const entity::User& user) override;
    errors::Res<std::vector<entity::Organization>> GetChildsByID(int64_t organizationID,
                                                                 const entity::User& user) override;
    errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationID(
        int64_t organizationID) override;
    errors::Res<std::vector<entity::OrganizationContact>> GetContactsByOrganizationUUID(
        const std::string& organizationUUID) override;
    // Gives a single contact in spite of the plural name, since the UUID is that of the contact
    // and not of its organisation.
    errors::Res<entity::OrganizationContact> GetContactsByUUID(const std::string& contactUUID) override;
    errors::Res<entity::OrganizationType> GetTypeByKey(const std::string& key) override;
    // Reports only success or failure; a caller that needs the changed record has to read it
    // again.
    errors::Err InactivateOrganizationAddress(const entity::OrganizationAddress& address,
                                              const entity::User& user) override;
    errors::Err InactivateOrganizationContact(const entity::OrganizationContact& contact,
                                              const entity::User& user) override;
    errors::Res<entity::OrganizationAddress> SetOrganizationAddress(const entity::OrganizationAddress& address,
                                                                    const entity::User& user) override;
    errors::Res<entity::OrganizationContact> SetOrganizationContact(const entity::OrganizationContact& contact,
                                                                    const entity::User& user) override;
    // Works on bare ids and takes no user, so no row visibility can be applied here; callers that
    // need it look both organisations up first.
    errors::Err SetParentOrganization(int64_t organizationID, int64_t parentOrganizationID) override;

private:
    // The parsers are static because they need nothing but the row, which also lets them be passed
    // as plain functions to a generic set reader.
    static errors::Res<entity::Organization> parseEntity(Scanner& row);
    // Takes the whole query result, error included, so that a lookup can hand over what Query
    // returned without checking it first.
    static errors::Res<std::vector<entity::Organization>> parseSet(errors::Res<Rows> rows);
    static errors::Res<entity::OrganizationContact> parseContactEntity(Scanner& row);
    static errors::Res<std::vector<entity::OrganizationContact>> parseContactSet(errors::Res<Rows> rows);
    static errors::Res<entity::OrganizationAddress> parseAddressEntity(Scanner& row);
    static errors::Res<std::vector<entity::OrganizationAddress>> parseAddressSet(errors::Res<Rows> rows);
    static errors::Res<entity::OrganizationType> parseTypeEntity(Scanner& row);
    static errors::Res<std::vector<entity::OrganizationType>> parseTypeSet(errors::Res<Rows> rows);

    // One organisation, or the zero one, under the user's visibility.
    errors::Res<entity::Organization> getOne(const std::string& condition, Params args,
                                             const entity::User& user);
    // The counterpart of getOne for several rows: the condition is statement text, while its
    // values travel apart in args.
    errors::Res<std::vector<entity::Organization>> getList(const std::string& condition, Params args,
                                                           const entity::User& user);
    // The id of the organisation that a contact or address names: its id when it carries one,
    // else its UUID looked up under the user (0 when not found or not visible).
    errors::Res<int64_t> resolveOrganization(const std::shared_ptr<entity::Organization>& ref, bool byUUID,
                                             const entity::User& user);

    // Shared, so the pool or transaction behind it lives at least as long as this repository.
    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
