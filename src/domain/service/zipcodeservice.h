#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Participating zip codes.
class zipcodeService {
public:
    explicit zipcodeService(const Service* svc) : svc(svc) {}

    errors::Res<std::vector<entity::Zipcode>> GetAll() const;
    errors::Res<entity::Zipcode> GetByParticipatingZipcode(const std::string& zipcode) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
