// The client of the health plan's provider directory: one search for providers near a point.
#pragma once

#include <memory>
#include <string>

#include "application/third/dirx/dirxmodel/dirxmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"

namespace dirx {

// The path of the search on the directory's address.
inline constexpr const char* kSearchPath = "/Providers/V30";

class providerService {
public:
    explicit providerService(std::shared_ptr<const config::Config> cfg);

    // One GET of the directory's search; the reply is read as JSON whatever its status.
    errors::Res<dirxmodel::ProviderHeaderResponse> GetProviders(const dirxmodel::ProviderSearchParams& params) const;

private:
    std::shared_ptr<const config::Config> cfg;
};

struct Service {
    std::shared_ptr<providerService> Provider;
};

// The query text of a search, from "?" on.
std::string SearchQuery(const dirxmodel::ProviderSearchParams& params);

// A decimal in its shortest form that reads back the same: plain notation when the decimal
// exponent lies in [-4, 6), otherwise mantissa and exponent with a sign and at least two digits
// (5e-05, 1.234567e+06); "NaN", "+Inf", "-Inf".
std::string FormatNumber(double v);

// The process-wide Service: built on the first call, the same on every later one.
std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg);

}  // namespace dirx
