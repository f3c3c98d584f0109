/*
 * Converts rides between entities and API records, and webhook events into entities. Outgoing
 * rides are built as viewmodel::Ride, but incoming ones arrive as a RideRequest, so the two main
 * directions are not inverses. The request keeps status, type and route details at its top level,
 * and the helpers that take a whole RideRequest gather these into the nested parts of the entity.
 * Users, visits and trip types go through other mappings reached by the shared Mapper. A webhook
 * is handled by converting its header fields and then passing its event through the same path as a
 * request.
 */
#include "application/entitymapping/ride.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

// Drops the entity's request and generation times and its PrimetimePercentage, which this
// conversion does not copy. The two timestamps change name: Created becomes CreateAt and Updated
// becomes UpdateAt.
viewmodel::Ride rideMapping::ToRideModel(const entity::Ride& e) const {
    viewmodel::Ride v;
    v.UUID = e.UUID;
    v.InternalID = e.InternalID;
    v.Note = e.Note;
    v.User = mapper->User.ToUserModel(e.User);
    v.Status = ToRideStatusModel(e.Status);
    v.Type = ToRideTypeModel(e.Type);
    v.Passenger = ToPassengerUserModel(e.Passenger);
    v.Driver = ToDriverUserModel(e.Driver);
    v.Vehicle = ToVehicleModel(e.Vehicle);
    v.Route = ToRouteModel(e.Route);
    v.VisitDate = e.VisitDate;
    v.VisitTime = e.VisitTime;
    v.PickupTime = e.PickupTime;
    v.Visit = mapper->Visit.ToVisitModel(e.Visit);
    v.CreatedUser = mapper->User.ToUserModel(e.CreatedUser);
    v.CreateAt = e.Created;
    v.UpdateAt = e.Updated;
    v.TripType = mapper->Visit.ToTripTypeModel(e.TripType);
    return v;
}

std::vector<viewmodel::Ride> rideMapping::ToRideModelSlice(const std::vector<entity::Ride>& list) const {
    return MapList(list, [this](const entity::Ride& r) { return ToRideModel(r); });
}

entity::Ride rideMapping::ToRideEntity(const viewmodel::RideRequest& r) const {
    entity::Ride e;
    // The request names its users by UUID alone, so the other user fields stay at their defaults.
    // Converting this entity straight to a model would show users with nothing but a UUID; the
    // same holds for CreatedUser below.
    e.User.UUID = r.UserUUID;
    e.Status = ToRideStatusEntity(r);
    e.Type = ToRideTypeEntity(r);
    // RideID becomes InternalID, not UUID. The entity's own UUID is left unset, so a caller that
    // needs it has to supply it.
    e.InternalID = r.RideID;
    e.RequestDate = r.RequestAt;
    e.RequestMiliseconds = r.RequestAtMS;
    e.GenerateDate = r.GeneratedAt;
    e.GenerateMiliseconds = r.GeneratedAtMS;
    e.Note = r.Notes;
    e.PrimetimePercentage = r.PrimetimePercentage;
    e.Passenger = ToRidePassengerEntity(r);
    e.Driver = ToRideDriverEntity(r);
    e.Vehicle = ToRideVehicleEntity(r);
    e.Route = ToRideRouteEntity(r);
    e.VisitDate = r.VisitDate;
    e.VisitTime = r.VisitTime;
    e.PickupTime = r.PickupTime;
    e.Visit = mapper->Visit.ToVisitEntity(r.Visit);
    e.CreatedUser.UUID = r.CreateUserUUID;
    e.TripType = mapper->Visit.ToTripTypeEntity(r.TripType);
    return e;
}

std::vector<entity::Ride> rideMapping::ToRideEntitySlice(const std::vector<viewmodel::RideRequest>& list) const {
    return MapList(list, [this](const viewmodel::RideRequest& r) { return ToRideEntity(r); });
}

// Takes over just part of a viewmodel::Ride. Status, type, passenger, driver, vehicle, route,
// visit and creating user stay at their defaults, so the result should not be treated as a
// complete ride or used to overwrite one.
entity::Ride rideMapping::ToRideInternalEntity(const viewmodel::Ride& v) const {
    entity::Ride e;
    e.UUID = v.UUID;
    e.InternalID = v.InternalID;
    e.Note = v.Note;
    e.VisitDate = v.VisitDate;
    e.VisitTime = v.VisitTime;
    e.PickupTime = v.PickupTime;
    e.User = mapper->User.ToUserEntity(v.User);
    e.TripType = mapper->Visit.ToTripTypeEntity(v.TripType);
    return e;
}

std::vector<entity::Ride> rideMapping::ToRideInternalEntitySlice(const std::vector<viewmodel::Ride>& list) const {
    return MapList(list, [this](const viewmodel::Ride& r) { return ToRideInternalEntity(r); });
}

entity::WebhookResponse rideMapping::ToWebhookEntity(const viewmodel::WebhookResponse& w) const {
    entity::WebhookResponse e;
    e.EventID = w.EventID;
    e.HREF = w.HREF;
    e.EventType = w.EventType;
    // A time such as "2020-01-02T03:04:05Z" is parsed and stored, while "yesterday" gives an error
    // that is not passed on. The event is still converted, so a caller must look at OccurredAt
    // itself to notice a bad time.
    auto [at, err] = instant::Time::ParseRFC3339(w.OccurredAt);
    if (!err) e.OccurredAt = at;  // otherwise the zero time
    e.Ride = ToRideEntity(w.Event);
    return e;
}

// Nests the two end points as locations, whereas a request has them beside its other fields;
// ToRideRouteEntity does the regrouping for the way in.
viewmodel::RideRoute rideMapping::ToRouteModel(const entity::RideRoute& r) const {
    viewmodel::RideRoute v;
    v.Origin = ToLocationModel(r.Origin);
    v.Destination = ToLocationModel(r.Destination);
    v.RouteKML = r.RouteKML;
    v.Distance = r.Distance;
    v.Duration = r.Duration;
    v.ETA = r.ETA;
    return v;
}

viewmodel::Location rideMapping::ToLocationModel(const entity::Location& l) const {
    viewmodel::Location v;
    v.ID = l.ID;
    v.Name = l.Name;
    v.Address = l.Address;
    v.Latitude = l.Latitude;
    v.Longitude = l.Longitude;
    return v;
}

viewmodel::Vehicle rideMapping::ToVehicleModel(const entity::RideVehicle& e) const {
    viewmodel::Vehicle v;
    v.Color = e.Color;
    v.Make = e.Make;
    v.LicensePlate = e.LicensePlate;
    v.ImageURL = e.ImageURL;
    v.Year = e.Year;
    v.LicensePlateState = e.LicensePlateState;
    v.Model = e.Model;
    return v;
}

// A driver has a single Name, which goes into FirstName; LastName and UserID are not set, unlike
// for a passenger.
viewmodel::UserLyft rideMapping::ToDriverUserModel(const entity::RideDriver& d) const {
    viewmodel::UserLyft v;
    v.FirstName = d.Name;
    v.ImageURL = d.ImageURL;
    v.PhoneNumber = d.PhoneNumber;
    v.Rating = d.Rating;
    return v;
}

viewmodel::UserLyft rideMapping::ToPassengerUserModel(const entity::RidePassenger& p) const {
    viewmodel::UserLyft v;
    v.FirstName = p.FirstName;
    v.LastName = p.LastName;
    v.ImageURL = p.ImageURL;
    v.PhoneNumber = p.PhoneNumber;
    // The passenger's InternalID is shown as UserID, and ToRidePassengerEntity maps it back.
    v.UserID = p.InternalID;
    return v;
}

// Values are passed by position, key first, so the member order of the viewmodel type matters here
// and in the ride type below.
viewmodel::RideStatus rideMapping::ToRideStatusModel(const entity::RideStatus& s) const {
    return viewmodel::RideStatus{s.Key, s.Value};
}

viewmodel::RideType rideMapping::ToRideTypeModel(const entity::RideType& t) const {
    return viewmodel::RideType{t.Key, t.Value};
}

entity::RideRoute rideMapping::ToRideRouteEntity(const viewmodel::RideRequest& r) const {
    entity::RideRoute e;
    e.Origin = ToLocationEntity(r.Origin);
    e.Destination = ToLocationEntity(r.Destination);
    e.RouteKML = r.RouteURL;  // always present; empty when the record has no route address
    e.ETA = r.ETA;
    e.Distance = r.Distance;
    e.Duration = r.Duration;
    return e;
}

entity::Location rideMapping::ToLocationEntity(const viewmodel::Location& l) const {
    entity::Location e;
    e.ID = l.ID;
    e.Name = l.Name;
    e.Address = l.Address;
    e.Latitude = l.Latitude;
    e.Longitude = l.Longitude;
    return e;
}

entity::RideVehicle rideMapping::ToRideVehicleEntity(const viewmodel::RideRequest& r) const {
    entity::RideVehicle e;
    e.Color = r.Vehicle.Color;
    e.Make = r.Vehicle.Make;
    e.LicensePlate = r.Vehicle.LicensePlate;
    e.ImageURL = r.Vehicle.ImageURL;
    e.Year = r.Vehicle.Year;
    e.LicensePlateState = r.Vehicle.LicensePlateState;
    e.Model = r.Vehicle.Model;
    return e;
}

entity::RideDriver rideMapping::ToRideDriverEntity(const viewmodel::RideRequest& r) const {
    entity::RideDriver e;
    // A driver's last name in the request is not carried over, as just FirstName is read into
    // Name.
    e.Name = r.Driver.FirstName;
    e.ImageURL = r.Driver.ImageURL;
    e.PhoneNumber = r.Driver.PhoneNumber;
    e.Rating = r.Driver.Rating;
    return e;
}

entity::RidePassenger rideMapping::ToRidePassengerEntity(const viewmodel::RideRequest& r) const {
    entity::RidePassenger e;
    e.FirstName = r.Passenger.FirstName;
    e.LastName = r.Passenger.LastName;
    e.ImageURL = r.Passenger.ImageURL;
    e.PhoneNumber = r.Passenger.PhoneNumber;
    e.InternalID = r.Passenger.UserID;
    return e;
}

// The request holds the status as one value, which becomes the key. Value is left at its default,
// so a model built from this entity has the key but no text unless Value is filled in between.
entity::RideStatus rideMapping::ToRideStatusEntity(const viewmodel::RideRequest& r) const {
    entity::RideStatus e;
    e.Key = r.Status;
    return e;
}

// Follows the same rule as the status: the request's RideType fills the key and leaves Value
// alone.
entity::RideType rideMapping::ToRideTypeEntity(const viewmodel::RideRequest& r) const {
    entity::RideType e;
    e.Key = r.RideType;
    return e;
}

}  // namespace entitymapping
