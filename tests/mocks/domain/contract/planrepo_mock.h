/*
 * Lets gMock answer the plan lookups of PlanRepo with results a test chooses.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/planrepo.h"

namespace contract {

class MockPlanRepo : public PlanRepo {
public:
    MOCK_METHOD(errors::Res<entity::Plan>, GetByAlphaPrefix, (const std::string& alphaPrefix),
                (override));
    // Returns a vector even for one planID, as GetByUUID does; GetByAlphaPrefix and
    // GetByPrefixUUID return a single Plan.
    MOCK_METHOD(errors::Res<std::vector<entity::Plan>>, GetByID, (int64_t planID), (override));
    MOCK_METHOD(errors::Res<entity::Plan>, GetByPrefixUUID, (const std::string& prefixUUID),
                (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Plan>>, GetByUUID, (const std::string& planUUID),
                (override));
};

}  // namespace contract
