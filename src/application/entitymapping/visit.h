// Visits, visit statuses and trip types.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

// Declared only, since this header needs no more than the address of a Mapper.
class Mapper;

// Stateless apart from mapper; a visit conversion needs it for users, providers, rides and
// locations, whereas statuses and trip types are converted without it.
class visitMapping {
public:
    // Stores the address and reads nothing from m; m has to stay alive for as long as visits are
    // converted.
    explicit visitMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Visit ToVisitModel(const entity::Visit& v) const;
    std::vector<viewmodel::Visit> ToVisitModelSlice(const std::vector<entity::Visit>& list) const;
    entity::Visit ToVisitEntity(const viewmodel::Visit& v) const;
    std::vector<entity::Visit> ToVisitEntitySlice(const std::vector<viewmodel::Visit>& list) const;

    viewmodel::VisitStatus ToVisitStatusModel(const entity::VisitStatus& s) const;
    entity::VisitStatus ToVisitStatusEntity(const viewmodel::VisitStatus& s) const;

    viewmodel::TripType ToTripTypeModel(const entity::TripType& t) const;
    std::vector<viewmodel::TripType> ToTripTypeModelSlice(const std::vector<entity::TripType>& list) const;
    entity::TripType ToTripTypeEntity(const viewmodel::TripType& t) const;
    std::vector<entity::TripType> ToTripTypeEntitySlice(const std::vector<viewmodel::TripType>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
