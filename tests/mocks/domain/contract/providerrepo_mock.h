/*
 * Replaces ProviderRepo with gMock methods, so provider searches, lookups and saves can be
 * scripted in a test. Save takes ProviderResponse values and returns Provider values; the mock
 * converts nothing, so the action must supply the providers itself.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/providerrepo.h"

namespace contract {

class MockProviderRepo : public ProviderRepo {
public:
    // Five strings stand in a row from planCode to sort, so swapped arguments still compile; give
    // each its own value in the expectation to notice a swap.
    MOCK_METHOD(errors::Res<std::vector<entity::Provider>>, Get,
                (const std::string& query, double lat, double lng, int64_t distance,
                 const std::string& planCode, const std::string& productID,
                 const std::string& mukID, const std::string& internalID, const std::string& sort,
                 const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Provider>>, GetAll, (const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Provider>, GetByID,
                (int64_t providerID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::Provider>, GetByMukID,
                (const std::string& mukID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::Provider>, GetByNPI,
                (const std::string& NPI, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::Provider>, GetByUUID,
                (const std::string& providerUUID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Provider>>, Save,
                (const std::vector<entity::ProviderResponse>& providers, const entity::User& user),
                (override));
};

}  // namespace contract
