/*
 * Turns the DB settings into a pinged, limited pool and keeps it in one process-wide Conn. Conn
 * builds its repositories over the pool, while each transaction builds its own set over a single
 * Tx, so only work done through the transaction's repositories belongs to it.
 */
#include "data/datamysql/conn.h"

#include <chrono>
#include <mutex>

namespace datamysql {

// Repositories are built from db_ because db has been moved from; db_ must stay declared before
// repos_ to be set first.
Conn::Conn(std::shared_ptr<Pool> db) : db_(std::move(db)), repos_(MakeRepositories(db_)) {}

errors::Res<std::unique_ptr<contract::TransactionManager>> Conn::Begin() {
    auto tx = db_->Begin();
    if (tx.err) return {nullptr, WRAP(tx.err)};
    return {std::make_unique<transaction>(std::move(tx.value)), nullptr};
}

errors::Err Conn::Close() { return db_->Close(); }

transaction::transaction(std::shared_ptr<Tx> tx) : tx_(std::move(tx)), repos_(MakeRepositories(tx_)) {}

transaction::~transaction() {
    // Ends the transaction even while callers still hold its repositories.
    if (tx_) tx_->Rollback();
}

errors::Err transaction::Commit() { return WRAP(tx_->Commit()); }

errors::Err transaction::Rollback() { return WRAP(tx_->Rollback()); }

Settings SettingsFrom(const config::DBConfig& db) {
    Settings s;
    s.Host = db.Host;
    s.Port = static_cast<unsigned>(db.Port);
    s.User = db.User;
    s.Pass = db.Pass;
    s.Database = db.Name;
    // Set deadlines count in whole seconds, rounded up; zero keeps the default.
    auto deadline = [](std::chrono::nanoseconds set, std::chrono::seconds& out) {
        // Rounding up turns 1.5 s into 2 s and keeps 300 ms from becoming 0.
        if (set.count() > 0) out = std::chrono::ceil<std::chrono::seconds>(set);
    };
    deadline(db.ConnectTimeout, s.ConnectTimeout);
    deadline(db.ReadTimeout, s.ReadTimeout);
    deadline(db.WriteTimeout, s.WriteTimeout);
    return s;
}

errors::Res<std::shared_ptr<Conn>> Open(const config::DBConfig& db) {
    auto pool = std::make_shared<Pool>(SettingsFrom(db));
    if (auto err = pool->Ping()) return {nullptr, err};
    pool->SetConnMaxLifetime(std::chrono::minutes(db.MaxLifeInMinutes));
    pool->SetMaxIdleConns(db.MaxIdleConns);
    pool->SetMaxOpenConns(db.MaxOpenConns);
    return {std::make_shared<Conn>(std::move(pool)), nullptr};
}

errors::Res<std::shared_ptr<contract::DataManager>> Instance(const config::Config& cfg) {
    static std::once_flag once;
    static std::shared_ptr<Conn> instance;
    static errors::Err connectionError;
    // Concurrent first callers wait here until the open finishes. A failed open also uses up the
    // flag, so instance stays null and no later call retries.
    std::call_once(once, [&] {
        auto opened = Open(cfg.DB);
        if (opened.err) {
            connectionError = WRAP(opened.err);
            return;
        }
        instance = std::move(opened.value);
    });
    return {instance, connectionError};
}

}  // namespace datamysql
