// The ride use cases: the booking store (with the visit it needs), the status events and fresh
// dispatch details of the ride-hailing service, the status change and the ride lookups, among
// them the two lookups of the last ride by which an incoming SMS is matched to a ride.
//
// Every operation that returns one ride returns the empty ride with any error. Errors of the
// domain layer are wrapped on the way up, except those of Update and UpdateNewRide, which come
// back as they came.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace applicationservice {

// The result of a status event applied at most once.
struct AppliedEvent {
    // The event's id was recorded already: nothing was applied and ride is empty.
    bool replayed = false;
    viewmodel::Ride ride;
};

class rideService {
public:
    using Clock = std::function<instant::Time()>;

    rideService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity,
                Clock now = &instant::Time::Now)
        : svc(std::move(svc)), mapEntity(std::move(mapEntity)), now(std::move(now)) {}

    // Stores a booked ride. With "visit"."visit_uuid" the ride joins that visit; without it a new
    // visit is made from the booking first (its destination a stored address or a provider's
    // directory key), which then needs both "pickup_time" and "visit_time". Prints one line per
    // failure; a visit created before a failed ride save stays.
    errors::Res<viewmodel::Ride> Save(const viewmodel::RideRequest& ride) const;
    // Applies a status event to the stored ride of its "ride_id" (an empty id names no ride); only
    // when no ride has that id, to the ride of the event's passenger "user_id" (an event without
    // one fails with the no-rows error).
    errors::Res<viewmodel::Ride> Update(const viewmodel::WebhookResponse& ride) const;
    // Update at most once per "event_id" (which must not be empty): the id is recorded first, so
    // an event whose id is recorded already, by an earlier or a concurrent call, changes nothing
    // and comes back as replayed. When the record or Update fails, the event is not applied and
    // its record is removed again, so that a redelivery is applied; the error comes back as it came.
    errors::Res<AppliedEvent> UpdateOnce(const viewmodel::WebhookResponse& ride) const;
    // Applies fresh dispatch details to the stored ride of ride's "ride_uuid", as the user sees it.
    errors::Res<viewmodel::Ride> UpdateNewRide(const viewmodel::Ride& ride, const viewmodel::RideRequest& lyftRide,
                                               const viewmodel::User& user) const;
    errors::Res<std::vector<viewmodel::Ride>> GetAll(const viewmodel::User& user) const;
    errors::Res<viewmodel::Ride> GetByUUID(const std::string& uuid, const viewmodel::User& user) const;
    // Every ride of the list carries the visit.
    errors::Res<std::vector<viewmodel::Ride>> GetByVisitUUID(const std::string& visitUUID,
                                                             const viewmodel::User& user) const;
    errors::Res<viewmodel::Ride> GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                           const std::string& tripTypeKey,
                                                           const viewmodel::User& user) const;
    // The visit is read as the ride's creator sees it.
    errors::Res<viewmodel::Ride> GetByUUIDAndUserUUID(const std::string& uuid, const std::string& user_uuid) const;
    errors::Res<viewmodel::Ride> GetByInternalID(const std::string& internalID) const;
    errors::Res<std::vector<viewmodel::Ride>> GetByUserID(int64_t userID, const viewmodel::User& user) const;
    // A ride UUID that names no ride changes nothing and is no error.
    errors::Err UpdateStatus(const std::string& rideUUID, const std::string& status) const;
    // Moves the ride from state from to state to only while it is in from (one conditional write):
    // true when this call moved it; false when it is in another state or there is no such ride.
    // Of calls that race with the same from, one gets true.
    errors::Res<bool> UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                       const std::string& to) const;
    errors::Res<std::vector<viewmodel::Ride>> GetByUserUUID(const std::string& userUUID,
                                                            const viewmodel::User& user) const;
    // The ride of the newest stored notification of that message type and channel (empty means
    // "sms") sent to a user whose login phone number is phoneNumber.
    errors::Res<viewmodel::Ride> GetLastRideByPhoneNumber(const std::string& phoneNumber,
                                                          const std::string& notificationType,
                                                          const std::string& status) const;
    // The newest open ride whose driver has that phone number.
    errors::Res<viewmodel::Ride> GetLastRideByDriversNumber(const std::string& phoneNumber) const;

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
    const Clock now;  // the current time of the event fallbacks and durations

private:
    // The event filled from the old ride and applied; errors as they come.
    errors::Res<viewmodel::Ride> apply(entity::WebhookResponse hook, const entity::Ride& old,
                                       const viewmodel::RideRequest& event, bool keepPickup) const;
    // The ride's visit read by id as the ride's creator sees it, when the ride has one.
    errors::Res<entity::Ride> withCreatorVisit(entity::Ride ride) const;
};

}  // namespace applicationservice
