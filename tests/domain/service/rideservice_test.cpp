/*
 * Checks that a saved or updated ride is read back from the repository as its creator sees it, so
 * that the caller gets the full stored record. Save writes first and then looks up the creator,
 * whereas Update needs the creator before it writes. Each path stops at the first error. What
 * comes back with that error depends on the step: a failed write returns the ride as the
 * repository gave it, and a failed direct lookup returns an empty one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/fixture.h"
#include "infra/diag/diag.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;

using RideServiceTest = ServiceTest;
using OneRide = errors::Res<entity::Ride>;
using OneUser = errors::Res<entity::User>;

// Sets the two fields that the service needs for the next step: the UUID to read the ride again
// and the creator's ID to find the user.
entity::Ride RideOf(const std::string& uuid, int64_t creatorID) {
    entity::Ride r;
    r.UUID = uuid;
    r.CreatedUser.ID = creatorID;
    return r;
}

TEST_F(RideServiceTest, SaveReturnsTheRideReadBackAsItsCreatorSeesIt) {
    // The input has neither UUID nor creator, so r-1 and 9 in the later calls can only come from
    // the ride that Save returns.
    EXPECT_CALL(rides(), Save(Field(&entity::Ride::Note, "in"))).WillOnce([](const entity::Ride&) {
        return OneRide{RideOf("r-1", 9), nullptr};
    });
    EXPECT_CALL(users(), GetByID(9)).WillOnce(Return(OneUser{Signed(9), nullptr}));
    entity::Ride full = RideOf("r-1", 9);
    full.Visit.ID = 4;
    full.Note = "read back";
    // The note and visit ID 4 exist only in this record, so the checks below prove that the caller
    // gets the second read and not the result of Save.
    EXPECT_CALL(rides(), GetByUUID("r-1", Field(&entity::User::ID, 9))).WillOnce(Return(OneRide{full, nullptr}));

    entity::Ride in;
    in.Note = "in";
    auto res = svc.Rides->Save(in);
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Note, "read back");
    EXPECT_EQ(res.value.Visit.ID, 4);
}

TEST_F(RideServiceTest, SaveFailuresPrintAndStop) {
    {
        auto boom = errors::New("insert failed");
        // The write fails but still returns a ride; the service passes it on with the error and
        // does not look for the creator.
        EXPECT_CALL(rides(), Save(_)).WillOnce(Return(OneRide{RideOf("partial", 9), boom}));
        EXPECT_CALL(users(), GetByID(_)).Times(0);
        diag::Capture out;
        auto res = svc.Rides->Save(entity::Ride{});
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.UUID, "partial");
        EXPECT_THAT(out.Lines(), ElementsAre("Ride Service.Save: Error saving Ride:  insert failed"));
        ::testing::Mock::VerifyAndClearExpectations(&rides());
        ::testing::Mock::VerifyAndClearExpectations(&users());
    }
    {
        auto boom = errors::New("user lookup failed");
        EXPECT_CALL(rides(), Save(_)).WillOnce(Return(OneRide{RideOf("r-1", 9), nullptr}));
        EXPECT_CALL(users(), GetByID(9)).WillOnce(Return(OneUser{{}, boom}));
        // Without the creator there is no user to read the ride for, so the read is left out.
        EXPECT_CALL(rides(), GetByUUID(_, _)).Times(0);
        diag::Capture out;
        auto res = svc.Rides->Save(entity::Ride{});
        EXPECT_EQ(res.err, boom);
        // The ride was already saved at this point, so the caller gets the saved record together
        // with the lookup error.
        EXPECT_EQ(res.value.UUID, "r-1");
        EXPECT_THAT(out.Lines(), ElementsAre("Ride Service.Save: Error getting User:  user lookup failed"));
    }
}

TEST_F(RideServiceTest, GetByUUIDPrintsTwoLinesAndReturnsAnEmptyRideOnFailure) {
    auto boom = errors::New("no rows");
    // The repository answers with a ride and an error, and the service must return neither its
    // UUID nor any other part of it.
    EXPECT_CALL(rides(), GetByUUID("r-1", Field(&entity::User::ID, 42))).WillOnce(Return(OneRide{RideOf("r-1", 9), boom}));

    diag::Capture out;
    auto res = svc.Rides->GetByUUID("r-1", Signed());
    EXPECT_EQ(res.err, boom);
    EXPECT_EQ(res.value.UUID, "");
    EXPECT_THAT(out.Lines(), ElementsAre("Ride Service.GetByUUID: Ride UUID:  r-1",
                                         "Ride Service.GetByUUID: Error getting Ride:  no rows"));
}

TEST_F(RideServiceTest, UpdateReadsTheRideBackAsItsCreatorSeesIt) {
    entity::WebhookResponse hook;
    hook.EventID = "ev-1";
    hook.Ride = RideOf("r-1", 9);
    // The creator comes from the ride inside the webhook and is read first, because the
    // repository's Update takes that user as an argument.
    EXPECT_CALL(users(), GetByID(9)).WillOnce(Return(OneUser{Signed(9), nullptr}));
    EXPECT_CALL(rides(), Update(Field(&entity::WebhookResponse::EventID, "ev-1"), Field(&entity::User::ID, 9)))
        .WillOnce(Return(OneRide{RideOf("r-1", 9), nullptr}));
    entity::Ride full = RideOf("r-1", 9);
    full.Note = "read back";
    // As in Save, the note exists only in this second read, which shows where the result comes
    // from.
    EXPECT_CALL(rides(), GetByUUID("r-1", Field(&entity::User::ID, 9))).WillOnce(Return(OneRide{full, nullptr}));

    diag::Capture out;
    auto res = svc.Rides->Update(hook);
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Note, "read back");
    EXPECT_TRUE(out.Lines().empty());
}

TEST_F(RideServiceTest, UpdateChangesNothingWhenTheCreatorCannotBeRead) {
    entity::WebhookResponse hook;
    hook.Ride = RideOf("r-1", 9);
    auto boom = errors::New("user lookup failed");
    // A user is returned along with the error; the service must go by the error and not use that
    // user for the update.
    EXPECT_CALL(users(), GetByID(9)).WillOnce(Return(OneUser{Signed(9), boom}));
    EXPECT_CALL(rides(), Update(_, _)).Times(0);

    auto res = svc.Rides->Update(hook);
    EXPECT_EQ(res.err, boom);
    // The ride from the webhook is not echoed back: when nothing was updated, the caller gets an
    // empty ride.
    EXPECT_EQ(res.value.UUID, "");
}

TEST_F(RideServiceTest, UpdateReturnsAFailedUpdateAsItCame) {
    entity::WebhookResponse hook;
    hook.Ride = RideOf("r-1", 9);
    auto boom = errors::New("update failed");
    EXPECT_CALL(users(), GetByID(9)).WillOnce(Return(OneUser{Signed(9), nullptr}));
    EXPECT_CALL(rides(), Update(_, _)).WillOnce(Return(OneRide{RideOf("partial", 9), boom}));
    // A failed update is not followed by a read, which would hide the error behind the old record.
    EXPECT_CALL(rides(), GetByUUID(_, _)).Times(0);

    auto res = svc.Rides->Update(hook);
    EXPECT_EQ(res.err, boom);
    EXPECT_EQ(res.value.UUID, "partial");
}

}  // namespace
}  // namespace service
