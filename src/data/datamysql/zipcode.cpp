/*
 * Reads zip codes, either the whole table or one participating code, through a shared select whose
 * rows parseEntity turns into entities.
 */
#include "data/datamysql/zipcode.h"

#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"

namespace datamysql {
namespace {

// A NULL participating flag reads as false.
constexpr const char* kSelectZipcode =
    "SELECT a.participating_zip_code_id, a.participating_zip_code_uuid, a.zipcode, "
    "(IFNULL(a.participating, b'0') = b'1') participating "
    "FROM tab_participating_zip_code a ";

const std::string kZipcodeAll = kSelectZipcode;
// Only a set flag matches, so a code that is stored but not participating, or whose flag is NULL,
// is not found, just like an unknown one.
const std::string kZipcodeParticipating =
    std::string(kSelectZipcode) + "WHERE a.participating = 1 AND a.zipcode = ?";

}  // namespace

std::shared_ptr<contract::ZipcodeRepo> NewZipcodeRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<zipcodeRepo>(std::move(conn));
}

errors::Res<entity::Zipcode> zipcodeRepo::parseEntity(Scanner& row) {
    entity::Zipcode z;
    // The targets follow the select's column order. On failure the entity may be partly filled, so
    // check the error before using the value.
    if (auto err = row.Scan({&z.ID, &z.UUID, &z.Zipcode, &z.Participating})) return {std::move(z), WRAP(err)};
    return {std::move(z), nullptr};
}

errors::Res<std::vector<entity::Zipcode>> zipcodeRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Zipcode>(std::move(rows), parseEntity);
}

errors::Res<std::vector<entity::Zipcode>> zipcodeRepo::GetAll() {
    return parseSet(conn->Query(kZipcodeAll));
}

// Since the statement filters on the flag, a non-participating code shows up as an error from the
// scan, not as an entity with Participating false.
errors::Res<entity::Zipcode> zipcodeRepo::GetByParticipatingZipcode(const std::string& zipcode) {
    auto row = conn->QueryRow(kZipcodeParticipating, {zipcode});
    return parseEntity(row);
}

}  // namespace datamysql
