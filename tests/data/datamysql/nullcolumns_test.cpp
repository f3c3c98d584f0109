// Every column that the schema lets be NULL is read by every repository read without an error.
//
// One row of each table that a repository reads is seeded, joined so that each read meets it. The
// nullable columns come from information_schema, so a new column is covered as it is added. Most
// of them are set NULL all at once, and the main reads must still find their rows; the columns
// that join or filter the rows (the link columns below) would hide the rows, so each of those is
// set NULL in a round of its own, in which every read must still answer without an error. Each
// round runs in a transaction that is rolled back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/datamysql/repositories.h"
#include "data/datamysql/sqlerrors.h"
#include "support/database.h"

namespace datamysql {
namespace {

// Tables the service writes and never reads.
const std::set<std::string> kWrittenOnly = {
    "tab_ride_event",           "tab_ride_history",        "tab_ride_route_history", "tab_ride_passenger_history",
    "tab_ride_driver_history", "tab_ride_vehicle_history",
};

// Columns that join or filter the seeded rows into the main reads.
const std::map<std::string, std::set<std::string>> kLinks = {
    {"tab_user", {"user_uuid", "active"}},
    {"tab_login", {"user_id", "active"}},
    {"tab_profile_login", {"login_id", "profile_id", "active"}},
    {"tab_profile", {"active"}},
    {"tab_contact", {"contact_type_id", "user_id"}},
    {"tab_address", {"address_type_id", "address_origin_id", "user_id", "created_user_id", "active"}},
    {"tab_organization", {"organization_type_id", "created_user", "updated_user"}},
    {"tab_organization_address", {"organization_id", "created_user_id", "updated_user_id", "active"}},
    {"tab_organization_contact",
     {"organization_id", "contact_type_id", "created_user_id", "updated_user_id", "active"}},
    {"tab_provider_key", {"provider_id"}},
    {"tab_plan_alpha_prefix", {"plan_id"}},
    {"tab_visit", {"visit_status_id", "user_id", "trip_type_id", "provider_id", "created_user_id"}},
    {"tab_ride", {"user_id", "ride_status_id", "ride_type_id", "trip_type_id", "visit_id"}},
    {"tab_ride_route", {"ride_id"}},
    {"tab_ride_passenger", {"ride_id"}},
    {"tab_ride_driver", {"ride_id"}},
    {"tab_ride_vehicle", {"ride_id"}},
    {"tab_notification", {"ride_id", "user_id", "contact_type_id", "created_user_id"}},
    {"tab_password_reset", {"user_id"}},
};

// Builds a user with exactly one profile. The other fields keep their defaults, so a read that
// takes this user can decide what to show from the profile key, the organisation type key and the
// organisation UUID alone.
entity::User userWith(const std::string& key, const std::string& typeKey, const std::string& orgUUID) {
    entity::User u;
    entity::Profile p;
    p.Key = key;
    p.Organization.Type.Key = typeKey;
    p.Organization.UUID = orgUUID;
    u.Profiles.push_back(p);
    return u;
}

// The UUID is that of the seeded head office. Main reads that must find their row are asked as
// this user where they take a user at all.
const entity::User kAdmin = userWith("AD", "qarna", "o-qarna");
// Stands in the seeded clinic, so the same statements also run with the conditions of a provider
// user. Those reads are checked for errors and not for rows.
const entity::User kClinicUser = userWith("SP", "provider", "o-clinic");

// A member (user 1) with a login, a grant in the clinic, an e-mail contact and a home address; a
// staff user (2); the head office (1) and the clinic (2) of provider 1 with an address and a
// phone; a plan with a prefix, a zip code; the member's visit at the clinic with one ride, its
// route, passenger, driver and vehicle; a notification of the ride and a password reset.
constexpr const char* kSeed = R"SQL(
SET @us = (SELECT profile_id FROM tab_profile WHERE `key` = 'US');
SET @ad = (SELECT profile_id FROM tab_profile WHERE `key` = 'AD');
SET @sp = (SELECT profile_id FROM tab_profile WHERE `key` = 'SP');
SET @qarna = (SELECT organization_type_id FROM tab_organization_type WHERE organization_type_key = 'qarna');
SET @prov = (SELECT organization_type_id FROM tab_organization_type WHERE organization_type_key = 'provider');
SET @sms = (SELECT contact_type_id FROM tab_contact_type WHERE `key` = 'sms');
SET @email = (SELECT contact_type_id FROM tab_contact_type WHERE `key` = 'email');
SET @phone = (SELECT contact_type_id FROM tab_contact_type WHERE `key` = 'phone');
SET @home = (SELECT address_type_id FROM tab_address_type WHERE `key` = 'home');
SET @origin = (SELECT address_origin_id FROM tab_address_origin WHERE `key` = 'provider');
SET @accepted = (SELECT ride_status_id FROM tab_ride_status WHERE `key` = 'accepted');
SET @lyft = (SELECT ride_type_id FROM tab_ride_type WHERE `key` = 'lyft');
SET @tovisit = (SELECT trip_type_id FROM tab_trip_type WHERE trip_type_key = 'to_visit');
SET @round = (SELECT trip_type_id FROM tab_trip_type WHERE trip_type_key = 'roundtrip');
SET @visited = (SELECT visit_status_id FROM tab_visit_status WHERE visit_status_key = 'accepted');
INSERT INTO tab_user (user_id, user_uuid, `name`, subscriber_id, birth_date, gender, member_type, user_hash,
  user_test, active) VALUES
  (1, 'u-member', 'Mia Member', 'SUB-1', '1980-01-02', 'F', 'S', 'h-1', 0, b'1'),
  (2, 'u-staff', 'Sam Staff', 'STAFF-2', '1970-01-02', 'M', 'S', 'h-2', 0, b'1');
INSERT INTO tab_login (login_id, login_uuid, user_id, email, phone_number, `key`, `password`, active) VALUES
  (1, 'l-member', 1, 'mia@example.org', '+15550001111', 'k-1', sha2('pw', 512), 1),
  (2, 'l-staff', 2, 'sam@example.org', '+15550002222', 'k-2', sha2('pw', 512), 1);
INSERT INTO tab_profile_login (profile_id, login_id, organization_id, active, blocked, suspended) VALUES
  (@us, 1, 2, b'1', b'0', b'0'), (@ad, 2, 1, b'1', b'0', b'0');
INSERT INTO tab_organization_type_profile (organization_type_id, profile_id) VALUES (@prov, @sp);
INSERT INTO tab_contact (contact_id, contact_uuid, contact_type_id, user_id, contact) VALUES
  (1, 'c-1', @email, 1, 'mia@example.org');
INSERT INTO tab_address (address_id, address_uuid, address_type_id, address_origin_id, user_id, internal_id,
  `name`, address, lat, `long`, created_user_id, active) VALUES
  (1, 'a-1', @home, @origin, 1, 'in-1', 'Home', '1 Main St', 41.9, -87.6, 2, 1);
INSERT INTO tab_organization (organization_id, organization_uuid, organization_type_id, organization_name,
  organization_description, organization_reference_id, organization_parent_id, main_organization, active,
  suspended, blocked, created_user, updated_user) VALUES
  (1, 'o-qarna', @qarna, 'Head Office', 'hq', 0, 0, b'1', b'1', b'0', b'0', 2, 2),
  (2, 'o-clinic', @prov, 'Lake Clinic', 'clinic', 1, 1, b'0', b'1', b'0', b'0', 2, 2);
INSERT INTO tab_organization_address (organization_address_id, organization_address_uuid, organization_id,
  internal_id, `name`, address, `desc`, lat, `long`, created_user_id, updated_user_id, active) VALUES
  (1, 'oa-1', 2, 'M-1', 'Main Address', '1 Lake St', 'front', 41.9, -87.6, 2, 2, b'1');
INSERT INTO tab_organization_contact (organization_contact_id, organization_contact_uuid, organization_id,
  contact_type_id, contact, contact_name, contact_desc, created_user_id, updated_user_id, active) VALUES
  (1, 'oc-1', 2, @phone, '+13125550100', 'Main Phone', 'desk', 2, 2, b'1');
INSERT INTO tab_provider (provider_id, provider_uuid, provider_internal_id, provider_internal_id_suffix,
  provider_muk_id, organization_name, gender, accept_new_patients, provider_name, first_name, last_name,
  middle_name, provider_title, street_name1, street_name2, city_name, state, zipcode, country, phone_number,
  latitude, longitude, active, enabled, created_user) VALUES
  (1, 'p-1', '1234567893', 'S', 'M-1', 'Lake Clinic', 'F', 'Y', 'Lake Clinic', 'Ann', 'Lake', 'B', 'MD',
   '1 Lake St', 'Suite 2', 'Chicago', 'IL', '60601', 'US', '312-555-0100', 41.9, -87.6, 1, 1, 2);
INSERT INTO tab_provider_key (provider_key_id, provider_id, internal_id, internal_id_suffix, location_seq_num,
  plan_code, product_id, treatment_category_code, active, enabled, created_user) VALUES
  (1, 1, '1234567893', 'S', '1', 'PLAN-1', 'PR', 'T', 1, 1, 2);
INSERT INTO tab_plan (plan_id, plan_uuid, plan_name, plan_internal_id, plan_internal_status, plan_entity_id,
  entity_id, payer_id, payer_name, active) VALUES (1, 'plan-1', 'Lakeshore', 'H1', 1, 2, 3, 4, 'payer', 1);
INSERT INTO tab_plan_alpha_prefix (plan_prefix_id, plan_prefix_uuid, plan_id, alpha_prefix) VALUES
  (1, 'pp-1', 1, 'SUB');
INSERT INTO tab_participating_zip_code (participating_zip_code_id, participating_zip_code_uuid, zipcode,
  participating) VALUES (1, 'z-1', '60601', b'1');
INSERT INTO tab_visit (visit_id, visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime,
  return_date, visit_duration, notes, visit_external_id, trip_type_id, pickup_id, pickup_address_id, address_id,
  provider_id, created_user_id) VALUES
  (1, 'v-1', @visited, 1, '2026-03-01 10:00:00', '2026-03-01 09:00:00', '2026-03-01 12:00:00', 60, 'notes',
   'EXT-1', @round, 'pick-1', 1, 1, 1, 2);
INSERT INTO tab_ride (ride_id, ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, ride_internal_id,
  request_date, request_ms, generate_date, generate_ms, route_kml, notes, primetime_percentage, pickup_time,
  visit_date, visit_time, visit_id, created_user_id) VALUES
  (1, 'r-1', 1, @accepted, @lyft, @tovisit, 'lyft-1', '2026-03-01 08:00:00', 1, '2026-03-01 08:00:01', 2, 'kml',
   'note', '0', '2026-03-01 09:00:00', '2026-03-01 10:00:00', '2026-03-01 10:00:00', 1, 2);
INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, destination_name,
  destination_address, destination_lat, destination_lng, route_kml, distance, duration, eta) VALUES
  (1, 'Home', '1 Main St', 41.9, -87.6, 'Clinic', '1 Lake St', 41.8, -87.5, 'kml', 3.5, 600, 120);
INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number, image_url, internal_user_id)
  VALUES (1, 'Mia', 'Member', '+15550001111', 'https://img.test/p', 'pass-1');
INSERT INTO tab_ride_driver (ride_id, `name`, phone_number, image_url, rating) VALUES
  (1, 'Dee Driver', '+13125557777', 'https://img.test/d', '5');
INSERT INTO tab_ride_vehicle (ride_id, color, image_url, license_plate, license_plate_state, make, model, `year`)
  VALUES (1, 'red', 'https://img.test/v', 'ABC123', 'IL', 'Make', 'Model', 2020);
INSERT INTO tab_notification (notification_id, notification_uuid, ride_id, user_id, contact_type_id, contact,
  message, created_user_id, readed, notificaton_type) VALUES
  (1, 'n-1', 1, 1, @sms, 'subject', 'Your ride is on its way', 2, 0, 'ride');
INSERT INTO tab_password_reset (password_reset_id, password_reset_uuid, user_id, token, expire_date, used, opened)
  VALUES (1, 'pr-1', 1, 'tok-1', '2030-01-01 00:00:00', b'0', b'0');
)SQL";

// One repository read: its error and, for the main reads, whether it found the seeded row.
struct Read {
    // Label of the call, printed when a check fails; calls of one method with other arguments
    // carry a suffix such as "as the clinic".
    std::string name;
    // Kept instead of asserted on the spot, because the rounds judge it differently: the round
    // without NULLs wants nullptr, the later ones also accept an error that IsNoRows recognises.
    errors::Err err;
    // False means that a main read lost its seeded row. Reads that are checked for errors alone
    // carry true.
    bool found = true;
};

// Wraps a read that gives a vector; want is the least number of rows for found to be true. With
// the default 0 even an empty answer counts as found, while plans.GetByID with want 1 is reported
// as not found when its vector is empty.
template <class T>
Read list(const std::string& name, const errors::Res<std::vector<T>>& r, size_t want = 0) {
    return {name, r.err, r.value.size() >= want};
}
// Wraps a read of a single record. The flag is fixed at true because many of these look a row up
// by a value that a NULL round may have wiped, so finding nothing is a valid outcome there.
template <class T>
Read one(const std::string& name, const errors::Res<T>& r) {
    return {name, r.err, true};
}

// Every read of every repository, over the seeded rows.
std::vector<Read> readAll(const Repositories& r) {
    // Filled in call order. A failed read is recorded like the others and the next one still runs,
    // so one round reports all failing reads together.
    std::vector<Read> out;
    auto& users = *r.Users;
    auto member = users.GetByID(1);
    // The seed gives user 1 one contact, one address and one profile grant. Exact counts catch
    // both a join that loses its row (0) and one that multiplies it (2 or more).
    out.push_back({"users.GetByID", member.err,
                   member.value.ID == 1 && member.value.Contacts.size() == 1 && member.value.Addresses.size() == 1 &&
                       member.value.Profiles.size() == 1});
    out.push_back(one("users.GetByUUID", users.GetByUUID("u-member", "")));
    out.push_back(one("users.GetByUUID US", users.GetByUUID("u-member", "US")));
    out.push_back(one("users.GetByEmail", users.GetByEmail("mia@example.org")));
    out.push_back(one("users.GetByMemberID", users.GetByMemberID("SUB-1")));
    // Shared by the user reads that take a reach, so that the reach hides no seeded user from
    // them.
    entity::UserReach everyone;
    everyone.scope = entity::UserReach::Scope::Everyone;
    out.push_back(list("users.GetAll", users.GetAll(everyone)));
    out.push_back(list("users.GetUsersByProfile US", users.GetUsersByProfile("US", everyone)));
    out.push_back(list("users.GetUsersByProfile", users.GetUsersByProfile("", everyone)));
    out.push_back(one("users.GetByUUIDWithin", users.GetByUUIDWithin("u-member", "", everyone)));
    out.push_back(list("users.GetContactType", users.GetContactType()));
    out.push_back(one("users.GetAddressByUUID", users.GetAddressByUUID("a-1")));
    // The size of the answer is left open here. What counts is that the statement runs and that
    // its columns can be scanned, for the email column here and the phone column below.
    out.push_back(list("users.FindLogins email", users.FindLogins("email", "sam@example.org", "SP")));
    out.push_back(list("users.FindLogins phone", users.FindLogins("phone_number", "+15550001111", "US")));
    // Repeats the name, subscriber id and e-mail of seeded user 1, so Create meets a member that
    // is already stored and has to read the nullable columns of that row.
    entity::User again;
    again.Name = "Mia Member";
    again.Member = "SUB-1";
    again.Email = "mia@example.org";
    // Makes one default profile first, since the next line writes to index 0 and an empty vector
    // has no such element.
    again.Profiles.resize(1);
    again.Profiles[0].Key = "US";
    // Create may write, unlike the reads around it. It comes after the exact counts of
    // users.GetByID, and the caller's rollback takes back whatever it stored.
    out.push_back(one("users.Create of a stored member", users.Create(again)));

    auto& orgs = *r.Organization;
    auto clinic = orgs.GetByID(2, kAdmin);
    // Row 2 is the clinic. Comparing the ID matters, as a read can come back without an error and
    // still hold a zero record.
    out.push_back({"organizations.GetByID", clinic.err, clinic.value.ID == 2});
    out.push_back(one("organizations.GetByUUID", orgs.GetByUUID("o-clinic", kAdmin)));
    out.push_back(one("organizations.GetByUUID as the clinic", orgs.GetByUUID("o-clinic", kClinicUser)));
    out.push_back(list("organizations.GetByType", orgs.GetByType("provider", kAdmin)));
    out.push_back(list("organizations.GetByType all", orgs.GetByType("", kAdmin)));
    out.push_back(list("organizations.GetByName", orgs.GetByName("Clinic", "", kAdmin)));
    // The 1 is the clinic's organization_reference_id in the seed, which is the provider_id of the
    // seeded provider.
    out.push_back(one("organizations.GetByTypeAndReferenceID", orgs.GetByTypeAndReferenceID("provider", 1, kAdmin)));
    // The clinic has organisation 1 as its parent, so the head office is asked for its children
    // and the clinic row is the one to scan.
    out.push_back(list("organizations.GetChildsByID", orgs.GetChildsByID(1, kAdmin)));
    out.push_back(list("organizations.GetContactsByOrganizationID", orgs.GetContactsByOrganizationID(2), 1));
    out.push_back(list("organizations.GetContactsByOrganizationUUID", orgs.GetContactsByOrganizationUUID("o-clinic")));
    out.push_back(one("organizations.GetContactsByUUID", orgs.GetContactsByUUID("oc-1")));
    out.push_back(list("organizations.GetAddressByOrganizationID", orgs.GetAddressByOrganizationID(2), 1));
    out.push_back(list("organizations.GetAddressByOrganizationUUID", orgs.GetAddressByOrganizationUUID("o-clinic")));
    out.push_back(one("organizations.GetAddressByUUID", orgs.GetAddressByUUID("oa-1")));
    out.push_back(list("organizations.GetAllTypes", orgs.GetAllTypes(), 1));
    out.push_back(one("organizations.GetTypeByKey", orgs.GetTypeByKey("provider")));

    auto& providers = *r.Provider;
    auto all = providers.GetAll(kAdmin);
    // One provider with one key is seeded. The key hangs on provider_id, a link column, so the
    // pair must survive the round that sets the other columns NULL.
    out.push_back({"providers.GetAll", all.err, all.value.size() == 1 && all.value[0].Keys.size() == 1});
    out.push_back(list("providers.GetAll as the clinic", providers.GetAll(kClinicUser)));
    // "Lake" occurs in the provider's names, and "PLAN-1" and "PR" are the plan_code and
    // product_id of its seeded key, so the filters have a row to meet as long as those columns are
    // filled.
    out.push_back(list("providers.Get", providers.Get("Lake", 0, 0, 1000000, "PLAN-1", "PR", "", "", "name", kAdmin)));
    out.push_back(one("providers.GetByID", providers.GetByID(1, kAdmin)));
    out.push_back(one("providers.GetByUUID", providers.GetByUUID("p-1", kAdmin)));
    out.push_back(one("providers.GetByMukID", providers.GetByMukID("M-1", kAdmin)));
    out.push_back(one("providers.GetByNPI", providers.GetByNPI("1234567893", kAdmin)));

    auto& plans = *r.Plans;
    out.push_back(list("plans.GetByID", plans.GetByID(1), 1));
    out.push_back(list("plans.GetByUUID", plans.GetByUUID("plan-1")));
    // "SUB" is the alpha_prefix of the one seeded prefix, which leads to plan 1 through plan_id.
    out.push_back(one("plans.GetByAlphaPrefix", plans.GetByAlphaPrefix("SUB")));
    out.push_back(one("plans.GetByPrefixUUID", plans.GetByPrefixUUID("pp-1")));

    auto& profiles = *r.Profile;
    out.push_back(list("profiles.GetAll", profiles.GetAll(), 1));
    out.push_back(one("profiles.GetByKey", profiles.GetByKey("US")));
    // Type 5 is the provider type, for which the seed adds a row that ties it to the SP profile.
    out.push_back(list("profiles.GetByOrganizationType", profiles.GetByOrganizationType(5)));
    out.push_back(list("profiles.GetVisibles", profiles.GetVisibles(true)));

    auto& zips = *r.Zipcodes;
    out.push_back(list("zipcodes.GetAll", zips.GetAll(), 1));
    out.push_back(one("zipcodes.GetByParticipatingZipcode", zips.GetByParticipatingZipcode("60601")));

    auto& visits = *r.Visits;
    // The administrator must find the visit in the main rounds. The clinic's view of the same
    // table on the next line may come back empty.
    out.push_back(list("visits.GetAll", visits.GetAll(kAdmin), 1));
    out.push_back(list("visits.GetAll as the clinic", visits.GetAll(kClinicUser)));
    out.push_back(one("visits.GetByID", visits.GetByID(1, kAdmin)));
    out.push_back(one("visits.GetByUUID", visits.GetByUUID("v-1", kAdmin)));

    auto& rides = *r.Rides;
    out.push_back(list("rides.GetAll", rides.GetAll(kAdmin), 1));
    out.push_back(list("rides.GetAll as the clinic", rides.GetAll(kClinicUser)));
    out.push_back(one("rides.GetByID", rides.GetByID(1, kAdmin)));
    out.push_back(one("rides.GetByUUID", rides.GetByUUID("r-1", kAdmin)));
    // This and the lookups below search by values held in the ride, its passenger, driver, user or
    // visit. Once such a column is NULL the lookup matches nothing, and the later rounds accept
    // that.
    out.push_back(one("rides.GetByInternalID", rides.GetByInternalID("lyft-1")));
    out.push_back(one("rides.GetByInternalPassengerID", rides.GetByInternalPassengerID("pass-1")));
    out.push_back(one("rides.GetByUUIDAndUserUUID", rides.GetByUUIDAndUserUUID("r-1", "u-member")));
    out.push_back(list("rides.GetByUserID", rides.GetByUserID(1, kAdmin)));
    out.push_back(list("rides.GetByUserUUID", rides.GetByUserUUID("u-member", kAdmin)));
    out.push_back(list("rides.GetByVisitUUID", rides.GetByVisitUUID("v-1", kAdmin)));
    out.push_back(one("rides.GetByVisitUUIDAndTripType", rides.GetByVisitUUIDAndTripType("v-1", "to_visit", kAdmin)));
    out.push_back(one("rides.GetLastRideByDriversNumber", rides.GetLastRideByDriversNumber("+13125557777")));
    out.push_back(one("rides.GetLastRideByPhoneNumber", rides.GetLastRideByPhoneNumber("+15550001111")));

    auto& notes = *r.Notification;
    // Wants the seeded row, which is reached through the user's UUID and the contact type. Both
    // user_uuid and contact_type_id are link columns, so the row stays reachable while the others
    // are NULL.
    out.push_back(list("notifications.GetByUserUUID", notes.GetByUserUUID("u-member", "sms"), 1));
    out.push_back(list("notifications.GetByUserUUIDAndReadStatus",
                       notes.GetByUserUUIDAndReadStatus("u-member", "sms", false)));
    out.push_back(one("notifications.GetLastNotificationFromPhoneNumber",
                      notes.GetLastNotificationFromPhoneNumber("ride", "+15550001111", "sms")));

    auto& resets = *r.PasswordReset;
    out.push_back(list("passwordresets.GetAll", resets.GetAll(), 1));
    out.push_back(one("passwordresets.GetByID", resets.GetByID(1)));
    out.push_back(one("passwordresets.GetByToken", resets.GetByToken("tok-1")));
    return out;
}

// Gives each test a freshly seeded database and the list of nullable columns. The tests set
// columns NULL inside transactions they roll back, so the seed stays intact between the rounds of
// one test.
class NullColumnsTest : public support::DatabaseTest {
protected:
    // The order matters: the base connects first, then the tables are emptied, then seeded, and
    // the schema is read last into the map that nulling() works from.
    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or a fatal failure in the base method returns from that method alone. Without
        // this check the lines below would go on to use a database that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        // The seed inserts fixed ids such as user 1 and organisation 2, which would collide with
        // rows left by an earlier test. Lookup tables such as tab_profile and tab_contact_type are
        // not emptied, because the seed selects its ids from them.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization_type_profile",
                                 "tab_contact", "tab_address", "tab_organization", "tab_organization_address",
                                 "tab_organization_contact", "tab_provider", "tab_provider_key", "tab_plan",
                                 "tab_plan_alpha_prefix", "tab_participating_zip_code", "tab_visit", "tab_ride",
                                 "tab_ride_route", "tab_ride_passenger", "tab_ride_driver", "tab_ride_vehicle",
                                 "tab_notification", "tab_password_reset"}),
                  nullptr);
        // The @ variables of the script live in the database session. The SELECTs at its top must
        // therefore run before the INSERTs that use them, and on the same connection.
        ASSERT_EQ(DB().RunScript(kSeed), nullptr);

        // The nullable columns of the tables that repositories read, from the schema itself.
        auto rows = Pool()->Query(
            "SELECT c.table_name, c.column_name FROM information_schema.columns c"
            " INNER JOIN information_schema.tables t ON t.table_schema = c.table_schema"
            " AND t.table_name = c.table_name AND t.table_type = 'BASE TABLE'"
            " WHERE c.table_schema = ? AND c.is_nullable = 'YES' AND c.is_generated = 'NEVER'"
            " ORDER BY c.table_name, c.ordinal_position",
            {DB().Name()});
        // The query leaves out views through table_type and generated columns through
        // is_generated, since a generated column cannot be set by an UPDATE. The schema name is
        // bound as a parameter.
        ASSERT_EQ(rows.err, nullptr) << errors::Text(rows.err);
        while (rows.value.Next()) {
            std::string table, column;
            ASSERT_EQ(rows.value.Scan({&table, &column}), nullptr);
            // These tables have no row in the seed, so keeping them would fail the row count check
            // of the first test.
            if (kWrittenOnly.count(table)) continue;
            nullable[table].push_back(column);
        }
    }

    // The UPDATE statements that set the nullable columns NULL: every one that is no link column,
    // and the one link column given.
    std::vector<std::string> nulling(const std::string& linkTable = "", const std::string& linkColumn = "") const {
        // Without arguments no link column matches the empty names, so all of them are left out.
        // For ("tab_ride", "visit_id") the tab_ride statement also sets visit_id, while user_id,
        // ride_status_id and the other links of that table keep their values.
        std::vector<std::string> out;
        for (const auto& [table, columns] : nullable) {
            std::string set;
            for (const auto& column : columns) {
                auto links = kLinks.find(table);
                // A table that is missing from kLinks has no link columns, so all its nullable
                // columns are set NULL in each round.
                const bool link = links != kLinks.end() && links->second.count(column);
                if (link && !(table == linkTable && column == linkColumn)) continue;
                // Builds a list such as `notes` = NULL, `desc` = NULL. The backticks are needed
                // because some column names, among them `key`, `desc` and `long`, are reserved
                // words.
                set += (set.empty() ? "" : ", ") + ("`" + column + "` = NULL");
            }
            // A table whose nullable columns are all links yields an empty list, and an UPDATE
            // with an empty SET would be a syntax error. There is no WHERE, so all rows of the
            // table are changed, those of lookup tables too.
            if (!set.empty()) out.push_back("UPDATE " + table + " SET " + set);
        }
        return out;
    }

    // Runs the reads over a transaction in which the statements set their columns NULL.
    std::vector<Read> readWithNulls(const std::vector<std::string>& statements) {
        // Each call opens its own transaction, so one round cannot see the NULLs of another.
        auto tx = Pool()->Begin();
        EXPECT_EQ(tx.err, nullptr) << errors::Text(tx.err);
        // The function returns a value, so it cannot use a fatal assertion. The empty list makes
        // the caller's loop run zero times, while the failure above is already on record.
        if (tx.err) return {};
        for (const auto& sql : statements) {
            auto res = tx.value->Exec(sql);
            // A refused UPDATE fails the test but does not end the round; the text of the
            // statement names the table and the columns at fault.
            EXPECT_EQ(res.err, nullptr) << errors::Text(res.err) << " in " << sql;
        }
        // The repositories must work on this transaction. Built on the pool they could use another
        // connection, which does not see the uncommitted NULLs. They live until the end of this
        // statement, and the results keep just a name, an error and a flag.
        auto reads = readAll(MakeRepositories(tx.value));
        // Brings the seeded values back before the next round starts.
        EXPECT_EQ(tx.value->Rollback(), nullptr);
        return reads;
    }

    // Table name to its nullable columns, in schema order. SetUp fills it from information_schema,
    // and nulling() turns it into statements.
    std::map<std::string, std::vector<std::string>> nullable;
};

// First checks that the seed and kLinks still fit the schema, since a gap there would let the
// rounds pass without testing anything. Then come three kinds of round, from the strictest
// expectation to the loosest.
TEST_F(NullColumnsTest, EveryReadTakesNullsAsEmptyValues) {
    // Each table read has its seeded row, and the link columns name nullable columns.
    ASSERT_GT(nullable.size(), 20u);
    for (const auto& [table, columns] : nullable) {
        // A table name cannot be bound as a parameter, so it is joined into the text; it comes
        // from information_schema.
        auto n = Pool()->QueryRow("SELECT COUNT(*) FROM " + table);
        int64_t rowsIn = 0;
        ASSERT_EQ(n.Scan({&rowsIn}), nullptr);
        // Setting columns NULL in an empty table changes nothing. A table newly added to the
        // schema fails here until it has a row in the seed or is listed in kWrittenOnly.
        EXPECT_GT(rowsIn, 0) << table << " needs a row in the seed";
    }
    for (const auto& [table, columns] : kLinks) {
        for (const auto& column : columns) {
            // The index operator adds an empty list for a table that the schema lacks, so the
            // search below fails and names it. Such an empty entry adds no statement in nulling().
            const auto& have = nullable[table];
            // A link column that was renamed or became NOT NULL would otherwise go unnoticed: its
            // round would set nothing beyond the common columns.
            EXPECT_NE(std::find(have.begin(), have.end(), column), have.end()) << table << "." << column;
        }
    }

    // Without NULLs every main read finds its row.
    for (const auto& r : readWithNulls({})) {
        // Strict on purpose: with the full seed, even a lookup that reports no rows is a failure.
        EXPECT_EQ(r.err, nullptr) << r.name << ": " << errors::Text(r.err);
        EXPECT_TRUE(r.found) << r.name;
    }
    // Every column but the links NULL: still no error, and the rows are still found.
    for (const auto& r : readWithNulls(nulling())) {
        // A lookup by a column that is now NULL matches no row, and some reads report that as an
        // error. Any other error, such as a failed scan of a NULL, fails the test.
        EXPECT_TRUE(r.err == nullptr || IsNoRows(r.err)) << r.name << ": " << errors::Text(r.err);
        EXPECT_TRUE(r.found) << r.name;
    }
    // Each link column NULL in turn: rows may drop out, but nothing fails.
    for (const auto& [table, columns] : kLinks) {
        // One round per column: tab_ride has five link columns and so gets five rounds. Setting
        // them together would hide the rows at the first join and leave the others untried.
        for (const auto& column : columns) {
            for (const auto& r : readWithNulls(nulling(table, column))) {
                // The found flag is not looked at in these rounds, because a NULL link may rightly
                // remove the seeded row from a main read.
                EXPECT_TRUE(r.err == nullptr || IsNoRows(r.err))
                    << table << "." << column << " NULL, " << r.name << ": " << errors::Text(r.err);
            }
        }
    }
}

// Repeats the state of the round with all but the links NULL, and looks at the values. It opens
// its own transaction because readWithNulls() keeps errors and flags but not the records.
TEST_F(NullColumnsTest, NullsReadAsTheEmptyValueOfTheirField) {
    auto tx = Pool()->Begin();
    ASSERT_EQ(tx.err, nullptr) << errors::Text(tx.err);
    for (const auto& sql : nulling()) ASSERT_EQ(tx.value->Exec(sql).err, nullptr) << sql;
    auto repos = MakeRepositories(tx.value);

    auto member = repos.Users->GetByID(1);
    ASSERT_EQ(member.err, nullptr) << errors::Text(member.err);
    EXPECT_EQ(member.value.Name, "");
    // Gender has its own value for NULL: the seeded "F" turns into "U" and not into an empty
    // string.
    EXPECT_EQ(member.value.Gender, "U");
    EXPECT_EQ(member.value.Type, "S");
    // A missing date reads as the zero time, which callers can tell from a real date with
    // IsZero().
    EXPECT_TRUE(member.value.BirthDate.IsZero());
    EXPECT_EQ(member.value.Email, "");
    EXPECT_FALSE(member.value.Test);

    auto rides = repos.Rides->GetAll(kAdmin);
    ASSERT_EQ(rides.err, nullptr) << errors::Text(rides.err);
    // Must stop the test if it fails, since the lines below use index 0. The ride is still listed
    // because its link columns kept their values.
    ASSERT_EQ(rides.value.size(), 1u);
    EXPECT_EQ(rides.value[0].UUID, "");
    EXPECT_EQ(rides.value[0].Passenger.FirstName, "");
    EXPECT_EQ(rides.value[0].Route.Origin.Latitude, 0);
    // Reaches through three joined records: ride, visit and provider. The links hold, so the
    // provider is found, and its "M-1" now reads as empty.
    EXPECT_EQ(rides.value[0].Visit.Provider.MukID, "");

    auto providers = repos.Provider->GetAll(kAdmin);
    ASSERT_EQ(providers.err, nullptr) << errors::Text(providers.err);
    ASSERT_EQ(providers.value.size(), 1u);
    EXPECT_EQ(providers.value[0].InternalID, "");
    // The NULL flag reads as false, and yet the administrator still gets the provider in the list.
    EXPECT_FALSE(providers.value[0].Active);
    ASSERT_EQ(providers.value[0].Keys.size(), 1u);
    EXPECT_EQ(providers.value[0].Keys[0].InternalSuffixID, "");
    // The same rule one level down: the key stays attached to its provider through provider_id,
    // and its date is zero.
    EXPECT_TRUE(providers.value[0].Keys[0].CreateDate.IsZero());
    EXPECT_EQ(tx.value->Rollback(), nullptr);
}

}  // namespace
}  // namespace datamysql
