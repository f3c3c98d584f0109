#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Health plans and their member-id prefixes.
class PlanRepo {
public:
    virtual ~PlanRepo() = default;

    // The plan of a member-id prefix.
    virtual errors::Res<entity::Plan> GetByAlphaPrefix(const std::string& alphaPrefix) = 0;
    // The plan, one entry per alpha prefix.
    virtual errors::Res<std::vector<entity::Plan>> GetByID(int64_t planID) = 0;
    // The plan of one alpha-prefix row.
    virtual errors::Res<entity::Plan> GetByPrefixUUID(const std::string& prefixUUID) = 0;
    // The plan, one entry per alpha prefix.
    virtual errors::Res<std::vector<entity::Plan>> GetByUUID(const std::string& planUUID) = 0;
};

}  // namespace contract
