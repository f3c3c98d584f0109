// A small graph of members, staff, providers with their organisations, visits and rides, written
// straight into the tables so that the ride and visit repositories are read against rows they
// did not write themselves.
//
// Organisations: "group" (no provider of its own) is the parent of the organisation of provider
// A; provider B's organisation stands alone.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/datamysql/conventions.h"
#include "domain/entity/entity.h"
#include "support/database.h"

namespace datamysqltest {

// Each test starts from emptied tables with two providers, their organisations and one staff user
// already in place. A test then builds downwards: seedPerson for a rider, seedVisit for that
// rider, seedRide for the visit, each step passing on the numeric id that the earlier insert
// returned. The inserts go through exec, while status and trip type ids are looked up through
// count, so a database error is reported as a test failure at the statement that caused it. The
// shared members group, provA, provB and staff are filled in SetUp and are needed by the later
// helpers, since visits and rides record staff as their creator.
class RideGraphTest : public support::DatabaseTest {
protected:
    struct Person {
        int64_t id = 0;
        std::string uuid;
    };
    struct Org {
        int64_t id = 0;
        std::string uuid;
    };
    struct Provider {
        int64_t id = 0;
        std::string uuid;
        Org org;
    };
    struct Visit {
        int64_t id = 0;
        std::string uuid;
    };

    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that call, so without this
        // check the seeding would carry on against a database that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        // Lookup tables such as tab_ride_status, tab_trip_type and tab_organization_type are not
        // in this list, because the helpers read their ids from them.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_organization", "tab_provider", "tab_visit",
                                 "tab_ride", "tab_ride_route", "tab_ride_passenger", "tab_ride_driver",
                                 "tab_ride_vehicle", "tab_ride_history", "tab_ride_route_history",
                                 "tab_ride_passenger_history", "tab_ride_driver_history",
                                 "tab_ride_vehicle_history"}),
                  nullptr);
        // Must come before provA, which takes group.id as its parent organisation. Both zeros are
        // stored as 0, not NULL: no provider and no parent.
        group = seedOrg("group", 0, 0);
        provA = seedProvider("Clinic A", "NPI-A", "MUK-A", group.id);
        provB = seedProvider("Clinic B", "NPI-B", "MUK-B", 0);
        staff = seedPerson("Stan Staff", "", "+15550000001", "stan@example.org");
    }

    // Returns the new row's auto-increment id. The check is EXPECT because an ASSERT needs a
    // function returning void, so a test runs on after a failed insert.
    int64_t exec(const std::string& sql, const datamysql::Params& args) {
        auto r = Pool()->Exec(sql, args);
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err) << " in " << sql;
        return r.value.LastInsertId;
    }
    // Reads any single integer, ids as well as counts. The start value of -1 keeps an unread
    // result apart from a real count of 0.
    int64_t count(const std::string& sql, const datamysql::Params& args = {}) {
        int64_t n = -1;
        auto err = Pool()->QueryRow(sql, args).Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        return n;
    }
    int64_t statusID(const std::string& key) {
        return count("SELECT ride_status_id FROM tab_ride_status WHERE `key` = ?", {key});
    }
    int64_t tripTypeID(const std::string& key) {
        return count("SELECT trip_type_id FROM tab_trip_type WHERE trip_type_key = ?", {key});
    }

    // A user with one login; gender and birth date stay NULL.
    Person seedPerson(const std::string& name, const std::string& member, const std::string& phone,
                      const std::string& email, int active = 1) {
        Person p;
        p.uuid = datamysql::NewUUID();
        p.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, ?)",
                    {p.uuid, name, datamysql::NullIfEmpty(member), active});
        exec("INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`) VALUES (?, ?, ?, ?, ?)",
             {datamysql::NewUUID(), p.id, datamysql::NullIfEmpty(email), datamysql::NullIfEmpty(phone),
              datamysql::NewUUID()});
        return p;
    }
    // The type id comes from a SELECT, so if the 'provider' type row is absent the statement
    // inserts nothing and still raises no error. The same holds for the status lookup in seedVisit
    // and the ride type lookup in seedRide.
    Org seedOrg(const std::string& name, int64_t providerID, int64_t parentID) {
        Org o;
        o.uuid = datamysql::NewUUID();
        o.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                    "organization_reference_id, organization_parent_id) SELECT ?, organization_type_id, ?, ?, ? "
                    "FROM tab_organization_type WHERE organization_type_key = 'provider'",
                    {o.uuid, name, providerID, parentID});
        return o;
    }
    Provider seedProvider(const std::string& name, const std::string& npi, const std::string& muk, int64_t parentOrg) {
        Provider p;
        p.uuid = datamysql::NewUUID();
        // The provider row goes first because its organisation stores the new id in
        // organization_reference_id.
        p.id = exec("INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_muk_id, provider_name) "
                    "VALUES (?, ?, ?, ?)",
                    {p.uuid, npi, muk, name});
        p.org = seedOrg(name, p.id, parentOrg);
        return p;
    }
    // Pickup is fixed at 09:15 for a 10:00 visit. The address ids 11 and 12 are plain literals; no
    // address rows are seeded here.
    Visit seedVisit(const Person& member, int64_t providerID, const std::string& tripType = "roundtrip",
                    std::optional<instant::Time> returnDate = std::nullopt) {
        Visit v;
        v.uuid = datamysql::NewUUID();
        v.id = exec("INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, "
                    "return_date, visit_external_id, trip_type_id, pickup_id, pickup_address_id, address_id, "
                    "provider_id, created_user_id) SELECT ?, visit_status_id, ?, '2026-03-01 10:00:00', "
                    "'2026-03-01 09:15:00', ?, 'EXT-1', ?, 'pick-1', 11, 12, ?, ? "
                    "FROM tab_visit_status WHERE visit_status_key = 'accepted'",
                    {v.uuid, member.id, returnDate, tripTypeID(tripType), providerID, staff.id});
        return v;
    }

    // The defaults give a ride with every child row; a test changes just the fields it is about.
    // Turning off driver, vehicle or route leaves that row out entirely, which differs from a row
    // with empty columns.
    struct RideSpec {
        std::string status = "accepted";
        std::string tripType = "to_visit";
        std::string createDate = "2026-03-01 08:00:00";
        std::optional<std::string> passengerImage = "https://img.example/p.png";
        std::optional<std::string> internalPassengerID = std::nullopt;
        std::string internalID = "";
        bool driver = true;
        std::string driverPhone = "+15557770000";
        bool vehicle = true;
        bool route = true;
    };
    struct SeededRide {
        int64_t id = 0;
        std::string uuid;
    };
    // A separate overload rather than a default argument: RideSpec's member initialisers are not
    // usable in a default argument until the enclosing class is complete, whereas a function body
    // may use them.
    SeededRide seedRide(const Person& rider, const Visit& visit) { return seedRide(rider, visit, RideSpec{}); }
    SeededRide seedRide(const Person& rider, const Visit& visit, const RideSpec& s) {
        SeededRide r;
        r.uuid = datamysql::NewUUID();
        // Deriving the id from the ride's own UUID keeps rides distinct when a test names none; a
        // given value such as "X1" is stored unchanged.
        const std::string internal = s.internalID.empty() ? "lyft-" + r.uuid : s.internalID;
        // The rider is not checked against the visit's user, so a test can make them differ.
        // createDate is bound twice, so a new ride has equal create and update dates.
        r.id = exec("INSERT INTO tab_ride (ride_uuid, user_id, ride_status_id, ride_type_id, trip_type_id, "
                    "ride_internal_id, notes, visit_id, created_user_id, create_date, update_date, pickup_time) "
                    "SELECT ?, ?, ?, ride_type_id, ?, ?, 'ring twice', ?, ?, ?, ?, '2026-03-01 09:15:00' "
                    "FROM tab_ride_type WHERE `key` = 'lyft'",
                    {r.uuid, rider.id, statusID(s.status), tripTypeID(s.tripType), internal, visit.id, staff.id,
                     s.createDate, s.createDate});
        if (s.route) {
            // These coordinates and the distance are exact in binary, so tests can compare them
            // for equality after reading back.
            exec("INSERT INTO tab_ride_route (ride_id, origin_name, origin_address, origin_lat, origin_lng, "
                 "destination_name, destination_address, destination_lat, destination_lng, distance, duration, eta) "
                 "VALUES (?, 'Home', '1 Main St', 40.5, -74.25, 'Clinic', '9 Elm St', 40.75, -74.5, 3.5, 600, 120)",
                 {r.id});
        }
        // Written for every ride, with no switch in RideSpec; only the image and the internal user
        // id vary.
        exec("INSERT INTO tab_ride_passenger (ride_id, first_name, last_name, phone_number, image_url, "
             "internal_user_id) VALUES (?, 'Pat', 'Rider', '+15551112222', ?, ?)",
             {r.id, s.passengerImage, s.internalPassengerID});
        if (s.driver) {
            exec("INSERT INTO tab_ride_driver (ride_id, `name`, phone_number, image_url, rating) "
                 "VALUES (?, 'Dee Driver', ?, 'https://img.example/d.png', '4.9')",
                 {r.id, s.driverPhone});
        }
        if (s.vehicle) {
            exec("INSERT INTO tab_ride_vehicle (ride_id, color, image_url, license_plate, license_plate_state, make, "
                 "model, `year`) VALUES (?, 'blue', 'https://img.example/v.png', 'ABC123', 'NY', 'Toyota', "
                 "'Prius', 2020)",
                 {r.id});
        }
        return r;
    }

    // A signed-in user holding one profile in one organisation of the given type.
    static entity::User viewer(const std::string& profile, const std::string& orgType, const std::string& orgUUID) {
        entity::User u;
        entity::Profile p;
        p.Key = profile;
        p.Organization.Type.Key = orgType;
        p.Organization.UUID = orgUUID;
        u.Profiles.push_back(p);
        return u;
    }
    // The organisation UUID "Q" belongs to none of the organisations seeded here.
    static entity::User admin() { return viewer("AD", "qarna", "Q"); }

    Org group;
    Provider provA;
    Provider provB;
    Person staff;
};

}  // namespace datamysqltest
