/*
 * Copies zip code records between the domain entity and the view model, field by field in both
 * directions, one at a time or as lists.
 */
#include "application/entitymapping/zipcode.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Zipcode zipcodeMapping::ToZipcodeModel(const entity::Zipcode& z) const {
    // Positional: the view struct must declare ID, UUID, Zipcode and Participating in this order,
    // and so must the entity for the way back.
    return viewmodel::Zipcode{z.ID, z.UUID, z.Zipcode, z.Participating};
}

std::vector<viewmodel::Zipcode> zipcodeMapping::ToZipcodeModelSlice(const std::vector<entity::Zipcode>& list) const {
    return MapList(list, [this](const entity::Zipcode& z) { return ToZipcodeModel(z); });
}

entity::Zipcode zipcodeMapping::ToZipcodeEntity(const viewmodel::Zipcode& z) const {
    return entity::Zipcode{z.ID, z.UUID, z.Zipcode, z.Participating};
}

std::vector<entity::Zipcode> zipcodeMapping::ToZipcodeEntitySlice(const std::vector<viewmodel::Zipcode>& list) const {
    return MapList(list, [this](const viewmodel::Zipcode& z) { return ToZipcodeEntity(z); });
}

}  // namespace entitymapping
