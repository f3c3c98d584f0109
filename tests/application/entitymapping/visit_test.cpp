/*
 * Checks the conversion of visits, trip types, notifications and password resets between stored
 * entities and view records. Visit tests mostly start from StoredVisit or a view filled by hand,
 * convert it, and compare members or JSON text. The two directions are not mirror images: rides
 * reach the view in more detail than they return, since a visit's rides come back with a limited
 * set of members and a notification's ride with its UUID alone. Password resets also differ from
 * the others here in keeping their numeric ID both ways.
 */
#include "application/entitymapping/mapper.h"

#include <gtest/gtest.h>

#include "application/entitymapping/helpers.h"

namespace entitymapping {
namespace {

using testing::At;
using testing::Has;
using testing::Json;
using testing::Read;

// Returns a fresh value per call, so a test can change its copy freely. Notes, ReturnDate and
// Rides stay unset, and the tests of absent values depend on that.
entity::Visit StoredVisit() {
    entity::Visit v;
    v.ID = 90;
    v.UUID = "v-1";
    v.Status = entity::VisitStatus{3, "SCHEDULED", "Scheduled"};
    v.TripType = entity::TripType{2, "RT", "Round trip"};
    v.User.UUID = "u-1";
    v.CreatedUser.UUID = "u-2";
    v.VisitDuration = 45;
    v.VisitDatetime = At(2025, 6, 1, 10);
    v.PickupDatetime = At(2025, 6, 1, 9);
    v.PickupAddressID = 11;
    v.DestinationAddressID = 12;
    v.ExternalID = "ext-1";
    v.Created = At(2025, 5, 1);
    v.Updated = At(2025, 5, 2);
    // The initializer order is id, name, address, latitude, longitude. The JSON form puts the
    // address last, so the two must not be mixed up when editing.
    v.Pickup = entity::Location{"loc-1", "Home", "1 Main St", 40.5, -73.5};
    v.Provider.ProviderUUID = "p-1";
    return v;
}

// The visit's own ID and those of its status and trip type have no place in the view.
TEST(VisitModelTest, CarriesFieldsAndDropsIds) {
    Mapper m;
    viewmodel::Visit v = m.Visit.ToVisitModel(StoredVisit());
    EXPECT_EQ(v.UUID, "v-1");
    EXPECT_EQ(v.Status.Key, "SCHEDULED");
    EXPECT_EQ(v.Status.Value, "Scheduled");
    EXPECT_EQ(v.TripType.Key, "RT");
    EXPECT_EQ(v.TripType.Value, "Round trip");
    EXPECT_EQ(v.User.ID, "u-1");
    EXPECT_EQ(v.CreatedUser.ID, "u-2");
    EXPECT_EQ(v.VisitDuration, 45);
    EXPECT_EQ(v.VisitDatetime, At(2025, 6, 1, 10));
    EXPECT_EQ(v.PickupDatetime, At(2025, 6, 1, 9));
    // The two address IDs are the exception among the numbers: they pass through as they are.
    EXPECT_EQ(v.PickupAddressID, 11);
    EXPECT_EQ(v.DestinationAddressID, 12);
    EXPECT_EQ(v.ExternalID, "ext-1");
    EXPECT_EQ(v.CreatedDate, At(2025, 5, 1));
    EXPECT_EQ(v.UpdatedDate, At(2025, 5, 2));
    EXPECT_EQ(v.Pickup.ID, "loc-1");
    EXPECT_EQ(v.Pickup.Address, "1 Main St");
    EXPECT_EQ(v.Provider.ProviderUUID, "p-1");
    // Unset optionals stay unset in the view, and their keys are then left out of the JSON.
    EXPECT_FALSE(v.Notes.has_value());
    EXPECT_FALSE(v.ReturnDate.has_value());
    std::string json = Json(v);
    EXPECT_FALSE(Has(json, "\"notes\"")) << json;
    EXPECT_FALSE(Has(json, "return_date")) << json;
}

// An empty note is not the same as no note. The value "" must arrive as present in both
// directions, while a visit without notes or return date must not gain them on the way.
TEST(VisitModelTest, NotesAndReturnDateKeepTheirPresence) {
    Mapper m;
    entity::Visit e = StoredVisit();
    e.Notes = "";
    e.ReturnDate = At(2025, 6, 1, 15);
    viewmodel::Visit v = m.Visit.ToVisitModel(e);
    ASSERT_TRUE(v.Notes.has_value());
    EXPECT_EQ(*v.Notes, "");
    EXPECT_EQ(v.ReturnDate, At(2025, 6, 1, 15));
    entity::Visit back = m.Visit.ToVisitEntity(v);
    EXPECT_EQ(back.Notes, std::optional<std::string>(""));
    EXPECT_EQ(back.ReturnDate, At(2025, 6, 1, 15));
    viewmodel::Visit none;
    EXPECT_FALSE(m.Visit.ToVisitEntity(none).Notes.has_value());
    EXPECT_FALSE(m.Visit.ToVisitEntity(none).ReturnDate.has_value());
}

// The raw provider is written as an object even though the stored visit only fills Provider. Its
// key groups show as null, unlike the top-level lists, which are written as "[]". The expected
// text also pins the order of the first two keys.
TEST(VisitModelTest, RawProviderIsAnEmptyDirectoryRecord) {
    Mapper m;
    std::string json = Json(m.Visit.ToVisitModel(StoredVisit()));
    EXPECT_TRUE(Has(json, R"("raw_provider":{"mukId":"","fivePartKeyGroups":null,)")) << json;
}

// The view's pickup can carry live trip data, such as an arrival time and a bearing, which the
// conversion to an entity drops. Only id, name, position and address make the round trip.
TEST(VisitEntityTest, PickupLosesArrivalTimeAndBearing) {
    Mapper m;
    auto v = Read<viewmodel::Visit>(
        R"({"visit_uuid":"v-1","pickup":{"id":"loc","name":"Home","lat":1.5,"lng":2.5,"address":"1 Main St",)"
        R"("eta_seconds":60,"time_ms":1000,"time":"2025-01-01T00:00:00Z","bearing":90}})");
    entity::Visit e = m.Visit.ToVisitEntity(v);
    EXPECT_EQ(e.Pickup.ID, "loc");
    EXPECT_EQ(e.Pickup.Name, "Home");
    EXPECT_EQ(e.Pickup.Latitude, 1.5);
    EXPECT_EQ(e.Pickup.Longitude, 2.5);
    EXPECT_EQ(e.Pickup.Address, "1 Main St");
    viewmodel::Visit back = m.Visit.ToVisitModel(e);
    // The whole text is compared, so a leftover eta_seconds, time_ms, time or bearing key would
    // fail the test.
    EXPECT_EQ(Json(back.Pickup), R"({"id":"loc","name":"Home","lat":1.5,"lng":2.5,"address":"1 Main St"})");
}

TEST(VisitEntityTest, StatusTripTypeUsersAndProvider) {
    Mapper m;
    viewmodel::Visit v;
    v.UUID = "v-2";
    // The view's status has just a key and a value, so the entity's status ID can only come out as
    // 0.
    v.Status = {"DONE", "Done"};
    v.TripType = {"OW", "One way"};
    v.User.ID = "u-1";
    v.CreatedUser.ID = "u-2";
    v.CreatedDate = At(2025, 1, 1);
    v.UpdatedDate = At(2025, 1, 2);
    v.VisitDuration = 30;
    v.PickupAddressID = 5;
    v.DestinationAddressID = 6;
    v.ExternalID = "x";
    v.Provider.ProviderUUID = "p-1";
    // Two keys are put in so that the empty list on the entity shows they were dropped, while
    // ProviderUUID is kept.
    v.Provider.Keys.resize(2);
    v.RawProvider.MukID = "muk";
    entity::Visit e = m.Visit.ToVisitEntity(v);
    EXPECT_EQ(e.ID, 0);
    EXPECT_EQ(e.UUID, "v-2");
    EXPECT_EQ(e.Status.ID, 0);
    EXPECT_EQ(e.Status.Key, "DONE");
    EXPECT_EQ(e.Status.Value, "Done");
    EXPECT_EQ(e.TripType.ID, 0);
    EXPECT_EQ(e.TripType.Key, "OW");
    EXPECT_EQ(e.TripType.Value, "One way");
    EXPECT_EQ(e.User.UUID, "u-1");
    EXPECT_EQ(e.CreatedUser.UUID, "u-2");
    EXPECT_EQ(e.Created, At(2025, 1, 1));
    EXPECT_EQ(e.Updated, At(2025, 1, 2));
    EXPECT_EQ(e.VisitDuration, 30);
    EXPECT_EQ(e.PickupAddressID, 5);
    EXPECT_EQ(e.DestinationAddressID, 6);
    EXPECT_EQ(e.ExternalID, "x");
    EXPECT_EQ(e.Provider.ProviderUUID, "p-1");
    EXPECT_TRUE(e.Provider.Keys.empty());
}

// Rides nested in a visit go through a narrower conversion. Note, internal ID, visit and pickup
// times, user and trip type survive along with the UUID; status, type, driver, passenger, vehicle,
// route, the ride's own visit and its creator do not.
TEST(VisitEntityTest, NestedRidesKeepOnlyTheirIdentityDatesMemberAndTripType) {
    Mapper m;
    viewmodel::Visit v;
    // Two rides with different IDs catch a conversion that repeats one ride or swaps them. The
    // members expected to vanish are filled as well, since an empty result would otherwise prove
    // nothing.
    for (const char* id : {"r-1", "r-2"}) {
        viewmodel::Ride r;
        r.UUID = id;
        r.InternalID = std::string("lyft-") + id;
        r.Note = "note";
        r.VisitDate = At(2025, 1, 1);
        r.VisitTime = At(2025, 1, 1, 10);
        r.PickupTime = At(2025, 1, 1, 9);
        r.User.ID = "u-1";
        r.TripType = {"RT", "Round trip"};
        r.Status = {"arrived", "Arrived"};
        r.Type = {"lyft", "Lyft"};
        r.Driver.FirstName = "Max";
        r.Passenger.FirstName = "Ann";
        r.Vehicle.Make = "Car";
        r.Route.RouteKML = "kml";
        r.Visit.UUID = "v-x";
        r.CreatedUser.ID = "u-2";
        r.CreateAt = At(2024, 1, 1);
        v.Rides.push_back(r);
    }
    entity::Visit e = m.Visit.ToVisitEntity(v);
    ASSERT_EQ(e.Rides.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const entity::Ride& r = e.Rides[i];
        EXPECT_EQ(r.UUID, i == 0 ? "r-1" : "r-2");
        EXPECT_EQ(r.InternalID, i == 0 ? "lyft-r-1" : "lyft-r-2");
        EXPECT_EQ(r.Note, "note");
        EXPECT_EQ(r.VisitDate, At(2025, 1, 1));
        EXPECT_EQ(r.VisitTime, At(2025, 1, 1, 10));
        EXPECT_EQ(r.PickupTime, At(2025, 1, 1, 9));
        EXPECT_EQ(r.User.UUID, "u-1");
        EXPECT_EQ(r.TripType.Key, "RT");
        EXPECT_EQ(r.TripType.ID, 0);
        EXPECT_EQ(r.Status.Key, "");
        EXPECT_EQ(r.Type.Key, "");
        EXPECT_EQ(r.Driver.Name, "");
        EXPECT_EQ(r.Passenger.FirstName, "");
        EXPECT_EQ(r.Vehicle.Make, "");
        EXPECT_FALSE(r.Route.RouteKML.has_value());
        EXPECT_EQ(r.Visit.UUID, "");
        EXPECT_EQ(r.CreatedUser.UUID, "");
        // CreateAt was set on the view ride, yet the entity's creation date stays zero.
        EXPECT_TRUE(r.Created.IsZero());
        EXPECT_FALSE(r.RequestDate.has_value());
        EXPECT_FALSE(r.GenerateDate.has_value());
    }
}

// In this direction a nested ride keeps its own visit, which the reverse conversion drops. The
// recursion ends here because the inner visit has no rides.
TEST(VisitModelTest, RidesAreConvertedWithTheirOwnVisits) {
    Mapper m;
    entity::Visit inner = StoredVisit();
    // StoredVisit gives both visits the UUID "v-1", so the inner one needs its own to be told
    // apart.
    inner.UUID = "v-inner";
    entity::Ride r;
    r.UUID = "r-1";
    r.Visit = inner;
    entity::Visit outer = StoredVisit();
    outer.Rides = {r};
    viewmodel::Visit v = m.Visit.ToVisitModel(outer);
    ASSERT_EQ(v.Rides.size(), 1u);
    EXPECT_EQ(v.Rides[0].UUID, "r-1");
    EXPECT_EQ(v.Rides[0].Visit.UUID, "v-inner");
}

TEST(VisitSliceTest, ListsKeepOrderAndAreNeverAbsent) {
    Mapper m;
    entity::Visit a = StoredVisit(), b = StoredVisit();
    // Only the second visit is renamed, so finding "v-2" at index 1 confirms the order.
    b.UUID = "v-2";
    auto out = m.Visit.ToVisitModelSlice({a, b});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].UUID, "v-2");
    EXPECT_EQ(m.Visit.ToVisitEntitySlice(out).size(), 2u);
    EXPECT_EQ(Json(m.Visit.ToVisitModelSlice({})), "[]");
    auto types = m.Visit.ToTripTypeModelSlice({{1, "A", "a"}, {2, "B", "b"}});
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[1].Key, "B");
    EXPECT_EQ(m.Visit.ToTripTypeEntitySlice(types)[0].Value, "a");
}

// A notification on its way to an entity only points at its ride. The ride's internal ID, user and
// status are filled here to show that they are dropped, while the notification's own user and
// creator are kept.
TEST(NotificationMappingTest, EntityRideIsReducedToItsUuid) {
    Mapper m;
    viewmodel::Notification v;
    v.UUID = "n-1";
    v.To = "+15550001";
    v.From = "+15550002";
    v.Type = "sms";
    v.Subject = "s";
    v.Message = "m";
    v.MessageType = "ride";
    v.Created = At(2025, 1, 1);
    v.Read = true;
    v.Ride.UUID = "r-1";
    v.Ride.InternalID = "lyft-1";
    v.Ride.User.ID = "u-9";
    v.Ride.Status = {"arrived", "Arrived"};
    v.User.ID = "u-1";
    v.CreatedUser.ID = "u-2";
    entity::Notification n = m.Notification.ToNotificationEntity(v);
    EXPECT_EQ(n.ID, 0);
    // The type text "sms" is carried, but no numeric type is worked out from it.
    EXPECT_EQ(n.TypeID, 0);
    EXPECT_EQ(n.UUID, "n-1");
    EXPECT_EQ(n.To, "+15550001");
    EXPECT_EQ(n.From, "+15550002");
    EXPECT_EQ(n.Type, "sms");
    EXPECT_EQ(n.Subject, "s");
    EXPECT_EQ(n.Message, "m");
    EXPECT_EQ(n.MessageType, "ride");
    EXPECT_EQ(n.Created, At(2025, 1, 1));
    EXPECT_TRUE(n.Read);
    EXPECT_EQ(n.Ride.UUID, "r-1");
    EXPECT_EQ(n.Ride.InternalID, "");
    EXPECT_EQ(n.Ride.User.UUID, "");
    EXPECT_EQ(n.Ride.Status.Key, "");
    EXPECT_EQ(n.User.UUID, "u-1");
    EXPECT_EQ(n.CreatedUser.UUID, "u-2");
}

// Here the ride arrives with its internal ID and status, so a notification sent to the view and
// back loses ride details.
TEST(NotificationMappingTest, ModelCarriesTheWholeRide) {
    Mapper m;
    entity::Notification n;
    n.ID = 5;
    n.TypeID = 2;
    n.UUID = "n-1";
    n.Type = "app";
    n.Read = true;
    n.Ride.UUID = "r-1";
    n.Ride.InternalID = "lyft-1";
    // The 7 is the stored status ID; the view is checked for the key alone.
    n.Ride.Status = {7, "arrived", "Arrived"};
    n.User.UUID = "u-1";
    n.CreatedUser.UUID = "u-2";
    viewmodel::Notification v = m.Notification.ToNotificationModel(n);
    EXPECT_EQ(v.UUID, "n-1");
    EXPECT_EQ(v.Type, "app");
    EXPECT_TRUE(v.Read);
    EXPECT_EQ(v.Ride.UUID, "r-1");
    EXPECT_EQ(v.Ride.InternalID, "lyft-1");
    EXPECT_EQ(v.Ride.Status.Key, "arrived");
    EXPECT_EQ(v.User.ID, "u-1");
    EXPECT_EQ(v.CreatedUser.ID, "u-2");
    auto list = m.Notification.ToNotificationModelSlice({n, n, n});
    EXPECT_EQ(list.size(), 3u);
    // Feeds the view list straight back, so both list forms are checked for keeping their length.
    EXPECT_EQ(m.Notification.ToNotificationEntitySlice(list).size(), 3u);
    EXPECT_EQ(Json(m.Notification.ToNotificationModelSlice({})), "[]");
}

// Unlike visits and notifications, a password reset keeps its numeric ID in the view, so 17 has to
// survive the round trip. The user is still known there by UUID only.
TEST(PasswordResetMappingTest, RoundTripKeepsIdTokenTimesAndFlags) {
    Mapper m;
    entity::PasswordReset p;
    p.ID = 17;
    p.UUID = "pr-1";
    p.User.UUID = "u-1";
    p.Token = "tok";
    p.Created = At(2025, 1, 1);
    p.Expires = At(2025, 1, 2);
    // Both flags are set to true because false is what a forgotten copy would most likely leave.
    p.Used = true;
    p.Opened = true;
    viewmodel::PasswordReset v = m.PasswordReset.ToPasswordResetModel(p);
    EXPECT_EQ(v.ID, 17);
    EXPECT_EQ(v.User.ID, "u-1");
    entity::PasswordReset back = m.PasswordReset.ToPasswordResetEntity(v);
    EXPECT_EQ(back.ID, 17);
    EXPECT_EQ(back.UUID, "pr-1");
    EXPECT_EQ(back.User.UUID, "u-1");
    EXPECT_EQ(back.Token, "tok");
    EXPECT_EQ(back.Created, At(2025, 1, 1));
    EXPECT_EQ(back.Expires, At(2025, 1, 2));
    EXPECT_TRUE(back.Used);
    EXPECT_TRUE(back.Opened);
    auto list = m.PasswordReset.ToPasswordResetModelSlice({p, p});
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(m.PasswordReset.ToPasswordResetEntitySlice(list)[1].ID, 17);
    EXPECT_EQ(Json(m.PasswordReset.ToPasswordResetModelSlice({})), "[]");
}

}  // namespace
}  // namespace entitymapping
