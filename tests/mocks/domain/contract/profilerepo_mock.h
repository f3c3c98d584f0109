/*
 * Gives tests a ProfileRepo whose lookups return what their gMock expectations dictate.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/profilerepo.h"

namespace contract {

class MockProfileRepo : public ProfileRepo {
public:
    MOCK_METHOD(errors::Res<std::vector<entity::Profile>>, GetAll, (), (override));
    MOCK_METHOD(errors::Res<entity::Profile>, GetByKey, (const std::string& key), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Profile>>, GetByOrganizationType,
                (int64_t organizationTypeID), (override));
    // The flag is an ordinary argument, so true and false can have separate expectations with
    // different results.
    MOCK_METHOD(errors::Res<std::vector<entity::Profile>>, GetVisibles, (bool visible), (override));
};

}  // namespace contract
