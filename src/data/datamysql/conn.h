// The storage entry point over the connection pool: the process-wide Conn, its transactions, and
// the run-once Instance that the start-up reaches through data::Connect.
#pragma once

#include <memory>

#include "infra/config/config.h"
#include "data/datamysql/pool.h"
#include "data/datamysql/repositories.h"
#include "domain/contract/datamanager.h"
#include "infra/errors/errors.h"

namespace datamysql {

// The pool and the ten repositories bound to it.
class Conn : public contract::DataManager {
public:
    explicit Conn(std::shared_ptr<Pool> db);

    errors::Res<std::unique_ptr<contract::TransactionManager>> Begin() override;
    // Closes the pool; its error is returned unwrapped.
    errors::Err Close() override;

    std::shared_ptr<contract::NotificationRepo> Notification() override { return repos_.Notification; }
    std::shared_ptr<contract::OrganizationRepo> Organization() override { return repos_.Organization; }
    std::shared_ptr<contract::PasswordResetRepo> PasswordReset() override { return repos_.PasswordReset; }
    std::shared_ptr<contract::PlanRepo> Plans() override { return repos_.Plans; }
    std::shared_ptr<contract::ProfileRepo> Profile() override { return repos_.Profile; }
    std::shared_ptr<contract::ProviderRepo> Provider() override { return repos_.Provider; }
    std::shared_ptr<contract::RideRepo> Rides() override { return repos_.Rides; }
    std::shared_ptr<contract::UserRepo> Users() override { return repos_.Users; }
    std::shared_ptr<contract::VisitRepo> Visits() override { return repos_.Visits; }
    std::shared_ptr<contract::ZipcodeRepo> Zipcodes() override { return repos_.Zipcodes; }

    const std::shared_ptr<Pool>& DB() const { return db_; }

private:
    std::shared_ptr<Pool> db_;
    Repositories repos_;
};

// One open transaction and the ten repositories bound to it. Dropped unfinished, it rolls back.
class transaction : public contract::TransactionManager {
public:
    explicit transaction(std::shared_ptr<Tx> tx);
    ~transaction() override;

    errors::Err Commit() override;
    errors::Err Rollback() override;

    std::shared_ptr<contract::NotificationRepo> Notification() override { return repos_.Notification; }
    std::shared_ptr<contract::OrganizationRepo> Organization() override { return repos_.Organization; }
    std::shared_ptr<contract::PasswordResetRepo> PasswordReset() override { return repos_.PasswordReset; }
    std::shared_ptr<contract::PlanRepo> Plans() override { return repos_.Plans; }
    std::shared_ptr<contract::ProfileRepo> Profile() override { return repos_.Profile; }
    std::shared_ptr<contract::ProviderRepo> Provider() override { return repos_.Provider; }
    std::shared_ptr<contract::RideRepo> Rides() override { return repos_.Rides; }
    std::shared_ptr<contract::UserRepo> Users() override { return repos_.Users; }
    std::shared_ptr<contract::VisitRepo> Visits() override { return repos_.Visits; }
    std::shared_ptr<contract::ZipcodeRepo> Zipcodes() override { return repos_.Zipcodes; }

    const std::shared_ptr<Tx>& TX() const { return tx_; }

private:
    std::shared_ptr<Tx> tx_;
    Repositories repos_;
};

// The driver settings of the DB section.
Settings SettingsFrom(const config::DBConfig& db);

// Opens a pool, pings it and sets its limits (lifetime, idle, open, in that order). The ping's
// error is returned as it is. Tests use this; the service uses Instance.
errors::Res<std::shared_ptr<Conn>> Open(const config::DBConfig& db);

// The first call opens the pool; every call returns the one Conn and the kept error of that
// first call (wrapped), and later calls ignore their argument.
errors::Res<std::shared_ptr<contract::DataManager>> Instance(const config::Config& cfg);

}  // namespace datamysql
