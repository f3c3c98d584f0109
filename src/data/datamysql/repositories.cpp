/*
 * Builds the ten repositories over one shared executor, so that work done through any of them runs
 * on the same pool or within the same transaction.
 */
#include "data/datamysql/repositories.h"

namespace datamysql {

Repositories MakeRepositories(const std::shared_ptr<Executor>& conn) {
    Repositories r;
    (void)conn;
    // One line per repository; a repository's file defines its New...Repo.
    r.Notification = NewNotificationRepo(conn);
    r.Organization = NewOrganizationRepo(conn);
    r.PasswordReset = NewPasswordResetRepo(conn);
    r.Plans = NewPlanRepo(conn);
    r.Profile = NewProfileRepo(conn);
    r.Provider = NewProviderRepo(conn);
    r.Rides = NewRideRepo(conn);
    r.Users = NewUserRepo(conn);
    r.Visits = NewVisitRepo(conn);
    r.Zipcodes = NewZipcodeRepo(conn);
    return r;
}

}  // namespace datamysql
