/*
 * Exercises ride conversions in three directions: stored ride to view, dispatch request to entity,
 * and view back to a reduced entity; webhook events wrap the second and add a parsed time. Two
 * fixtures supply the full records, StoredRide() for the outgoing side and the kDispatch JSON text
 * for the incoming side, which passes through the JSON reader before it reaches the mapper. The
 * conversions aren't inverses, so the tests spell out what gets dropped, defaulted or renamed.
 */
#include "application/entitymapping/mapper.h"

#include <ostream>

#include <gtest/gtest.h>

#include "application/entitymapping/helpers.h"

namespace entitymapping {
namespace {

using testing::At;
using testing::Has;
using testing::Json;
using testing::Read;

// Gives numeric ids to the ride and its parts, along with text ids, so a test can tell which of
// the two reaches the view. VisitTime is left unset, which makes it the sample for an absent
// optional time.
entity::Ride StoredRide() {
    entity::Ride r;
    r.ID = 99;
    r.UUID = "r-1";
    r.InternalID = "lyft-1";
    r.Note = "gate 4";
    r.User.UUID = "u-1";
    r.Status = {3, "arrived", "Arrived"};
    r.Type = {4, "lyft", "Lyft"};
    r.RequestDate = At(2025, 1, 1);
    r.RequestMiliseconds = 1000;
    r.PrimetimePercentage = "25%";
    r.Passenger.ID = 8;
    r.Passenger.FirstName = "Ann";
    r.Passenger.LastName = "Lee";
    r.Passenger.ImageURL = "http://img/p";
    r.Passenger.PhoneNumber = "555";
    r.Passenger.InternalID = "pax-1";
    r.Driver.ID = 9;
    r.Driver.Name = "Max Power";
    r.Driver.ImageURL = "http://img/d";
    r.Driver.PhoneNumber = "556";
    r.Driver.Rating = "4.9";
    // By position: id, color, image, plate, plate state, make, model, year. The strings are
    // distinct, so a shifted member shows in the field checks.
    r.Vehicle = {10, "red", "http://img/v", "ABC123", "NY", "Make", "Model", 2020};
    r.Route.ID = 11;
    r.Route.Origin = {"o", "Home", "1 Main St", 1.5, 2.5};
    r.Route.Destination = {"d", "Clinic", "2 Elm St", 3.5, 4.5};
    r.Route.RouteKML = "kml";
    r.Route.Distance = 3.25;
    r.Route.Duration = 600;
    r.Route.ETA = 120;
    r.VisitDate = At(2025, 2, 1);
    r.PickupTime = At(2025, 2, 1, 9);
    r.Created = At(2025, 1, 1, 1);
    r.Updated = At(2025, 1, 1, 2);
    r.Visit.UUID = "v-1";
    r.CreatedUser.UUID = "u-2";
    r.TripType = {5, "RT", "Round trip"};
    return r;
}

TEST(RideModelTest, FieldByField) {
    Mapper m;
    viewmodel::Ride v = m.Ride.ToRideModel(StoredRide());
    EXPECT_EQ(v.UUID, "r-1");
    EXPECT_EQ(v.InternalID, "lyft-1");
    EXPECT_EQ(v.Note, "gate 4");
    EXPECT_EQ(v.User.ID, "u-1");
    EXPECT_EQ(v.Status.Key, "arrived");
    EXPECT_EQ(v.Status.Value, "Arrived");
    EXPECT_EQ(v.Type.Key, "lyft");
    EXPECT_EQ(v.Type.Value, "Lyft");
    EXPECT_EQ(v.Vehicle.Color, "red");
    EXPECT_EQ(v.Vehicle.ImageURL, "http://img/v");
    EXPECT_EQ(v.Vehicle.LicensePlate, "ABC123");
    EXPECT_EQ(v.Vehicle.LicensePlateState, "NY");
    EXPECT_EQ(v.Vehicle.Make, "Make");
    EXPECT_EQ(v.Vehicle.Model, "Model");
    EXPECT_EQ(v.Vehicle.Year, 2020);
    EXPECT_EQ(v.Route.Origin.Name, "Home");
    EXPECT_EQ(v.Route.Destination.Address, "2 Elm St");
    EXPECT_EQ(v.Route.RouteKML, "kml");
    EXPECT_EQ(v.Route.Distance, 3.25);
    EXPECT_EQ(v.Route.Duration, 600);
    EXPECT_EQ(v.Route.ETA, 120);
    EXPECT_EQ(v.VisitDate, At(2025, 2, 1));
    EXPECT_FALSE(v.VisitTime.has_value());
    EXPECT_EQ(v.PickupTime, At(2025, 2, 1, 9));
    EXPECT_EQ(v.Visit.UUID, "v-1");
    EXPECT_EQ(v.CreatedUser.ID, "u-2");
    EXPECT_EQ(v.CreateAt, At(2025, 1, 1, 1));
    EXPECT_EQ(v.UpdateAt, At(2025, 1, 1, 2));
    EXPECT_EQ(v.TripType.Key, "RT");
    EXPECT_EQ(v.TripType.Value, "Round trip");
}

TEST(RideModelTest, DriverNameIsWholeFirstNameAndPassengerIdIsUserId) {
    Mapper m;
    std::string json = Json(m.Ride.ToRideModel(StoredRide()));
    // The entity keeps one driver name, so all of "Max Power" lands in first_name and no last_name
    // member is written. The whole object is matched as one string, so an added user_id for the
    // driver would break the match.
    EXPECT_TRUE(Has(json, R"("driver":{"rating":"4.9","image_url":"http://img/d","first_name":"Max Power",)"
                          R"("phone_number":"556"})"))
        << json;
    // user_id holds the passenger's InternalID "pax-1", not the numeric ID 8, and no rating is
    // written.
    EXPECT_TRUE(Has(json, R"("passenger":{"user_id":"pax-1","image_url":"http://img/p","first_name":"Ann",)"
                          R"("last_name":"Lee","phone_number":"555"})"))
        << json;
}

TEST(RideModelTest, AbsentPassengerIdStaysAbsent) {
    Mapper m;
    entity::Ride r = StoredRide();
    // Clearing these two values at the source separates them from the ones the view leaves empty
    // regardless, the passenger's rating and the driver's id.
    r.Passenger.InternalID.reset();
    r.Driver.Rating.reset();
    viewmodel::Ride v = m.Ride.ToRideModel(r);
    EXPECT_FALSE(v.Passenger.UserID.has_value());
    EXPECT_FALSE(v.Passenger.Rating.has_value());
    EXPECT_FALSE(v.Driver.Rating.has_value());
    EXPECT_FALSE(v.Driver.UserID.has_value());
}

TEST(RideModelTest, RouteHasAnEmptyLocationAndNoBearing) {
    Mapper m;
    std::string json = Json(m.Ride.ToRideModel(StoredRide()).Route);
    // The exact match also fails on extra members: location is written as an empty object, and
    // origin and destination carry no bearing.
    EXPECT_EQ(json,
              R"({"origin":{"id":"o","name":"Home","lat":1.5,"lng":2.5,"address":"1 Main St"},)"
              R"("destination":{"id":"d","name":"Clinic","lat":3.5,"lng":4.5,"address":"2 Elm St"},)"
              R"("location":{},"route_kml":"kml","distance":3.25,"duration":600,"eta":120})");
}

TEST(RideModelTest, SliceKeepsOrder) {
    Mapper m;
    entity::Ride a = StoredRide(), b = StoredRide();
    b.UUID = "r-2";
    auto out = m.Ride.ToRideModelSlice({a, b});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].UUID, "r-1");
    EXPECT_EQ(out[1].UUID, "r-2");
    // Empty input is valid in all three list forms; the view list prints as [] and not as null.
    EXPECT_EQ(Json(m.Ride.ToRideModelSlice({})), "[]");
    EXPECT_TRUE(m.Ride.ToRideEntitySlice({}).empty());
    EXPECT_TRUE(m.Ride.ToRideInternalEntitySlice({}).empty());
}

// Incoming request in its JSON form. It carries values the entity conversion leaves out, such as
// the passenger's rating and the driver's user_id and last_name, and omits the visit and pickup
// times to test absent input. The destination has no id or address, unlike the origin.
const char* kDispatch = R"({
    "user_uuid": "u-1", "created_user_uuid": "u-2", "status": "arrived", "ride_id": "lyft-1",
    "ride_type": "lyft", "external_note": "gate 4", "primetime_percentage": "25%",
    "origin": {"id": "o", "name": "Home", "lat": 1.5, "lng": 2.5, "address": "1 Main St", "eta_seconds": 30,
               "bearing": 10},
    "destination": {"name": "Clinic", "lat": 3.5, "lng": 4.5, "time": "2025-01-01T00:00:00Z"},
    "passenger": {"user_id": "pax-1", "rating": "5", "first_name": "Ann", "last_name": "Lee",
                  "image_url": "http://img/p", "phone_number": "555"},
    "driver": {"user_id": "drv-1", "rating": "4.9", "first_name": "Max", "last_name": "Power",
               "image_url": "http://img/d", "phone_number": "556"},
    "vehicle": {"color": "red", "make": "Make", "license_plate": "ABC123", "image_url": "http://img/v",
                "year": 2020, "license_plate_state": "NY", "model": "Model"},
    "requested_at_ms": 1000, "requested_at": "2025-01-01T10:00:00-05:00",
    "visit_date": "2025-02-01T00:00:00Z",
    "distance": 3.25, "eta": 120, "duration": 600,
    "trip_type": {"key": "RT", "value": "Round trip"},
    "visit": {"visit_uuid": "v-1"},
    "user_consent": true, "beacon_color": "blue"
})";

TEST(RideEntityTest, DispatchRecordFieldByField) {
    Mapper m;
    entity::Ride e = m.Ride.ToRideEntity(Read<viewmodel::RideRequest>(kDispatch));
    EXPECT_EQ(e.ID, 0);
    EXPECT_EQ(e.UUID, "");
    EXPECT_EQ(e.User.UUID, "u-1");
    EXPECT_EQ(e.User.Name, "");
    EXPECT_EQ(e.User.Type, "");
    EXPECT_EQ(e.CreatedUser.UUID, "u-2");
    EXPECT_EQ(e.CreatedUser.Type, "");
    EXPECT_EQ(e.Status.ID, 0);
    EXPECT_EQ(e.Status.Key, "arrived");
    // status arrives as one string and becomes the Key; there is no display value in the request,
    // so Value and ID stay at their defaults. ride_type works the same way.
    EXPECT_EQ(e.Status.Value, "");
    EXPECT_EQ(e.Type.ID, 0);
    EXPECT_EQ(e.Type.Key, "lyft");
    EXPECT_EQ(e.Type.Value, "");
    EXPECT_EQ(e.InternalID, "lyft-1");
    EXPECT_EQ(e.Note, "gate 4");
    EXPECT_EQ(e.PrimetimePercentage, "25%");
    EXPECT_EQ(e.RequestMiliseconds, 1000);
    ASSERT_TRUE(e.RequestDate.has_value());
    // -5 hours is -18000 seconds. Checking the offset shows that the sender's zone is kept and the
    // time isn't shifted to UTC.
    EXPECT_EQ(e.RequestDate->Offset(), -5 * 3600);
    EXPECT_FALSE(e.GenerateDate.has_value());
    EXPECT_FALSE(e.GenerateMiliseconds.has_value());
    EXPECT_EQ(e.VisitDate, At(2025, 2, 1));
    EXPECT_FALSE(e.VisitTime.has_value());
    EXPECT_FALSE(e.PickupTime.has_value());
    EXPECT_TRUE(e.Created.IsZero());
    EXPECT_TRUE(e.Updated.IsZero());
    EXPECT_EQ(e.Vehicle.Color, "red");
    EXPECT_EQ(e.Vehicle.Make, "Make");
    EXPECT_EQ(e.Vehicle.LicensePlate, "ABC123");
    EXPECT_EQ(e.Vehicle.ImageURL, "http://img/v");
    EXPECT_EQ(e.Vehicle.Year, 2020);
    EXPECT_EQ(e.Vehicle.LicensePlateState, "NY");
    EXPECT_EQ(e.Vehicle.Model, "Model");
    EXPECT_EQ(e.Route.Origin.ID, "o");
    EXPECT_EQ(e.Route.Origin.Address, "1 Main St");
    EXPECT_EQ(e.Route.Destination.Name, "Clinic");
    EXPECT_EQ(e.Route.Destination.Longitude, 4.5);
    EXPECT_EQ(e.Route.Distance, 3.25);
    EXPECT_EQ(e.Route.ETA, 120);
    EXPECT_EQ(e.Route.Duration, 600);
    EXPECT_EQ(e.Visit.UUID, "v-1");
    EXPECT_EQ(e.TripType.ID, 0);
    EXPECT_EQ(e.TripType.Key, "RT");
    // trip_type is an object in the request, so unlike status it brings its Value along.
    EXPECT_EQ(e.TripType.Value, "Round trip");
}

TEST(RideEntityTest, PassengerRatingAndDriverIdAndLastNameAreDropped) {
    Mapper m;
    entity::Ride e = m.Ride.ToRideEntity(Read<viewmodel::RideRequest>(kDispatch));
    EXPECT_EQ(e.Passenger.FirstName, "Ann");
    EXPECT_EQ(e.Passenger.LastName, "Lee");
    EXPECT_EQ(e.Passenger.ImageURL, "http://img/p");
    EXPECT_EQ(e.Passenger.PhoneNumber, "555");
    EXPECT_EQ(e.Passenger.InternalID, "pax-1");
    EXPECT_EQ(e.Driver.Name, "Max");
    EXPECT_EQ(e.Driver.ImageURL, "http://img/d");
    EXPECT_EQ(e.Driver.PhoneNumber, "556");
    EXPECT_EQ(e.Driver.Rating, "4.9");
    // Back in the view: the passenger has no rating, the driver no id and no last name.
    viewmodel::Ride v = m.Ride.ToRideModel(e);
    EXPECT_FALSE(v.Passenger.Rating.has_value());
    EXPECT_FALSE(v.Driver.UserID.has_value());
    EXPECT_EQ(v.Driver.LastName, "");
}

// One request and the RouteKML expected from it. The optional lets a case tell an empty string
// from no value at all.
struct RouteCase {
    std::string json;
    std::optional<std::string> kml;
};

// Lets the test framework print a failing case as its JSON instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const RouteCase& c) { return os << c.json; }

class RideRouteKmlTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RideRouteKmlTest, RouteMapAddressIsAlwaysPresent) {
    Mapper m;
    entity::Ride e = m.Ride.ToRideEntity(Read<viewmodel::RideRequest>(GetParam().json));
    // Compares the optional itself, so a result with no value fails even where the expected text
    // is empty.
    EXPECT_EQ(e.Route.RouteKML, GetParam().kml);
}

// Missing, empty and null route_url all give a present empty string; a real value passes through
// unchanged.
INSTANTIATE_TEST_SUITE_P(RouteURL, RideRouteKmlTest,
                         ::testing::Values(RouteCase{R"({"ride_id":"1"})", std::string("")},
                                           RouteCase{R"({"route_url":""})", std::string("")},
                                           RouteCase{R"({"route_url":null})", std::string("")},
                                           RouteCase{R"({"route_url":"http://map/1"})",
                                                     std::string("http://map/1")}));

TEST(RideEntityTest, StatusAndTypeKeysWithEmptyValues) {
    Mapper m;
    auto e = m.Ride.ToRideEntity(Read<viewmodel::RideRequest>(R"({"status":"","ride_type":""})"));
    EXPECT_EQ(e.Status.ID, 0);
    EXPECT_EQ(e.Status.Key, "");
    EXPECT_EQ(e.Type.ID, 0);
    EXPECT_EQ(e.Type.Key, "");
}

TEST(RideInternalEntityTest, OnlyIdentityDatesMemberAndTripType) {
    Mapper m;
    viewmodel::Ride v = m.Ride.ToRideModel(StoredRide());
    // The view is fully populated, so the defaults below come from this conversion. It keeps the
    // texts, dates, user and trip type key, and leaves out status, type, driver, vehicle, route,
    // visit and creator.
    entity::Ride e = m.Ride.ToRideInternalEntity(v);
    EXPECT_EQ(e.ID, 0);
    EXPECT_EQ(e.UUID, "r-1");
    EXPECT_EQ(e.InternalID, "lyft-1");
    EXPECT_EQ(e.Note, "gate 4");
    EXPECT_EQ(e.VisitDate, At(2025, 2, 1));
    EXPECT_FALSE(e.VisitTime.has_value());
    EXPECT_EQ(e.PickupTime, At(2025, 2, 1, 9));
    EXPECT_EQ(e.User.UUID, "u-1");
    EXPECT_EQ(e.TripType.Key, "RT");
    EXPECT_EQ(e.TripType.ID, 0);
    EXPECT_EQ(e.Status.Key, "");
    EXPECT_EQ(e.Type.Key, "");
    EXPECT_EQ(e.Driver.Name, "");
    EXPECT_EQ(e.Vehicle.Make, "");
    // No value here, in contrast to ToRideEntity, which gives an empty string when the route
    // address is missing.
    EXPECT_FALSE(e.Route.RouteKML.has_value());
    EXPECT_EQ(e.Visit.UUID, "");
    EXPECT_EQ(e.CreatedUser.UUID, "");
    EXPECT_FALSE(e.RequestDate.has_value());
    EXPECT_TRUE(e.Created.IsZero());
}

// name becomes part of the generated test name, where the framework accepts just letters, digits
// and underscores, hence the joined words. want fixes the offset as well as the instant.
struct OccurredCase {
    std::string name;
    std::string json;  // the event's members besides "event"
    instant::Time want;
};

std::ostream& operator<<(std::ostream& os, const OccurredCase& c) { return os << c.json; }

class WebhookOccurredAtTest : public ::testing::TestWithParam<OccurredCase> {};

TEST_P(WebhookOccurredAtTest, ReadsStrictRfc3339OrGivesTheZeroTime) {
    Mapper m;
    // The case's json is spliced in front of a comma and the event member, so it must hold at
    // least one complete member and no trailing comma. The Missing case uses event_id for that
    // reason: an empty string would leave invalid JSON.
    auto w = Read<viewmodel::WebhookResponse>("{" + GetParam().json + R"(,"event":{"ride_id":"lyft-1"}})");
    entity::WebhookResponse e = m.Ride.ToWebhookEntity(w);
    EXPECT_EQ(e.OccurredAt, GetParam().want) << e.OccurredAt.RFC3339Nano();
    EXPECT_EQ(e.OccurredAt.Offset(), GetParam().want.Offset());
    EXPECT_EQ(e.Ride.InternalID, "lyft-1");
}

// The accepted forms have an upper-case T, a zone and at most nine fraction digits; the other
// cases here give the zero time and no error. An offset of -05:30 is -(18000 + 1800) = -19800
// seconds, and a fraction of .5 is 500000000 nanoseconds, so short fractions are scaled up to nine
// digits.
INSTANTIATE_TEST_SUITE_P(
    OccurredAt, WebhookOccurredAtTest,
    ::testing::Values(
        OccurredCase{"FractionAndNegativeOffset", R"("occurred_at":"2025-03-04T05:06:07.123456789-05:30")",
                     instant::Time::FromCivil(2025, 3, 4, 5, 6, 7, 123456789, -(5 * 3600 + 30 * 60))},
        OccurredCase{"Utc", R"("occurred_at":"2025-03-04T05:06:07Z")", At(2025, 3, 4, 5, 6, 7)},
        OccurredCase{"PositiveOffset", R"("occurred_at":"2025-03-04T05:06:07.5+02:00")",
                     instant::Time::FromCivil(2025, 3, 4, 5, 6, 7, 500000000, 7200)},
        OccurredCase{"Missing", R"("event_id":"e")", instant::Time{}},
        OccurredCase{"Empty", R"("occurred_at":"")", instant::Time{}},
        OccurredCase{"MonthDayYear", R"("occurred_at":"03/04/2025")", instant::Time{}},
        OccurredCase{"LowerCaseT", R"("occurred_at":"2025-03-04t05:06:07Z")", instant::Time{}},
        OccurredCase{"NoZone", R"("occurred_at":"2025-03-04T05:06:07")", instant::Time{}},
        OccurredCase{"TenFractionDigits", R"("occurred_at":"2025-03-04T05:06:07.1234567890Z")", instant::Time{}}),
    [](const auto& info) { return info.param.name; });

TEST(WebhookEntityTest, CopiesEventFieldsAndConvertsTheEvent) {
    Mapper m;
    viewmodel::WebhookResponse w;
    w.EventID = "ev-1";
    w.HREF = "http://hook/1";
    w.EventType = "ride.status.updated";
    w.OccurredAt = "2025-03-04T05:06:07Z";
    w.Event = Read<viewmodel::RideRequest>(kDispatch);
    // A decoy: the entity's Ride is built from Event, so this value must not show up in it.
    w.Ride.UUID = "not-read";
    entity::WebhookResponse e = m.Ride.ToWebhookEntity(w);
    EXPECT_EQ(e.EventID, "ev-1");
    EXPECT_EQ(e.HREF, "http://hook/1");
    EXPECT_EQ(e.EventType, "ride.status.updated");
    EXPECT_EQ(e.Ride.UUID, "");
    EXPECT_EQ(e.Ride.Status.Key, "arrived");
    EXPECT_EQ(e.Ride.User.UUID, "u-1");
    EXPECT_EQ(e.Ride.Route.RouteKML, "");
}

TEST(RideMappingTest, ReachesDownThroughUserRideVisitProviderAndOrganisation) {
    Mapper m;
    entity::User u;
    entity::Ride r;
    // Data is set at the deepest level alone, at the end of a chain of user, ride, visit, provider
    // and organisation. If one step skipped its nested part, the values would be missing from the
    // user's view.
    r.Visit.Provider.Organization.UUID = "org-deep";
    r.Visit.Provider.Organization.Type.Key = "PROV";
    u.Rides = {r};
    viewmodel::User v = m.User.ToUserModel(u);
    ASSERT_EQ(v.Rides.size(), 1u);
    EXPECT_EQ(v.Rides[0].Visit.Provider.Organization.UUID, "org-deep");
    EXPECT_EQ(v.Rides[0].Visit.Provider.Organization.Type.Key, "PROV");
}

}  // namespace
}  // namespace entitymapping
