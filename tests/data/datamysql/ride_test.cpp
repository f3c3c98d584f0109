#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/datamysql/conventions.h"
#include "data/datamysql/ride.h"
#include "data/datamysql/ridehistory.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/ridefixture.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

using datamysqltest::RideGraphTest;

// Unwraps to the innermost error first, so a bare no-rows error and a wrapped one both match. A
// null error gives false, so a lookup that succeeds is not taken for a missing row.
bool isNoRows(const errors::Err& err) { return err && errors::GetOriginalError(err) == ErrNoRows(); }

// Counts the statements it is asked to run and runs none.
class countingExecutor : public Executor {
public:
    // Fails instead of returning an empty result, so a statement that does get through also shows
    // up as the wrong error text in the caller.
    errors::Res<Result> Exec(std::string_view, const Params&) override {
        ++calls;
        return {{}, errors::New("unexpected")};
    }
    errors::Res<Rows> Query(std::string_view, const Params&) override {
        ++calls;
        return {{}, errors::New("unexpected")};
    }
    Row QueryRow(std::string_view, const Params&) override {
        ++calls;
        return Row(errors::New("unexpected"));
    }
    // Stays 0 as long as the repository refuses a request before it reaches the executor.
    int calls = 0;
};

// Runs statements on the pool, except those that name the given table, which fail.
class failingTableExecutor : public Executor {
public:
    // Inside the initializers the argument names the parameter and the name outside the
    // parentheses is the member. The methods below therefore work on the members, after the
    // parameters have been moved from.
    failingTableExecutor(std::shared_ptr<Executor> inner, std::string table)
        : inner(std::move(inner)), table(std::move(table)) {}
    errors::Res<Result> Exec(std::string_view q, const Params& a) override {
        // The table name goes into the error text, which lets a test recognise this refusal in a
        // printed line.
        if (hits(q)) return {{}, errors::New("refused " + table)};
        return inner->Exec(q, a);
    }
    errors::Res<Rows> Query(std::string_view q, const Params& a) override {
        if (hits(q)) return {{}, errors::New("refused " + table)};
        return inner->Query(q, a);
    }
    Row QueryRow(std::string_view q, const Params& a) override {
        if (hits(q)) return Row(errors::New("refused " + table));
        return inner->QueryRow(q, a);
    }

private:
    // The trailing blank ends the name: "tab_ride " does not match a statement on
    // "tab_ride_history ". A statement in which the name is followed by a newline, a parenthesis
    // or its own end is passed on to the inner executor.
    bool hits(std::string_view q) const { return q.find(table + " ") != std::string_view::npos; }
    std::shared_ptr<Executor> inner;
    std::string table;
};

// Gives each test a repository on the real pool and keeps hold of its history workers, so that the
// test can decide when the background writes are finished.
class RideRepoTest : public RideGraphTest {
protected:
    void SetUp() override {
        RideGraphTest::SetUp();
        // A skip or a fatal failure in the base set-up returns from that function alone. Without
        // this check the code would go on to build a repository on a pool that may not be ready.
        if (IsSkipped() || HasFatalFailure()) return;
        // The same object goes to the repository and stays in the fixture. Draining it here is
        // what waits for the repository's jobs.
        workers = std::make_shared<HistoryWorkers>(2);
        repo = std::make_shared<rideRepo>(Pool(), workers);
    }
    void TearDown() override {
        // The pointer is still null when SetUp returned early. Otherwise the queued history writes
        // finish here, so they cannot land among the rows of the next test.
        if (workers) workers->Drain();
    }

    // A set ignores order, so callers need not rely on how a list is sorted. It also merges
    // duplicates, so a caller that cares about repeated rides must compare the sizes too.
    static std::set<std::string> uuids(const std::vector<entity::Ride>& rides) {
        std::set<std::string> out;
        for (const auto& r : rides) out.insert(r.UUID);
        return out;
    }

    // A ride as the booking service hands it to Save.
    entity::Ride newRide(const Person& rider, const Visit& visit) {
        // Status and Type stay unset on purpose: Save is expected to fill in "accepted" and
        // "lyft".
        entity::Ride r;
        // The two users are given by UUID and the trip type by key. Their numeric ids are left for
        // Save to look up, and the save test checks that they come back filled.
        r.User.UUID = rider.uuid;
        r.CreatedUser.UUID = staff.uuid;
        r.TripType.Key = "to_visit";
        r.Visit.ID = visit.id;
        r.InternalID = "lyft-new";
        r.Note = "gate code 42";
        r.PrimetimePercentage = "0%";
        r.PickupTime = instant::Time::FromCivil(2026, 3, 1, 9, 15, 0);
        // The leading 0 here, and in the driver and vehicle below, is the row id. Save replaces it
        // when it inserts the row, so an id that is still 0 afterwards means the part was not
        // written.
        r.Passenger = {0, "Pat", "Rider", std::string("https://img.example/p.png"), "+15551112222",
                       std::string("pax-1")};
        r.Driver = {0, "Dee Driver", std::string("https://img.example/d.png"), "+15557770000", std::string("4.9")};
        r.Vehicle = {0, "blue", "https://img.example/v.png", "ABC123", "NY", "Toyota", "Prius", 2020};
        r.Route.Origin = {"", "Home", "1 Main St", 40.5, -74.25};
        r.Route.Destination = {"", "Clinic", "9 Elm St", 40.75, -74.5};
        r.Route.Distance = 3.5;
        r.Route.Duration = 600;
        r.Route.ETA = 120;
        return r;
    }

    // A status event for a stored ride, carrying the stored ride's ids.
    entity::WebhookResponse event(const entity::Ride& stored, const std::string& status) {
        // Builds the event from a ride that was read back, so a test changes just the fields it is
        // about and the rest repeats what is stored.
        entity::WebhookResponse h;
        h.EventID = "evt-1";
        h.HREF = "https://api.example/rides/1";
        h.EventType = "ride.status.updated";
        // The service sends milliseconds; the column keeps whole seconds.
        h.OccurredAt = instant::Time::Unix(instant::Time::FromCivil(2026, 3, 1, 9, 20, 0).UnixSeconds(), 250000000);
        h.Ride = stored;
        // Clears the stored status completely before the new key is set. If the old id stayed, an
        // Update that failed to look up the key could still return a plausible id.
        h.Ride.Status = {};
        h.Ride.Status.Key = status;
        return h;
    }

    std::shared_ptr<HistoryWorkers> workers;
    std::shared_ptr<rideRepo> repo;
};

// ---- reads ----

TEST_F(RideRepoTest, ReadsARideWithAllItsParts) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "mia@example.org");
    Visit visit = seedVisit(member, provA.id, "roundtrip", instant::Time::FromCivil(2026, 3, 1, 13, 0, 0));
    // Options not named here keep the fixture's defaults. The expected note, driver, vehicle,
    // route and times below come from those defaults.
    SeededRide seeded = seedRide(member, visit, {.internalPassengerID = std::string("pax-1")});

    auto got = repo->GetByUUID(seeded.uuid, admin());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const entity::Ride& r = got.value;
    EXPECT_EQ(r.ID, seeded.id);
    EXPECT_EQ(r.User.ID, member.id);
    EXPECT_EQ(r.User.Name, "Mia Member");
    EXPECT_EQ(r.User.Member, "M-1");
    EXPECT_EQ(r.User.PhoneNumber, "+15551112222");
    EXPECT_EQ(r.User.Email, "mia@example.org");
    EXPECT_EQ(r.Status.Key, "accepted");
    EXPECT_EQ(r.Status.ID, statusID("accepted"));
    EXPECT_EQ(r.Type.Key, "lyft");
    EXPECT_EQ(r.Type.Value, "Lyft");
    EXPECT_EQ(r.Note, "ring twice");
    // The default internal id is built from the ride's own UUID, which keeps seeded rides
    // distinct.
    EXPECT_EQ(r.InternalID, "lyft-" + seeded.uuid);
    EXPECT_EQ(r.Passenger.ImageURL, std::optional<std::string>("https://img.example/p.png"));
    EXPECT_EQ(r.Passenger.InternalID, std::optional<std::string>("pax-1"));
    EXPECT_EQ(r.Driver.Name, "Dee Driver");
    EXPECT_EQ(r.Driver.Rating, std::optional<std::string>("4.9"));
    EXPECT_EQ(r.Vehicle.LicensePlate, "ABC123");
    EXPECT_EQ(r.Vehicle.Year, 2020);
    EXPECT_EQ(r.Route.Origin.Name, "Home");
    EXPECT_DOUBLE_EQ(r.Route.Destination.Longitude, -74.5);
    // The optional holds an empty string, which is not equal to an optional without a value.
    EXPECT_EQ(r.Route.RouteKML, std::optional<std::string>(""));
    EXPECT_DOUBLE_EQ(r.Route.Distance, 3.5);
    EXPECT_EQ(r.Route.Duration, 600);
    EXPECT_EQ(r.PickupTime, std::optional(instant::Time::FromCivil(2026, 3, 1, 9, 15, 0)));
    // No visit date was seeded, and it must come back as absent, not as a zero time.
    EXPECT_FALSE(r.VisitDate.has_value());
    EXPECT_EQ(r.Created, instant::Time::FromCivil(2026, 3, 1, 8, 0, 0));
    EXPECT_EQ(r.TripType.Key, "to_visit");
    EXPECT_EQ(r.Visit.ID, visit.id);
    EXPECT_EQ(r.Visit.UUID, visit.uuid);
    EXPECT_EQ(r.Visit.TripType.Key, "roundtrip");
    EXPECT_EQ(r.Visit.Pickup.ID, "pick-1");
    EXPECT_EQ(r.Visit.PickupAddressID, 11);
    EXPECT_EQ(r.Visit.DestinationAddressID, 12);
    EXPECT_EQ(r.Visit.ExternalID, "EXT-1");
    EXPECT_EQ(r.Visit.Provider.ProviderID, provA.id);
    EXPECT_EQ(r.Visit.Provider.ProviderUUID, provA.uuid);
    EXPECT_EQ(r.Visit.Provider.InternalID, "NPI-A");
    EXPECT_EQ(r.Visit.Provider.MukID, "MUK-A");
    EXPECT_EQ(r.Visit.Provider.Name, "Clinic A");
    // This is the time passed to seedVisit above. The next test seeds a visit without one and
    // expects no value.
    EXPECT_EQ(r.Visit.ReturnDate, std::optional(instant::Time::FromCivil(2026, 3, 1, 13, 0, 0)));
    EXPECT_EQ(r.Visit.CreatedUser.UUID, staff.uuid);
    EXPECT_EQ(r.Visit.CreatedUser.Email, "stan@example.org");
    // The ride's creator is the visit's creator.
    EXPECT_EQ(r.CreatedUser.ID, staff.id);
    EXPECT_EQ(r.CreatedUser.Name, "Stan Staff");
    EXPECT_EQ(r.CreatedUser.PhoneNumber, "+15550000001");
}

// Shows how missing parts read back: the ride is still found, and its driver and vehicle are
// blank.
TEST_F(RideRepoTest, ARideWithoutDriverVehicleOrPassengerImage) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit, {.passengerImage = std::nullopt, .driver = false, .vehicle = false});

    auto got = repo->GetByID(seeded.id, admin());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    const entity::Ride& r = got.value;
    // A missing passenger image stays an absent optional, while the missing driver's image and
    // rating below come back as optionals holding an empty string. Code that tests has_value() on
    // them sees the difference.
    EXPECT_FALSE(r.Passenger.ImageURL.has_value());
    EXPECT_FALSE(r.Passenger.InternalID.has_value());
    EXPECT_EQ(r.Driver.Name, "");
    EXPECT_EQ(r.Driver.PhoneNumber, "");
    EXPECT_EQ(r.Driver.ImageURL, std::optional<std::string>(""));
    EXPECT_EQ(r.Driver.Rating, std::optional<std::string>(""));
    EXPECT_EQ(r.Vehicle.Make, "");
    EXPECT_EQ(r.Vehicle.Year, 0);
    EXPECT_EQ(r.User.Email, "");
    EXPECT_FALSE(r.Visit.ReturnDate.has_value());
}

// Runs seven lookups for three viewers and compares each result with a table of expected rides.
// What a viewer sees depends on the provider of the ride's visit.
TEST_F(RideRepoTest, FilteredLookupsWithinEachViewersVisibility) {
    Person m1 = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Person m2 = seedPerson("Max Member", "M-2", "+15553334444", "");
    // The first rider's visit is at provider A and the second's at provider B. r1 and r2 therefore
    // follow A's visibility and r3 follows B's.
    Visit va = seedVisit(m1, provA.id);
    Visit vb = seedVisit(m2, provB.id);
    SeededRide r1 = seedRide(m1, va, {.tripType = "to_visit"});
    SeededRide r2 = seedRide(m1, va, {.tripType = "from_visit"});
    SeededRide r3 = seedRide(m2, vb);

    using Lookup = std::function<errors::Res<std::vector<entity::Ride>>(const entity::User&)>;
    // Turns a single result into a list of one, or an empty list on error, so one loop can check
    // both kinds. The error is carried along unchanged.
    auto single = [](errors::Res<entity::Ride> r) {
        return errors::Res<std::vector<entity::Ride>>{r.err ? std::vector<entity::Ride>{}
                                                            : std::vector<entity::Ride>{r.value},
                                                      r.err};
    };
    struct Op {
        const char* name;
        Lookup run;
    };
    // The position in this list is also the index into each viewer's expected sets, so adding or
    // moving an entry means changing all three viewers in step.
    const std::vector<Op> ops = {
        {"GetAll", [&](const entity::User& u) { return repo->GetAll(u); }},
        {"GetByID r1", [&](const entity::User& u) { return single(repo->GetByID(r1.id, u)); }},
        {"GetByUUID r3", [&](const entity::User& u) { return single(repo->GetByUUID(r3.uuid, u)); }},
        {"GetByUserID m1", [&](const entity::User& u) { return repo->GetByUserID(m1.id, u); }},
        {"GetByUserUUID m2", [&](const entity::User& u) { return repo->GetByUserUUID(m2.uuid, u); }},
        {"GetByVisitUUID va", [&](const entity::User& u) { return repo->GetByVisitUUID(va.uuid, u); }},
        {"GetByVisitUUIDAndTripType va from",
         [&](const entity::User& u) { return single(repo->GetByVisitUUIDAndTripType(va.uuid, "from_visit", u)); }},
    };
    using S = std::set<std::string>;
    const std::string none = "no rows";
    struct Viewer {
        const char* name;
        entity::User user;
        std::vector<S> expected;  // per op; an empty set of a single lookup means the no-rows error
    };
    // For the parent group's viewer, r3 belongs to provider B and is hidden. The single lookup of
    // r3 must then be a no-rows error, while the list for m2 is empty without an error. Both are
    // written as {}.
    const std::vector<Viewer> viewers = {
        {"admin", admin(), {{r1.uuid, r2.uuid, r3.uuid}, {r1.uuid}, {r3.uuid}, {r1.uuid, r2.uuid}, {r3.uuid},
                            {r1.uuid, r2.uuid}, {r2.uuid}}},
        {"SP of the parent group", viewer("SP", "provider", group.uuid),
         {{r1.uuid, r2.uuid}, {r1.uuid}, {}, {r1.uuid, r2.uuid}, {}, {r1.uuid, r2.uuid}, {r2.uuid}}},
        {"SPT of provider B", viewer("SPT", "provider", provB.org.uuid),
         {{r3.uuid}, {}, {r3.uuid}, {}, {r3.uuid}, {}, {}}},
    };
    for (const auto& v : viewers) {
        for (size_t i = 0; i < ops.size(); ++i) {
            SCOPED_TRACE(std::string(v.name) + " / " + ops[i].name);
            auto got = ops[i].run(v.user);
            // Works out from the name whether an operation returns one ride. "GetAll" lacks the
            // prefix, the two user lookups contain "User", and the visit list is excluded by its
            // full name. That leaves GetByID, GetByUUID and the lookup by visit and trip type.
            // Renaming an entry can move it to the other branch.
            const bool isSingle = std::string(ops[i].name).rfind("GetBy", 0) == 0 &&
                                  std::string(ops[i].name).find("User") == std::string::npos &&
                                  std::string(ops[i].name) != "GetByVisitUUID va";
            if (isSingle && v.expected[i].empty()) {
                EXPECT_TRUE(isNoRows(got.err)) << errors::Text(got.err);
                continue;
            }
            ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
            EXPECT_EQ(uuids(got.value), v.expected[i]);
            // The set comparison above would hide a ride returned twice, for example by a join
            // that multiplies rows. The size catches it.
            EXPECT_EQ(got.value.size(), v.expected[i].size());
        }
    }
}

// A viewer without a usable profile must be refused before the database is asked.
TEST_F(RideRepoTest, FilterErrorsComeBackUnchangedWithoutAStatement) {
    auto counting = std::make_shared<countingExecutor>();
    // This repository has the counting executor in place of the pool, so a statement it tried to
    // run would raise the counter.
    rideRepo offline(counting, workers);
    struct Case {
        const char* name;
        entity::User user;
        const char* text;
    };
    // The two refusals differ: one user has a profile that gives no usable filter, the other has
    // no profile at all.
    const Case cases[] = {
        {"member only", viewer("US", "plan", "P"), "Invalid Query"},
        {"no profiles", entity::User{}, "User has no profile to search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errors::Text(offline.GetByUUID("x", c.user).err), c.text);
        EXPECT_EQ(errors::Text(offline.GetAll(c.user).err), c.text);
        EXPECT_EQ(errors::Text(offline.GetByVisitUUID("v", c.user).err), c.text);
        EXPECT_EQ(errors::Text(offline.GetByVisitUUIDAndTripType("v", "to_visit", c.user).err), c.text);
        // The event is left empty because the refusal has to come before its contents matter.
        entity::WebhookResponse hook;
        EXPECT_EQ(errors::Text(offline.Update(hook, c.user).err), c.text);
    }
    // Five calls for each of two users make ten refusals, and none of them may have reached the
    // executor.
    EXPECT_EQ(counting->calls, 0);
}

// Covers the lookups that take no viewer, and the missing pieces that hide a ride even from an
// administrator.
TEST_F(RideRepoTest, UnfilteredLookupsAndWhatHidesARide) {
    Person m1 = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Person m2 = seedPerson("Max Member", "M-2", "+15553334444", "");
    // The final 0 marks this rider as inactive.
    Person gone = seedPerson("Gus Gone", "M-3", "+15559990000", "", 0);
    Visit va = seedVisit(m1, provA.id);
    SeededRide r1 = seedRide(m1, va, {.internalPassengerID = std::string("pax-1"), .internalID = "lyft-1"});
    SeededRide inactive = seedRide(gone, seedVisit(gone, provA.id));
    // The visit points at provider id 9999, which this test does not seed, so the ride has no
    // provider to be read with.
    SeededRide noProvider = seedRide(m2, seedVisit(m2, 9999), {.internalID = "lyft-np"});
    // This ride has a valid provider but no route row. It is hidden for that reason alone.
    SeededRide noRoute = seedRide(m2, seedVisit(m2, provA.id), {.internalID = "lyft-nr", .route = false});

    auto byInternal = repo->GetByInternalID("lyft-1");
    ASSERT_EQ(byInternal.err, nullptr) << errors::Text(byInternal.err);
    EXPECT_EQ(byInternal.value.UUID, r1.uuid);
    auto byPassenger = repo->GetByInternalPassengerID("pax-1");
    ASSERT_EQ(byPassenger.err, nullptr) << errors::Text(byPassenger.err);
    EXPECT_EQ(byPassenger.value.UUID, r1.uuid);
    // The second argument must be the ride's own rider. The same ride asked for with m2's UUID is
    // a no-rows error below.
    auto own = repo->GetByUUIDAndUserUUID(r1.uuid, m1.uuid);
    ASSERT_EQ(own.err, nullptr) << errors::Text(own.err);
    EXPECT_EQ(own.value.ID, r1.id);

    EXPECT_TRUE(isNoRows(repo->GetByUUIDAndUserUUID(r1.uuid, m2.uuid).err));
    // The ride without a provider and the one without a route are hidden from the lookup by
    // internal id as well as from the one by UUID.
    EXPECT_TRUE(isNoRows(repo->GetByInternalID("lyft-np").err));
    EXPECT_TRUE(isNoRows(repo->GetByInternalID("lyft-nr").err));
    EXPECT_TRUE(isNoRows(repo->GetByUUID(noProvider.uuid, admin()).err));
    EXPECT_TRUE(isNoRows(repo->GetByUUID(noRoute.uuid, admin()).err));

    // GetAll leaves out inactive riders; a lookup by id still finds their ride.
    auto all = repo->GetAll(admin());
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    // Four rides are stored and one is listed. The other three lack an active rider, a provider or
    // a route.
    EXPECT_EQ(uuids(all.value), std::set<std::string>{r1.uuid});
    EXPECT_EQ(repo->GetByID(inactive.id, admin()).err, nullptr);

    // A list lookup for an unknown visit is an empty list and no error, unlike the single lookups
    // above.
    auto unknownVisit = repo->GetByVisitUUID(NewUUID(), admin());
    EXPECT_EQ(unknownVisit.err, nullptr);
    EXPECT_TRUE(unknownVisit.value.empty());
}

// A single lookup that finds nothing hands back the no-rows error wrapped once, by the row reader.
TEST_F(RideRepoTest, MissingRideIsTheNoRowsErrorWrappedOnce) {
    // A fresh UUID that belongs to no seeded ride, rider or visit, so one value serves the UUID
    // lookups below.
    const std::string nobody = NewUUID();
    struct Case {
        const char* name;
        std::function<errors::Res<entity::Ride>()> lookup;
    };
    const Case cases[] = {
        {"GetByID", [&] { return repo->GetByID(987654, admin()); }},
        {"GetByInternalID", [&] { return repo->GetByInternalID("no-such-ride"); }},
        {"GetByInternalPassengerID", [&] { return repo->GetByInternalPassengerID("no-such-pax"); }},
        {"GetByUUID", [&] { return repo->GetByUUID(nobody, admin()); }},
        {"GetByUUIDAndUserUUID", [&] { return repo->GetByUUIDAndUserUUID(nobody, nobody); }},
        {"GetByVisitUUIDAndTripType", [&] { return repo->GetByVisitUUIDAndTripType(nobody, "to_visit", admin()); }},
        {"GetLastRideByDriversNumber", [&] { return repo->GetLastRideByDriversNumber("+15550000000"); }},
        {"GetLastRideByPhoneNumber", [&] { return repo->GetLastRideByPhoneNumber("+15550000000"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.lookup();
        const auto* wrapped = errors::As<errors::WrappedError>(r.err);
        ASSERT_NE(wrapped, nullptr) << errors::Text(r.err);
        // Compares the error directly below the wrapper. A second wrapper in between would fail
        // here, although isNoRows would still accept it.
        EXPECT_EQ(wrapped->Wrapped(), ErrNoRows()) << errors::Text(r.err);
        // On failure the returned ride is still the empty default, so no half-read row leaks out
        // beside the error.
        EXPECT_EQ(r.value.ID, 0);
    }
}

// Picks the newest open ride, first by the rider's phone and then by the driver's. The seeded
// times are arranged so that the newest ride overall is a closed one.
TEST_F(RideRepoTest, LastRideByPhoneAndByDriversNumber) {
    Person m1 = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Person m2 = seedPerson("Max Member", "M-2", "+15553334444", "");
    Visit v1 = seedVisit(m1, provA.id);
    Visit v2 = seedVisit(m2, provA.id);
    // For the first rider, 07:00 is scheduled, 08:00 accepted and 09:00 canceled. The canceled
    // ride is newest but closed, so the 08:00 ride must win.
    SeededRide older = seedRide(m1, v1, {.status = "scheduled", .createDate = "2026-03-01 07:00:00"});
    SeededRide accepted = seedRide(m1, v1, {.status = "accepted", .createDate = "2026-03-01 08:00:00"});
    seedRide(m1, v1, {.status = "canceled", .createDate = "2026-03-01 09:00:00"});
    seedRide(m2, v2, {.status = "droppedOff", .createDate = "2026-03-01 09:00:00"});
    // Two pending rides have no driver, at 06:00 and 05:00. The lookup with an empty number must
    // return the 06:00 one.
    SeededRide driverless = seedRide(m2, v2, {.status = "pending", .createDate = "2026-03-01 06:00:00",
                                             .driver = false});
    seedRide(m2, v2, {.status = "pending", .createDate = "2026-03-01 05:00:00", .driver = false});
    // This is the second rider's oldest ride, but it has a driver's number of its own. Finding it
    // shows that the driver lookup goes by that number and not by age alone.
    SeededRide driven = seedRide(m2, v2, {.status = "arrived", .createDate = "2026-03-01 04:00:00",
                                         .driverPhone = "+15558880000"});
    (void)older;

    struct Case {
        const char* name;
        std::function<errors::Res<entity::Ride>()> run;
        std::string want;  // empty: the no-rows error
    };
    // The number ending in x belongs to no seeded person, so that case covers an unknown phone. A
    // known rider whose rides are all closed is checked after the loop.
    const std::vector<Case> cases = {
        {"newest open ride of the rider", [&] { return repo->GetLastRideByPhoneNumber("+15551112222"); },
         accepted.uuid},
        {"rider without open rides", [&] { return repo->GetLastRideByPhoneNumber("+15553334444x"); }, ""},
        {"driver's number", [&] { return repo->GetLastRideByDriversNumber("+15558880000"); }, driven.uuid},
        {"empty number: newest open ride without driver",
         [&] { return repo->GetLastRideByDriversNumber(""); }, driverless.uuid},
        {"unknown driver", [&] { return repo->GetLastRideByDriversNumber("+10000000000"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.run();
        if (c.want.empty()) {
            EXPECT_TRUE(isNoRows(got.err)) << errors::Text(got.err);
        } else {
            ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
            EXPECT_EQ(got.value.UUID, c.want);
        }
    }

    // Every ride of m2's phone is outside the four open states except the driverless and the driven
    // ones; with those closed the lookup finds nothing.
    exec("UPDATE tab_ride SET ride_status_id = ? WHERE user_id = ?", {statusID("canceled"), m2.id});
    EXPECT_TRUE(isNoRows(repo->GetLastRideByPhoneNumber("+15553334444").err));
}

// ---- writes ----

TEST_F(RideRepoTest, SaveWithDefaultKeysWritesAllPartsAndTheirHistory) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    // Taken before the save as a lower bound for the history time. The query below goes back one
    // more second, so a stored time that has lost its fraction cannot appear to be too early.
    const instant::Time before = instant::Time::Now();

    // Capturing starts before the save, and the lines are read after the drain, because the
    // workers can print as well.
    diag::Capture cap;
    auto saved = repo->Save(newRide(member, visit));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    workers->Drain();
    EXPECT_TRUE(cap.Lines().empty()) << cap.Text();

    const entity::Ride& s = saved.value;
    // The text form of a UUID has 32 hex digits and 4 hyphens. The input had no UUID, so Save made
    // this one.
    EXPECT_EQ(s.UUID.size(), 36u);
    EXPECT_GT(s.ID, 0);
    // Neither status nor type was in the input. These are the values Save falls back to, with
    // their ids looked up.
    EXPECT_EQ(s.Status.Key, "accepted");
    EXPECT_EQ(s.Status.ID, statusID("accepted"));
    EXPECT_EQ(s.Type.Key, "lyft");
    EXPECT_EQ(s.Type.Value, "Lyft");
    EXPECT_EQ(s.User.ID, member.id);
    EXPECT_EQ(s.User.Member, "M-1");
    EXPECT_EQ(s.CreatedUser.ID, staff.id);
    // The rider's member number is M-1 and the creator's is empty, so the two users were filled in
    // separately.
    EXPECT_EQ(s.CreatedUser.Member, "");
    EXPECT_EQ(s.TripType.ID, tripTypeID("to_visit"));
    EXPECT_GT(s.Route.ID, 0);
    EXPECT_GT(s.Passenger.ID, 0);
    EXPECT_GT(s.Driver.ID, 0);
    EXPECT_GT(s.Vehicle.ID, 0);

    // The returned ride could merely repeat the input. Reading it again shows that the parts were
    // stored.
    auto back = repo->GetByUUID(s.UUID, admin());
    ASSERT_EQ(back.err, nullptr) << errors::Text(back.err);
    EXPECT_EQ(back.value.Note, "gate code 42");
    EXPECT_EQ(back.value.Driver.PhoneNumber, "+15557770000");
    EXPECT_EQ(back.value.Vehicle.Model, "Prius");
    EXPECT_EQ(back.value.PickupTime, std::optional(instant::Time::FromCivil(2026, 3, 1, 9, 15, 0)));
    EXPECT_FALSE(back.value.VisitDate.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_id = ? AND request_date IS NULL "
                    "AND request_ms IS NULL AND created_user_id = ?",
                    {s.ID, staff.id}),
              1);

    // History of a save: empty event texts, the time of writing, all four parts, no passenger image.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history WHERE ride_id = ? AND event_id = '' AND href = '' "
                    "AND event_type = '' AND ride_status_id = ? AND visit_id = ? AND occurred_at >= ?",
                    {s.ID, s.Status.ID, visit.id, instant::Time::Unix(before.UnixSeconds() - 1)}),
              1);
    // This and the counts below have no ride id in the condition. They rely on the history tables
    // holding no rows from elsewhere.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_route_history WHERE origin_name = 'Home' AND eta = 120"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_passenger_history WHERE image_url = '' "
                    "AND internal_user_id = 'pax-1'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history WHERE rating = '4.9'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle_history WHERE license_plate = 'ABC123'"), 1);
}

// Takes away one required value from each of three parts and checks which rows are skipped. The
// history tables follow rules of their own.
TEST_F(RideRepoTest, SaveWritesDriverAndVehicleOnlyWhenComplete) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    entity::Ride r = newRide(member, visit);
    // The driver keeps its name and rating and the vehicle its make and model. The missing phone
    // and the missing plate alone stop the two inserts.
    r.Driver.PhoneNumber = "";
    r.Vehicle.LicensePlate = "";
    r.Route.Origin.Latitude = 0;

    auto saved = repo->Save(r);
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    workers->Drain();
    // An id of 0 tells the caller that no row was inserted, although the save as a whole
    // succeeded.
    EXPECT_EQ(saved.value.Driver.ID, 0);
    EXPECT_EQ(saved.value.Vehicle.ID, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 1);
    // The driver's history is skipped without a phone number, just as the driver row is.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history"), 0);
    // The history does not need a plate; a route at latitude 0 gets no history row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle_history WHERE license_plate = '' AND make = 'Toyota'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_route_history"), 0);
    // The passenger's history is still written, so a skipped route does not end the chain of
    // history writes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_passenger_history"), 1);
}

TEST_F(RideRepoTest, SaveFailuresPrintTheirLinesAndKeepEarlierRows) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    {
        entity::Ride r = newRide(member, visit);
        // A creator UUID that matches no user makes the look-up of base data fail before the ride
        // row is inserted.
        r.CreatedUser.UUID = NewUUID();
        diag::Capture cap;
        auto saved = repo->Save(r);
        workers->Drain();
        EXPECT_EQ(errors::GetOriginalError(saved.err), ErrNoRows());
        // The inner step prints first and its caller second. The comparison is exact, including
        // the two blanks after the colon.
        EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Error to get base data:  sql: no rows in result set",
                                                         "Error to save header"}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 0);
        // A save that failed must not queue a history job.
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 0);
    }
    {
        entity::Ride r = newRide(member, visit);
        r.Passenger.FirstName = std::string(300, 'x');  // longer than the column
        diag::Capture cap;
        auto saved = repo->Save(r);
        workers->Drain();
        ASSERT_NE(saved.err, nullptr);
        // The error has to come from the database itself, which refuses the overlong name.
        EXPECT_NE(errors::As<MySQLError>(saved.err), nullptr) << errors::Text(saved.err);
        EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Error to save passenger"}));
        // Header and route stay, and no read returns them.
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride"), 1);
        // The first block left no ride behind, so the header and route counted here belong to this
        // save. They were written before the passenger and are not rolled back.
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_route"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 0);
        auto all = repo->GetAll(admin());
        ASSERT_EQ(all.err, nullptr);
        EXPECT_TRUE(all.value.empty());
    }
}

// A history write that fails must not change the result of Save or Update. It shows up in the
// printed lines.
TEST_F(RideRepoTest, HistoryFailuresArePrintedAfterTheResultIsReturned) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    // Wraps the real pool, so everything except the driver's history is truly written.
    auto failing = std::make_shared<failingTableExecutor>(Pool(), "tab_ride_driver_history");
    // Sharing the fixture's workers means that one Drain covers the jobs of both repositories.
    rideRepo broken(failing, workers);

    diag::Capture cap;
    auto saved = broken.Save(newRide(member, visit));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    // With two workers, the jobs of the save and of the update could overlap. Draining in between
    // fixes the order of the captured lines.
    workers->Drain();
    // Reads through the working repository, so the event starts from what was really stored.
    auto hook = event(repo->GetByUUID(saved.value.UUID, admin()).value, "arrived");
    auto updated = broken.Update(hook, admin());
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    workers->Drain();

    // After a save the error follows one blank more than after an update.
    EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Error to save driver history",
                                                     "Error to save history:  refused tab_ride_driver_history",
                                                     "Error to save driver history",
                                                     "Error to save history: refused tab_ride_driver_history"}));
    // The rows before the failing step stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 2);
    // One passenger row comes from the save and one from the update, so this step runs before the
    // driver's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_passenger_history"), 2);
    // The vehicle comes after the driver, so neither job reached it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle_history"), 0);
}

TEST_F(RideRepoTest, UpdateAppliesTheEventToHeaderRouteAndParts) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit);
    auto stored = repo->GetByUUID(seeded.uuid, admin());
    ASSERT_EQ(stored.err, nullptr) << errors::Text(stored.err);

    entity::WebhookResponse hook = event(stored.value, "arrived");
    hook.Ride.Route.Origin.Name = "";              // kept
    hook.Ride.Route.Destination.Name = "Annex";    // replaced
    hook.Ride.Route.Destination.Address = "11 Elm St";
    hook.Ride.Driver.Name = "Dana Driver";
    hook.Ride.Vehicle.Color = "red";
    // Midnight plus 5 milliseconds. The stored value drops the fraction, so the read below expects
    // exactly midnight.
    hook.Ride.VisitDate = instant::Time::Unix(instant::Time::FromCivil(2026, 3, 1, 0, 0, 0).UnixSeconds(), 5000000);

    diag::Capture cap;
    // The viewer belongs to the parent group and the visit is at provider A, so the ride is within
    // reach.
    auto updated = repo->Update(hook, viewer("SP", "provider", group.uuid));
    ASSERT_EQ(updated.err, nullptr) << errors::Text(updated.err);
    workers->Drain();
    EXPECT_TRUE(cap.Lines().empty()) << cap.Text();
    const int64_t arrived = statusID("arrived");
    // The event carried just the key "arrived". The id in the result shows that Update looked it
    // up.
    EXPECT_EQ(updated.value.Status.ID, arrived);

    auto back = repo->GetByUUID(seeded.uuid, admin());
    ASSERT_EQ(back.err, nullptr) << errors::Text(back.err);
    EXPECT_EQ(back.value.Status.Key, "arrived");
    EXPECT_EQ(back.value.Route.Origin.Name, "Home");
    EXPECT_EQ(back.value.Route.Destination.Name, "Annex");
    EXPECT_EQ(back.value.Route.Destination.Address, "11 Elm St");
    EXPECT_EQ(back.value.Driver.Name, "Dana Driver");
    EXPECT_EQ(back.value.Vehicle.Color, "red");
    EXPECT_EQ(back.value.VisitDate, std::optional(instant::Time::FromCivil(2026, 3, 1, 0, 0, 0)));
    // The seeded driver and vehicle rows were changed in place. Inserting new ones would give a
    // count of 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle"), 1);

    // The event occurred at 09:20:00.25 and is stored as 09:20:00.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history WHERE ride_id = ? AND ride_status_id = ? "
                    "AND event_id = 'evt-1' AND event_type = 'ride.status.updated' "
                    "AND occurred_at = '2026-03-01 09:20:00'",
                    {seeded.id, arrived}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history WHERE `name` = 'Dana Driver'"), 1);
}

TEST_F(RideRepoTest, DriverBlankedThenReplacedKeepsOneRowAndOneListing) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit);
    auto stored = repo->GetByUUID(seeded.uuid, admin());
    ASSERT_EQ(stored.err, nullptr) << errors::Text(stored.err);

    // A rematch: the event carries no driver and no vehicle.
    entity::WebhookResponse rematch = event(stored.value, "pending");
    // The parts are emptied, not left out of the statement: Update has to cope with an event whose
    // driver and vehicle have no values.
    rematch.Ride.Driver = {};
    rematch.Ride.Vehicle = {};
    ASSERT_EQ(repo->Update(rematch, admin()).err, nullptr);

    // Built from the ride as it was before the rematch. Its driver and vehicle are replaced below,
    // so nothing from the old match is sent again.
    entity::WebhookResponse matched = event(stored.value, "accepted");
    matched.Ride.Driver = {0, "Nora New", std::string("https://img.example/n.png"), "+15556660000",
                           std::string("5.0")};
    matched.Ride.Vehicle = {0, "green", "", "XYZ789", "NJ", "Honda", "Fit", 2019};
    ASSERT_EQ(repo->Update(matched, admin()).err, nullptr);
    // One drain is enough for both updates, because the checks count rows and do not depend on
    // which job ran first.
    workers->Drain();

    // Blanking keeps the row and the next match fills it again. A delete or a second insert would
    // break later updates or this count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver WHERE ride_id = ?", {seeded.id}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_vehicle WHERE ride_id = ?", {seeded.id}), 1);
    auto listed = repo->GetByVisitUUID(visit.uuid, admin());
    ASSERT_EQ(listed.err, nullptr) << errors::Text(listed.err);
    // The visit has one ride, and it must be listed once after two updates of its driver.
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0].Driver.Name, "Nora New");
    EXPECT_EQ(listed.value[0].Vehicle.LicensePlate, "XYZ789");
    // Only the second event had a driver for the history.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history"), 1);
}

TEST_F(RideRepoTest, UpdateOfARideWithoutDriverInsertsOneOnlyWhenTheEventBringsIt) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    // Starts without driver and vehicle rows, so Update has nothing to change in place.
    SeededRide bare = seedRide(member, visit, {.driver = false, .vehicle = false});
    auto stored = repo->GetByUUID(bare.uuid, admin());
    ASSERT_EQ(stored.err, nullptr);

    // The event repeats the stored ride, whose driver is blank. That must not create an empty
    // driver row.
    ASSERT_EQ(repo->Update(event(stored.value, "scheduled"), admin()).err, nullptr);
    workers->Drain();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history"), 0);

    entity::WebhookResponse hook = event(stored.value, "accepted");
    // Image and rating are absent here, not empty, and must be stored as NULL. The count below
    // tests exactly that.
    hook.Ride.Driver = {0, "Dee Driver", std::nullopt, "+15557770000", std::nullopt};
    auto updated = repo->Update(hook, admin());
    ASSERT_EQ(updated.err, nullptr);
    workers->Drain();
    // The id of the inserted row is handed back in the result, as it is after a save.
    EXPECT_GT(updated.value.Driver.ID, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver WHERE image_url IS NULL AND rating IS NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_driver_history"), 1);
}

// Two updates must be refused, one because the viewer cannot see the ride and one because the
// status is unknown. Neither may change the ride or write history.
TEST_F(RideRepoTest, UpdateRefusals) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit);
    auto stored = repo->GetByUUID(seeded.uuid, admin());
    ASSERT_EQ(stored.err, nullptr);
    const int64_t accepted = statusID("accepted");

    diag::Capture cap;
    // The ride's visit is at provider A and this viewer belongs to provider B, so for this viewer
    // the ride does not exist.
    EXPECT_TRUE(isNoRows(repo->Update(event(stored.value, "arrived"), viewer("SP", "provider", provB.org.uuid)).err));
    // Compares the error itself without unwrapping it: an unknown status key comes back as the
    // bare no-rows error.
    EXPECT_EQ(repo->Update(event(stored.value, "flying"), admin()).err, ErrNoRows());
    workers->Drain();
    // A single line, from the unknown status. The refusal for visibility prints nothing.
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{"Error to get status"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_status_id = ?", {accepted}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_history"), 0);
}

TEST_F(RideRepoTest, UpdateStatusByKey) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit);

    // A key that names no status is an error, while an unknown ride on the next line is not: that
    // update simply matches no row.
    EXPECT_EQ(repo->UpdateStatus(seeded.uuid, "flying"), ErrNoRows());
    EXPECT_EQ(repo->UpdateStatus(NewUUID(), "canceled"), nullptr);
    // Checked after both calls above, so neither the unknown key nor the unknown ride has touched
    // the stored status.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_status_id = ?", {statusID("accepted")}), 1);
    EXPECT_EQ(repo->UpdateStatus(seeded.uuid, "canceled"), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride WHERE ride_status_id = ?", {statusID("canceled")}), 1);
}

// The conditional state change moves the ride only out of the state named; a state key that
// names no state is the no-rows error and changes nothing.
TEST_F(RideRepoTest, UpdateStatusFromHoldsOnlyInTheNamedState) {
    Person member = seedPerson("Mia Member", "M-1", "+15551112222", "");
    Visit visit = seedVisit(member, provA.id);
    SeededRide seeded = seedRide(member, visit);
    // Given to count(), which returns the number in the first column. Here that number is the
    // ride's status id and not a row count.
    const std::string stateOf = "SELECT ride_status_id FROM tab_ride WHERE ride_uuid = ?";

    // "moved" is the value returned, "noRows" says whether an error is expected, and "after" is
    // the seeded ride's state once the call is done, even when the call named another ride.
    struct Case {
        std::string uuid, from, to;
        bool moved;
        bool noRows;
        std::string after;
    };
    // The order matters, because the cases share one ride. The first four leave it accepted, and
    // the fifth moves it to willCall. The sixth repeats the start state "accepted" and no longer
    // applies, and the seventh moves the ride on to pending. A wrong start state or an unknown
    // ride gives false without an error.
    const std::vector<Case> cases = {
        {seeded.uuid, "willCall", "pending", false, false, "accepted"},
        {seeded.uuid, "flying", "pending", false, true, "accepted"},
        {seeded.uuid, "accepted", "flying", false, true, "accepted"},
        {NewUUID(), "accepted", "pending", false, false, "accepted"},
        {seeded.uuid, "accepted", "willCall", true, false, "willCall"},
        {seeded.uuid, "accepted", "pending", false, false, "willCall"},
        {seeded.uuid, "willCall", "pending", true, false, "pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        auto res = repo->UpdateStatusFrom(c.uuid, c.from, c.to);
        EXPECT_EQ(res.err, c.noRows ? ErrNoRows() : nullptr) << errors::Text(res.err);
        EXPECT_EQ(res.value, c.moved);
        EXPECT_EQ(count(stateOf, {seeded.uuid}), statusID(c.after));
    }
}

TEST_F(RideRepoTest, AnEventIdIsClaimedOnceUntilReleased) {
    // Claims left from earlier would make the first claim fail and spoil the final count, so the
    // table is emptied first.
    ASSERT_EQ(DB().Truncate({"tab_ride_event"}), nullptr);
    auto first = repo->ClaimEvent("ev-1");
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    EXPECT_TRUE(first.value);
    auto again = repo->ClaimEvent("ev-1");
    ASSERT_EQ(again.err, nullptr) << errors::Text(again.err);
    // A repeated claim is an ordinary answer of false. The caller can tell a duplicate event from
    // a database error.
    EXPECT_FALSE(again.value);
    // Ids are compared as sent.
    EXPECT_TRUE(repo->ClaimEvent("EV-1").value);
    EXPECT_EQ(repo->ReleaseEvent("ev-1"), nullptr);
    // Releasing an id that was not claimed is no error, so a caller can release without checking
    // first.
    EXPECT_EQ(repo->ReleaseEvent("never-claimed"), nullptr);
    EXPECT_TRUE(repo->ClaimEvent("ev-1").value);
    // What remains is "EV-1" and the "ev-1" that was claimed again after its release.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_ride_event"), 2);
}

// Claims the same id from eight threads at once. Checking first and inserting afterwards in
// separate steps could let two of them win.
TEST_F(RideRepoTest, OfConcurrentClaimsOfOneEventExactlyOneWins) {
    ASSERT_EQ(DB().Truncate({"tab_ride_event"}), nullptr);
    // Atomic because the threads count at the same time. The threads only count, and the
    // expectations are checked after the join.
    std::atomic<int> won{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto r = repo->ClaimEvent("ev-race");
            // Losing the race is false without an error, so seven threads should add to neither
            // counter.
            if (r.err) ++failed;
            else if (r.value) ++won;
        });
    }
    // The threads hold references to the counters, so they must end before these are read or go
    // out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(won.load(), 1);
}

// ---- the history workers ----

TEST(HistoryWorkers, DrainWaitsForQueuedJobsAndThrowingJobsArePrinted) {
    diag::Capture cap;
    HistoryWorkers w(2);
    // Declared after the workers and so destroyed before them. The drain below makes sure that no
    // job still uses it by then.
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) w.Post([&] { ++done; });
    // An exception that left a worker thread would end the process. The worker has to catch it and
    // print its text.
    w.Post([] { throw std::runtime_error("boom"); });
    w.Drain();
    // Drain has waited for the jobs still in the queue too: 21 were posted, and the 20 that count
    // have all run.
    EXPECT_EQ(done.load(), 20);
    // The text begins just like the line printed for a failed history write after a save, with the
    // same two blanks.
    EXPECT_EQ(cap.Lines(), std::vector<std::string>{"Error to save history:  boom"});
}

}  // namespace
}  // namespace datamysql
