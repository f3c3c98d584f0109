/*
 * Lets tests script VisitRepo through gMock; a visit passed to Create is not kept for the lookups.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/visitrepo.h"

namespace contract {

class MockVisitRepo : public VisitRepo {
public:
    MOCK_METHOD(errors::Res<entity::Visit>, Create, (const entity::Visit& visit), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Visit>>, GetAll, (const entity::User& user),
                (override));
    // Like GetAll and GetByUUID it takes a user, so a test can check which user was passed on.
    MOCK_METHOD(errors::Res<entity::Visit>, GetByID, (int64_t visitID, const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Visit>, GetByUUID,
                (const std::string& visitUUID, const entity::User& user), (override));
};

}  // namespace contract
