/*
 * Carries ride operations between view models and the domain services: a request is mapped to
 * entities, the domain calls run in sequence, and the result is mapped back. Booking reads or
 * creates a visit before the ride is stored, because the ride is saved with that visit in it.
 * Status events and fresh dispatch details meet in apply, which merges the incoming ride with the
 * stored one before a single domain update. The single-ride lookups read the visit in a further
 * call, for the acting user or for a creator. The object keeps no changing state; protection
 * against replays rests on event ids recorded through the domain ride service.
 */
#include "application/applicationservice/rideservice.h"

#include <chrono>
#include <utility>

#include "domain/domain.h"
#include "infra/diag/diag.h"

namespace applicationservice {

namespace {

// T{} is value-initialised, so the error travels with an empty model, an empty list or, for bool,
// false.
template <class T>
errors::Res<T> Failed(const errors::Err& err) {
    return {T{}, err};
}

}  // namespace

// Both branches end with ride.Visit replaced by a visit the domain returned, and only then is the
// ride stored. The visit mapped from the request is used only for its UUID and its trip type.
errors::Res<viewmodel::Ride> rideService::Save(const viewmodel::RideRequest& booking) const {
    entity::Ride ride = mapEntity->Ride.ToRideEntity(booking);

    if (!booking.Visit.UUID.empty()) {
        // The visit lookup takes the acting user as an entity and the booking carries only a UUID,
        // so the creator is loaded first.
        auto user = svc->Users->GetByUUID(booking.CreateUserUUID, "");
        if (user.err) {
            diag::Println("Ride Application.Save: Error getting User: ", user.err);
            return Failed<viewmodel::Ride>(WRAP(user.err));
        }
        auto visit = svc->Visits->GetByUUID(booking.Visit.UUID, user.value);
        if (visit.err) {
            diag::Println("Ride Application.Save: Error getting Visit: ", visit.err);
            return Failed<viewmodel::Ride>(WRAP(visit.err));
        }
        ride.Visit = std::move(visit.value);
    } else {
        // The new visit needs both times; refuse before anything is written.
        if (!ride.PickupTime || !ride.VisitTime) {
            // One field is named per refusal: with both times absent it is "pickup_time", and
            // "visit_time" is reported only when the pickup is present.
            auto invalid = errors::NewValidationError(ride.PickupTime ? "visit_time" : "pickup_time",
                                                      "a ride without a visit needs a pickup and a visit time");
            diag::Println("Ride Application.Save: Error creating visit: ", errors::Err(invalid));
            return Failed<viewmodel::Ride>(WRAP(invalid));
        }
        entity::Visit visit;
        visit.User = ride.User;
        visit.Pickup = ride.Route.Origin;
        visit.Notes = ride.Note;
        // Both dereferences rely on the check above; reading an empty optional here would be
        // undefined behaviour.
        visit.VisitDatetime = *ride.VisitTime;
        visit.PickupDatetime = *ride.PickupTime;
        visit.CreatedUser.UUID = booking.CreateUserUUID;
        visit.ExternalID = booking.VisitExternalID;
        visit.TripType = ride.Visit.TripType;  // the embedded visit's, not the ride's own
        visit.ReturnDate = booking.ReturnTime;

        // Any failure of the address lookup means "no stored address".
        auto address = svc->Users->GetAddressByUUID(ride.Route.Destination.ID);
        const entity::Address stored = address.err ? entity::Address{} : address.value;

        auto user = svc->Users->GetByUUID(booking.CreateUserUUID, "");
        if (user.err) {
            diag::Println("Ride Application.Save: Error to get User: ", user.err);
            return Failed<viewmodel::Ride>(WRAP(user.err));
        }
        entity::Provider provider;
        // An ID below 1 means no stored address, and the destination id itself is then used as the
        // provider's key. Otherwise the key is the address's InternalID: a destination found as
        // address 12 puts 12 into the visit and looks the provider up by that address's
        // InternalID.
        if (stored.ID < 1) {
            auto byRoute = svc->Provider->GetByMukID(ride.Route.Destination.ID, user.value);
            if (byRoute.err) {
                diag::Println("Ride Application.Save: Error to get Provider by Route: ", byRoute.err);
                return Failed<viewmodel::Ride>(WRAP(byRoute.err));
            }
            provider = std::move(byRoute.value);
        } else {
            visit.DestinationAddressID = stored.ID;
            auto byAddress = svc->Provider->GetByMukID(stored.InternalID, user.value);
            if (byAddress.err) {
                diag::Println("Ride Application.Save: Error to get Provider: ", byAddress.err);
                return Failed<viewmodel::Ride>(WRAP(byAddress.err));
            }
            provider = std::move(byAddress.value);
        }
        visit.Provider = std::move(provider);

        auto created = svc->Visits->Create(visit);
        if (created.err) {
            diag::Println("Ride Application.Save: Error creating visit: ", created.err);
            return Failed<viewmodel::Ride>(WRAP(created.err));
        }
        // The returned visit replaces the one from the request, so the ride is saved against the
        // visit just created; keeping the mapped one would lose that link.
        ride.Visit = std::move(created.value);
    }

    auto saved = svc->Rides->Save(ride);
    if (saved.err) {
        diag::Println("Ride Application.Save: Error saving ride: ", saved.err);
        return Failed<viewmodel::Ride>(WRAP(saved.err));
    }
    return {mapEntity->Ride.ToRideModel(saved.value), nullptr};
}

// Starts from the event's ride and lays over it what the stored ride must keep: identity, users,
// visit and the IDs of its parts. Anything not copied or computed here, such as the status, stays
// as the event brought it. hook is taken by value, so r edits this call's own copy.
errors::Res<viewmodel::Ride> rideService::apply(entity::WebhookResponse hook, const entity::Ride& old,
                                                const viewmodel::RideRequest& event, bool keepPickup) const {
    entity::Ride& r = hook.Ride;
    // The clock is read once, so the generated date, its milliseconds and the duration refer to
    // the same moment. With the stored pickup 90 seconds ago Duration becomes 90, with it 90
    // seconds ahead -90.
    const instant::Time current = now();
    const std::optional<instant::Time>& pickup = old.PickupTime;

    // Absent times of the event; the pickup-derived ones stay absent without a stored pickup.
    if (!r.RequestDate && pickup) r.RequestDate = *pickup;
    if (!r.RequestMiliseconds && pickup) r.RequestMiliseconds = pickup->UnixMilli();
    if (!r.GenerateDate) r.GenerateDate = current;
    if (!r.GenerateMiliseconds) r.GenerateMiliseconds = current.UnixMilli();

    // The meaning of ETA follows the status. It is the seconds to the destination for "arrived"
    // and "pickedUp", and the seconds to the origin for "accepted", with 0 when the event gives
    // none. Any status not listed keeps the ETA that came with the event's ride.
    const std::string& status = r.Status.Key;
    if (status == "arrived" || status == "pickedUp") {
        r.Route.ETA = event.Destination.ETASeconds.value_or(0);
    } else if (status == "accepted") {
        r.Route.ETA = event.Origin.ETASeconds.value_or(0);
    } else if (status == "scheduled") {
        // This is an absolute Unix time in seconds, not a countdown as in the branches above.
        r.Route.ETA = pickup ? pickup->UnixSeconds() : 0;
    } else if (status == "droppedOff") {
        r.Route.ETA = 0;
    }
    // Whole seconds, truncated toward zero; negative while the pickup lies ahead.
    r.Route.Duration =
        pickup ? std::chrono::duration_cast<std::chrono::seconds>(current.Sub(*pickup)).count() : 0;
    // An event without a ride id (one found by its passenger) leaves the stored dispatch id.
    r.InternalID = event.RideID.empty() ? old.InternalID : event.RideID;

    // From here on the stored ride wins. The event describes the passenger, driver, vehicle and
    // route but is no source for their stored IDs; without these copies the update would carry
    // whatever IDs the mapping left instead of those of the existing records.
    r.ID = old.ID;
    r.UUID = old.UUID;
    r.User = old.User;
    r.CreatedUser = old.CreatedUser;
    r.Visit = old.Visit;
    r.VisitDate = old.VisitDate;
    r.VisitTime = old.VisitTime;
    // Update passes true, so a status event cannot move the stored pickup time. UpdateNewRide
    // passes false, so the pickup time of the ride it was given goes into the update.
    if (keepPickup) r.PickupTime = old.PickupTime;
    r.Type.ID = old.Type.ID;
    r.Passenger.ID = old.Passenger.ID;
    r.Driver.ID = old.Driver.ID;
    r.Vehicle.ID = old.Vehicle.ID;
    r.Route.ID = old.Route.ID;

    auto updated = svc->Rides->Update(hook);
    if (updated.err) return Failed<viewmodel::Ride>(updated.err);
    return {mapEntity->Ride.ToRideModel(updated.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::Update(const viewmodel::WebhookResponse& ride) const {
    entity::WebhookResponse hook = mapEntity->Ride.ToWebhookEntity(ride);
    // An empty ride id names no ride: rides stored without a dispatch id (a return ride whose
    // scheduling failed) must not take another ride's event.
    auto old = ride.Event.RideID.empty() ? errors::Res<entity::Ride>{entity::Ride{}, domain::ErrNoRows()}
                                         : svc->Rides->GetByInternalID(ride.Event.RideID);
    // An empty ride id arrives here as a no-rows error as well, so it takes the same fallback as
    // an id that was not found. Any other lookup failure ends the call.
    if (old.err) {
        // Only a ride id that names no ride falls back to the passenger's ride, and only with a
        // passenger id: an empty one would match any ride without a passenger id.
        const std::string passenger = ride.Event.Passenger.UserID.value_or("");
        if (!domain::IsNoRows(old.err) || passenger.empty()) return Failed<viewmodel::Ride>(old.err);
        // Assigning to old replaces the no-rows error too, so both routes meet in the same apply
        // call below.
        old = svc->Rides->GetByInternalPassengerID(passenger);
        if (old.err) return Failed<viewmodel::Ride>(old.err);
    }
    return apply(std::move(hook), old.value, ride.Event, true);
}

errors::Res<AppliedEvent> rideService::UpdateOnce(const viewmodel::WebhookResponse& ride) const {
    if (ride.EventID.empty()) return Failed<AppliedEvent>(errors::New("an event without event_id"));
    // The claim comes before the update. Of two deliveries of one event, the one that finds the id
    // taken gets false and stops; looking first and recording afterwards could let both apply.
    auto claimed = svc->Rides->ClaimEvent(ride.EventID);
    if (claimed.err) return Failed<AppliedEvent>(claimed.err);
    AppliedEvent out;
    if (!claimed.value) {
        // A replay is a success with the flag set, so callers have to test replayed before they
        // use ride.
        out.replayed = true;
        return {std::move(out), nullptr};
    }
    auto updated = Update(ride);
    if (updated.err) {
        // A failure to remove the record is only printed, so that the update's own error still
        // reaches the caller.
        if (auto err = svc->Rides->ReleaseEvent(ride.EventID)) {
            diag::Println("Ride Application.UpdateOnce: Error releasing event: ", err);
        }
        return Failed<AppliedEvent>(updated.err);
    }
    out.ride = std::move(updated.value);
    return {std::move(out), nullptr};
}

errors::Res<viewmodel::Ride> rideService::UpdateNewRide(const viewmodel::Ride& ride,
                                                        const viewmodel::RideRequest& lyftRide,
                                                        const viewmodel::User& user) const {
    // The ride and its dispatch details are put into the shape of a status event, so the mapping
    // and apply serve both paths. No event id is claimed here, so calling twice applies the
    // details twice.
    viewmodel::WebhookResponse event;
    event.Event = lyftRide;
    event.Ride = ride;
    entity::WebhookResponse hook = mapEntity->Ride.ToWebhookEntity(event);
    auto old = svc->Rides->GetByUUID(ride.UUID, mapEntity->User.ToUserEntity(user));
    if (old.err) return Failed<viewmodel::Ride>(old.err);
    return apply(std::move(hook), old.value, lyftRide, false);
}

// Serves the lookups that have no acting user, taking the ride's creator as the reader of the
// visit. The ride is moved in and out, so a caller must go on with the returned one.
errors::Res<entity::Ride> rideService::withCreatorVisit(entity::Ride ride) const {
    // A ride without a visit passes through unchanged before any user is read, so a creator that
    // cannot be found matters only when there is a visit.
    if (ride.Visit.ID <= 0) return {std::move(ride), nullptr};
    auto creator = svc->Users->GetByID(ride.CreatedUser.ID);
    if (creator.err) return {{}, creator.err};
    auto visit = svc->Visits->GetByID(ride.Visit.ID, creator.value);
    if (visit.err) return {{}, visit.err};
    ride.Visit = std::move(visit.value);
    return {std::move(ride), nullptr};
}

errors::Res<std::vector<viewmodel::Ride>> rideService::GetAll(const viewmodel::User& user) const {
    // No visit is read per ride here; each ride keeps the visit data the domain returned with it.
    auto res = svc->Rides->GetAll(mapEntity->User.ToUserEntity(user));
    if (res.err) return Failed<std::vector<viewmodel::Ride>>(WRAP(res.err));
    return {mapEntity->Ride.ToRideModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetByUUID(const std::string& uuid, const viewmodel::User& user) const {
    const entity::User u = mapEntity->User.ToUserEntity(user);
    auto ride = svc->Rides->GetByUUID(uuid, u);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    // The acting user serves for both reads, where withCreatorVisit would take the ride's creator.
    // A ride without a visit skips the second read, which would have no ID to look for.
    if (ride.value.Visit.ID > 0) {
        auto visit = svc->Visits->GetByID(ride.value.Visit.ID, u);
        if (visit.err) return Failed<viewmodel::Ride>(WRAP(visit.err));
        ride.value.Visit = std::move(visit.value);
    }
    return {mapEntity->Ride.ToRideModel(ride.value), nullptr};
}

errors::Res<std::vector<viewmodel::Ride>> rideService::GetByVisitUUID(const std::string& visitUUID,
                                                                      const viewmodel::User& user) const {
    const entity::User u = mapEntity->User.ToUserEntity(user);
    auto rides = svc->Rides->GetByVisitUUID(visitUUID, u);
    if (rides.err) return Failed<std::vector<viewmodel::Ride>>(WRAP(rides.err));
    // The visit is read once for the whole list, even when the list is empty, so a failure here
    // fails the call whatever rides were found. The loop below copies it into each ride and must
    // not move it.
    auto visit = svc->Visits->GetByUUID(visitUUID, u);
    if (visit.err) return Failed<std::vector<viewmodel::Ride>>(WRAP(visit.err));
    for (auto& r : rides.value) r.Visit = visit.value;
    return {mapEntity->Ride.ToRideModelSlice(rides.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                                    const std::string& tripTypeKey,
                                                                    const viewmodel::User& user) const {
    const entity::User u = mapEntity->User.ToUserEntity(user);
    auto ride = svc->Rides->GetByVisitUUIDAndTripType(visitUUID, tripTypeKey, u);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    // No test of Visit.ID is needed, since the ride was found through this same visit UUID.
    auto visit = svc->Visits->GetByUUID(visitUUID, u);
    if (visit.err) return Failed<viewmodel::Ride>(WRAP(visit.err));
    ride.value.Visit = std::move(visit.value);
    return {mapEntity->Ride.ToRideModel(ride.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetByUUIDAndUserUUID(const std::string& uuid,
                                                               const std::string& user_uuid) const {
    auto ride = svc->Rides->GetByUUIDAndUserUUID(uuid, user_uuid);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    // user_uuid takes part only in finding the ride; the visit is read for the ride's creator, who
    // may be another user.
    auto full = withCreatorVisit(std::move(ride.value));
    if (full.err) return Failed<viewmodel::Ride>(WRAP(full.err));
    return {mapEntity->Ride.ToRideModel(full.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetByInternalID(const std::string& internalID) const {
    auto ride = svc->Rides->GetByInternalID(internalID);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    auto full = withCreatorVisit(std::move(ride.value));
    if (full.err) return Failed<viewmodel::Ride>(WRAP(full.err));
    return {mapEntity->Ride.ToRideModel(full.value), nullptr};
}

errors::Res<std::vector<viewmodel::Ride>> rideService::GetByUserID(int64_t userID,
                                                                   const viewmodel::User& user) const {
    auto res = svc->Rides->GetByUserID(userID, mapEntity->User.ToUserEntity(user));
    if (res.err) return Failed<std::vector<viewmodel::Ride>>(WRAP(res.err));
    return {mapEntity->Ride.ToRideModelSlice(res.value), nullptr};
}

errors::Err rideService::UpdateStatus(const std::string& rideUUID, const std::string& status) const {
    auto err = svc->Rides->UpdateStatus(rideUUID, status);
    // WRAP is applied to a real error only, so that success stays null.
    return err ? WRAP(err) : nullptr;
}

errors::Res<bool> rideService::UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                               const std::string& to) const {
    auto moved = svc->Rides->UpdateStatusFrom(rideUUID, from, to);
    // The failure also carries false, so callers must test err first: only false with a null err
    // means that the ride was not moved.
    if (moved.err) return Failed<bool>(WRAP(moved.err));
    return moved;
}

errors::Res<std::vector<viewmodel::Ride>> rideService::GetByUserUUID(const std::string& userUUID,
                                                                     const viewmodel::User& user) const {
    auto res = svc->Rides->GetByUserUUID(userUUID, mapEntity->User.ToUserEntity(user));
    if (res.err) return Failed<std::vector<viewmodel::Ride>>(WRAP(res.err));
    return {mapEntity->Ride.ToRideModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetLastRideByPhoneNumber(const std::string& phoneNumber,
                                                                   const std::string& notificationType,
                                                                   const std::string& status) const {
    // status selects the notification channel here and is not compared with the state of any ride.
    const std::string channel = status.empty() ? "sms" : status;
    auto note = svc->Notification->GetLastNotificationFromPhoneNumber(notificationType, phoneNumber, channel);
    if (note.err) return Failed<viewmodel::Ride>(WRAP(note.err));
    // The creator recorded on the notification, not the one on the ride, is the user for both
    // reads below. That is why the visit is read here and not through withCreatorVisit.
    auto creator = svc->Users->GetByID(note.value.CreatedUser.ID);
    if (creator.err) return Failed<viewmodel::Ride>(WRAP(creator.err));
    auto ride = svc->Rides->GetByID(note.value.Ride.ID, creator.value);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    if (ride.value.Visit.ID > 0) {
        auto visit = svc->Visits->GetByID(ride.value.Visit.ID, creator.value);
        if (visit.err) return Failed<viewmodel::Ride>(WRAP(visit.err));
        ride.value.Visit = std::move(visit.value);
    }
    return {mapEntity->Ride.ToRideModel(ride.value), nullptr};
}

errors::Res<viewmodel::Ride> rideService::GetLastRideByDriversNumber(const std::string& phoneNumber) const {
    auto ride = svc->Rides->GetLastRideByDriversNumber(phoneNumber);
    if (ride.err) return Failed<viewmodel::Ride>(WRAP(ride.err));
    // A driver's phone number names no acting user, so the ride's creator stands in for the visit
    // read.
    auto full = withCreatorVisit(std::move(ride.value));
    if (full.err) return Failed<viewmodel::Ride>(WRAP(full.err));
    return {mapEntity->Ride.ToRideModel(full.value), nullptr};
}

}  // namespace applicationservice
