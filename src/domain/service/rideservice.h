#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

class Service;

// Rides.
class rideService {
public:
    explicit rideService(const Service* svc) : svc(svc) {}

    // Stores a new ride and returns it read back in full under its creator's visibility. Prints a
    // line when the save or the creator lookup fails.
    errors::Res<entity::Ride> Save(const entity::Ride& ride) const;
    // Applies a status event to its ride and returns the ride read back under its creator's
    // visibility. An event whose creator cannot be read changes nothing.
    errors::Res<entity::Ride> Update(const entity::WebhookResponse& hook) const;
    errors::Res<std::vector<entity::Ride>> GetAll(const entity::User& user) const;
    errors::Res<entity::Ride> GetByID(int64_t id, const entity::User& user) const;
    // Prints two diagnostic lines on failure, and then returns an empty ride with the error.
    errors::Res<entity::Ride> GetByUUID(const std::string& uuid, const entity::User& user) const;
    errors::Res<entity::Ride> GetByUUIDAndUserUUID(const std::string& uuid,
                                                   const std::string& userUUID) const;
    errors::Res<entity::Ride> GetByInternalID(const std::string& internalID) const;
    errors::Res<std::vector<entity::Ride>> GetByUserID(int64_t userID, const entity::User& user) const;
    errors::Res<std::vector<entity::Ride>> GetByUserUUID(const std::string& userUUID,
                                                         const entity::User& user) const;
    errors::Err UpdateStatus(const std::string& rideUUID, const std::string& status) const;
    // contract::RideRepo::UpdateStatusFrom.
    errors::Res<bool> UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                       const std::string& to) const;
    // The record of the ride-hailing events applied (contract::RideRepo::ClaimEvent, ReleaseEvent).
    errors::Res<bool> ClaimEvent(const std::string& eventID) const;
    errors::Err ReleaseEvent(const std::string& eventID) const;
    errors::Res<entity::Ride> GetLastRideByPhoneNumber(const std::string& phoneNumber) const;
    errors::Res<entity::Ride> GetLastRideByDriversNumber(const std::string& phoneNumber) const;
    errors::Res<entity::Ride> GetByInternalPassengerID(const std::string& internalPassengerID) const;
    errors::Res<std::vector<entity::Ride>> GetByVisitUUID(const std::string& visitUUID,
                                                          const entity::User& user) const;
    errors::Res<entity::Ride> GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                        const std::string& tripTypeKey,
                                                        const entity::User& user) const;

    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
