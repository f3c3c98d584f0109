/*
 * Maps organisations, their contacts and addresses, profiles, plans and zipcodes from entity to
 * view model and back, and checks what survives. A typical test fills an entity with distinct
 * values, converts it, compares the view, then feeds that same view to the reverse conversion, so
 * a value lost on the way out can't reappear on the way back. Absence is checked as carefully as
 * presence: parents, back references and lists have different forms for missing and empty. Some
 * tests also look at the JSON text, where a missing member and an empty list differ.
 */
#include "application/entitymapping/mapper.h"

#include <gtest/gtest.h>

#include "application/entitymapping/helpers.h"

namespace entitymapping {
namespace {

using testing::At;
using testing::Has;
using testing::Json;

// Gives a record with just UUID and Name set, the name derived from the id: "o-1" becomes "org
// o-1". Other members keep their defaults, so a test sees just what it sets itself.
entity::Organization Org(const std::string& uuid) {
    entity::Organization o;
    o.UUID = uuid;
    o.Name = "org " + uuid;
    return o;
}

TEST(OrganizationMappingTest, CarriesEveryFieldAndTheWholeType) {
    Mapper m;
    entity::Organization o = Org("o-1");
    o.ID = 77;
    o.Description = "d";
    o.ReferenceID = 9;
    o.ParentID = 3;
    o.Main = true;
    o.Created = At(2020, 1, 1);
    o.Updated = At(2021, 1, 1);
    o.Active = true;
    o.Blocked = true;
    o.Suspended = true;
    // Filled by position, so the order of the type's members matters: id, name, key, description,
    // created, updated. The two dates differ so that a swap shows up.
    o.Type = entity::OrganizationType{5, "Plan", "PLAN", "health plan", At(2019, 1, 1), At(2019, 2, 1)};
    o.Author.UUID = "u-a";
    o.LastEditor.UUID = "u-e";
    viewmodel::Organization v = m.Organization.ToOrganizationModel(o);
    EXPECT_EQ(v.ID, 77);
    EXPECT_EQ(v.UUID, "o-1");
    EXPECT_EQ(v.Name, "org o-1");
    EXPECT_EQ(v.Description, "d");
    EXPECT_EQ(v.ReferenceID, 9);
    EXPECT_EQ(v.ParentID, 3);
    EXPECT_TRUE(v.Main && v.Active && v.Blocked && v.Suspended);
    EXPECT_EQ(v.Created, At(2020, 1, 1));
    EXPECT_EQ(v.Updated, At(2021, 1, 1));
    EXPECT_EQ(v.Type.ID, 5);
    EXPECT_EQ(v.Type.Name, "Plan");
    EXPECT_EQ(v.Type.Key, "PLAN");
    EXPECT_EQ(v.Type.Description, "health plan");
    EXPECT_EQ(v.Type.Created, At(2019, 1, 1));
    EXPECT_EQ(v.Type.Updated, At(2019, 2, 1));
    EXPECT_EQ(v.Author.ID, "u-a");
    EXPECT_EQ(v.LastEditor.ID, "u-e");
    // ReferenceID 9 is carried as a number; it doesn't fill the separate Reference value, which
    // stays null.
    EXPECT_TRUE(v.Reference.is_null());

    entity::Organization back = m.Organization.ToOrganizationEntity(v);
    EXPECT_EQ(back.ID, 77);
    EXPECT_EQ(back.ReferenceID, 9);
    EXPECT_EQ(back.ParentID, 3);
    EXPECT_EQ(back.Type.ID, 5);
    EXPECT_EQ(back.Type.Created, At(2019, 1, 1));
    EXPECT_EQ(back.Author.UUID, "u-a");
    EXPECT_EQ(back.LastEditor.UUID, "u-e");
}

TEST(OrganizationMappingTest, ReferenceIsLostButNumericIdSurvivesARoundTrip) {
    Mapper m;
    viewmodel::Organization v;
    v.ID = 31;
    v.UUID = "o-1";
    // Starts from the view, because the arbitrary JSON value under test is set there. After view
    // to entity to view it is null, and the serialised text then has no member for it.
    v.Reference = jsoncodec::Any{{"npi", "123"}};
    viewmodel::Organization again = m.Organization.ToOrganizationModel(m.Organization.ToOrganizationEntity(v));
    EXPECT_EQ(again.ID, 31);
    EXPECT_EQ(again.UUID, "o-1");
    EXPECT_TRUE(again.Reference.is_null());
    EXPECT_FALSE(Has(Json(again), "reference"));
}

TEST(OrganizationMappingTest, ParentChainIsFollowedUpward) {
    Mapper m;
    entity::Organization grand = Org("g");
    entity::Organization parent = Org("p");
    // make_shared copies its argument, so the chain is built from the top down: parent must
    // already hold grand before child takes its copy of parent.
    parent.Parent = std::make_shared<entity::Organization>(grand);
    entity::Organization child = Org("c");
    child.Parent = std::make_shared<entity::Organization>(parent);

    viewmodel::Organization v = m.Organization.ToOrganizationModel(child);
    // ASSERT stops the test before an absent optional is dereferenced. The chain ends at "g",
    // which has no parent of its own.
    ASSERT_TRUE(v.Parent.has_value());
    EXPECT_EQ(v.Parent->UUID, "p");
    ASSERT_TRUE(v.Parent->Parent.has_value());
    EXPECT_EQ(v.Parent->Parent->UUID, "g");
    EXPECT_FALSE(v.Parent->Parent->Parent.has_value());
    EXPECT_TRUE(Has(Json(v), R"("parent":{"id":"p")"));

    entity::Organization back = m.Organization.ToOrganizationEntity(v);
    ASSERT_NE(back.Parent, nullptr);
    EXPECT_NE(back.Parent, child.Parent);  // a new record, not the input's
    ASSERT_NE(back.Parent->Parent, nullptr);
    EXPECT_EQ(back.Parent->Parent->UUID, "g");
    EXPECT_EQ(back.Parent->Parent->Parent, nullptr);
}

// Absence has three forms that must agree: an empty optional in the view, no member in JSON, a
// null pointer in the entity. The pointer variants accept the missing value itself, so a null
// entity gives an empty optional and an empty optional gives null.
TEST(OrganizationMappingTest, NoParentStaysAbsent) {
    Mapper m;
    viewmodel::Organization v = m.Organization.ToOrganizationModel(Org("o"));
    EXPECT_FALSE(v.Parent.has_value());
    EXPECT_FALSE(Has(Json(v), "parent"));
    EXPECT_EQ(m.Organization.ToOrganizationEntity(v).Parent, nullptr);
    EXPECT_FALSE(m.Organization.ToOrganizationModelPointer(nullptr).has_value());
    EXPECT_EQ(m.Organization.ToOrganizationEntityPointer({}), nullptr);
}

TEST(OrganizationMappingTest, ChildrenCarryTheirContactsAndEmptyListsArePresent) {
    Mapper m;
    entity::Organization o = Org("o");
    for (const char* id : {"c1", "c2"}) {
        entity::Organization child = Org(id);
        entity::OrganizationContact c;
        c.UUID = std::string("contact-") + id;
        child.Contacts = {c};
        o.ChildOrgs.push_back(child);
    }
    viewmodel::Organization v = m.Organization.ToOrganizationModel(o);
    ASSERT_EQ(v.ChildOrgs.size(), 2u);
    EXPECT_EQ(v.ChildOrgs[0].UUID, "c1");
    EXPECT_EQ(v.ChildOrgs[1].UUID, "c2");
    ASSERT_TRUE(v.ChildOrgs[1].Contacts.has_value());
    ASSERT_EQ(v.ChildOrgs[1].Contacts->size(), 1u);
    EXPECT_EQ((*v.ChildOrgs[1].Contacts)[0].UUID, "contact-c2");
    // The outer organisation has no contacts or addresses, yet both optionals hold a value: an
    // empty entity list becomes an empty list, not an absent one.
    ASSERT_TRUE(v.Contacts.has_value());
    ASSERT_TRUE(v.Addresses.has_value());
    std::string json = Json(v);
    // The children hold one contact each, so this text with two empty lists next to each other
    // comes from an organisation without contacts, here the outer one.
    EXPECT_TRUE(Has(json, R"("contacts":[],"addresses":[])")) << json;

    entity::Organization back = m.Organization.ToOrganizationEntity(v);
    ASSERT_EQ(back.ChildOrgs.size(), 2u);
    ASSERT_EQ(back.ChildOrgs[0].Contacts.size(), 1u);
    EXPECT_EQ(back.ChildOrgs[0].Contacts[0].UUID, "contact-c1");
}

TEST(OrganizationMappingTest, ViewListsLeftUnsetBecomeEmptyEntityLists) {
    Mapper m;
    viewmodel::Organization v;  // contacts and addresses absent (read as null)
    // Unset optionals aren't an error: they collapse to empty vectors, so absent and empty can't
    // be told apart on the entity side.
    entity::Organization o = m.Organization.ToOrganizationEntity(v);
    EXPECT_TRUE(o.Contacts.empty());
    EXPECT_TRUE(o.Addresses.empty());
}

TEST(OrganizationContactMappingTest, BackReferenceIsNeverCarried) {
    Mapper m;
    entity::OrganizationContact c;
    c.ID = 4;
    c.UUID = "oc-1";
    // Set on purpose, so the empty Organization in the view shows that the mapper leaves it out
    // and not that the source had none.
    c.Organization = std::make_shared<entity::Organization>(Org("o"));
    c.Type = entity::ContactType{6, "EMAIL", "E-mail"};
    c.Contact = "x@y.z";
    c.Name = "desk";
    c.Description = "front desk";
    c.Created = At(2022, 1, 1);
    c.Updated = At(2022, 1, 2);
    c.CreatedUser.UUID = "u-1";
    c.UpdatedUser.UUID = "u-2";
    c.Active = true;
    viewmodel::OrganizationContact v = m.Organization.ToOrganizationContactModel(c);
    EXPECT_FALSE(v.Organization.has_value());
    EXPECT_EQ(v.ID, 4);
    EXPECT_EQ(v.UUID, "oc-1");
    EXPECT_EQ(v.Type.Key, "EMAIL");
    EXPECT_EQ(v.Type.Value, "E-mail");
    EXPECT_EQ(v.Contact, "x@y.z");
    EXPECT_EQ(v.Name, "desk");
    EXPECT_EQ(v.Description, "front desk");
    EXPECT_EQ(v.Created, At(2022, 1, 1));
    EXPECT_EQ(v.Updated, At(2022, 1, 2));
    EXPECT_EQ(v.CreatedUser.ID, "u-1");
    EXPECT_EQ(v.UpdatedUser.ID, "u-2");
    EXPECT_TRUE(v.Active);

    // The view gets an Organization by hand, because the first conversion left it empty; without
    // this the null below would prove nothing about the reverse direction.
    v.Organization = viewmodel::Organization{};
    entity::OrganizationContact back = m.Organization.ToOrganizationContactEntity(v);
    EXPECT_EQ(back.Organization, nullptr);
    EXPECT_EQ(back.ID, 4);
    // The type's id 6 doesn't come back; Key and Value do. The contact's own id 4 survives.
    EXPECT_EQ(back.Type.ID, 0);
    EXPECT_EQ(back.Type.Key, "EMAIL");
    EXPECT_EQ(back.Type.Value, "E-mail");
    EXPECT_EQ(back.CreatedUser.UUID, "u-1");
    EXPECT_EQ(back.UpdatedUser.UUID, "u-2");
}

TEST(OrganizationAddressMappingTest, BackReferenceIsNeverCarried) {
    Mapper m;
    entity::OrganizationAddress a;
    a.ID = 8;
    a.UUID = "oa-1";
    a.Organization = std::make_shared<entity::Organization>(Org("o"));
    a.InternalID = "ext";
    a.Name = "main";
    a.Address = "2 Elm St";
    a.Description = "d";
    a.Latitude = 1.5;
    a.Longitude = -2.5;
    a.Created = At(2022, 3, 1);
    a.Updated = At(2022, 3, 2);
    a.CreatedUser.UUID = "u-1";
    a.UpdatedUser.UUID = "u-2";
    a.Active = true;
    viewmodel::OrganizationAddress v = m.Organization.ToOrganizationAddressModel(a);
    EXPECT_FALSE(v.Organization.has_value());
    EXPECT_EQ(v.ID, 8);
    EXPECT_EQ(v.InternalID, "ext");
    EXPECT_EQ(v.Address, "2 Elm St");
    EXPECT_EQ(v.Latitude, 1.5);
    EXPECT_EQ(v.Longitude, -2.5);
    EXPECT_EQ(v.CreatedUser.ID, "u-1");
    EXPECT_EQ(v.UpdatedUser.ID, "u-2");

    v.Organization = viewmodel::Organization{};
    entity::OrganizationAddress back = m.Organization.ToOrganizationAddressEntity(v);
    EXPECT_EQ(back.Organization, nullptr);
    EXPECT_EQ(back.ID, 8);
    EXPECT_EQ(back.UUID, "oa-1");
    EXPECT_EQ(back.Name, "main");
    EXPECT_EQ(back.Description, "d");
    EXPECT_EQ(back.Created, At(2022, 3, 1));
    EXPECT_EQ(back.Updated, At(2022, 3, 2));
    EXPECT_TRUE(back.Active);
    EXPECT_EQ(back.UpdatedUser.UUID, "u-2");
}

TEST(ProfileMappingTest, CarriesItsOrganisationWithEverythingInIt) {
    Mapper m;
    entity::Profile p;
    p.ID = 2;
    p.Name = "Admin";
    p.Key = "AD";
    p.Description = "d";
    p.Created = At(2020, 1, 1);
    p.Updated = At(2020, 1, 2);
    p.Active = p.Blocked = p.Suspended = p.Visible = true;
    // Replaces the whole organisation, so it has to come before the nested assignments below,
    // which would otherwise be overwritten.
    p.Organization = Org("o");
    p.Organization.Type.Key = "TOV";
    p.Organization.Author.UUID = "u-a";
    p.Organization.LastEditor.UUID = "u-e";
    // Default-built entries are enough here, as the checks count them: 1 contact and 2 addresses,
    // unequal so that the lists can't be mixed up unnoticed.
    p.Organization.Contacts.resize(1);
    p.Organization.Addresses.resize(2);
    p.Organization.ChildOrgs = {Org("child")};
    p.Organization.Parent = std::make_shared<entity::Organization>(Org("parent"));
    viewmodel::Profile v = m.Profile.ToProfileModel(p);
    EXPECT_EQ(v.ID, 2);
    EXPECT_EQ(v.Name, "Admin");
    EXPECT_EQ(v.Key, "AD");
    EXPECT_TRUE(v.Active && v.Blocked && v.Suspended && v.Visible);
    EXPECT_EQ(v.Organization.UUID, "o");
    EXPECT_EQ(v.Organization.Type.Key, "TOV");
    EXPECT_EQ(v.Organization.Author.ID, "u-a");
    EXPECT_EQ(v.Organization.LastEditor.ID, "u-e");
    EXPECT_EQ(v.Organization.Contacts->size(), 1u);
    EXPECT_EQ(v.Organization.Addresses->size(), 2u);
    ASSERT_EQ(v.Organization.ChildOrgs.size(), 1u);
    EXPECT_EQ(v.Organization.ChildOrgs[0].UUID, "child");
    ASSERT_TRUE(v.Organization.Parent.has_value());
    EXPECT_EQ(v.Organization.Parent->UUID, "parent");

    entity::Profile back = m.Profile.ToProfileEntity(v);
    EXPECT_EQ(back.ID, 2);
    EXPECT_EQ(back.Key, "AD");
    EXPECT_EQ(back.Created, At(2020, 1, 1));
    EXPECT_TRUE(back.Visible);
    EXPECT_EQ(back.Organization.Addresses.size(), 2u);
    ASSERT_NE(back.Organization.Parent, nullptr);
    EXPECT_EQ(back.Organization.Parent->UUID, "parent");
    EXPECT_EQ(m.Profile.ToProfileEntitySlice(m.Profile.ToProfileModelSlice({p, p})).size(), 2u);
}

TEST(PlanMappingTest, ViewIdIsTheUuidAndPrefixIsItsUuid) {
    Mapper m;
    entity::Plan p;
    p.ID = 10;
    p.UUID = "u";
    p.Name = "Gold";
    p.InternalID = "G1";
    p.Status = false;
    p.PlanEntityID = 1;
    p.EntityID = 2;
    p.PayerID = 3;
    p.PayerName = "Payer";
    // The numeric prefix id 44 and its UUID "p" are both set to show which one the view's PrefixID
    // takes: the UUID, written to JSON as prefix_uuid. The plan's ID works the same way, taking
    // "u" and not 10.
    p.PrefixID = 44;
    p.PrefixUUID = "p";
    p.AlphaPrefix = "ABC";
    p.Created = At(2020, 1, 1);
    p.Active = true;
    viewmodel::Plan v = m.Plan.ToPlanModel(p);
    EXPECT_EQ(v.ID, "u");
    EXPECT_EQ(v.PrefixID, "p");
    EXPECT_EQ(v.Name, "Gold");
    EXPECT_EQ(v.InternalID, "G1");
    EXPECT_EQ(v.PlanEntityID, 1);
    EXPECT_EQ(v.EntityID, 2);
    EXPECT_EQ(v.PayerID, 3);
    EXPECT_EQ(v.PayerName, "Payer");
    EXPECT_EQ(v.AlphaPrefix, "ABC");
    EXPECT_TRUE(v.Active);
    std::string json = Json(v);
    EXPECT_TRUE(Has(json, R"("id":"u")")) << json;
    EXPECT_TRUE(Has(json, R"("prefix_uuid":"p")")) << json;
    EXPECT_FALSE(Has(json, "desc")) << json;

    entity::Plan back = m.Plan.ToPlanEntity(v);
    // The view holds no numeric plan or prefix id, so 10 and 44 come back as 0, and the creation
    // date as the zero time.
    EXPECT_EQ(back.ID, 0);
    EXPECT_EQ(back.UUID, "u");
    EXPECT_EQ(back.PrefixID, 0);
    EXPECT_EQ(back.PrefixUUID, "p");
    EXPECT_TRUE(back.Created.IsZero());
    EXPECT_EQ(back.PayerName, "Payer");
    EXPECT_TRUE(back.Active);
}

TEST(ZipcodeMappingTest, FourFieldsBothWaysAndListsInOrder) {
    Mapper m;
    std::vector<entity::Zipcode> in = {{1, "z1", "10001", true}, {2, "z2", "10002", false}};
    auto out = m.Zipcode.ToZipcodeModelSlice(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ID, 1);
    EXPECT_EQ(out[0].UUID, "z1");
    EXPECT_EQ(out[0].Zipcode, "10001");
    EXPECT_TRUE(out[0].Participating);
    EXPECT_EQ(out[1].Zipcode, "10002");
    auto back = m.Zipcode.ToZipcodeEntitySlice(out);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].ID, 2);
    EXPECT_FALSE(back[1].Participating);
    // An empty list serialises as an empty array and not as null.
    EXPECT_EQ(Json(m.Zipcode.ToZipcodeModelSlice({})), "[]");
}

}  // namespace
}  // namespace entitymapping
