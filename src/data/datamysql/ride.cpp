/*
 * Reads rides through one joined statement and writes them across the ride, route, passenger,
 * driver and vehicle tables. Each ride read adds a WHERE part to kSelectRide and ends in
 * parseEntity; the reads that take a user also add the ride visibility, and the others apply none.
 * Save and Update write the parts one after another, stop at the first error, and at the end hand
 * a copy of the ride to startHistory, whose failures are logged and not returned. Event claims and
 * status changes are small statements that let the database decide between racing callers.
 */
#include "data/datamysql/ride.h"

#include <optional>
#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "data/datamysql/visibility.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

// One ride with all its parts. Driver and vehicle are joined loosely; their missing values, like
// the other columns that may be NULL without harm, read as empty text or 0.
constexpr const char* kSelectRide =
    "SELECT a.ride_id, a.ride_uuid, b.user_id, b.user_uuid, b.`name`, b.subscriber_id, "
    "c.ride_status_id, c.ride_status, c.`key`, d.ride_type_id, d.`value`, d.`key`, a.notes, "
    "e.first_name, e.last_name, e.image_url, e.phone_number, e.internal_user_id, "
    "IFNULL(f.`name`, ''), IFNULL(f.phone_number, ''), IFNULL(f.image_url, ''), IFNULL(f.rating, ''), "
    "IFNULL(g.color, ''), IFNULL(g.image_url, ''), IFNULL(g.license_plate, ''), "
    "IFNULL(g.license_plate_state, ''), IFNULL(g.make, ''), IFNULL(g.model, ''), IFNULL(g.`year`, 0), "
    "h.origin_name, h.origin_address, h.origin_lat, h.origin_lng, "
    "h.destination_name, h.destination_address, h.destination_lat, h.destination_lng, "
    "IFNULL(h.route_kml, ''), IFNULL(h.distance, 0), IFNULL(h.duration, 0), IFNULL(h.eta, 0), "
    "a.pickup_time, a.visit_date, a.visit_time, a.ride_internal_id, a.visit_id, i.visit_uuid, "
    "IFNULL(i.pickup_id, ''), IFNULL(i.pickup_address_id, 0), IFNULL(i.address_id, 0), "
    "IFNULL(i.provider_id, 0), IFNULL(o.provider_uuid, ''), IFNULL(o.provider_internal_id, ''), "
    "IFNULL(o.provider_muk_id, ''), IFNULL(o.provider_name, ''), IFNULL(i.visit_external_id, ''), "
    "i.created_user_id, j.user_uuid, j.`name`, IFNULL(k.phone_number, ''), IFNULL(k.email, ''), "
    "IFNULL(l.phone_number, ''), IFNULL(l.email, ''), a.create_date, a.update_date, "
    "m.trip_type_id, m.trip_type_key, m.trip_type, n.trip_type_id, n.trip_type_key, n.trip_type, "
    "i.return_date "
    "FROM tab_ride a "
    "INNER JOIN tab_user b ON a.user_id = b.user_id "
    "INNER JOIN tab_ride_status c ON c.ride_status_id = a.ride_status_id "
    "INNER JOIN tab_ride_type d ON d.ride_type_id = a.ride_type_id "
    "INNER JOIN tab_ride_passenger e ON e.ride_id = a.ride_id "
    "LEFT JOIN tab_ride_driver f ON f.ride_id = a.ride_id "
    "LEFT JOIN tab_ride_vehicle g ON g.ride_id = a.ride_id "
    "INNER JOIN tab_ride_route h ON h.ride_id = a.ride_id "
    "INNER JOIN tab_visit i ON i.visit_id = a.visit_id "
    "INNER JOIN tab_user j ON j.user_id = i.created_user_id "
    "INNER JOIN tab_login k ON k.user_id = j.user_id "
    "INNER JOIN tab_login l ON l.user_id = a.user_id "
    "INNER JOIN tab_trip_type m ON m.trip_type_id = a.trip_type_id "
    "INNER JOIN tab_trip_type n ON n.trip_type_id = i.trip_type_id "
    "INNER JOIN tab_provider o ON i.provider_id = o.provider_id ";

// The one condition that looks at the user's active flag: the full list leaves out rides of
// inactive users, while the narrower reads still find them. The closing blank matters here and
// below, because the visibility condition is added directly behind it.
constexpr const char* kWhereAll = "WHERE 1 = 1 AND b.active = 1 ";
constexpr const char* kWhereID = "WHERE a.ride_id = ? ";
constexpr const char* kWhereInternalID = "WHERE a.ride_internal_id = ? ";
constexpr const char* kWhereInternalPassengerID = "WHERE e.internal_user_id = ? ";
constexpr const char* kWhereUUID = "WHERE a.ride_uuid = ? ";
// Here the user's UUID in the condition limits the result, as GetByUUIDAndUserUUID adds no
// visibility filter.
constexpr const char* kWhereUUIDAndUserUUID = "WHERE a.ride_uuid = ? AND b.user_uuid = ? ";
constexpr const char* kWhereUserID = "WHERE b.user_id = ? ";
constexpr const char* kWhereUserUUID = "WHERE b.user_uuid = ? ";
constexpr const char* kWhereVisitUUID = "WHERE i.visit_uuid = ? ";
// Compares the trip type of the ride itself (m), not that of its visit (n), so it can pick one of
// several rides that belong to the same visit.
constexpr const char* kWhereVisitUUIDAndTripType = "WHERE i.visit_uuid = ? AND m.trip_type_key = ? ";
// Ends in ORDER BY and LIMIT, so nothing may be added behind it. It therefore goes through one()
// and cannot be used with oneVisible, which would put a condition after the LIMIT.
constexpr const char* kWhereLastByDriversNumber =
    "WHERE c.ride_status IN ('accepted', 'arrived', 'scheduled', 'pending') "
    "AND IFNULL(f.phone_number, '') = ? ORDER BY a.create_date DESC LIMIT 1";
// The number compared is that of the login of the ride's user, not the one stored with the
// passenger. Like the statement above it must stay the end of the text.
constexpr const char* kWhereLastByPhoneNumber =
    "WHERE c.ride_status IN ('accepted', 'arrived', 'scheduled', 'pending') "
    "AND l.phone_number = ? ORDER BY a.create_date DESC LIMIT 1";

// Joins five lookups without relating them, so it gives a row only if all five are found. A single
// unknown key or UUID means no row at all, and Save then stops before it has written anything.
constexpr const char* kSelectBaseData =
    "SELECT a.user_id, a.`name`, a.subscriber_id, b.ride_status_id, b.ride_status, c.ride_type_id, c.`value`, "
    "d.user_id, d.`name`, IFNULL(d.subscriber_id, ''), e.trip_type_id, e.trip_type_key, e.trip_type "
    "FROM tab_user a, tab_ride_status b, tab_ride_type c, tab_user d, tab_trip_type e "
    "WHERE a.user_uuid = ? AND b.`key` = ? AND c.`key` = ? AND d.user_uuid = ? AND e.trip_type_key = ?";

// The 17 values are bound by position in Save; the user, status, type, creator and trip type IDs
// among them come from kSelectBaseData.
constexpr const char* kInsertRide =
    "INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, ride_internal_id, request_date, "
    "request_ms, generate_date, generate_ms, notes, primetime_percentage, pickup_time, visit_date, visit_time, "
    "visit_id, created_user_id, trip_type_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The ride ID, then the twelve values of routeValues in that order.
constexpr const char* kInsertRoute =
    "INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, destination_name, "
    "destination_address, destination_lat, destination_lng, route_kml, distance, duration, eta) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertPassenger =
    "INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, image_url, phone_number, internal_user_id) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertDriver =
    "INSERT INTO tab_ride_driver (ride_id, `name`, image_url, phone_number, rating) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kInsertVehicle =
    "INSERT INTO tab_ride_vehicle (ride_id, color, image_url, license_plate, license_plate_state, make, model, "
    "`year`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// Turns a status key into its ID. An unknown key gives no row, which the callers return as an
// error before they write.
constexpr const char* kSelectStatusID = "SELECT ride_status_id FROM tab_ride_status WHERE `key` = ?";
// Finds the ride by its UUID. The user, the creator and the trip type are not among the columns,
// so an update leaves them as saved.
constexpr const char* kUpdateRide =
    "UPDATE tab_ride SET ride_status_id = ?, ride_type_id = ?, ride_internal_id = ?, request_date = ?, "
    "request_ms = ?, generate_date = ?, generate_ms = ?, route_kml = ?, notes = ?, primetime_percentage = ?, "
    "pickup_time = ?, visit_date = ?, visit_time = ?, visit_id = ? WHERE ride_uuid = ?";
// Only the first part of the statement: Update adds the names that were given and closes it with
// kUpdateRouteWhere. Without that last part it would change every route in the table.
constexpr const char* kUpdateRoute =
    "UPDATE tab_ride_route SET origin_address = ?, origin_lat = ?, origin_lng = ?, destination_address = ?, "
    "destination_lat = ?, destination_lng = ?, route_kml = ?, distance = ?, duration = ?, eta = ?";
constexpr const char* kUpdateRouteOriginName = ", origin_name = ?";
constexpr const char* kUpdateRouteDestinationName = ", destination_name = ?";
constexpr const char* kUpdateRouteWhere = " WHERE ride_id = ?";
constexpr const char* kUpdateDriver =
    "UPDATE tab_ride_driver SET `name` = ?, image_url = ?, phone_number = ?, rating = ? WHERE ride_id = ?";
constexpr const char* kUpdateVehicle =
    "UPDATE tab_ride_vehicle SET color = ?, image_url = ?, license_plate = ?, license_plate_state = ?, "
    "make = ?, model = ?, `year` = ? WHERE ride_id = ?";
// COUNT gives one row even when nothing matches, so hasRow reads 0 and meets no missing row.
constexpr const char* kHasDriver = "SELECT COUNT(*) FROM tab_ride_driver WHERE ride_id = ?";
constexpr const char* kHasVehicle = "SELECT COUNT(*) FROM tab_ride_vehicle WHERE ride_id = ?";
constexpr const char* kUpdateStatus = "UPDATE tab_ride SET ride_status_id = ? WHERE ride_uuid = ?";
// The old status stands in the WHERE clause, so the test and the change are one step in the
// database and no other call can come between them.
constexpr const char* kUpdateStatusFrom =
    "UPDATE tab_ride SET ride_status_id = ? WHERE ride_uuid = ? AND ride_status_id = ?";

// The insert itself is the claim: a second insert of the same event ID fails as a duplicate, which
// is how ClaimEvent knows that the event is taken.
constexpr const char* kInsertEvent = "INSERT INTO tab_ride_event (event_id) VALUES (?)";
constexpr const char* kDeleteEvent = "DELETE FROM tab_ride_event WHERE event_id = ?";
// The MySQL server's error number for a row that breaks a unique key.
constexpr unsigned kDuplicateKey = 1062;

// The 20 values are bound by position in writeHistory. The route, passenger, driver and vehicle
// rows of the history refer to the ID generated here and not to the ride ID.
constexpr const char* kInsertHistory =
    "INSERT INTO tab_ride_history (ride_history_uuid, ride_id, event_id, href, occurred_at, event_type, "
    "ride_internal_id, ride_status_id, ride_type_id, request_date, request_ms, generate_date, generate_ms, "
    "route_kml, notes, primetime_percentage, pickup_time, visit_date, visit_time, visit_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Same columns in the same order as kInsertRoute after the first, so routeValues serves both.
constexpr const char* kInsertRouteHistory =
    "INSERT INTO tab_ride_route_history (ride_history_id, origin_name, origin_address, origin_lat, origin_lng, "
    "destination_name, destination_address, destination_lat, destination_lng, route_kml, distance, duration, eta) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertPassengerHistory =
    "INSERT INTO tab_ride_passenger_history (ride_history_id, first_name, last_name, image_url, phone_number, "
    "internal_user_id) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertDriverHistory =
    "INSERT INTO tab_ride_driver_history (ride_history_id, `name`, image_url, phone_number, rating) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kInsertVehicleHistory =
    "INSERT INTO tab_ride_vehicle_history (ride_history_id, color, image_url, license_plate, "
    "license_plate_state, make, model, `year`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// The time columns hold whole seconds: a fraction would be cut off by the server with a note,
// which fails the write; so it is cut off here.
instant::Time seconds(const instant::Time& t) { return instant::Time::Unix(t.UnixSeconds()); }
// A time that is absent stays absent and does not become a real date. A given one loses its
// fraction: 10:15:30.750 is stored as 10:15:30.
std::optional<instant::Time> seconds(const std::optional<instant::Time>& t) {
    if (!t) return std::nullopt;
    return seconds(*t);
}

// No blank is added, because kSelectRide ends with one.
std::string statement(const std::string& where) { return std::string(kSelectRide) + where; }

// The join goes before the WHERE part and the condition behind it, so where must end with a blank
// and must not hold an ORDER BY or LIMIT. The filter's values are bound after those of where.
std::string filtered(const std::string& where, const ProfileFilter& f) {
    return std::string(kSelectRide) + f.Join + " " + where + f.Condition;
}

// The two must be different vectors, since a vector's own range may not be inserted into itself.
void append(Params& args, const Params& more) { args.insert(args.end(), more.begin(), more.end()); }

// The order is that of the columns from origin_name to eta in both kInsertRoute and
// kInsertRouteHistory. The caller puts the owning row's ID in front.
Params routeValues(const entity::RideRoute& r) {
    return {r.Origin.Name, r.Origin.Address, r.Origin.Latitude, r.Origin.Longitude,
            r.Destination.Name, r.Destination.Address, r.Destination.Latitude, r.Destination.Longitude,
            r.RouteKML, r.Distance, r.Duration, r.ETA};
}

// Decides whether a new driver row is worth inserting: the name and the phone number are both
// needed, while the image and the rating may be empty.
bool driverComplete(const entity::RideDriver& d) { return !d.Name.empty() && !d.PhoneNumber.empty(); }

// The plate's state and the image may be empty. A vehicle with everything else but Year 0 counts
// as incomplete, and so does one without a plate.
bool vehicleComplete(const entity::RideVehicle& v) {
    return !v.Color.empty() && !v.LicensePlate.empty() && !v.Make.empty() && !v.Model.empty() && v.Year > 0;
}

}  // namespace

std::shared_ptr<contract::RideRepo> NewRideRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<rideRepo>(std::move(conn));
}

// ---- reads ----

errors::Res<entity::Ride> rideRepo::parseEntity(Scanner& row) {
    // The 72 targets below follow the column order of kSelectRide one by one. Many neighbours have
    // the same type, so a swapped pair would give wrong values without any error.
    entity::Ride r;
    // References into r, so the scan fills the visit and its creator inside the ride that is
    // returned.
    entity::Visit& v = r.Visit;
    entity::User& creator = v.CreatedUser;
    auto err = row.Scan({
        &r.ID, &r.UUID, &r.User.ID, &r.User.UUID, &r.User.Name, &r.User.Member,
        &r.Status.ID, &r.Status.Value, &r.Status.Key, &r.Type.ID, &r.Type.Value, &r.Type.Key, &r.Note,
        &r.Passenger.FirstName, &r.Passenger.LastName, &r.Passenger.ImageURL, &r.Passenger.PhoneNumber,
        &r.Passenger.InternalID,
        &r.Driver.Name, &r.Driver.PhoneNumber, &r.Driver.ImageURL, &r.Driver.Rating,
        &r.Vehicle.Color, &r.Vehicle.ImageURL, &r.Vehicle.LicensePlate, &r.Vehicle.LicensePlateState,
        &r.Vehicle.Make, &r.Vehicle.Model, &r.Vehicle.Year,
        &r.Route.Origin.Name, &r.Route.Origin.Address, &r.Route.Origin.Latitude, &r.Route.Origin.Longitude,
        &r.Route.Destination.Name, &r.Route.Destination.Address, &r.Route.Destination.Latitude,
        &r.Route.Destination.Longitude,
        &r.Route.RouteKML, &r.Route.Distance, &r.Route.Duration, &r.Route.ETA,
        &r.PickupTime, &r.VisitDate, &r.VisitTime, &r.InternalID, &v.ID, &v.UUID,
        &v.Pickup.ID, &v.PickupAddressID, &v.DestinationAddressID,
        &v.Provider.ProviderID, &v.Provider.ProviderUUID, &v.Provider.InternalID, &v.Provider.MukID,
        &v.Provider.Name, &v.ExternalID,
        &creator.ID, &creator.UUID, &creator.Name, &creator.PhoneNumber, &creator.Email,
        &r.User.PhoneNumber, &r.User.Email, &r.Created, &r.Updated,
        &r.TripType.ID, &r.TripType.Key, &r.TripType.Value,
        &v.TripType.ID, &v.TripType.Key, &v.TripType.Value,
        &v.ReturnDate,
    });
    // A missing row is an error here, unlike for providers. A ride that does not exist and one
    // that the user may not see look the same to the caller.
    if (err) return {{}, WRAP(err)};
    // The creator is the one of the visit; the statement does not select the ride's own
    // created_user_id.
    r.CreatedUser = creator;
    return {std::move(r), nullptr};
}

errors::Res<std::vector<entity::Ride>> rideRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Ride>(std::move(rows), parseEntity);
}

// For reads without a user: no visibility is applied, and the first row found is the result. It is
// also the way for conditions that end in ORDER BY and LIMIT.
errors::Res<entity::Ride> rideRepo::one(const std::string& where, const Params& args) {
    auto row = conn->QueryRow(statement(where), args);
    return parseEntity(row);  // its error is wrapped once, by the row reader
}

// Takes args by value because the filter's values are added to them, after those of the WHERE
// part. If the filter cannot be built, no query is run.
errors::Res<entity::Ride> rideRepo::oneVisible(const std::string& where, Params args, const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Ride, user);
    if (filter.err) return {{}, filter.err};
    append(args, filter.value.Values);
    auto row = conn->QueryRow(filtered(where, filter.value), args);
    return parseEntity(row);  // its error is wrapped once, by the row reader
}

// The list form of oneVisible. The result of the query goes to parseSet unchecked, so that a
// failed query comes back as its error.
errors::Res<std::vector<entity::Ride>> rideRepo::listVisible(const std::string& where, Params args,
                                                             const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Ride, user);
    if (filter.err) return {{}, filter.err};
    append(args, filter.value.Values);
    return parseSet(conn->Query(filtered(where, filter.value), args));
}

errors::Res<std::vector<entity::Ride>> rideRepo::GetAll(const entity::User& user) {
    // kWhereAll has no placeholders, so the only values bound are those of the filter.
    return listVisible(kWhereAll, {}, user);
}

errors::Res<entity::Ride> rideRepo::GetByID(int64_t id, const entity::User& user) {
    return oneVisible(kWhereID, {id}, user);
}

errors::Res<entity::Ride> rideRepo::GetByInternalID(const std::string& internalID) {
    // Takes no user and so applies no visibility: the ride is found whoever it belongs to.
    return one(kWhereInternalID, {internalID});
}

errors::Res<entity::Ride> rideRepo::GetByInternalPassengerID(const std::string& internalPassengerID) {
    return one(kWhereInternalPassengerID, {internalPassengerID});
}

errors::Res<entity::Ride> rideRepo::GetByUUID(const std::string& uuid, const entity::User& user) {
    return oneVisible(kWhereUUID, {uuid}, user);
}

errors::Res<entity::Ride> rideRepo::GetByUUIDAndUserUUID(const std::string& uuid, const std::string& userUUID) {
    return one(kWhereUUIDAndUserUUID, {uuid, userUUID});
}

errors::Res<std::vector<entity::Ride>> rideRepo::GetByUserID(int64_t userID, const entity::User& user) {
    return listVisible(kWhereUserID, {userID}, user);
}

errors::Res<std::vector<entity::Ride>> rideRepo::GetByUserUUID(const std::string& userUUID,
                                                               const entity::User& user) {
    return listVisible(kWhereUserUUID, {userUUID}, user);
}

errors::Res<std::vector<entity::Ride>> rideRepo::GetByVisitUUID(const std::string& visitUUID,
                                                                const entity::User& user) {
    return listVisible(kWhereVisitUUID, {visitUUID}, user);
}

errors::Res<entity::Ride> rideRepo::GetByVisitUUIDAndTripType(const std::string& visitUUID,
                                                              const std::string& tripTypeKey,
                                                              const entity::User& user) {
    // The values must keep the order of the condition: first the visit, then the trip type.
    return oneVisible(kWhereVisitUUIDAndTripType, {visitUUID, tripTypeKey}, user);
}

errors::Res<entity::Ride> rideRepo::GetLastRideByDriversNumber(const std::string& phoneNumber) {
    // Gives the newest ride by creation date among those in one of the four statuses of the
    // condition. Having none is an error, as for every single read.
    return one(kWhereLastByDriversNumber, {phoneNumber});
}

errors::Res<entity::Ride> rideRepo::GetLastRideByPhoneNumber(const std::string& phoneNumber) {
    return one(kWhereLastByPhoneNumber, {phoneNumber});
}

// ---- writes ----

errors::Err rideRepo::saveDriver(entity::Ride& r) {
    // An incomplete driver is no error: nothing is written and the driver's ID stays as it was.
    // The reads can do without the row, because they join it loosely.
    if (!driverComplete(r.Driver)) return nullptr;
    const auto& d = r.Driver;
    auto res = conn->Exec(kInsertDriver, {r.ID, d.Name, d.ImageURL, d.PhoneNumber, d.Rating});
    if (res.err) return res.err;
    // Reached only after an insert, so the ID in the ride that Save or Update returns belongs to
    // the new row.
    r.Driver.ID = res.value.LastInsertId;
    return nullptr;
}

errors::Err rideRepo::saveVehicle(entity::Ride& r) {
    // Skips an incomplete vehicle in the same way as saveDriver skips a driver.
    if (!vehicleComplete(r.Vehicle)) return nullptr;
    const auto& v = r.Vehicle;
    auto res = conn->Exec(kInsertVehicle,
                          {r.ID, v.Color, v.ImageURL, v.LicensePlate, v.LicensePlateState, v.Make, v.Model, v.Year});
    if (res.err) return res.err;
    r.Vehicle.ID = res.value.LastInsertId;
    return nullptr;
}

// The query must have one placeholder, for the ride ID, and give a single number. When it fails,
// the false in the result means nothing, so callers look at the error first.
errors::Res<bool> rideRepo::hasRow(const char* query, int64_t rideID) {
    int64_t n = 0;
    if (auto err = conn->QueryRow(query, {rideID}).Scan({&n})) return {false, err};
    return {n > 0, nullptr};
}

errors::Res<entity::Ride> rideRepo::Save(const entity::Ride& ride) {
    // Works on a copy: the caller's ride stays unchanged, and the IDs found or generated on the
    // way are collected in r.
    entity::Ride r = ride;
    // Replaces any UUID that came with the ride; the caller must take the new one from the result.
    r.UUID = NewUUID();
    // The defaults must be set before the base data is read, since an empty key would match no
    // lookup row and fail the save.
    if (r.Status.Key.empty()) r.Status.Key = "accepted";
    if (r.Type.Key.empty()) r.Type.Key = "lyft";

    // Turns the keys and UUIDs of the ride into IDs with one query. The arguments follow the WHERE
    // clause of kSelectBaseData: user, status, type, creator, trip type.
    auto base = conn->QueryRow(kSelectBaseData,
                               {r.User.UUID, r.Status.Key, r.Type.Key, r.CreatedUser.UUID, r.TripType.Key});
    if (auto err = base.Scan({&r.User.ID, &r.User.Name, &r.User.Member, &r.Status.ID, &r.Status.Value, &r.Type.ID,
                              &r.Type.Value, &r.CreatedUser.ID, &r.CreatedUser.Name, &r.CreatedUser.Member,
                              &r.TripType.ID, &r.TripType.Key, &r.TripType.Value})) {
        diag::Println("Error to get base data: ", err);
        diag::Println("Error to save header");
        return {{}, err};
    }
    // Comes before the other inserts, because the route, passenger, driver and vehicle rows all
    // need the ride ID generated here. Visit.ID is taken as given and is not looked up.
    auto header = conn->Exec(kInsertRide, {r.UUID, r.User.ID, r.Status.ID, r.Type.ID, r.InternalID,
                                           seconds(r.RequestDate), r.RequestMiliseconds, seconds(r.GenerateDate),
                                           r.GenerateMiliseconds, r.Note, r.PrimetimePercentage,
                                           seconds(r.PickupTime), seconds(r.VisitDate), seconds(r.VisitTime),
                                           r.Visit.ID, r.CreatedUser.ID, r.TripType.ID});
    if (header.err) {
        diag::Println("Error: ", header.err);
        diag::Println("Error to save header");
        return {{}, header.err};
    }
    r.ID = header.value.LastInsertId;

    // The ride ID has to be the first value, with the twelve of the route behind it.
    Params route{r.ID};
    append(route, routeValues(r.Route));
    auto routeRes = conn->Exec(kInsertRoute, route);
    if (routeRes.err) {
        diag::Println("Error to save location");
        return {{}, routeRes.err};
    }
    r.Route.ID = routeRes.value.LastInsertId;

    const auto& p = r.Passenger;
    // Written for each ride, even with empty fields: kSelectRide joins the passenger strictly, so
    // a ride without this row would vanish from all reads. The same holds for the route above.
    auto passenger = conn->Exec(kInsertPassenger,
                                {r.ID, p.FirstName, p.LastName, p.ImageURL, p.PhoneNumber, p.InternalID});
    if (passenger.err) {
        diag::Println("Error to save passenger");
        return {{}, passenger.err};
    }
    r.Passenger.ID = passenger.value.LastInsertId;

    // Driver and vehicle are often not known yet at this point, so the two calls may succeed
    // without writing a row.
    if (auto err = saveDriver(r)) {
        diag::Println("Error to save driver");
        return {{}, err};
    }
    if (auto err = saveVehicle(r)) {
        diag::Println("Error to save vehicle");
        return {{}, err};
    }

    // Built only after all parts are saved, so that the history gets the generated IDs. No event
    // stands behind a save; the ride is the only field set.
    entity::WebhookResponse hook;
    hook.Ride = r;
    startHistory(std::move(hook), false);
    return {std::move(r), nullptr};
}

errors::Res<entity::Ride> rideRepo::Update(const entity::WebhookResponse& hook, const entity::User& user) {
    // Serves as the check that the ride exists and is visible to the user; an error ends the
    // update before any write. The stored values themselves are not used.
    auto stored = GetByUUID(hook.Ride.UUID, user);
    if (stored.err) return {{}, stored.err};

    // The hook's ride is written as it is, so it must be complete. The main row is found by its
    // UUID, but the route, driver and vehicle rows by its ID; both must name the same ride.
    entity::Ride r = hook.Ride;
    // Only the status is looked up by its key. The type and visit IDs are written just as the hook
    // carries them.
    if (auto err = conn->QueryRow(kSelectStatusID, {r.Status.Key}).Scan({&r.Status.ID})) {
        diag::Println("Error to get status");
        return {{}, err};
    }
    auto header = conn->Exec(kUpdateRide, {r.Status.ID, r.Type.ID, r.InternalID, seconds(r.RequestDate),
                                           r.RequestMiliseconds, seconds(r.GenerateDate), r.GenerateMiliseconds,
                                           r.Route.RouteKML, r.Note, r.PrimetimePercentage, seconds(r.PickupTime),
                                           seconds(r.VisitDate), seconds(r.VisitTime), r.Visit.ID, r.UUID});
    if (header.err) return {{}, header.err};

    // The SET list grows with the names that are given, and each value is added together with its
    // piece of text. With only a destination name there are 12 values: the ten fixed ones, the
    // name and the ride ID.
    std::string routeSQL = kUpdateRoute;
    Params route{r.Route.Origin.Address, r.Route.Origin.Latitude, r.Route.Origin.Longitude,
                 r.Route.Destination.Address, r.Route.Destination.Latitude, r.Route.Destination.Longitude,
                 r.Route.RouteKML, r.Route.Distance, r.Route.Duration, r.Route.ETA};
    // An empty name leaves the stored one in place, while the address and coordinates are
    // overwritten in any case.
    if (!r.Route.Origin.Name.empty()) {
        routeSQL += kUpdateRouteOriginName;
        route.push_back(r.Route.Origin.Name);
    }
    if (!r.Route.Destination.Name.empty()) {
        routeSQL += kUpdateRouteDestinationName;
        route.push_back(r.Route.Destination.Name);
    }
    routeSQL += kUpdateRouteWhere;
    // The WHERE clause closes the statement, so the ride ID must be the last value.
    route.push_back(r.ID);
    if (auto res = conn->Exec(routeSQL, route); res.err) return {{}, res.err};

    // Update or insert by whether the ride has a driver (vehicle) row at all: an earlier event may
    // have blanked the row, and a second row would make the ride appear twice in every read.
    auto hasDriver = hasRow(kHasDriver, r.ID);
    if (hasDriver.err) return {{}, hasDriver.err};
    // An existing row takes the new values even if they are empty, whereas a new row is inserted
    // only for a complete driver. So an event without a driver blanks the row, and a later one
    // with a driver fills the same row again.
    if (hasDriver.value) {
        const auto& d = r.Driver;
        auto res = conn->Exec(kUpdateDriver, {d.Name, d.ImageURL, d.PhoneNumber, d.Rating, r.ID});
        if (res.err) return {{}, res.err};
    } else if (auto err = saveDriver(r)) {
        return {{}, err};
    }

    // The same choice for the vehicle: overwrite the row that exists, otherwise insert one if the
    // vehicle is complete.
    auto hasVehicle = hasRow(kHasVehicle, r.ID);
    if (hasVehicle.err) return {{}, hasVehicle.err};
    if (hasVehicle.value) {
        const auto& v = r.Vehicle;
        auto res = conn->Exec(kUpdateVehicle, {v.Color, v.ImageURL, v.LicensePlate, v.LicensePlateState, v.Make,
                                               v.Model, v.Year, r.ID});
        if (res.err) return {{}, res.err};
    } else if (auto err = saveVehicle(r)) {
        return {{}, err};
    }

    // Keeps the event's own fields from the hook and replaces only the ride, since r holds the
    // status ID just looked up and any new driver or vehicle ID.
    entity::WebhookResponse event = hook;
    event.Ride = r;
    startHistory(std::move(event), true);
    return {std::move(r), nullptr};
}

// Sets the status whatever the current one is. An unknown status key is an error, but a UUID that
// matches no ride is not, as an UPDATE without a match succeeds.
errors::Err rideRepo::UpdateStatus(const std::string& rideUUID, const std::string& status) {
    int64_t statusID = 0;
    if (auto err = conn->QueryRow(kSelectStatusID, {status}).Scan({&statusID})) return err;
    return conn->Exec(kUpdateStatus, {statusID, rideUUID}).err;
}

// True means that this very call moved the ride. If two calls both ask for pending to accepted,
// the first changes one row and gets true; the second changes none and gets false without an
// error.
errors::Res<bool> rideRepo::UpdateStatusFrom(const std::string& rideUUID, const std::string& from,
                                            const std::string& to) {
    int64_t fromID = 0, toID = 0;
    // Both keys are looked up before the write, so an unknown one is an error and cannot be taken
    // for a lost race.
    if (auto err = conn->QueryRow(kSelectStatusID, {from}).Scan({&fromID})) return {false, err};
    if (auto err = conn->QueryRow(kSelectStatusID, {to}).Scan({&toID})) return {false, err};
    // A racing call waits for the first one's row lock and then no longer finds the ride in from.
    auto res = conn->Exec(kUpdateStatusFrom, {toID, rideUUID, fromID});
    if (res.err) return {false, res.err};
    return {res.value.RowsAffected == 1, nullptr};
}

// Three outcomes: true for the first caller with this event ID, false without an error if it is
// already claimed, and an error if the insert failed for another reason, in which case the claim
// is unknown.
errors::Res<bool> rideRepo::ClaimEvent(const std::string& eventID) {
    auto res = conn->Exec(kInsertEvent, {eventID});
    if (!res.err) return {true, nullptr};
    // The check is on the innermost error, so wrapping does not hide the duplicate.
    const auto* sqlErr = errors::As<MySQLError>(errors::GetOriginalError(res.err));
    if (sqlErr && sqlErr->Number == kDuplicateKey) return {false, nullptr};
    return {false, res.err};
}

// Deletes the claim so that a later ClaimEvent for the same ID can succeed again. Releasing an
// event that is not claimed is no error.
errors::Err rideRepo::ReleaseEvent(const std::string& eventID) { return conn->Exec(kDeleteEvent, {eventID}).err; }

// ---- history ----

errors::Err rideRepo::writeHistory(Executor& conn, const entity::WebhookResponse& hook) {
    // The conn used below is the parameter, not the repository's member. The method needs nothing
    // from a repository object, which lets the posted task call it on its own.
    const entity::Ride& r = hook.Ride;
    // A zero event time is replaced by the current time; either way the fraction of a second is
    // cut off before the write.
    const instant::Time occurred = seconds(hook.OccurredAt.IsZero() ? instant::Time::Now() : hook.OccurredAt);
    auto header = conn.Exec(kInsertHistory,
                            {NewUUID(), r.ID, hook.EventID, hook.HREF, occurred, hook.EventType, r.InternalID,
                             r.Status.ID, r.Type.ID, seconds(r.RequestDate), r.RequestMiliseconds,
                             seconds(r.GenerateDate), r.GenerateMiliseconds, r.Route.RouteKML, r.Note,
                             r.PrimetimePercentage, seconds(r.PickupTime), seconds(r.VisitDate),
                             seconds(r.VisitTime), r.Visit.ID});
    if (header.err) {
        diag::Println("Error to save header history");
        return header.err;
    }
    // The header must come first, as each of the rows below refers to this ID.
    const int64_t historyID = header.value.LastInsertId;

    const auto& route = r.Route;
    // A 0 in any of the four coordinates counts as not known, and then only the route row is left
    // out; the rows after it are still written.
    if (route.Origin.Latitude != 0 && route.Origin.Longitude != 0 && route.Destination.Latitude != 0 &&
        route.Destination.Longitude != 0) {
        Params args{historyID};
        append(args, routeValues(route));
        if (auto res = conn.Exec(kInsertRouteHistory, args); res.err) {
            diag::Println("Error to save location history");
            return res.err;
        }
    }

    const auto& p = r.Passenger;
    // The passenger's image is not kept in the history.
    if (auto res = conn.Exec(kInsertPassengerHistory,
                             {historyID, p.FirstName, p.LastName, "", p.PhoneNumber, p.InternalID});
        res.err) {
        diag::Println("Error to save passenger history");
        return res.err;
    }

    const auto& d = r.Driver;
    // The same test as driverComplete: a history entry without a driver row means that the name or
    // the phone number was missing.
    if (!d.Name.empty() && !d.PhoneNumber.empty()) {
        if (auto res = conn.Exec(kInsertDriverHistory, {historyID, d.Name, d.ImageURL, d.PhoneNumber, d.Rating});
            res.err) {
            diag::Println("Error to save driver history");
            return res.err;
        }
    }

    const auto& v = r.Vehicle;
    // Does not ask for a licence plate, unlike vehicleComplete, so the history can hold a vehicle
    // for which saveVehicle wrote no row.
    if (!v.Make.empty() && !v.Model.empty() && !v.Color.empty() && v.Year > 0) {
        if (auto res = conn.Exec(kInsertVehicleHistory, {historyID, v.Color, v.ImageURL, v.LicensePlate,
                                                         v.LicensePlateState, v.Make, v.Model, v.Year});
            res.err) {
            diag::Println("Error to save vehicle history");
            return res.err;
        }
    }
    return nullptr;
}

// Posts the history write as a task and returns nothing, so neither Save nor Update learns whether
// it worked. A ride that was written stays reported as written even if its history entry fails.
void rideRepo::startHistory(entity::WebhookResponse hook, bool fromUpdate) {
    // The task takes its own share of the executor, and owns the hook by value, so it does not
    // depend on the repository or on the caller's objects when it runs.
    auto exec = conn;
    history->Post([exec, hook = std::move(hook), fromUpdate]() {
        errors::Err err;
        // Turns anything thrown into an error, so that no exception leaves the task and every
        // failure takes the same way into the log.
        try {
            err = writeHistory(*exec, hook);
        } catch (const std::exception& e) {
            err = errors::New(e.what());
        } catch (...) {
            err = errors::New("unknown exception");
        }
        if (!err) return;
        // An update logs the error's text joined to the message; a save passes the error itself to
        // the logger.
        if (fromUpdate) {
            diag::Println("Error to save history: " + errors::Text(err));
        } else {
            diag::Println("Error to save history: ", err);
        }
    });
}

}  // namespace datamysql
