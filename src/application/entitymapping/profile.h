// Access profiles.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

// Needs the Mapper because a profile contains a whole organisation, which another mapping
// converts.
class profileMapping {
public:
    // The reference is kept as a pointer; destroying or moving m while this object is in use
    // leaves it dangling.
    explicit profileMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Profile ToProfileModel(const entity::Profile& p) const;
    std::vector<viewmodel::Profile> ToProfileModelSlice(const std::vector<entity::Profile>& list) const;
    entity::Profile ToProfileEntity(const viewmodel::Profile& p) const;
    std::vector<entity::Profile> ToProfileEntitySlice(const std::vector<viewmodel::Profile>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
