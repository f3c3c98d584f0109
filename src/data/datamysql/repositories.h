// The ten repositories over one executor (the pool or a transaction).
#pragma once

#include <memory>

#include "data/datamysql/pool.h"
#include "domain/contract/datamanager.h"

namespace datamysql {

struct Repositories {
    std::shared_ptr<contract::NotificationRepo> Notification;
    std::shared_ptr<contract::OrganizationRepo> Organization;
    std::shared_ptr<contract::PasswordResetRepo> PasswordReset;
    std::shared_ptr<contract::PlanRepo> Plans;
    std::shared_ptr<contract::ProfileRepo> Profile;
    std::shared_ptr<contract::ProviderRepo> Provider;
    std::shared_ptr<contract::RideRepo> Rides;
    std::shared_ptr<contract::UserRepo> Users;
    std::shared_ptr<contract::VisitRepo> Visits;
    std::shared_ptr<contract::ZipcodeRepo> Zipcodes;
};

// Each repository's file defines its factory; repositories.cpp binds it with one line.
std::shared_ptr<contract::NotificationRepo> NewNotificationRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::OrganizationRepo> NewOrganizationRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::PasswordResetRepo> NewPasswordResetRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::PlanRepo> NewPlanRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::ProfileRepo> NewProfileRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::ProviderRepo> NewProviderRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::RideRepo> NewRideRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::UserRepo> NewUserRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::VisitRepo> NewVisitRepo(std::shared_ptr<Executor> conn);
std::shared_ptr<contract::ZipcodeRepo> NewZipcodeRepo(std::shared_ptr<Executor> conn);

// The repositories bound to conn; a repository not yet built is left empty.
Repositories MakeRepositories(const std::shared_ptr<Executor>& conn);

}  // namespace datamysql
