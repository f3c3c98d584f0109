#pragma once

#include <memory>

#include "domain/contract/notificationrepo.h"
#include "domain/contract/organizationrepo.h"
#include "domain/contract/passwordresetrepo.h"
#include "domain/contract/planrepo.h"
#include "domain/contract/profilerepo.h"
#include "domain/contract/providerrepo.h"
#include "domain/contract/riderepo.h"
#include "domain/contract/userrepo.h"
#include "domain/contract/visitrepo.h"
#include "domain/contract/zipcoderepo.h"
#include "infra/errors/errors.h"

namespace contract {

// One open transaction. Its repositories work inside the transaction; once it is committed or
// rolled back their operations fail instead of reaching the database. The repositories stay valid
// objects for as long as a caller holds them, whatever becomes of the transaction.
class TransactionManager {
public:
    virtual ~TransactionManager() = default;

    virtual errors::Err Commit() = 0;
    virtual errors::Err Rollback() = 0;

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
