// The access profiles and which of them an organisation type may grant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/profilerepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

// Blocked, Suspended and Organization belong to a user's grant of a profile and are not read here.
class profileRepo : public contract::ProfileRepo {
public:
    explicit profileRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<std::vector<entity::Profile>> GetAll() override;
    errors::Res<entity::Profile> GetByKey(const std::string& key) override;
    errors::Res<std::vector<entity::Profile>> GetByOrganizationType(int64_t organizationTypeID) override;
    errors::Res<std::vector<entity::Profile>> GetVisibles(bool visible) override;

    static errors::Res<entity::Profile> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Profile>> parseSet(errors::Res<Rows> rows);

private:
    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
