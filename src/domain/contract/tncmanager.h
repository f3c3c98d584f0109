#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "infra/errors/errors.h"

namespace contract {

// Estimates of a ride-hailing service around a point. Declared for the domain service aggregate,
// which holds one that is never set; nothing implements it.
class TNCManager {
public:
    virtual ~TNCManager() = default;

    virtual errors::Res<nlohmann::json> GetDrivers(double lat, double lng) = 0;
    virtual errors::Res<nlohmann::json> GetETA(
        double lat, double lng, const std::map<std::string, nlohmann::json>& params) = 0;
    virtual errors::Res<nlohmann::json> GetTypes(
        double lat, double lng, const std::map<std::string, nlohmann::json>& params) = 0;
};

}  // namespace contract
