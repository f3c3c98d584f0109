/*
 * Passes zip code lookups through to the domain service and maps what it finds to view records.
 */
#include "application/applicationservice/zipcodeservice.h"

namespace applicationservice {

errors::Res<std::vector<viewmodel::Zipcode>> zipcodeService::GetAll() const {
    auto res = svc->Zipcodes->GetAll();
    // Checked before mapping, so a failed lookup never reaches the mapper and its error goes up
    // unwrapped.
    if (res.err) return {{}, res.err};
    return {mapEntity->Zipcode.ToZipcodeModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Zipcode> zipcodeService::GetByParticipatingZipcode(const std::string& zipcode) const {
    auto res = svc->Zipcodes->GetByParticipatingZipcode(zipcode);
    if (res.err) return {{}, res.err};
    return {mapEntity->Zipcode.ToZipcodeModel(res.value), nullptr};
}

}  // namespace applicationservice
