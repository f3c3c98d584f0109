/*
 * Lets gMock answer the lookups of ZipcodeRepo with zip codes or failures that a test chooses.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/zipcoderepo.h"

namespace contract {

class MockZipcodeRepo : public ZipcodeRepo {
public:
    MOCK_METHOD(errors::Res<std::vector<entity::Zipcode>>, GetAll, (), (override));
    MOCK_METHOD(errors::Res<entity::Zipcode>, GetByParticipatingZipcode,
                (const std::string& zipcode), (override));
};

}  // namespace contract
