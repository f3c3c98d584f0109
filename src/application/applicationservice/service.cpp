/*
 * Wires the application services together and hands out one shared instance. The constructor gives
 * the same domain service and mapper to each member, so they all work on the same underlying
 * objects, while the configuration goes only to the user and notification members. New builds that
 * record once, opens the notification member and keeps the outcome in function statics for later
 * calls.
 */
#include "application/applicationservice/service.h"

#include <mutex>

namespace applicationservice {

Service::Service(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                 std::shared_ptr<notificationservice::Service> notification,
                 std::shared_ptr<const config::Config> cfg)
    : Users(std::make_shared<userService>(svc, mapper, qarni::New(cfg), cfg)),
      Rides(std::make_shared<rideService>(svc, mapper)),
      Visits(std::make_shared<visitService>(svc, mapper)),
      Provider(std::make_shared<providerService>(svc, mapper)),
      Notification(std::make_shared<notificationService>(svc, mapper, notification, cfg)),
      Profile(std::make_shared<profileService>(svc, mapper)),
      Organization(std::make_shared<organizationService>(svc, mapper)),
      Zipcodes(std::make_shared<zipcodeService>(svc, mapper)),
      Plan(std::make_shared<planService>(svc, mapper)),
      PasswordReset(std::make_shared<passwordResetService>(svc, mapper)) {}

errors::Res<std::shared_ptr<Service>> New(std::shared_ptr<service::Service> svc,
                                          std::shared_ptr<const entitymapping::Mapper> mapper,
                                          std::shared_ptr<notificationservice::Service> notification,
                                          std::shared_ptr<const config::Config> cfg) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    static errors::Err openErr;
    // Callers that arrive during the first build wait here until Open has returned, so instance
    // and openErr can be read below without a lock. The arguments are moved only in the call that
    // runs the lambda.
    std::call_once(once, [&] {
        instance = std::make_shared<Service>(std::move(svc), std::move(mapper), std::move(notification),
                                             std::move(cfg));
        openErr = instance->Notification->Open();
    });
    // A failed Open is remembered, not retried: the built record stays in instance, but callers
    // get a null pointer with the error.
    if (openErr) return {nullptr, WRAP(openErr)};
    return {instance, nullptr};
}

}  // namespace applicationservice
