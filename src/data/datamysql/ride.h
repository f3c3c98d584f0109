// The ride repository: rides with their rider, status, type, passenger, driver, vehicle, route and
// visit, read through one statement; their writes; and the history appended after each write.
//
// Reads that take the signed-in user see only the rides that the user's profiles may see. A ride
// is found only when its passenger and route rows, its visit with the visit's creator and
// provider, and logins of rider and creator exist; a missing driver or vehicle leaves those
// parts empty. Writes run as separate statements without a transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/ridehistory.h"
#include "data/datamysql/rows.h"
#include "domain/contract/riderepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

class rideRepo : public contract::RideRepo {
public:
    // History is written on the given workers, the shared ones when none are given.
    explicit rideRepo(std::shared_ptr<Executor> conn, std::shared_ptr<HistoryWorkers> history = nullptr)
        : conn(std::move(conn)), history(history ? std::move(history) : HistoryWorkers::Shared()) {}

    errors::Res<std::vector<entity::Ride>> GetAll(const entity::User& user) override;
    errors::Res<entity::Ride> GetByID(int64_t id, const entity::User& user) override;
    errors::Res<entity::Ride> GetByInternalID(const std::string& internalID) override;
    errors::Res<entity::Ride> GetByInternalPassengerID(const std::string& internalPassengerID) override;
    errors::Res<entity::Ride> GetByUUID(const std::string& uuid, const entity::User& user) override;
    errors::Res<entity::Ride> GetByUUIDAndUserUUID(const std::string& uuid, const std::string& userUUID) override;
    errors::Res<std::vector<entity::Ride>> GetByUserID(int64_t userID, const entity::User& user) override;
    errors::Res<std::vector<entity::Ride>> GetByUserUUID(const std::string& userUUID,
                                                         const entity::User& user) override;
    errors::Res<std::vector<entity::Ride>> GetByVisitUUID(const std::string& visitUUID,
                                                          const entity::User& user) override;
    errors::Res<entity::Ride> GetByVisitUUIDAndTripType(const std::string& visitUUID, const std::string& tripTypeKey,
                                                        const entity::User& user) override;
    // Open rides are those in the states accepted, arrived, scheduled and pending; the newest wins.
    // A ride without a driver has the empty text as its driver's number.
    errors::Res<entity::Ride> GetLastRideByDriversNumber(const std::string& phoneNumber) override;
    errors::Res<entity::Ride> GetLastRideByPhoneNumber(const std::string& phoneNumber) override;

    // Stores the header, route and passenger, and the driver and vehicle when they are complete.
    // An empty status key means "accepted", an empty ride type key "lyft". A failing step leaves
    // the rows of the steps before it.
    errors::Res<entity::Ride> Save(const entity::Ride& ride) override;
    // Applies the event's ride (which carries the stored ride's ids) to the stored ride, which the
    // user must be allowed to see. A driver or vehicle row is updated when the ride has one, and
    // inserted otherwise.
    errors::Res<entity::Ride> Update(const entity::WebhookResponse& hook, const entity::User& user) override;
    // A UUID that names no ride changes nothing and is no error.
    errors::Err UpdateStatus(const std::string& rideUUID, const std::string& status) override;
    // One conditional UPDATE of the ride's state (after the two states' ids are read); a state key
    // that names no state is the no-rows error.
    errors::Res<bool> UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                       const std::string& to) override;
    // One insert into tab_ride_event; its duplicate-key error (1062) means "recorded already".
    errors::Res<bool> ClaimEvent(const std::string& eventID) override;
    // An id that is not recorded changes nothing and is no error.
    errors::Err ReleaseEvent(const std::string& eventID) override;

    static errors::Res<entity::Ride> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Ride>> parseSet(errors::Res<Rows> rows);

    // Writes the history rows of one event; the first failing step ends it with its error.
    static errors::Err writeHistory(Executor& conn, const entity::WebhookResponse& hook);

private:
    errors::Res<entity::Ride> one(const std::string& where, const Params& args);
    errors::Res<entity::Ride> oneVisible(const std::string& where, Params args, const entity::User& user);
    errors::Res<std::vector<entity::Ride>> listVisible(const std::string& where, Params args,
                                                       const entity::User& user);
    errors::Err saveDriver(entity::Ride& ride);
    errors::Err saveVehicle(entity::Ride& ride);
    errors::Res<bool> hasRow(const char* query, int64_t rideID);
    // fromUpdate decides the form of the failure line.
    void startHistory(entity::WebhookResponse hook, bool fromUpdate);

    std::shared_ptr<Executor> conn;
    std::shared_ptr<HistoryWorkers> history;
};

}  // namespace datamysql
