/*
 * Reads and writes rides through the repository that the aggregate's DataManager hands out, and
 * prints diagnostics for some failures. Storing a ride and applying a status event share a
 * pattern: find the user who created the ride, write, then load the ride again by UUID as that
 * user, so the caller gets what the creator may see and not what the write returned. No
 * transaction is opened around those steps, so an error after the write does not undo it. The
 * other lookups and the status and event calls are one repository call each.
 */
#include "domain/service/rideservice.h"

#include <utility>

#include "domain/service/service.h"
#include "infra/diag/diag.h"

namespace service {

errors::Res<entity::Ride> rideService::Save(const entity::Ride& ride) const {
    auto saved = svc->db->Rides()->Save(ride);
    if (saved.err) {
        diag::Println("Ride Service.Save: Error saving Ride: ", saved.err);
        return saved;
    }
    // The creator's ID is taken from the stored ride, not from the argument, so this lookup can
    // only follow the save.
    auto creator = svc->db->Users()->GetByID(saved.value.CreatedUser.ID);
    if (creator.err) {
        diag::Println("Ride Service.Save: Error getting User: ", creator.err);
        // The ride is already stored at this point, so it goes back with the error and the caller
        // can still learn its UUID. A failure of the read-back below gives an empty ride instead,
        // although the save went through.
        return {std::move(saved.value), creator.err};
    }
    // Read back in full, as the creator sees it.
    return GetByUUID(saved.value.UUID, creator.value);
}

errors::Res<entity::Ride> rideService::Update(const entity::WebhookResponse& hook) const {
    // The event's own ride names the creator, so hook.Ride.CreatedUser.ID must be filled in by the
    // caller. The lookup comes first because the repository's update takes that user too.
    auto creator = svc->db->Users()->GetByID(hook.Ride.CreatedUser.ID);
    if (creator.err) return {{}, creator.err};
    auto updated = svc->db->Rides()->Update(hook, creator.value);
    if (updated.err) return updated;
    // The UUID comes from the updated ride, not from the event. An error from this call means that
    // only the read failed; the update before it has already succeeded.
    return GetByUUID(updated.value.UUID, creator.value);
}

errors::Res<std::vector<entity::Ride>> rideService::GetAll(const entity::User& user) const {
    return svc->db->Rides()->GetAll(user);
}

errors::Res<entity::Ride> rideService::GetByID(int64_t id, const entity::User& user) const {
    return svc->db->Rides()->GetByID(id, user);
}

errors::Res<entity::Ride> rideService::GetByUUID(const std::string& uuid,
                                                 const entity::User& user) const {
    auto ride = svc->db->Rides()->GetByUUID(uuid, user);
    if (ride.err) {
        diag::Println("Ride Service.GetByUUID: Ride UUID: ", uuid);
        diag::Println("Ride Service.GetByUUID: Error getting Ride: ", ride.err);
        // Drops whatever ride the lookup returned with its error, so a failed call carries no
        // half-filled data.
        return {{}, ride.err};
    }
    return {std::move(ride.value), nullptr};
}

errors::Res<entity::Ride> rideService::GetByUUIDAndUserUUID(const std::string& uuid,
                                                            const std::string& userUUID) const {
    return svc->db->Rides()->GetByUUIDAndUserUUID(uuid, userUUID);
}

errors::Res<entity::Ride> rideService::GetByInternalID(const std::string& internalID) const {
    return svc->db->Rides()->GetByInternalID(internalID);
}

errors::Res<std::vector<entity::Ride>> rideService::GetByUserID(int64_t userID,
                                                                const entity::User& user) const {
    return svc->db->Rides()->GetByUserID(userID, user);
}

errors::Res<std::vector<entity::Ride>> rideService::GetByUserUUID(const std::string& userUUID,
                                                                  const entity::User& user) const {
    return svc->db->Rides()->GetByUserUUID(userUUID, user);
}

errors::Err rideService::UpdateStatus(const std::string& rideUUID, const std::string& status) const {
    return svc->db->Rides()->UpdateStatus(rideUUID, status);
}

errors::Res<bool> rideService::UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                               const std::string& to) const {
    return svc->db->Rides()->UpdateStatusFrom(rideUUID, from, to);
}

errors::Res<bool> rideService::ClaimEvent(const std::string& eventID) const {
    return svc->db->Rides()->ClaimEvent(eventID);
}

errors::Err rideService::ReleaseEvent(const std::string& eventID) const {
    return svc->db->Rides()->ReleaseEvent(eventID);
}

errors::Res<entity::Ride> rideService::GetLastRideByPhoneNumber(const std::string& phoneNumber) const {
    return svc->db->Rides()->GetLastRideByPhoneNumber(phoneNumber);
}

errors::Res<entity::Ride> rideService::GetLastRideByDriversNumber(
    const std::string& phoneNumber) const {
    return svc->db->Rides()->GetLastRideByDriversNumber(phoneNumber);
}

errors::Res<entity::Ride> rideService::GetByInternalPassengerID(
    const std::string& internalPassengerID) const {
    return svc->db->Rides()->GetByInternalPassengerID(internalPassengerID);
}

errors::Res<std::vector<entity::Ride>> rideService::GetByVisitUUID(const std::string& visitUUID,
                                                                   const entity::User& user) const {
    return svc->db->Rides()->GetByVisitUUID(visitUUID, user);
}

errors::Res<entity::Ride> rideService::GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                                 const std::string& tripTypeKey,
                                                                 const entity::User& user) const {
    return svc->db->Rides()->GetByVisitUUIDAndTripType(visitUUID, tripTypeKey, user);
}

}  // namespace service
