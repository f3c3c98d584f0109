#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Zip codes of the programme.
class ZipcodeRepo {
public:
    virtual ~ZipcodeRepo() = default;

    virtual errors::Res<std::vector<entity::Zipcode>> GetAll() = 0;
    // The zip code when it takes part; an error otherwise.
    virtual errors::Res<entity::Zipcode> GetByParticipatingZipcode(const std::string& zipcode) = 0;
};

}  // namespace contract
