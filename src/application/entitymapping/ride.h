// Rides and their parts, the ride-hailing service's dispatch records and its webhook events.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

class rideMapping {
public:
    explicit rideMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Ride ToRideModel(const entity::Ride& r) const;
    std::vector<viewmodel::Ride> ToRideModelSlice(const std::vector<entity::Ride>& list) const;
    // A dispatch record (booking body, dispatch reply, webhook event) to a ride.
    entity::Ride ToRideEntity(const viewmodel::RideRequest& r) const;
    std::vector<entity::Ride> ToRideEntitySlice(const std::vector<viewmodel::RideRequest>& list) const;
    // A ride nested in a view visit: identity, dates, member and trip type only.
    entity::Ride ToRideInternalEntity(const viewmodel::Ride& r) const;
    std::vector<entity::Ride> ToRideInternalEntitySlice(const std::vector<viewmodel::Ride>& list) const;
    // Never fails: an "occurred_at" that is not strict RFC 3339 gives the zero time.
    entity::WebhookResponse ToWebhookEntity(const viewmodel::WebhookResponse& w) const;

    viewmodel::RideRoute ToRouteModel(const entity::RideRoute& r) const;
    viewmodel::Location ToLocationModel(const entity::Location& l) const;
    viewmodel::Vehicle ToVehicleModel(const entity::RideVehicle& v) const;
    viewmodel::UserLyft ToDriverUserModel(const entity::RideDriver& d) const;
    viewmodel::UserLyft ToPassengerUserModel(const entity::RidePassenger& p) const;
    viewmodel::RideStatus ToRideStatusModel(const entity::RideStatus& s) const;
    viewmodel::RideType ToRideTypeModel(const entity::RideType& t) const;

    // The part conversions of a dispatch record take the whole record and pick their fields.
    entity::RideRoute ToRideRouteEntity(const viewmodel::RideRequest& r) const;
    entity::Location ToLocationEntity(const viewmodel::Location& l) const;
    entity::RideVehicle ToRideVehicleEntity(const viewmodel::RideRequest& r) const;
    entity::RideDriver ToRideDriverEntity(const viewmodel::RideRequest& r) const;
    entity::RidePassenger ToRidePassengerEntity(const viewmodel::RideRequest& r) const;
    entity::RideStatus ToRideStatusEntity(const viewmodel::RideRequest& r) const;
    entity::RideType ToRideTypeEntity(const viewmodel::RideRequest& r) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
