// Ride use cases over repository mocks, where the storage layer's own failures are needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "application/applicationservice/rideservice.h"
#include "data/datamysql/sqlerrors.h"
#include "mocks/domain/contract/datamanager_mock.h"

namespace applicationservice {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// The passenger fallback is meant for a ride id that is not found. After a failed query nobody
// knows whether the ride exists, and falling back could change the wrong ride.
TEST(RideUpdate, ADatabaseFailureOfTheRideLookupIsReturnedWithoutThePassengerFallback) {
    auto dm = std::make_shared<NiceMock<contract::MockDataManager>>();
    auto domain = std::make_shared<service::Service>(dm, nullptr);
    rideService rides(domain, std::make_shared<entitymapping::Mapper>());

    const errors::Err down = std::make_shared<datamysql::NetworkError>(2013, "Lost connection to server");
    EXPECT_CALL(*dm->rides, GetByInternalID("lyft-1")).WillOnce(Return(errors::Res<entity::Ride>{{}, down}));
    EXPECT_CALL(*dm->rides, GetByInternalPassengerID(_)).Times(0);
    EXPECT_CALL(*dm->rides, Update(_, _)).Times(0);

    viewmodel::WebhookResponse w;
    w.Event.RideID = "lyft-1";
    w.Event.Status = "accepted";
    w.Event.Passenger.UserID = "pass-1";
    auto res = rides.Update(w);
    // Compares the pointers, so the very same error object has to come back, without a wrapper.
    EXPECT_EQ(res.err, down);  // as it came
    EXPECT_TRUE(res.value.UUID.empty());
}

// The record of applied events: a failed record applies nothing; a failed application is
// forgotten again, so that the redelivery is applied; an event without id is never recorded.
TEST(RideUpdateOnce, NothingIsAppliedWithoutARecordAndAFailureIsForgotten) {
    auto dm = std::make_shared<NiceMock<contract::MockDataManager>>();
    auto domain = std::make_shared<service::Service>(dm, nullptr);
    rideService rides(domain, std::make_shared<entitymapping::Mapper>());
    const errors::Err down = std::make_shared<datamysql::NetworkError>(2013, "Lost connection to server");
    viewmodel::WebhookResponse w;
    w.EventID = "ev-1";
    w.Event.RideID = "lyft-1";

    // Step one: the claim itself fails. GetByInternalID is the first step of applying an event, so
    // zero calls to it show that nothing was applied.
    EXPECT_CALL(*dm->rides, ClaimEvent("ev-1")).WillOnce(Return(errors::Res<bool>{false, down}));
    EXPECT_CALL(*dm->rides, GetByInternalID(_)).Times(0);
    EXPECT_EQ(rides.UpdateOnce(w).err, down);
    ::testing::Mock::VerifyAndClearExpectations(dm->rides.get());

    // Step two: the claim succeeds but the ride lookup fails, so the claim has to be released.
    // Left in place, it would make the redelivered event look already applied.
    EXPECT_CALL(*dm->rides, ClaimEvent("ev-1")).WillOnce(Return(errors::Res<bool>{true, nullptr}));
    EXPECT_CALL(*dm->rides, GetByInternalID("lyft-1")).WillOnce(Return(errors::Res<entity::Ride>{{}, down}));
    EXPECT_CALL(*dm->rides, ReleaseEvent("ev-1")).WillOnce(Return(nullptr));
    auto failed = rides.UpdateOnce(w);
    EXPECT_EQ(failed.err, down);
    // An event that failed must not be reported as a repeat, since it has not taken effect.
    EXPECT_FALSE(failed.value.replayed);
    ::testing::Mock::VerifyAndClearExpectations(dm->rides.get());

    // Step three: with an empty id there is no key to claim, so the event is refused with an error
    // before any claim or lookup.
    w.EventID.clear();
    EXPECT_CALL(*dm->rides, ClaimEvent(_)).Times(0);
    EXPECT_CALL(*dm->rides, GetByInternalID(_)).Times(0);
    EXPECT_NE(rides.UpdateOnce(w).err, nullptr);
}

}  // namespace
}  // namespace applicationservice
