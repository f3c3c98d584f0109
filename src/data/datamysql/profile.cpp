/*
 * Reads profiles by key, by organisation type, by visibility or all together, using fixed
 * statements built on one SELECT. Each lookup runs its statement on the shared executor and turns
 * the rows into entities with parseEntity, directly for a single row or through parseSet for a
 * list. The filters on active and visible sit in the statements, so callers get rows already
 * filtered.
 */
#include "data/datamysql/profile.h"

#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"

namespace datamysql {
namespace {

// A NULL description arrives as empty text, and the bit columns are compared with b'1' so that
// they arrive as 0 or 1.
constexpr const char* kSelectProfile =
    "SELECT a.profile_id, a.name, a.key, IFNULL(a.description, '') description, a.create_time,"
    " a.update_time, "
    "(a.active = b'1') active, (a.visible = b'1') visible "
    "FROM tab_profile a ";

// The one statement without a filter: inactive and hidden profiles are included.
const std::string kProfileAll = kSelectProfile;
const std::string kProfileByKey = std::string(kSelectProfile) + "WHERE a.active = 1 AND a.key = ?";
// One row per link of the profile to the type.
const std::string kProfileByOrganizationType =
    std::string(kSelectProfile) +
    "INNER JOIN tab_organization_type_profile b ON a.profile_id = b.profile_id "
    "WHERE a.active = 1 AND a.visible = 1 AND b.organization_type_id = ?";
const std::string kProfileVisibles = std::string(kSelectProfile) + "WHERE a.active = 1 AND a.visible = ?";

}  // namespace

std::shared_ptr<contract::ProfileRepo> NewProfileRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<profileRepo>(std::move(conn));
}

errors::Res<entity::Profile> profileRepo::parseEntity(Scanner& row) {
    entity::Profile p;
    // Targets are matched by position and must follow the column order of kSelectProfile.
    if (auto err = row.Scan({&p.ID, &p.Name, &p.Key, &p.Description, &p.Created, &p.Updated, &p.Active,
                             &p.Visible})) {
        return {std::move(p), WRAP(err)};  // as far as it was read
    }
    return {std::move(p), nullptr};
}

errors::Res<std::vector<entity::Profile>> profileRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Profile>(std::move(rows), parseEntity);
}

errors::Res<std::vector<entity::Profile>> profileRepo::GetAll() {
    return parseSet(conn->Query(kProfileAll));
}

// Finds active profiles only, but hidden ones too, since visible is not tested.
errors::Res<entity::Profile> profileRepo::GetByKey(const std::string& key) {
    auto row = conn->QueryRow(kProfileByKey, {key});
    return parseEntity(row);
}

errors::Res<std::vector<entity::Profile>> profileRepo::GetByOrganizationType(int64_t organizationTypeID) {
    return parseSet(conn->Query(kProfileByOrganizationType, {organizationTypeID}));
}

// Passing false does not lift the filter: it lists the active profiles that are hidden.
errors::Res<std::vector<entity::Profile>> profileRepo::GetVisibles(bool visible) {
    return parseSet(conn->Query(kProfileVisibles, {visible}));
}

}  // namespace datamysql
