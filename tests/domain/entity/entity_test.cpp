#include "domain/entity/entity.h"

#include <gtest/gtest.h>

#include "infra/errors/errors.h"

namespace entity {
namespace {

TEST(UserValidate, BlankNameIsRejected) {
    struct Row {
        std::string name;
        bool fails;
    };
    const Row rows[] = {
        {"", true},
        {"   ", true},
        {"\t\n\r ", true},
        {"\xC2\xA0\xE2\x80\x83", true},  // no-break space, em space
        {"a", false},
        {"  Ana  ", false},
        {"\xC0\xA0", false},  // an overlong blank is not white space
        {"\xE2\x80", false},  // a cut sequence is text
    };
    for (const auto& row : rows) {
        User u;
        u.Name = row.name;
        errors::Err err = u.Validate();
        if (!row.fails) {
            EXPECT_EQ(err, nullptr) << "name [" << row.name << "]";
            continue;
        }
        ASSERT_NE(err, nullptr) << "name [" << row.name << "]";
        const auto* v = errors::As<errors::ValidationError>(err);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Field, "name");
        EXPECT_EQ(v->Message, "Nome do usuário é obrigatório");
    }
}

TEST(Records, StartAtZeroValues) {
    Ride r;
    EXPECT_EQ(r.ID, 0);
    EXPECT_TRUE(r.Created.IsZero());
    EXPECT_FALSE(r.RequestDate.has_value());
    EXPECT_FALSE(r.RequestMiliseconds.has_value());
    EXPECT_FALSE(r.Passenger.ImageURL.has_value());
    EXPECT_EQ(r.Vehicle.Year, 0);
    EXPECT_EQ(r.Route.Distance, 0.0);
    EXPECT_TRUE(r.Visit.Rides.empty());
    EXPECT_TRUE(r.Visit.User.BirthDate.IsZero());
    EXPECT_FALSE(r.Visit.ReturnDate.has_value());
    EXPECT_FALSE(r.Visit.Provider.Active);
    EXPECT_EQ(r.Visit.Provider.Organization.ParentID, 0);
    EXPECT_EQ(r.Visit.Provider.Organization.Parent, nullptr);
    EXPECT_FALSE(r.User.Test);

    // A present optional holding a zero value stays distinguishable from an absent one.
    r.RequestMiliseconds = 0;
    r.RequestDate = instant::Time{};
    EXPECT_TRUE(r.RequestMiliseconds.has_value());
    EXPECT_TRUE(r.RequestDate.has_value());
}

TEST(Records, NestedRecordsCopyReferencesShare) {
    Organization parent;
    parent.ID = 1;
    parent.Name = "Parent";

    Organization org;
    org.ID = 2;
    org.Author.Name = "author";
    org.Parent = std::make_shared<Organization>(parent);
    org.ChildOrgs.push_back(Organization{});
    OrganizationContact contact;
    contact.Organization = org.Parent;
    org.Contacts.push_back(contact);

    Organization copy = org;
    copy.Author.Name = "changed";
    copy.ChildOrgs[0].Name = "child";
    EXPECT_EQ(org.Author.Name, "author");
    EXPECT_EQ(org.ChildOrgs[0].Name, "");

    // The parent is a reference: the copy points at the same organisation.
    ASSERT_EQ(copy.Parent, org.Parent);
    copy.Parent->Name = "Renamed";
    EXPECT_EQ(org.Parent->Name, "Renamed");
    EXPECT_EQ(org.Contacts[0].Organization->Name, "Renamed");
}

TEST(Records, CyclesHoldByValue) {
    // A visit holds rides, each of which holds a visit again; a provider's keys each hold a
    // provider. Copies are deep.
    Visit v;
    v.UUID = "v";
    Ride ride;
    ride.Visit.UUID = "inner";
    v.Rides.push_back(ride);
    Provider p;
    ProviderKey k;
    k.Provider.MukID = "m";
    p.Keys.push_back(k);
    v.Provider = p;

    Notification n;
    n.Ride.Visit = v;
    Notification copy = n;
    copy.Ride.Visit.Rides[0].Visit.UUID = "other";
    copy.Ride.Visit.Provider.Keys[0].Provider.MukID = "x";
    EXPECT_EQ(n.Ride.Visit.Rides[0].Visit.UUID, "inner");
    EXPECT_EQ(n.Ride.Visit.Provider.Keys[0].Provider.MukID, "m");
}

}  // namespace
}  // namespace entity
