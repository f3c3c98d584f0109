/*
 * Checks how the visit service joins visits with their rides, using mocked repositories for both.
 * The full list is tested for grouping and order, the single lookups by UUID and by ID for the
 * rides they add, and all of them for what comes back when either query fails. The error tests of
 * the single lookups run over a shared table, whose entries give the call to make and the path
 * expected in the wrapped error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/fixture.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::Field;
using ::testing::Return;

using VisitServiceTest = ServiceTest;
using Visits = errors::Res<std::vector<entity::Visit>>;
using OneVisit = errors::Res<entity::Visit>;
using Rides = errors::Res<std::vector<entity::Ride>>;

entity::Visit VisitOf(int64_t id) {
    entity::Visit v;
    v.ID = id;
    // The UUID follows from the ID, so 7 gives v-7; the tests rely on this to see that rides are
    // read by the UUID of the visit found.
    v.UUID = "v-" + std::to_string(id);
    return v;
}

entity::Ride RideIn(int64_t visitID, const std::string& uuid) {
    entity::Ride r;
    r.UUID = uuid;
    // Only the ID of the visit is filled in, so the grouping in GetAll has to go by that ID.
    r.Visit.ID = visitID;
    return r;
}

std::vector<std::string> UUIDs(const std::vector<entity::Ride>& rides) {
    std::vector<std::string> out;
    for (const auto& r : rides) out.push_back(r.UUID);
    return out;
}

TEST_F(VisitServiceTest, GetAllGroupsTheRidesByVisitInTheRepositoryOrder) {
    // Visits come as 3, 1, 2, so that sorting them by ID would be noticed. The rides are mixed: b
    // and d go to visit 3, a and c to visit 1, each pair in the order read. Visit 2 keeps an empty
    // list, and the ride of visit 9, which is not among the visits, is dropped without an error.
    EXPECT_CALL(visits(), GetAll(Field(&entity::User::ID, 42)))
        .WillOnce(Return(Visits{{VisitOf(3), VisitOf(1), VisitOf(2)}, nullptr}));
    EXPECT_CALL(rides(), GetAll(Field(&entity::User::ID, 42)))
        .WillOnce(Return(Rides{{RideIn(1, "a"), RideIn(3, "b"), RideIn(9, "orphan"), RideIn(1, "c"),
                                RideIn(3, "d")},
                               nullptr}));

    auto res = svc.Visits->GetAll(Signed());
    ASSERT_EQ(res.err, nullptr);
    ASSERT_EQ(res.value.size(), 3u);
    EXPECT_EQ(res.value[0].ID, 3);
    EXPECT_EQ(res.value[1].ID, 1);
    EXPECT_EQ(res.value[2].ID, 2);
    EXPECT_EQ(UUIDs(res.value[0].Rides), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(UUIDs(res.value[1].Rides), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(res.value[2].Rides.empty());
}

TEST_F(VisitServiceTest, GetAllReturnsEitherListsError) {
    {
        auto boom = errors::New("visits failed");
        // The visit beside the error must not be returned, and the rides must not even be asked
        // for once the visits have failed.
        EXPECT_CALL(visits(), GetAll(_)).WillOnce(Return(Visits{{VisitOf(1)}, boom}));
        EXPECT_CALL(rides(), GetAll(_)).Times(0);
        auto res = svc.Visits->GetAll(Signed());
        EXPECT_EQ(res.err, boom);
        EXPECT_TRUE(res.value.empty());
        ::testing::Mock::VerifyAndClearExpectations(&rides());
    }
    {
        // A failed ride list must not pass for visits without rides.
        auto boom = errors::New("rides failed");
        EXPECT_CALL(visits(), GetAll(_)).WillOnce(Return(Visits{{VisitOf(1)}, nullptr}));
        EXPECT_CALL(rides(), GetAll(_)).WillOnce(Return(Rides{{}, boom}));
        auto res = svc.Visits->GetAll(Signed());
        EXPECT_EQ(res.err, boom);
        EXPECT_TRUE(res.value.empty());
    }
}

TEST_F(VisitServiceTest, GetByUUIDAddsTheRidesOfTheVisit) {
    EXPECT_CALL(visits(), GetByUUID("v-1", Field(&entity::User::ID, 42))).WillOnce(Return(OneVisit{VisitOf(1), nullptr}));
    EXPECT_CALL(rides(), GetByVisitUUID("v-1", Field(&entity::User::ID, 42)))
        .WillOnce(Return(Rides{{RideIn(1, "a"), RideIn(1, "b")}, nullptr}));

    auto res = svc.Visits->GetByUUID("v-1", Signed());
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, 1);
    EXPECT_EQ(UUIDs(res.value.Rides), (std::vector<std::string>{"a", "b"}));
}

TEST_F(VisitServiceTest, GetByIDReadsTheRidesByTheFoundVisitsUUID) {
    EXPECT_CALL(visits(), GetByID(7, Field(&entity::User::ID, 42))).WillOnce(Return(OneVisit{VisitOf(7), nullptr}));
    // The caller gives only the number 7, while rides are read by UUID, so the visit has to be
    // fetched first and its v-7 passed on.
    EXPECT_CALL(rides(), GetByVisitUUID("v-7", _)).WillOnce(Return(Rides{{RideIn(7, "a")}, nullptr}));

    auto res = svc.Visits->GetByID(7, Signed());
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(UUIDs(res.value.Rides), (std::vector<std::string>{"a"}));
}

// Both single lookups wrap the error of either query and give an empty visit.
struct SingleCase {
    const char* name;
    std::function<errors::Res<entity::Visit>(const Service&)> call;
    const char* path;
};

const SingleCase kSingles[] = {
    {"GetByUUID", [](const Service& s) { return s.Visits->GetByUUID("v-7", Signed()); },
     "service.visitService.GetByUUID"},
    {"GetByID", [](const Service& s) { return s.Visits->GetByID(7, Signed()); },
     "service.visitService.GetByID"},
};

TEST_F(VisitServiceTest, SingleLookupsWrapTheVisitError) {
    for (const auto& c : kSingles) {
        SCOPED_TRACE(c.name);
        auto noRows = errors::New("sql: no rows in result set");
        // Each case calls just one of the two lookups, so both are stubbed for any number of
        // calls, zero included. The visit beside the error must be dropped, which the ID of 0
        // below shows.
        EXPECT_CALL(visits(), GetByUUID(_, _)).Times(::testing::AnyNumber()).WillRepeatedly(Return(OneVisit{VisitOf(7), noRows}));
        EXPECT_CALL(visits(), GetByID(_, _)).Times(::testing::AnyNumber()).WillRepeatedly(Return(OneVisit{VisitOf(7), noRows}));
        EXPECT_CALL(rides(), GetByVisitUUID(_, _)).Times(0);

        auto res = c.call(svc);
        auto* wrapped = errors::As<errors::WrappedError>(res.err);
        ASSERT_NE(wrapped, nullptr);
        EXPECT_EQ(wrapped->Wrapped(), noRows);
        EXPECT_EQ(wrapped->Path(), c.path);
        EXPECT_EQ(res.value.ID, 0);
        ::testing::Mock::VerifyAndClearExpectations(&visits());
        ::testing::Mock::VerifyAndClearExpectations(&rides());
    }
}

TEST_F(VisitServiceTest, SingleLookupsWrapTheRideError) {
    for (const auto& c : kSingles) {
        SCOPED_TRACE(c.name);
        auto boom = errors::New("rides failed");
        EXPECT_CALL(visits(), GetByUUID(_, _)).Times(::testing::AnyNumber()).WillRepeatedly(Return(OneVisit{VisitOf(7), nullptr}));
        EXPECT_CALL(visits(), GetByID(_, _)).Times(::testing::AnyNumber()).WillRepeatedly(Return(OneVisit{VisitOf(7), nullptr}));
        // The visit itself was found, but a failed ride query still empties the whole result,
        // including the ride that came with the error, so that no partly filled visit gets out.
        EXPECT_CALL(rides(), GetByVisitUUID("v-7", _)).WillOnce(Return(Rides{{RideIn(7, "a")}, boom}));

        auto res = c.call(svc);
        auto* wrapped = errors::As<errors::WrappedError>(res.err);
        ASSERT_NE(wrapped, nullptr);
        EXPECT_EQ(wrapped->Wrapped(), boom);
        EXPECT_EQ(wrapped->Path(), c.path);
        EXPECT_EQ(res.value.ID, 0);
        EXPECT_TRUE(res.value.Rides.empty());
        ::testing::Mock::VerifyAndClearExpectations(&visits());
        ::testing::Mock::VerifyAndClearExpectations(&rides());
    }
}

}  // namespace
}  // namespace service
