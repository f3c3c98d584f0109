// The application services over a real database: staff and members with their profiles, a
// "qarna" organisation for the staff, providers with their "provider" organisations, addresses and
// visits, written straight into the tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/applicationservice/service.h"
#include "data/datamysql/conventions.h"
#include "domain/service/service.h"
#include "infra/uuid/uuid.h"
#include "support/database.h"
#include "support/passwords.h"

namespace applicationservice {

// Gives each test emptied tables, a small set of linked rows and the service under test in `app`.
// SetUp clears the data, builds the services, then seeds through the same helpers a test can call
// for more rows. Those helpers write through exec and hand back ids and uuids, while count and
// text read the tables directly, so a test can check what a use case stored. Organisations,
// providers and addresses take their creator from `staff`, so that row must exist before they can
// name a real one.
class UseCaseDBTest : public support::DatabaseTest {
protected:
    // The numeric id links rows inside the tables; the uuid is what staffView puts into the view
    // model.
    struct Row {
        int64_t id = 0;
        std::string uuid;
    };
    struct ProviderRow {
        int64_t id = 0;
        std::string uuid;
        std::string npi;
        std::string muk;
        Row org;
    };

    void SetUp() override {
        support::DatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so without
        // this check seeding would go on without a usable database.
        if (IsSkipped() || HasFatalFailure()) return;
        // The lookup tables for organisation types, profiles, address types and address origins
        // are not in this list: the seeds select ids from them by key and would insert nothing if
        // they were empty.
        ASSERT_EQ(DB().Truncate({"tab_user", "tab_login", "tab_profile_login", "tab_organization",
                                 "tab_organization_address", "tab_organization_contact", "tab_provider",
                                 "tab_provider_key", "tab_address", "tab_visit", "tab_ride", "tab_ride_route",
                                 "tab_ride_passenger", "tab_ride_driver", "tab_ride_vehicle", "tab_ride_history",
                                 "tab_ride_route_history", "tab_ride_passenger_history", "tab_ride_driver_history",
                                 "tab_ride_vehicle_history", "tab_password_reset", "tab_notification"}),
                  nullptr);
        domain = std::make_shared<service::Service>(Data(), nullptr, support::kTestPasswordCost);
        mapper = std::make_shared<entitymapping::Mapper>();
        app = std::make_unique<Service>(domain, mapper, nullptr, std::make_shared<config::Config>());

        // Comes before the staff user, whose profile needs this id. staff.id is still 0 here, so
        // the UPDATE below fills in the real creator afterwards.
        qarna = seedOrg("Qarna HQ", "qarna", 0, 0);
        staff = seedUser("Stan Staff", "", "stan@example.org", "+15550000001", "AD", qarna.id);
        exec("UPDATE tab_organization SET created_user = ?, updated_user = ?", {staff.id, staff.id});
        provA = seedProvider("Clinic A", "NPI-A", "MUK-A");
        member = seedUser("Mary Member", "M-1", "", "+15550000002", "US", 0);
    }

    // Uses EXPECT because ASSERT cannot return a value, so a failed statement marks the test but
    // the caller still carries on with the returned id. The result only matters for inserts.
    int64_t exec(const std::string& sql, const datamysql::Params& args) {
        auto r = Pool()->Exec(sql, args);
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err) << " in " << sql;
        return r.value.LastInsertId;
    }
    int64_t count(const std::string& sql, const datamysql::Params& args = {}) {
        // No COUNT yields -1, so a result that was never filled in cannot pass for zero.
        int64_t n = -1;
        auto err = Pool()->QueryRow(sql, args).Scan({&n});
        EXPECT_EQ(err, nullptr) << errors::Text(err) << " in " << sql;
        return n;
    }
    std::string text(const std::string& sql, const datamysql::Params& args = {}) {
        std::string s;
        auto err = Pool()->QueryRow(sql, args).Scan({&s});
        EXPECT_EQ(err, nullptr) << errors::Text(err) << " in " << sql;
        return s;
    }

    // The insert selects the type id by its key, so an unknown type matches no row and inserts
    // nothing without an SQL error. referenceID is the provider's id for a "provider" organisation
    // and 0 for "qarna".
    Row seedOrg(const std::string& name, const std::string& type, int64_t referenceID, int64_t parentID) {
        Row o;
        o.uuid = uuid::New();
        o.id = exec("INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name, "
                    "organization_description, organization_reference_id, organization_parent_id, active, created_user, "
                    "updated_user) SELECT ?, organization_type_id, ?, '', ?, ?, b'1', ?, ? FROM tab_organization_type "
                    "WHERE organization_type_key = ?",
                    {o.uuid, name, referenceID, parentID, staff.id, staff.id, type});
        return o;
    }
    // Made by the staff user (none while the staff user is not seeded yet).
    // A user with one login holding one profile in the organisation (none for 0).
    Row seedUser(const std::string& name, const std::string& memberID, const std::string& email,
                 const std::string& phone, const std::string& profile, int64_t orgID) {
        Row u;
        u.uuid = uuid::New();
        // Empty texts are stored as NULL: the staff user gets no subscriber id, Mary Member no
        // email.
        u.id = exec("INSERT INTO tab_user (user_uuid, `name`, subscriber_id, active) VALUES (?, ?, ?, 1)",
                    {u.uuid, name, datamysql::NullIfEmpty(memberID)});
        const int64_t login =
            exec("INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`) VALUES (?, ?, ?, ?, ?)",
                 {uuid::New(), u.id, datamysql::NullIfEmpty(email), datamysql::NullIfEmpty(phone), uuid::New()});
        // An unknown profile key selects no row, which leaves the login without a profile and
        // raises no error.
        exec("INSERT INTO tab_profile_login (profile_id, login_id, organization_id) "
             "SELECT profile_id, ?, ? FROM tab_profile WHERE `key` = ?",
             {login, datamysql::NullIfNotPositive(orgID), profile});
        return u;
    }
    ProviderRow seedProvider(const std::string& name, const std::string& npi, const std::string& muk) {
        ProviderRow p;
        p.uuid = uuid::New();
        p.npi = npi;
        p.muk = muk;
        // The provider goes in first because both its key row and its organisation's reference
        // need the generated id.
        p.id = exec("INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_muk_id, provider_name, "
                    "created_user) VALUES (?, ?, ?, ?, ?)",
                    {p.uuid, npi, muk, name, staff.id});
        // Providers are read through their keys.
        exec("INSERT INTO tab_provider_key (provider_id, internal_id, plan_code) VALUES (?, ?, 'PLAN-1')", {p.id, npi});
        p.org = seedOrg(name, "provider", p.id, 0);
        return p;
    }
    // Type and origin are cross joined and then narrowed by their keys, with the origin fixed to
    // 'provider'. The address text is derived from the name: "Home" gives "Home street 1".
    Row seedAddress(const Row& owner, const std::string& type, const std::string& name, const std::string& internalID,
                    double lat, double lng) {
        Row a;
        a.uuid = uuid::New();
        a.id = exec("INSERT INTO tab_address (address_uuid, address_type_id, address_origin_id, user_id, internal_id, "
                    "`name`, address, lat, `long`, created_user_id) SELECT ?, t.address_type_id, o.address_origin_id, "
                    "?, ?, ?, ?, ?, ?, ? FROM tab_address_type t, tab_address_origin o WHERE t.`key` = ? "
                    "AND o.`key` = 'provider'",
                    {a.uuid, owner.id, internalID, name, name + " street 1", lat, lng, staff.id, type});
        return a;
    }

    // The signed-in staff user as the token carries it.
    viewmodel::User staffView() {
        // Must match what SetUp seeds for the staff user, the "AD" profile in the "qarna"
        // organisation; the uuids are empty before SetUp has run.
        viewmodel::User u;
        u.ID = staff.uuid;
        viewmodel::Profile p;
        p.Key = "AD";
        p.Organization.UUID = qarna.uuid;
        p.Organization.Type.Key = "qarna";
        u.Profiles.push_back(p);
        return u;
    }

    std::shared_ptr<service::Service> domain;
    std::shared_ptr<const entitymapping::Mapper> mapper;
    std::unique_ptr<Service> app;
    Row qarna;
    Row staff;
    Row member;
    ProviderRow provA;
};

}  // namespace applicationservice
