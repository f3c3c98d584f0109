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
    EXPECT_EQ(res.err, down);  // as it came
    EXPECT_TRUE(res.value.UUID.empty());
}

}  // namespace
}  // namespace applicationservice
