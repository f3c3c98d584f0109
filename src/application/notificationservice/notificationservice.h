// The SMS client: every message goes out from a number of the account in the recipient's area
// code; when the account owns none there, the first available local number is bought on the spot.
//
// All calls use Basic authentication with the account and its token. The client is read-only
// after construction and may be used from many threads.
#pragma once

#include <memory>
#include <string>

#include "application/notificationservice/records.h"
#include "domain/contract/cachemanager.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/httpclient/httpclient.h"

namespace service {
class Service;
}
namespace entitymapping {
class Mapper;
}

namespace notificationservice {

// The REST address used when the setting twilio.api-url is empty.
inline constexpr const char* kDefaultAPIURL = "https://api.twilio.com";

// The area code of a recipient: every "+1" removed, then the first three characters.
errors::Res<std::string> AreaCode(const std::string& phone);

class twilioService {
public:
    // svc and mapper are kept for the callers' sake; no operation uses them.
    twilioService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                  std::shared_ptr<const config::Config> cfg, std::shared_ptr<contract::CacheManager> cache);

    errors::Err SendSMS(const std::string& from, const std::string& to, const std::string& message);
    // The sending number for to; from and the error when none can be chosen.
    errors::Res<std::string> GetNumber(const std::string& from, const std::string& to);
    errors::Res<Number> GetValidNumber(const std::string& from, const std::string& to);
    // The account's own numbers in to's area code.
    errors::Res<ListNumbers> GetAvaliableNumbers(const std::string& to);
    // The local numbers on sale in to's area code.
    errors::Res<ListNumbers> GetAvaliableNewNumbers(const std::string& to);
    // Buys a listed number; the listed record updated by the reply.
    errors::Res<Number> SaveNewNumber(const Number& number);
    errors::Res<ProxyNumber> GetProxyNumber(const std::string& to);

private:
    // Sends with the account's credentials; a transport failure is printed.
    errors::Res<httpclient::Response> send(httpclient::Request request);
    errors::Res<ListNumbers> list(const std::string& url, const std::string& param, const std::string& to);

    std::shared_ptr<service::Service> svc;
    std::shared_ptr<const entitymapping::Mapper> mapEntity;
    std::shared_ptr<const config::Config> cfg;
    std::string urlMessage;
    std::string urlNumber;
    std::string urlActualNumber;
    std::shared_ptr<contract::CacheManager> cache;
};

class Service {
public:
    std::shared_ptr<twilioService> Twilio;
};

std::shared_ptr<Service> NewService(std::shared_ptr<service::Service> svc,
                                    std::shared_ptr<const entitymapping::Mapper> mapper,
                                    std::shared_ptr<const config::Config> cfg,
                                    std::shared_ptr<contract::CacheManager> cache);
// The process-wide Service: built on the first call, the same on every later one.
std::shared_ptr<Service> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                             std::shared_ptr<const config::Config> cfg, std::shared_ptr<contract::CacheManager> cache);

}  // namespace notificationservice
