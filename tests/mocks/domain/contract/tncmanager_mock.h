/*
 * Lets tests script the JSON answers of TNCManager through gMock.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/tncmanager.h"

namespace contract {

class MockTNCManager : public TNCManager {
public:
    MOCK_METHOD(errors::Res<nlohmann::json>, GetDrivers, (double lat, double lng), (override));
    // The map type stands in its own parentheses because its comma would otherwise split the
    // macro's argument list; GetTypes needs the same.
    MOCK_METHOD(errors::Res<nlohmann::json>, GetETA,
                (double lat, double lng, (const std::map<std::string, nlohmann::json>&)params),
                (override));
    MOCK_METHOD(errors::Res<nlohmann::json>, GetTypes,
                (double lat, double lng, (const std::map<std::string, nlohmann::json>&)params),
                (override));
};

}  // namespace contract
