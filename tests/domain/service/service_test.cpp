/*
 * Tests the service aggregate itself: that New builds it once, that its sub-services point back to
 * it, and that plain forwarding methods add nothing of their own. The forwarding part is driven by
 * a table. Each row first sets an expectation on a mock repository and then returns a closure that
 * makes the service call, and the loop runs each row once with success and once with an error.
 * Distinct argument values make a swapped pair visible even where the types would let it compile.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "domain/service/fixture.h"
#include "mocks/domain/contract/cachemanager_mock.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::Field;
using ::testing::NiceMock;
using ::testing::Return;

// New keeps its first result for the whole process. This test therefore has to make the first call
// to New in its process: if another one came earlier, db would not be firstDM.
TEST(NewTest, BuildsOnceAndKeepsTheFirstArguments) {
    auto firstDM = std::make_shared<NiceMock<contract::MockDataManager>>();
    auto cache = std::make_shared<NiceMock<contract::MockCacheManager>>();
    auto first = New(firstDM, cache, nullptr, nullptr);
    ASSERT_EQ(first.err, nullptr);
    ASSERT_NE(first.value, nullptr);

    // The arguments differ on purpose: another data manager and no cache. Both must be ignored
    // without an error.
    auto second = New(std::make_shared<NiceMock<contract::MockDataManager>>(), nullptr, nullptr, nullptr);
    EXPECT_EQ(second.err, nullptr);
    // Comparing the pointers shows that no second Service was built.
    EXPECT_EQ(second.value, first.value);
    EXPECT_EQ(second.value->db, firstDM);
    // The null cache of the second call must not have replaced the first one.
    EXPECT_EQ(second.value->cache, cache);
    EXPECT_EQ(second.value->tnc, nullptr);
}

// Sub-services reach the repositories and one another through this pointer, so one left null or
// aimed at another object would break at its first use.
TEST(ServiceShapeTest, EverySubServiceRefersBackToItsAggregate) {
    Service svc(std::make_shared<NiceMock<contract::MockDataManager>>(), nullptr);
    // The address is compared, so a pointer to a different Service with equal contents does not
    // pass.
    EXPECT_EQ(svc.Users->svc, &svc);
    EXPECT_EQ(svc.Rides->svc, &svc);
    EXPECT_EQ(svc.Visits->svc, &svc);
    EXPECT_EQ(svc.Provider->svc, &svc);
    EXPECT_EQ(svc.Notification->svc, &svc);
    EXPECT_EQ(svc.Profile->svc, &svc);
    EXPECT_EQ(svc.Organization->svc, &svc);
    EXPECT_EQ(svc.Zipcodes->svc, &svc);
    EXPECT_EQ(svc.Plans->svc, &svc);
    EXPECT_EQ(svc.PasswordReset->svc, &svc);
}

// A forwarding method hands its arguments on in their order and returns the repository's record
// and error as they came. One row per method whose arguments could be mixed up, and the ones no
// use case calls yet.
struct ForwardCase {
    // Shown in the trace when a row fails, as the loop gives no other hint which row it was.
    const char* name;
    // Sets the expectation on the repository, answering with the given error; returns the call.
    std::function<std::function<errors::Err()>(contract::MockDataManager* dm, Service&, errors::Err)>
        arrange;
};

// Each returned closure holds the Service by reference and must be called while that Service is
// alive. The checks on the record sit inside the closure and run in the error round too, so a
// method that drops its record on an error is caught.
const ForwardCase kForwards[] = {
    {"providerService.Get",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // The two coordinates differ in sign and size and the five names are all different, so
         // exchanging neighbours among these ten arguments breaks the match.
         EXPECT_CALL(*dm->provider, Get("q", 1.5, -2.5, 10, "plan", "prod", "muk", "int", "dist",
                                        Field(&entity::User::ID, 42)))
             .WillOnce(Return(errors::Res<std::vector<entity::Provider>>{{entity::Provider{}}, e}));
         return [&s] {
             auto r = s.Provider->Get("q", 1.5, -2.5, 10, "plan", "prod", "muk", "int", "dist", Signed());
             EXPECT_EQ(r.value.size(), 1u);
             return r.err;
         };
     }},
    {"notificationService.GetByUserUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // Both arguments are strings, so the compiler would accept them in the wrong order.
         EXPECT_CALL(*dm->notification, GetByUserUUID("u-1", "sms"))
             .WillOnce(Return(errors::Res<std::vector<entity::Notification>>{{{}, {}}, e}));
         return [&s] {
             auto r = s.Notification->GetByUserUUID("u-1", "sms");
             // Two empty notifications are sent back; counting them is enough to show that the
             // list was not replaced.
             EXPECT_EQ(r.value.size(), 2u);
             return r.err;
         };
     }},
    {"notificationService.GetLastNotificationFromPhoneNumber",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::Notification n;
         // A non-default ID marks the record, because an empty notification returned by mistake
         // would have ID 0.
         n.ID = 3;
         EXPECT_CALL(*dm->notification, GetLastNotificationFromPhoneNumber("kind", "+1555", "sms"))
             .WillOnce(Return(errors::Res<entity::Notification>{n, e}));
         return [&s] {
             auto r = s.Notification->GetLastNotificationFromPhoneNumber("kind", "+1555", "sms");
             EXPECT_EQ(r.value.ID, 3);
             return r.err;
         };
     }},
    {"organizationService.GetContactsByOrganizationUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // One blank contact is returned, so an empty list would be noticed even though the
         // contact has no content to compare.
         EXPECT_CALL(*dm->organization, GetContactsByOrganizationUUID("org-1"))
             .WillOnce(Return(errors::Res<std::vector<entity::OrganizationContact>>{{{}}, e}));
         return [&s] {
             auto r = s.Organization->GetContactsByOrganizationUUID("org-1");
             EXPECT_EQ(r.value.size(), 1u);
             return r.err;
         };
     }},
    {"organizationService.GetContactsByUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::OrganizationContact c;
         // Marks the single contact, which the list row above identifies by its count instead.
         c.ID = 4;
         EXPECT_CALL(*dm->organization, GetContactsByUUID("c-1"))
             .WillOnce(Return(errors::Res<entity::OrganizationContact>{c, e}));
         return [&s] {
             auto r = s.Organization->GetContactsByUUID("c-1");
             EXPECT_EQ(r.value.ID, 4);
             return r.err;
         };
     }},
    {"organizationService.GetAddressByOrganizationUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         EXPECT_CALL(*dm->organization, GetAddressByOrganizationUUID("org-1"))
             .WillOnce(Return(errors::Res<std::vector<entity::OrganizationAddress>>{{{}}, e}));
         return [&s] {
             auto r = s.Organization->GetAddressByOrganizationUUID("org-1");
             EXPECT_EQ(r.value.size(), 1u);
             return r.err;
         };
     }},
    {"organizationService.GetAddressByUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::OrganizationAddress a;
         // A value other than the contact's 4 keeps the two kinds of record apart.
         a.ID = 5;
         EXPECT_CALL(*dm->organization, GetAddressByUUID("a-1"))
             .WillOnce(Return(errors::Res<entity::OrganizationAddress>{a, e}));
         return [&s] {
             auto r = s.Organization->GetAddressByUUID("a-1");
             EXPECT_EQ(r.value.ID, 5);
             return r.err;
         };
     }},
    {"organizationService.SetParentOrganization",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // Both arguments are numbers, and swapping them would exchange parent and child without
         // any compile error. There is no record here, so the closure returns the error directly.
         EXPECT_CALL(*dm->organization, SetParentOrganization(10, 3)).WillOnce(Return(e));
         return [&s] { return s.Organization->SetParentOrganization(10, 3); };
     }},
    {"organizationService.GetByTypeAndReferenceID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::Organization o;
         o.ID = 6;
         // The type key, reference ID 8 and user 42 must arrive as given; the organisation's ID 6
         // differs from the reference so that the two cannot be confused.
         EXPECT_CALL(*dm->organization, GetByTypeAndReferenceID("plan", 8, Field(&entity::User::ID, 42)))
             .WillOnce(Return(errors::Res<entity::Organization>{o, e}));
         return [&s] {
             auto r = s.Organization->GetByTypeAndReferenceID("plan", 8, Signed());
             EXPECT_EQ(r.value.ID, 6);
             return r.err;
         };
     }},
    {"rideService.GetLastRideByPhoneNumber",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::Ride r;
         r.ID = 7;
         // The ride is found by the number alone, with no user passed on.
         EXPECT_CALL(*dm->rides, GetLastRideByPhoneNumber("+1555")).WillOnce(Return(errors::Res<entity::Ride>{r, e}));
         return [&s] {
             auto res = s.Rides->GetLastRideByPhoneNumber("+1555");
             EXPECT_EQ(res.value.ID, 7);
             return res.err;
         };
     }},
    {"rideService.GetByVisitUUIDAndTripType",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         entity::Ride r;
         r.ID = 8;
         // Visit UUID and trip type are both strings, and the trip type is forwarded exactly as
         // written, in capitals.
         EXPECT_CALL(*dm->rides, GetByVisitUUIDAndTripType("v-1", "RETURN", Field(&entity::User::ID, 42)))
             .WillOnce(Return(errors::Res<entity::Ride>{r, e}));
         return [&s] {
             auto res = s.Rides->GetByVisitUUIDAndTripType("v-1", "RETURN", Signed());
             EXPECT_EQ(res.value.ID, 8);
             return res.err;
         };
     }},
    {"rideService.GetByUUIDAndUserUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // The ride is left blank and not checked, so this row covers the argument order and the
         // error alone.
         EXPECT_CALL(*dm->rides, GetByUUIDAndUserUUID("r-1", "u-1")).WillOnce(Return(errors::Res<entity::Ride>{{}, e}));
         return [&s] { return s.Rides->GetByUUIDAndUserUUID("r-1", "u-1").err; };
     }},
    {"rideService.UpdateStatus",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // Ride first, status second: the other order would compile and look for a ride named
         // "canceled".
         EXPECT_CALL(*dm->rides, UpdateStatus("r-1", "canceled")).WillOnce(Return(e));
         return [&s] { return s.Rides->UpdateStatus("r-1", "canceled"); };
     }},
    {"userService.GetByUUID",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // The second string is passed on as it is; the returned user is blank and not checked.
         EXPECT_CALL(*dm->users, GetByUUID("u-1", "US")).WillOnce(Return(errors::Res<entity::User>{{}, e}));
         return [&s] { return s.Users->GetByUUID("u-1", "US").err; };
     }},
    {"notificationService.GetByUserUUIDAndReadStatus",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // The list is empty and not checked; what counts here is that the flag arrives as true
         // behind the two strings.
         EXPECT_CALL(*dm->notification, GetByUserUUIDAndReadStatus("u-1", "push", true))
             .WillOnce(Return(errors::Res<std::vector<entity::Notification>>{{}, e}));
         return [&s] { return s.Notification->GetByUserUUIDAndReadStatus("u-1", "push", true).err; };
     }},
    {"notificationService.ReadStatusOfRecipient",
     [](contract::MockDataManager* dm, Service& s, errors::Err e) -> std::function<errors::Err()> {
         // The notification comes before the user, and the prefixes n and u show which one ended
         // up in the wrong place.
         EXPECT_CALL(*dm->notification, ReadStatusOfRecipient("n-1", "u-1", true)).WillOnce(Return(e));
         return [&s] { return s.Notification->ReadStatusOfRecipient("n-1", "u-1", true); };
     }},
};

// Takes every row through both rounds, so a method that forwards correctly but swallows the error,
// or makes one up, fails as well.
TEST(ForwardingTest, ArgumentsGoOnAndResultsComeBackUnchanged) {
    for (const auto& c : kForwards) {
        // Null stands for success. The other error is created anew for each row.
        for (auto err : {errors::Err(nullptr), errors::New("repository failed")}) {
            SCOPED_TRACE(std::string(c.name) + (err ? " with error" : ""));
            // Each round has its own mocks, so its WillOnce cannot be used up by an earlier round,
            // and their destruction at the end of the round reports an expected call that never
            // came.
            auto dm = std::make_shared<NiceMock<contract::MockDataManager>>();
            Service s(dm, nullptr);
            // This line only prepares the expectation; the service is not called until call() runs
            // below.
            auto call = c.arrange(dm.get(), s, err);
            // The same error object must come back, so wrapping it in a new one with the same text
            // would be noticed.
            EXPECT_EQ(call(), err);
        }
    }
}

}  // namespace
}  // namespace service
