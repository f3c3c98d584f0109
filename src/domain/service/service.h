// The domain services: one aggregate holding a sub-service per aggregate of the data model.
//
// Most sub-service methods hand a call on to the repository operation of the same name, taking
// the repository from the aggregate's DataManager anew on every call and returning its result
// and error unchanged. The few that do more (assembling records from several lookups, writing
// inside a transaction, re-reading what was written, printing diagnostics) say so where they are
// declared. The aggregate is built once and read-only afterwards; it holds no locks, and it must
// not move, since every sub-service refers back to it.
#pragma once

#include <memory>

#include "domain/contract/cachemanager.h"
#include "domain/contract/datamanager.h"
#include "domain/contract/tncmanager.h"
#include "domain/service/notificationservice.h"
#include "domain/service/organizationservice.h"
#include "domain/service/passwordresetservice.h"
#include "domain/service/planservice.h"
#include "domain/service/profileservice.h"
#include "domain/service/providerservice.h"
#include "domain/service/rideservice.h"
#include "domain/service/userservice.h"
#include "domain/service/visitservice.h"
#include "domain/service/zipcodeservice.h"
#include "infra/config/config.h"
#include "infra/crypto/password.h"
#include "infra/errors/errors.h"
#include "infra/logger/logger.h"

namespace service {

class Service {
public:
    // Builds the ten sub-services, each referring back to this aggregate, and the password
    // hasher of the given cost. tnc stays empty.
    Service(std::shared_ptr<contract::DataManager> db, std::shared_ptr<contract::CacheManager> cache,
            crypto::PasswordCost passwords = {});
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::shared_ptr<contract::DataManager> db;
    const std::shared_ptr<contract::CacheManager> cache;  // kept, never read
    const std::shared_ptr<contract::TNCManager> tnc;      // never set
    // Makes and checks the stored password hashes (users' creation and sign-in, password resets).
    const std::unique_ptr<const crypto::PasswordHasher> Passwords;

    const std::unique_ptr<const userService> Users;
    const std::unique_ptr<const rideService> Rides;
    const std::unique_ptr<const visitService> Visits;
    const std::unique_ptr<const providerService> Provider;
    const std::unique_ptr<const notificationService> Notification;
    const std::unique_ptr<const profileService> Profile;
    const std::unique_ptr<const organizationService> Organization;
    const std::unique_ptr<const zipcodeService> Zipcodes;
    const std::unique_ptr<const planService> Plans;
    const std::unique_ptr<const passwordResetService> PasswordReset;
};

// The cost of the password hashes that the settings http.auth.password-memory-kib and
// http.auth.password-passes ask for (zero: the defaults); an error names a setting out of range.
errors::Res<crypto::PasswordCost> PasswordCostFromSettings(const config::Config& cfg);

// The process-wide aggregate. The first call builds it from db, cache and the password settings of
// cfg; every later call returns that same aggregate, whatever its arguments. log is accepted and
// not used. Fails only when a password setting is out of range.
errors::Res<std::shared_ptr<Service>> New(std::shared_ptr<contract::DataManager> db,
                                          std::shared_ptr<contract::CacheManager> cache,
                                          std::shared_ptr<const config::Config> cfg,
                                          std::shared_ptr<logger::Logger> log);

}  // namespace service
