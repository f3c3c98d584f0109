// The storage entry point: the repositories bound to the connection pool, and transactions.
// Including this header gives every repository contract.
#pragma once

#include <memory>

#include "domain/contract/transactionmanager.h"
#include "infra/errors/errors.h"

namespace contract {

class DataManager {
public:
    virtual ~DataManager() = default;

    // Starts a transaction; the repositories of the result work inside it. The caller owns the
    // transaction; one that is dropped while still open is rolled back.
    virtual errors::Res<std::unique_ptr<TransactionManager>> Begin() = 0;
    // Closes the pool.
    virtual errors::Err Close() = 0;

    virtual std::shared_ptr<NotificationRepo> Notification() = 0;
    virtual std::shared_ptr<OrganizationRepo> Organization() = 0;
    virtual std::shared_ptr<PasswordResetRepo> PasswordReset() = 0;
    virtual std::shared_ptr<PlanRepo> Plans() = 0;
    virtual std::shared_ptr<ProfileRepo> Profile() = 0;
    virtual std::shared_ptr<ProviderRepo> Provider() = 0;
    virtual std::shared_ptr<RideRepo> Rides() = 0;
    virtual std::shared_ptr<UserRepo> Users() = 0;
    virtual std::shared_ptr<VisitRepo> Visits() = 0;
    virtual std::shared_ptr<ZipcodeRepo> Zipcodes() = 0;
};

}  // namespace contract
