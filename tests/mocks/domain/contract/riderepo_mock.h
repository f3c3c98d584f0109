/*
 * Backs RideRepo with gMock, so ride lookups, saves and status changes can be driven from a test.
 * The methods share no state: Save does not make a ride findable, and UpdateStatus does not alter
 * what GetByUUID returns, so a test scripts each step of a flow itself.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/riderepo.h"

namespace contract {

class MockRideRepo : public RideRepo {
public:
    MOCK_METHOD(errors::Res<std::vector<entity::Ride>>, GetAll, (const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetByID, (int64_t id, const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetByInternalID, (const std::string& internalID),
                (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetByInternalPassengerID,
                (const std::string& internalPassengerID), (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetByUUID,
                (const std::string& uuid, const entity::User& user), (override));
    // The user is given as a UUID string here, not as an entity::User as in GetByUUID, so the two
    // arguments have one type and a swap still compiles.
    MOCK_METHOD(errors::Res<entity::Ride>, GetByUUIDAndUserUUID,
                (const std::string& uuid, const std::string& userUUID), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Ride>>, GetByUserID,
                (int64_t userID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Ride>>, GetByUserUUID,
                (const std::string& userUUID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Ride>>, GetByVisitUUID,
                (const std::string& visitUUID, const entity::User& user), (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetByVisitUUIDAndTripType,
                (const std::string& visitUUID, const std::string& tripTypeKey,
                 const entity::User& user),
                (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetLastRideByDriversNumber,
                (const std::string& phoneNumber), (override));
    MOCK_METHOD(errors::Res<entity::Ride>, GetLastRideByPhoneNumber,
                (const std::string& phoneNumber), (override));
    MOCK_METHOD(errors::Res<entity::Ride>, Save, (const entity::Ride& ride), (override));
    // Takes a WebhookResponse and returns a ride; the mock does not merge one into the other, so
    // the ride returned is the one the test prepared.
    MOCK_METHOD(errors::Res<entity::Ride>, Update,
                (const entity::WebhookResponse& hook, const entity::User& user), (override));
    MOCK_METHOD(errors::Err, UpdateStatus, (const std::string& rideUUID, const std::string& status),
                (override));
    // Returns a bool beside a possible error, unlike UpdateStatus, so a test has three cases to
    // script: true, false and failure. The argument from comes before to.
    MOCK_METHOD(errors::Res<bool>, UpdateStatusFrom,
                (const std::string& rideUUID, const std::string& from, const std::string& to), (override));
    // Nothing here remembers an eventID, so a second claim of the same event has to be scripted,
    // for example with two WillOnce actions; ReleaseEvent does not reset anything either.
    MOCK_METHOD(errors::Res<bool>, ClaimEvent, (const std::string& eventID), (override));
    MOCK_METHOD(errors::Err, ReleaseEvent, (const std::string& eventID), (override));
};

}  // namespace contract
