// The visit use cases: a visit picked up at the member's stored home address, the visits the
// acting user may see, and one visit with its member and provider.
//
// Every operation returns the empty visit (or list) with any error. Errors of the domain layer
// are wrapped on the way up, except the address lookup of Save, whose error comes back as it
// came.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"

namespace applicationservice {

class visitService {
public:
    visitService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)) {}

    // Every "home" address of the member is read by UUID and the last one becomes the pickup;
    // the provider is read by UUID as the visit's creator sees it. Writes only when both worked.
    errors::Res<viewmodel::Visit> Save(const viewmodel::Visit& visit) const;
    // Stores the visit as given.
    errors::Res<viewmodel::Visit> Create(const viewmodel::Visit& visit) const;
    errors::Res<std::vector<viewmodel::Visit>> GetAll(const viewmodel::User& user) const;
    // The visit with its rides, its member (empty when the member lost the member profile) and
    // its provider as the acting user sees it.
    errors::Res<viewmodel::Visit> GetByUUID(const std::string& visitUUID, const viewmodel::User& user) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
};

}  // namespace applicationservice
