// Health plans with the alphabetic prefixes of their member ids: lookup data that is set up
// outside the service and only read here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/planrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

// The plans joined with their alpha prefixes: one record per prefix, and a plan without any
// prefix is never read.
class planRepo : public contract::PlanRepo {
public:
    explicit planRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<entity::Plan> GetByAlphaPrefix(const std::string& alphaPrefix) override;
    errors::Res<std::vector<entity::Plan>> GetByID(int64_t planID) override;
    errors::Res<entity::Plan> GetByPrefixUUID(const std::string& prefixUUID) override;
    errors::Res<std::vector<entity::Plan>> GetByUUID(const std::string& planUUID) override;

    static errors::Res<entity::Plan> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Plan>> parseSet(errors::Res<Rows> rows);

private:
    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
