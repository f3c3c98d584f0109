// Health plans.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

// Works on flat records: a plan has no nested record that needs converting.
class planMapping {
public:
    // Keeps a pointer to m, not a copy, so m must live at least as long as this object.
    explicit planMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Plan ToPlanModel(const entity::Plan& p) const;
    std::vector<viewmodel::Plan> ToPlanModelSlice(const std::vector<entity::Plan>& list) const;
    entity::Plan ToPlanEntity(const viewmodel::Plan& p) const;
    std::vector<entity::Plan> ToPlanEntitySlice(const std::vector<viewmodel::Plan>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
