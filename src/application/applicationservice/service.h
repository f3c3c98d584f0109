// The application services: the one record through which the route controllers reach the use
// cases. Each member maps view records to entities with the Mapper, calls the domain service of
// its resource and maps the results back; none but the notification service (its Redis client and
// the registry of open websockets, each safe for concurrent use) keeps state of its own, so the
// record is shared by every request task.
#pragma once

#include <memory>

#include "application/applicationservice/notificationservice.h"
#include "application/applicationservice/organizationservice.h"
#include "application/applicationservice/passwordresetservice.h"
#include "application/applicationservice/planservice.h"
#include "application/applicationservice/profileservice.h"
#include "application/applicationservice/providerservice.h"
#include "application/applicationservice/rideservice.h"
#include "application/applicationservice/userservice.h"
#include "application/applicationservice/visitservice.h"
#include "application/applicationservice/zipcodeservice.h"
#include "application/entitymapping/mapper.h"
#include "application/notificationservice/notificationservice.h"
#include "domain/service/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class Service {
public:
    // Builds the members in the order of their declaration: users, rides, visits, providers and
    // notifications, then profiles, organisations, zip codes, plans and password-reset entries.
    // The notification service's subscription is opened by New.
    Service(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
            std::shared_ptr<notificationservice::Service> notification, std::shared_ptr<const config::Config> cfg);

    const std::shared_ptr<const userService> Users;
    const std::shared_ptr<const rideService> Rides;
    const std::shared_ptr<const visitService> Visits;
    const std::shared_ptr<const providerService> Provider;
    const std::shared_ptr<notificationService> Notification;
    const std::shared_ptr<const profileService> Profile;
    const std::shared_ptr<const organizationService> Organization;
    const std::shared_ptr<const zipcodeService> Zipcodes;
    const std::shared_ptr<const planService> Plan;
    const std::shared_ptr<const passwordResetService> PasswordReset;
};

// The process-wide application services. The first call builds them from its arguments and opens
// the in-app subscription (its failure is returned, by every call); every later call returns that
// first record and ignores its arguments.
errors::Res<std::shared_ptr<Service>> New(std::shared_ptr<service::Service> svc,
                                          std::shared_ptr<const entitymapping::Mapper> mapper,
                                          std::shared_ptr<notificationservice::Service> notification,
                                          std::shared_ptr<const config::Config> cfg);

}  // namespace applicationservice
