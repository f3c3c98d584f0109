// The visit repository: a member's visits to providers, created by staff and read back one by id
// or UUID, or all that the signed-in user may see. Rides of a visit are read by the ride
// repository.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/visitrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

class visitRepo : public contract::VisitRepo {
public:
    explicit visitRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    // An empty status key means "accepted". Status, member, creator and trip type are looked up by
    // key and UUID; a duration of 0 or less and absent notes or return date are stored as NULL.
    errors::Res<entity::Visit> Create(const entity::Visit& visit) override;
    // The visits of active members.
    errors::Res<std::vector<entity::Visit>> GetAll(const entity::User& user) override;
    errors::Res<entity::Visit> GetByID(int64_t visitID, const entity::User& user) override;
    errors::Res<entity::Visit> GetByUUID(const std::string& visitUUID, const entity::User& user) override;

    // The return date is not read: it stays absent.
    static errors::Res<entity::Visit> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Visit>> parseSet(errors::Res<Rows> rows);

private:
    errors::Res<entity::Visit> oneVisible(const std::string& where, Params args, const entity::User& user);

    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
