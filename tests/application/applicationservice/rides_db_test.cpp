// Ride use cases over the real storage layer: bookings with and without a visit, and the status
// events of the ride-hailing service applied to stored rides.
#include <gtest/gtest.h>

#include "application/applicationservice/usecases_fixture.h"
#include "domain/domain.h"
#include "infra/diag/diag.h"

namespace applicationservice {
namespace {

// Both instants match the pickup and visit literals that seedVisit writes. kPickup is also the
// base of the injected clocks below, so every expected duration is a plain offset from it.
const instant::Time kPickup = instant::Time::FromCivil(2026, 3, 1, 15, 15, 0);
const instant::Time kVisitTime = instant::Time::FromCivil(2026, 3, 1, 16, 0, 0);

// Builds on the seeded member, staff and provider of the base fixture. The helpers produce
// requests and events with fixed values, and a test changes just the field it is about.
class RideUseCaseTest : public UseCaseDBTest {
protected:
    // Stores an accepted round-trip visit directly in SQL, so that a booking can join a visit
    // which Save did not create. The returned row carries both the uuid, for requests, and the
    // numeric id, for checks on tab_ride.
    Row seedVisit() {
        Row v;
        v.uuid = uuid::New();
        // INSERT ... SELECT resolves the status and trip type ids from their keys. If either key
        // had no row, the select would be empty and no visit would be stored. The parameters bind
        // in the order uuid, user, provider, creator.
        v.id = exec("INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
                    "trip_type_id, provider_id, created_user_id, visit_external_id, pickup_id, pickup_address_id, "
                    "address_id) SELECT ?, s.visit_status_id, ?, '2026-03-01 16:00:00', '2026-03-01 15:15:00', "
                    "t.trip_type_id, ?, ?, 'EXT-1', 'pick-1', 0, 0 "
                    "FROM tab_visit_status s, tab_trip_type t WHERE s.visit_status_key = 'accepted' "
                    "AND t.trip_type_key = 'roundtrip'",
                    {v.uuid, member.id, provA.id, staff.id});
        return v;
    }

    // The destination id decides how the provider is found: a test passes a provider's directory
    // key, the uuid of a stored address, or an empty string. Visit.UUID and RideID stay unset, so
    // by default Save creates a visit and the ride has no internal id.
    viewmodel::RideRequest booking(const std::string& destinationID) {
        viewmodel::RideRequest b;
        b.UserUUID = member.uuid;
        b.CreateUserUUID = staff.uuid;
        b.Origin.ID = "origin-1";
        b.Origin.Name = "Home";
        b.Origin.Address = "1 Main St";
        b.Origin.Latitude = 41.88;
        b.Origin.Longitude = -87.63;
        b.Destination.ID = destinationID;
        b.Destination.Name = "Clinic";
        b.Destination.Address = "9 Lake St";
        b.Destination.Latitude = 41.9;
        b.Destination.Longitude = -87.6;
        b.Notes = "ring twice";
        b.PickupTime = kPickup;
        b.VisitTime = kVisitTime;
        // The ride and its embedded visit get different trip types on purpose, so that a test can
        // tell which of the two ended up in tab_visit.
        b.TripType.Key = "to_visit";
        b.Visit.TripType.Key = "roundtrip";
        b.VisitExternalID = "EXT-9";
        b.Passenger.FirstName = "Mary";
        b.Passenger.LastName = "Member";
        b.Passenger.PhoneNumber = "+15550000002";
        return b;
    }

    // A stored ride with its visit, as a booking stores it.
    viewmodel::Ride book(const std::string& internalID, std::optional<std::string> passengerID) {
        auto b = booking(provA.muk);
        b.RideID = internalID;
        // An absent passenger id and an empty one are different inputs here, hence the optional;
        // the not-found test books a ride with the empty one.
        b.Passenger.UserID = std::move(passengerID);
        auto saved = app->Rides->Save(b);
        // EXPECT is used because the ASSERT macros need a function that returns void. After a
        // failed save the caller still gets a value, so a test that relies on the ride may check
        // its UUID first.
        EXPECT_EQ(saved.err, nullptr) << errors::Text(saved.err);
        return saved.value;
    }

    // The event carries no leg ETAs, passenger id or pickup time unless a test adds them. The
    // EventID is the same on every call, and the tests below still expect each event passed to
    // Update to take effect.
    viewmodel::WebhookResponse event(const std::string& rideID, const std::string& status) {
        viewmodel::WebhookResponse w;
        w.EventID = "ev-1";
        w.EventType = "ride.status.updated";
        w.OccurredAt = "2026-03-01T15:20:00Z";
        w.Event.RideID = rideID;
        w.Event.Status = status;
        // Differs from the leg ETAs 5 and 6 used below, so a stored 77 can have come from nowhere
        // but this field.
        w.Event.ETA = 77;
        w.Event.Origin.Address = "1 Main St";
        w.Event.Destination.Address = "9 Lake St";
        w.Event.Driver.FirstName = "Dee";
        w.Event.Driver.PhoneNumber = "+15557770000";
        return w;
    }

    // IFNULL maps a missing internal id to an empty string, so the result can be compared as text
    // in either case.
    std::string internalIDOf(const std::string& rideUUID) {
        return text("SELECT IFNULL(ride_internal_id, '') FROM tab_ride WHERE ride_uuid = ?", {rideUUID});
    }
};

TEST_F(RideUseCaseTest, BookingWithAVisitUUIDJoinsThatVisitAndCreatesNone) {
    const Row visit = seedVisit();
    auto b = booking(provA.muk);
    b.Visit.UUID = visit.uuid;
    auto saved = app->Rides->Save(b);
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    EXPECT_EQ(saved.value.Visit.UUID, visit.uuid);
    // The one row is the seeded visit; a second would mean that Save created its own in spite of
    // the uuid.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit"), 1);
    // The count helper reads any single integer, here the foreign key that ties the ride to the
    // seeded visit.
    EXPECT_EQ(count("SELECT visit_id FROM tab_ride WHERE ride_uuid = ?", {saved.value.UUID}), visit.id);
}

TEST_F(RideUseCaseTest, BookingWithAnUnknownVisitUUIDFailsWithItsLineAndStoresNothing) {
    auto b = booking(provA.muk);
    b.Visit.UUID = uuid::New();
    diag::Capture out;
    auto saved = app->Rides->Save(b);
    // The no-rows cause must stay recognisable through the wrapper that the next check looks for,
    // since callers tell "not found" from other failures by it.
    EXPECT_TRUE(domain::IsNoRows(saved.err)) << errors::Text(saved.err);
    EXPECT_NE(errors::As<errors::ErrorWrapper>(saved.err), nullptr);  // wrapped
    EXPECT_TRUE(saved.value.UUID.empty());
    ASSERT_FALSE(out.Lines().empty());
    // rfind with position 0 is a prefix test. Just the fixed start of the line is compared,
    // because what follows it is not fixed by this test.
    EXPECT_EQ(out.Lines().back().rfind("Ride Application.Save: Error getting Visit:  ", 0), 0u) << out.Lines().back();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 0);
}

TEST_F(RideUseCaseTest, BookingToAStoredAddressCreatesTheVisitWithThatAddressAndItsProvider) {
    // The address carries provA's directory key, which is how a booking that names nothing but the
    // address still reaches a provider.
    const Row address = seedAddress(member, "work", "Clinic A front door", provA.muk, 41.9, -87.6);
    auto saved = app->Rides->Save(booking(address.uuid));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    const std::string visit = saved.value.Visit.UUID;
    ASSERT_FALSE(visit.empty());
    // IFNULL turns a missing address into 0, which cannot equal the id of the seeded address.
    EXPECT_EQ(count("SELECT IFNULL(address_id, 0) FROM tab_visit WHERE visit_uuid = ?", {visit}), address.id);
    EXPECT_EQ(count("SELECT provider_id FROM tab_visit WHERE visit_uuid = ?", {visit}), provA.id);
    // The embedded visit's trip type, not the ride's own.
    EXPECT_EQ(text("SELECT t.trip_type_key FROM tab_visit v JOIN tab_trip_type t ON t.trip_type_id = v.trip_type_id "
                   "WHERE v.visit_uuid = ?",
                   {visit}),
              "roundtrip");
    EXPECT_EQ(text("SELECT visit_external_id FROM tab_visit WHERE visit_uuid = ?", {visit}), "EXT-9");
}

TEST_F(RideUseCaseTest, BookingToADirectoryKeyCreatesTheVisitWithoutDestinationAddress) {
    auto saved = app->Rides->Save(booking(provA.muk));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    const std::string visit = saved.value.Visit.UUID;
    // The destination was a directory key and not a stored address, so no address id is expected;
    // NULL and 0 both pass this check.
    EXPECT_EQ(count("SELECT IFNULL(address_id, 0) FROM tab_visit WHERE visit_uuid = ?", {visit}), 0);
    EXPECT_EQ(count("SELECT provider_id FROM tab_visit WHERE visit_uuid = ?", {visit}), provA.id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_uuid = ?", {saved.value.UUID}), 1);
}

TEST_F(RideUseCaseTest, BookingForAProviderWithoutDirectoryKeyNamesItByTheBookingsProvider) {
    // Two imports: neither has a directory key, so the destination cannot name them.
    std::vector<ProviderRow> imports;
    // Two imports are needed: a lookup by the empty destination that always hit the same provider
    // would pass for one of them and fail for the other.
    for (const char* npi : {"NPI-I1", "NPI-I2"}) {
        ProviderRow p;
        p.uuid = uuid::New();
        p.id = exec("INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_name, created_user) "
                    "VALUES (?, ?, 'Imported', ?)",
                    {p.uuid, npi, staff.id});
        exec("INSERT INTO tab_provider_key (provider_id, internal_id) VALUES (?, ?)", {p.id, npi});
        imports.push_back(p);
    }
    for (const auto& p : imports) {
        // With an empty destination id, ProviderUUID is the one thing in the request that tells
        // the two imports apart.
        auto b = booking("");
        b.Provider.ProviderUUID = p.uuid;
        auto saved = app->Rides->Save(b);
        ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
        EXPECT_EQ(count("SELECT provider_id FROM tab_visit WHERE visit_uuid = ?", {saved.value.Visit.UUID}), p.id);
    }
    // A directory key that names a provider still decides.
    auto b = booking(provA.muk);
    // Both sources now name a provider, and they disagree. The expected result is provA, so the
    // destination key takes precedence over ProviderUUID.
    b.Provider.ProviderUUID = imports[0].uuid;
    auto saved = app->Rides->Save(b);
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    EXPECT_EQ(count("SELECT provider_id FROM tab_visit WHERE visit_uuid = ?", {saved.value.Visit.UUID}), provA.id);
}

TEST_F(RideUseCaseTest, BookingWithoutVisitAndWithoutTimesIsRefusedBeforeAnythingIsWritten) {
    // Pass 0 drops the pickup time and pass 1 the visit time, each with the other still set, so
    // one missing time is enough for the refusal.
    for (int missing = 0; missing < 2; ++missing) {
        auto b = booking(provA.muk);
        if (missing == 0) b.PickupTime.reset();
        else b.VisitTime.reset();
        diag::Capture out;
        auto saved = app->Rides->Save(b);
        // The validation error is searched for in the original error, beneath whatever wrapping
        // Save added.
        EXPECT_NE(errors::As<errors::ValidationError>(errors::GetOriginalError(saved.err)), nullptr)
            << errors::Text(saved.err);
    }
    // Counted after both passes. Save creates a visit as well as a ride for such a booking, so
    // both tables have to be empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 0);
}

TEST_F(RideUseCaseTest, StatusEventFillsItsGapsFromTheStoredRide) {
    const viewmodel::Ride stored = book("lyft-1", "pass-1");
    ASSERT_FALSE(stored.UUID.empty());
    // 90.7 seconds after the pickup: the duration is truncated to 90.
    rideService rides(domain, mapper, [] { return kPickup.Add(std::chrono::milliseconds(90700)); });

    struct Case {
        std::string status;
        std::optional<int64_t> originETA, destinationETA;
        int64_t eta;
    };
    // The source of Route.ETA depends on the status: scheduled takes the stored pickup as Unix
    // seconds, accepted the origin ETA, arrived and pickedUp the destination ETA, droppedOff gives
    // 0, and canceled keeps the event's own 77. A leg ETA that is absent gives 0, not 77.
    const std::vector<Case> cases = {
        {"scheduled", 5, 6, kPickup.UnixSeconds()},
        {"accepted", 5, 6, 5},
        {"accepted", std::nullopt, 6, 0},
        {"arrived", 5, 6, 6},
        {"pickedUp", 5, std::nullopt, 0},
        {"droppedOff", 5, 6, 0},
        {"canceled", 5, 6, 77},
    };
    // All cases run against the same stored ride, one after the other, so each update starts from
    // the state that the previous one left. The pickup must survive them all, or the duration of
    // 90 would change on a later case.
    for (const auto& c : cases) {
        auto w = event("lyft-1", c.status);
        w.Event.Origin.ETASeconds = c.originETA;
        w.Event.Destination.ETASeconds = c.destinationETA;
        auto updated = rides.Update(w);
        ASSERT_EQ(updated.err, nullptr) << c.status << ": " << errors::Text(updated.err);
        EXPECT_EQ(updated.value.UUID, stored.UUID);
        EXPECT_EQ(updated.value.Status.Key, c.status);
        EXPECT_EQ(updated.value.Route.ETA, c.eta) << c.status;
        EXPECT_EQ(updated.value.Route.Duration, 90) << c.status;
        EXPECT_EQ(updated.value.Visit.UUID, stored.Visit.UUID);
    }
    // The request time falls back to the stored pickup.
    EXPECT_EQ(text("SELECT DATE_FORMAT(request_date, '%Y-%m-%d %H:%i:%s') FROM tab_ride WHERE ride_uuid = ?",
                   {stored.UUID}),
              kPickup.DateTimeText());
    // The request time is kept twice, as text to the second and as milliseconds; both have to name
    // the same instant.
    EXPECT_EQ(count("SELECT request_ms FROM tab_ride WHERE ride_uuid = ?", {stored.UUID}), kPickup.UnixMilli());
}

TEST_F(RideUseCaseTest, DurationIsNegativeWhileThePickupLiesAhead) {
    const viewmodel::Ride stored = book("lyft-1", "pass-1");
    // The clock stands 30.5 seconds before the pickup. Truncation toward zero makes -30.5 into
    // -30, where rounding down would give -31.
    rideService rides(domain, mapper, [] { return kPickup.Add(-std::chrono::milliseconds(30500)); });
    auto updated = rides.Update(event("lyft-1", "accepted"));
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    EXPECT_EQ(updated.value.Route.Duration, -30);
}

TEST_F(RideUseCaseTest, AStoredRideWithoutPickupTimeTakesNoPickupDerivedValues) {
    const Row visit = seedVisit();
    auto b = booking(provA.muk);
    b.Visit.UUID = visit.uuid;  // a booking into a visit needs no times of its own
    b.PickupTime.reset();
    b.RideID = "lyft-1";
    auto stored = app->Rides->Save(b);
    ASSERT_EQ(stored.err, nullptr) << errors::Text(stored.err);
    ASSERT_FALSE(stored.value.PickupTime.has_value());

    auto updated = app->Rides->Update(event("lyft-1", "scheduled"));
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    // For a scheduled ride the ETA would be the pickup in Unix seconds and the duration would
    // count from it. Without a pickup both stay 0 instead of being computed from an unset time.
    EXPECT_EQ(updated.value.Route.ETA, 0);
    EXPECT_EQ(updated.value.Route.Duration, 0);
    // IS NULL yields 1 in MySQL when the column is unset: there was no pickup for the request date
    // to fall back to.
    EXPECT_EQ(count("SELECT request_date IS NULL FROM tab_ride WHERE ride_uuid = ?", {stored.value.UUID}), 1);
}

TEST_F(RideUseCaseTest, UnknownRideIDFallsBackToThePassengersRide) {
    // This second ride gives the fallback a wrong choice: it has to select by passenger id and
    // leave this one untouched.
    const viewmodel::Ride other = book("lyft-1", "pass-1");
    const viewmodel::Ride target = book("lyft-2", "pass-2");
    auto w = event("lyft-new", "accepted");
    w.Event.Passenger.UserID = "pass-2";
    auto updated = app->Rides->Update(w);
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    EXPECT_EQ(updated.value.UUID, target.UUID);
    // The fallback also stores the event's ride id on the ride it found, so a later event with
    // that id matches directly.
    EXPECT_EQ(internalIDOf(target.UUID), "lyft-new");
    EXPECT_EQ(internalIDOf(other.UUID), "lyft-1");
}

TEST_F(RideUseCaseTest, UnknownRideIDWithoutPassengerIDIsNotFoundAndChangesNoRide) {
    // A ride whose passenger id is empty must not be taken for the event's ride.
    const viewmodel::Ride blank = book("lyft-1", std::string());
    // Neither an absent nor an empty passenger id may start the fallback. A lookup by the empty
    // string would find the ride booked above and mark it as dropped off.
    for (std::optional<std::string> passenger : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto w = event("lyft-unknown", "droppedOff");
        w.Event.Passenger.UserID = passenger;
        auto updated = app->Rides->Update(w);
        EXPECT_TRUE(domain::IsNoRows(updated.err)) << errors::Text(updated.err);
        EXPECT_TRUE(updated.value.UUID.empty());
    }
    EXPECT_EQ(internalIDOf(blank.UUID), "lyft-1");
    // The booking left the ride in "accepted"; the event's "droppedOff" would show here if it had
    // been applied. The column name is in backticks because KEY is a reserved word in MySQL.
    EXPECT_EQ(text("SELECT s.`key` FROM tab_ride r JOIN tab_ride_status s ON s.ride_status_id = r.ride_status_id "
                   "WHERE r.ride_uuid = ?",
                   {blank.UUID}),
              "accepted");
}

TEST_F(RideUseCaseTest, NewDispatchDetailsTakeTheirPickupTimeAndKeepTheRide) {
    const viewmodel::Ride stored = book("", "pass-1");
    const instant::Time ready = kPickup.Add(std::chrono::hours(2));
    // The clock returns the new pickup time itself, so the two possible bases differ clearly:
    // counted from the stored pickup the duration is 7200 seconds, from the new one it would be 0.
    rideService rides(domain, mapper, [&] { return ready; });
    viewmodel::RideRequest dispatch;
    dispatch.RideID = "lyft-return";
    dispatch.Status = "pending";
    dispatch.PickupTime = ready;
    auto updated = rides.UpdateNewRide(stored, dispatch, staffView());
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    EXPECT_EQ(updated.value.UUID, stored.UUID);
    EXPECT_EQ(updated.value.InternalID, "lyft-return");
    ASSERT_TRUE(updated.value.PickupTime.has_value());
    EXPECT_TRUE(updated.value.PickupTime->Equal(ready));
    // The duration still counts from the stored pickup.
    EXPECT_EQ(updated.value.Route.Duration, 7200);

    viewmodel::Ride unknown;
    // The ride is located by its UUID, so one that is not stored ends in no rows even though the
    // dispatch details are valid.
    unknown.UUID = uuid::New();
    EXPECT_TRUE(domain::IsNoRows(rides.UpdateNewRide(unknown, dispatch, staffView()).err));
}

TEST_F(RideUseCaseTest, LookupsCarryTheVisit) {
    const viewmodel::Ride stored = book("lyft-1", "pass-1");
    auto byUUID = app->Rides->GetByUUID(stored.UUID, staffView());
    ASSERT_EQ(byUUID.err, nullptr) << errors::Text(byUUID.err);
    EXPECT_EQ(byUUID.value.Visit.UUID, stored.Visit.UUID);

    auto byInternal = app->Rides->GetByInternalID("lyft-1");
    ASSERT_EQ(byInternal.err, nullptr) << errors::Text(byInternal.err);
    EXPECT_EQ(byInternal.value.Visit.UUID, stored.Visit.UUID);

    auto byVisit = app->Rides->GetByVisitUUID(stored.Visit.UUID, staffView());
    ASSERT_EQ(byVisit.err, nullptr) << errors::Text(byVisit.err);
    ASSERT_EQ(byVisit.value.size(), 1u);
    EXPECT_EQ(byVisit.value[0].Visit.UUID, stored.Visit.UUID);

    auto missing = app->Rides->GetByUUID(uuid::New(), staffView());
    EXPECT_TRUE(domain::IsNoRows(missing.err));
    EXPECT_NE(errors::As<errors::ErrorWrapper>(missing.err), nullptr);

    EXPECT_EQ(app->Rides->UpdateStatus(stored.UUID, "canceled"), nullptr);
    // An unknown ride is no error, as the update simply touches no row. An unknown status key is
    // one, which the next line checks on a ride that exists.
    EXPECT_EQ(app->Rides->UpdateStatus(uuid::New(), "canceled"), nullptr);
    EXPECT_TRUE(domain::IsNoRows(app->Rides->UpdateStatus(stored.UUID, "no-such-status")));
}

TEST_F(RideUseCaseTest, AnIncomingSMSIsMatchedToTheRideOfTheNewestSMSNotification) {
    const viewmodel::Ride older = book("lyft-1", "pass-1");
    const viewmodel::Ride newer = book("lyft-2", "pass-2");
    // The ride id and contact type id come from the SELECT, so an unknown channel key would insert
    // nothing. The contact is stored empty, which means the phone number cannot be matched against
    // the notification row.
    auto notify = [&](const viewmodel::Ride& ride, const std::string& channel, const std::string& type) {
        exec("INSERT INTO tab_notification (notification_uuid, ride_id, user_id, contact_type_id, contact, message, "
             "created_user_id, notificaton_type) SELECT ?, r.ride_id, ?, t.contact_type_id, '', 'text', ?, ? "
             "FROM tab_ride r, tab_contact_type t WHERE r.ride_uuid = ? AND t.`key` = ?",
             {uuid::New(), member.id, staff.id, type, ride.UUID, channel});
    };
    // The order of these inserts is the test: the newest plain SMS belongs to the newer ride,
    // while the newest rows overall belong to the older one.
    notify(older, "sms", "");
    notify(newer, "sms", "");
    notify(older, "sms", "reminder");  // another message type
    notify(older, "email", "");        // another channel

    // Empty arguments do not mean "anything": the later reminder and the later e-mail, both for
    // the older ride, must be passed over. An empty type matches the empty type, and an empty
    // channel acts as SMS.
    auto got = app->Rides->GetLastRideByPhoneNumber("+15550000002", "", "");
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.UUID, newer.UUID);
    EXPECT_EQ(got.value.Visit.UUID, newer.Visit.UUID);

    auto typed = app->Rides->GetLastRideByPhoneNumber("+15550000002", "reminder", "sms");
    ASSERT_EQ(typed.err, nullptr) << errors::Text(typed.err);
    EXPECT_EQ(typed.value.UUID, older.UUID);

    auto none = app->Rides->GetLastRideByPhoneNumber("+15559999999", "", "");
    EXPECT_TRUE(domain::IsNoRows(none.err)) << errors::Text(none.err);
    EXPECT_TRUE(none.value.UUID.empty());
}

}  // namespace
}  // namespace applicationservice
