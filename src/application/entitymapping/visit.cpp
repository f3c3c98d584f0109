/*
 * Converts visits, with their statuses and trip types, between domain entities and view models.
 * Plain fields are copied one to one, while users, pickup location, provider and rides go through
 * the sibling mappings that mapper reaches. Rides are the uneven part: they go to the view by the
 * ordinary ride conversion but come back through the reduced internal one, so an entity built from
 * a view can hold less about its rides than the entity the view was made from.
 */
#include "application/entitymapping/visit.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Visit visitMapping::ToVisitModel(const entity::Visit& e) const {
    viewmodel::Visit v;
    v.UUID = e.UUID;
    v.VisitDatetime = e.VisitDatetime;
    v.VisitDuration = e.VisitDuration;
    v.PickupDatetime = e.PickupDatetime;
    // The address IDs are copied independently of the Pickup location below; neither is derived
    // from the other.
    v.PickupAddressID = e.PickupAddressID;
    v.DestinationAddressID = e.DestinationAddressID;
    v.ExternalID = e.ExternalID;
    v.Notes = e.Notes;
    v.ReturnDate = e.ReturnDate;
    v.Status = ToVisitStatusModel(e.Status);
    v.TripType = ToTripTypeModel(e.TripType);
    v.User = mapper->User.ToUserModel(e.User);
    v.CreatedUser = mapper->User.ToUserModel(e.CreatedUser);
    v.CreatedDate = e.Created;
    v.UpdatedDate = e.Updated;
    // Location conversions belong to the ride mapping, which a visit borrows for its pickup point.
    v.Pickup = mapper->Ride.ToLocationModel(e.Pickup);
    v.Provider = mapper->Provider.ToProviderRespModel(e.Provider);
    v.Rides = mapper->Ride.ToRideModelSlice(e.Rides);
    // RawProvider stays an empty directory record.
    return v;
}

std::vector<viewmodel::Visit> visitMapping::ToVisitModelSlice(const std::vector<entity::Visit>& list) const {
    return MapList(list, [this](const entity::Visit& v) { return ToVisitModel(v); });
}

entity::Visit visitMapping::ToVisitEntity(const viewmodel::Visit& v) const {
    entity::Visit e;
    e.UUID = v.UUID;
    e.VisitDatetime = v.VisitDatetime;
    e.VisitDuration = v.VisitDuration;
    e.PickupDatetime = v.PickupDatetime;
    e.PickupAddressID = v.PickupAddressID;
    e.DestinationAddressID = v.DestinationAddressID;
    e.ExternalID = v.ExternalID;
    e.Notes = v.Notes;
    e.ReturnDate = v.ReturnDate;
    e.Status = ToVisitStatusEntity(v.Status);
    e.TripType = ToTripTypeEntity(v.TripType);
    e.User = mapper->User.ToUserEntity(v.User);
    e.CreatedUser = mapper->User.ToUserEntity(v.CreatedUser);
    e.Created = v.CreatedDate;
    e.Updated = v.UpdatedDate;
    e.Pickup = mapper->Ride.ToLocationEntity(v.Pickup);
    e.Provider = mapper->Provider.ToProviderRespEntity(v.Provider);
    // The internal variant fits because v.Rides holds view rides, while ToRideEntitySlice takes
    // dispatch records. It carries identity, dates, member and trip type, so route, driver and
    // vehicle do not come back.
    e.Rides = mapper->Ride.ToRideInternalEntitySlice(v.Rides);
    return e;
}

std::vector<entity::Visit> visitMapping::ToVisitEntitySlice(const std::vector<viewmodel::Visit>& list) const {
    return MapList(list, [this](const viewmodel::Visit& v) { return ToVisitEntity(v); });
}

viewmodel::VisitStatus visitMapping::ToVisitStatusModel(const entity::VisitStatus& s) const {
    // Filled by position: if Key and Value have the same type, swapping them in the view struct
    // would still compile and exchange the two here.
    return viewmodel::VisitStatus{s.Key, s.Value};
}

entity::VisitStatus visitMapping::ToVisitStatusEntity(const viewmodel::VisitStatus& s) const {
    entity::VisitStatus e;
    e.Key = s.Key;
    e.Value = s.Value;
    return e;
}

viewmodel::TripType visitMapping::ToTripTypeModel(const entity::TripType& t) const {
    return viewmodel::TripType{t.Key, t.Value};
}

std::vector<viewmodel::TripType> visitMapping::ToTripTypeModelSlice(const std::vector<entity::TripType>& list) const {
    return MapList(list, [this](const entity::TripType& t) { return ToTripTypeModel(t); });
}

entity::TripType visitMapping::ToTripTypeEntity(const viewmodel::TripType& t) const {
    // Assigned by name, so the order of members in entity::TripType does not matter and any
    // further member keeps its default.
    entity::TripType e;
    e.Key = t.Key;
    e.Value = t.Value;
    return e;
}

std::vector<entity::TripType> visitMapping::ToTripTypeEntitySlice(const std::vector<viewmodel::TripType>& list) const {
    return MapList(list, [this](const viewmodel::TripType& t) { return ToTripTypeEntity(t); });
}

}  // namespace entitymapping
