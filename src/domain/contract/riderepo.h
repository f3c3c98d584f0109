#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Rides with their passenger, driver, vehicle and route.
// Operations that take the signed-in user limit what they find or change to what that user's
// profiles may see.
class RideRepo {
public:
    virtual ~RideRepo() = default;

    // Every ride the user may see.
    virtual errors::Res<std::vector<entity::Ride>> GetAll(const entity::User& user) = 0;
    virtual errors::Res<entity::Ride> GetByID(int64_t id, const entity::User& user) = 0;
    // The ride with that ride-hailing service id.
    virtual errors::Res<entity::Ride> GetByInternalID(const std::string& internalID) = 0;
    // The ride whose passenger has that service id.
    virtual errors::Res<entity::Ride> GetByInternalPassengerID(
        const std::string& internalPassengerID) = 0;
    virtual errors::Res<entity::Ride> GetByUUID(const std::string& uuid,
                                                const entity::User& user) = 0;
    // The ride with that UUID ridden by that user.
    virtual errors::Res<entity::Ride> GetByUUIDAndUserUUID(const std::string& uuid,
                                                           const std::string& userUUID) = 0;
    // The rides of one rider.
    virtual errors::Res<std::vector<entity::Ride>> GetByUserID(int64_t userID,
                                                               const entity::User& user) = 0;
    // The rides of one rider.
    virtual errors::Res<std::vector<entity::Ride>> GetByUserUUID(const std::string& userUUID,
                                                                 const entity::User& user) = 0;
    // The rides of one visit.
    virtual errors::Res<std::vector<entity::Ride>> GetByVisitUUID(const std::string& visitUUID,
                                                                  const entity::User& user) = 0;
    // The visit's ride of one trip type.
    virtual errors::Res<entity::Ride> GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                                const std::string& tripTypeKey,
                                                                const entity::User& user) = 0;
    // The newest open ride whose driver has that phone number.
    virtual errors::Res<entity::Ride> GetLastRideByDriversNumber(
        const std::string& phoneNumber) = 0;
    // The newest open ride whose rider has that phone number.
    virtual errors::Res<entity::Ride> GetLastRideByPhoneNumber(const std::string& phoneNumber) = 0;
    // Stores a new ride with route, passenger, driver and vehicle; returns it with id and UUID.
    virtual errors::Res<entity::Ride> Save(const entity::Ride& ride) = 0;
    // Applies a ride-hailing status event to the stored ride.
    virtual errors::Res<entity::Ride> Update(const entity::WebhookResponse& hook,
                                             const entity::User& user) = 0;
    // Sets the ride's state by key.
    virtual errors::Err UpdateStatus(const std::string& rideUUID, const std::string& status) = 0;
    // Moves the ride from state from to state to, only while it is in from: true when this call
    // moved it, false when the ride is in another state (or there is no such ride). Of calls that
    // race with the same from, one moves the ride.
    virtual errors::Res<bool> UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                               const std::string& to) = 0;
    // Records a ride-hailing event id before its event is applied: true when it was new, false
    // when it was recorded already (by an earlier or a concurrent call).
    virtual errors::Res<bool> ClaimEvent(const std::string& eventID) = 0;
    // Forgets a recorded event id, so that a redelivery of its event is applied.
    virtual errors::Err ReleaseEvent(const std::string& eventID) = 0;
};

}  // namespace contract
