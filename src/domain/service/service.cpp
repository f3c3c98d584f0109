/*
 * Builds the aggregate of domain services and hands out one shared instance of it for the process.
 * The password cost is worked out from the configuration first, then the aggregate is constructed.
 * Each sub-service gets a pointer to the aggregate while that is still under construction, so a
 * sub-service constructor may keep the pointer but must not use members declared after its own.
 */
#include "domain/service/service.h"

#include <mutex>
#include <utility>

namespace service {

// Members are initialised in declaration order: db and cache first, the password hasher, then the
// sub-services in the order Users, Rides, Visits, Provider, Notification, Profile, Organization,
// Zipcodes, Plans, PasswordReset.
Service::Service(std::shared_ptr<contract::DataManager> db_, std::shared_ptr<contract::CacheManager> cache_,
                 crypto::PasswordCost passwords)
    : db(std::move(db_)),
      cache(std::move(cache_)),
      tnc(nullptr),
      Passwords(std::make_unique<crypto::PasswordHasher>(passwords)),
      Users(std::make_unique<userService>(this)),
      Rides(std::make_unique<rideService>(this)),
      Visits(std::make_unique<visitService>(this)),
      Provider(std::make_unique<providerService>(this)),
      Notification(std::make_unique<notificationService>(this)),
      Profile(std::make_unique<profileService>(this)),
      Organization(std::make_unique<organizationService>(this)),
      Zipcodes(std::make_unique<zipcodeService>(this)),
      Plans(std::make_unique<planService>(this)),
      PasswordReset(std::make_unique<passwordResetService>(this)) {}

errors::Res<crypto::PasswordCost> PasswordCostFromSettings(const config::Config& cfg) {
    auto cost = crypto::PasswordCostOf(cfg.HTTP.Auth.PasswordMemoryKiB, cfg.HTTP.Auth.PasswordPasses);
    if (cost.err) return {{}, WRAP(cost.err, "http.auth.password-memory-kib, http.auth.password-passes")};
    return cost;
}

errors::Res<std::shared_ptr<Service>> New(std::shared_ptr<contract::DataManager> db,
                                          std::shared_ptr<contract::CacheManager> cache,
                                          std::shared_ptr<const config::Config> cfg,
                                          std::shared_ptr<logger::Logger> /*log*/) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    crypto::PasswordCost passwords;
    // Settings are checked on each call and before the once block, so a value out of range returns
    // its error without using up the single construction, and a later call with good settings can
    // still build. A null cfg leaves the default cost.
    if (cfg) {
        auto cost = PasswordCostFromSettings(*cfg);
        if (cost.err) return {nullptr, cost.err};
        passwords = cost.value;
    }
    // Concurrent first callers wait here until the construction ends. If it throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [&] { instance = std::make_shared<Service>(std::move(db), std::move(cache), passwords); });
    return {instance, nullptr};
}

}  // namespace service
