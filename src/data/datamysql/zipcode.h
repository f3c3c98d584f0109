// The zip codes of the programme and whether each takes part.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/zipcoderepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

class zipcodeRepo : public contract::ZipcodeRepo {
public:
    explicit zipcodeRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<std::vector<entity::Zipcode>> GetAll() override;
    // The match is on the stored text: the caller passes exactly the five digits.
    errors::Res<entity::Zipcode> GetByParticipatingZipcode(const std::string& zipcode) override;

    static errors::Res<entity::Zipcode> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Zipcode>> parseSet(errors::Res<Rows> rows);

private:
    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
