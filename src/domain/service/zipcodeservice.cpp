/*
 * Passes both zip code look-ups straight to the database layer reached through the owning
 * aggregate, handing values and errors back unchanged.
 */
#include "domain/service/zipcodeservice.h"

#include "domain/service/service.h"

namespace service {

errors::Res<std::vector<entity::Zipcode>> zipcodeService::GetAll() const {
    return svc->db->Zipcodes()->GetAll();
}

errors::Res<entity::Zipcode> zipcodeService::GetByParticipatingZipcode(
    const std::string& zipcode) const {
    return svc->db->Zipcodes()->GetByParticipatingZipcode(zipcode);
}

}  // namespace service
