// The client of the ride-hailing service: dispatches created, read, cancelled and (in the
// sandbox) moved to a state, and the public estimates, nearby drivers and ride types.
//
// Two accounts, the sandbox (`Lyft`) and the production one (`LyftProd`), talk to the same API
// address with the same paths; the caller chooses. Every dispatch call but the sandbox status
// change first trades the account's refresh token for an access token; the public calls and the
// status change carry a client-credentials token that is kept until it expires.
#pragma once

#include <memory>
#include <string>

#include "application/tncservice/oauth.h"
#include "application/tncservice/records.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/httpclient/httpclient.h"

namespace notificationservice {
class Service;
}
namespace service {
class Service;
}
namespace entitymapping {
class Mapper;
}

namespace tncservice {

// The API address used when the setting lyft.api-url is empty.
inline constexpr const char* kDefaultAPIURL = "https://api.lyft.com";

// Scopes of the client-credentials grant, in order.
const std::vector<std::string>& Scopes();

class lyftService {
public:
    // account: key, secret and refresh token; apiURL: scheme and host (empty: kDefaultAPIURL).
    // svc, mapper, cfg and notification are kept for the callers' sake; no operation uses them.
    lyftService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                const config::LyftConfig& account, const std::string& apiURL,
                std::shared_ptr<const config::Config> cfg, std::shared_ptr<notificationservice::Service> notification);

    // Creates a dispatch and reads its record back. A creation answered with an "error", or
    // without a "ride_id", fails. When the read-back fails (or answers an error, or no id), the
    // record is ride itself with the creation's "ride_id" and "status", and no error: the
    // dispatch exists and must be stored under its id.
    errors::Res<viewmodel::RideRequest> RequestRide(const viewmodel::RideRequest& ride);
    errors::Res<viewmodel::RideRequest> GetRideDetails(const viewmodel::RideRequest& ride);
    errors::Err CancelRide(const viewmodel::RideRequest& ride);
    errors::Res<viewmodel::RideRequest> GetRideStatus(const viewmodel::RideRequest& ride, const std::string& param);

    errors::Res<CostEstimates> GetCost(double lat, double lng, const Options& options);
    errors::Res<NearbyDrivers> GetDrivers(double lat, double lng);
    errors::Res<RideTypes> GetTypes(double lat, double lng, const Options& options);
    errors::Res<EtaEstimates> GetETA(double lat, double lng, const Options& options);

private:
    // The refresh exchange: sets the request's Authorization from a fresh token; never fails.
    void setTokenHeader(httpclient::Request& request);
    // URL of path on the API address.
    std::string url(const std::string& path) const;

    std::shared_ptr<service::Service> svc;
    std::shared_ptr<const entitymapping::Mapper> mapEntity;
    std::string apiURL_;
    ClientCredentialsConfig lyftConfig;
    std::unique_ptr<ClientCredentialsClient> httpClient;
    std::unique_ptr<PublicClient> client;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<notificationservice::Service> notification;
    std::string refreshToken;
};

struct Service {
    std::shared_ptr<lyftService> Lyft;
    std::shared_ptr<lyftService> LyftProd;
};

// Builds the sandbox and the production clients from the configuration.
std::shared_ptr<Service> NewService(std::shared_ptr<service::Service> svc,
                                    std::shared_ptr<const entitymapping::Mapper> mapper,
                                    std::shared_ptr<const config::Config> cfg,
                                    std::shared_ptr<notificationservice::Service> notificationService);

// The process-wide Service: built on the first call, the same on every later one.
std::shared_ptr<Service> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                             std::shared_ptr<const config::Config> cfg,
                             std::shared_ptr<notificationservice::Service> notificationService);

}  // namespace tncservice
