// One transaction of a composition: rolled back on every way out unless a commit was tried.
#pragma once

#include <memory>
#include <utility>

#include "domain/contract/transactionmanager.h"
#include "infra/errors/errors.h"

namespace service {

class txGuard {
public:
    explicit txGuard(std::unique_ptr<contract::TransactionManager> tx) : tx_(std::move(tx)) {}
    txGuard(const txGuard&) = delete;
    txGuard& operator=(const txGuard&) = delete;
    // The rollback's own failure is not reported: the composition already has an error to return.
    ~txGuard() {
        if (tx_ && !ended_) (void)tx_->Rollback();
    }

    contract::TransactionManager* operator->() const { return tx_.get(); }

    // After a commit, failed or not, the guard does no rollback of its own.
    errors::Err Commit() {
        ended_ = true;
        return tx_->Commit();
    }

private:
    std::unique_ptr<contract::TransactionManager> tx_;
    bool ended_ = false;
};

}  // namespace service
