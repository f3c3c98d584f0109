/*
 * Checks the conversion of users, contacts, contact types and addresses between stored entities
 * and view records, in both directions. Each test builds its own Mapper, fills one side by hand or
 * from JSON, runs it through m.User or m.Address, and compares the result by member or as JSON
 * text. Users and contacts are known to the view by their UUID, and the entities checked here come
 * back from a view with a numeric ID of 0. Name splitting, name joining and the type default are
 * driven by tables.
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

struct NameCase {
    std::string name;
    std::string first;
    std::string last;
};

// gtest finds this by argument lookup, so it has to sit in the same namespace as NameCase. The
// quotes keep "Ann" and "Ann " apart in a failure message.
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << '"' << c.name << '"'; }

class UserNameSplitTest : public ::testing::TestWithParam<NameCase> {};

// The full name is carried over unchanged, while First and Last are derived from it. The expected
// values fit a cut at each single blank, with First as the first piece and Last as the final one
// if there is more than one piece.
TEST_P(UserNameSplitTest, SplitsAtSingleBlanks) {
    Mapper m;
    entity::User u;
    u.Name = GetParam().name;
    viewmodel::User v = m.User.ToUserModel(u);
    EXPECT_EQ(v.Name, GetParam().name);
    EXPECT_EQ(v.First, GetParam().first);
    EXPECT_EQ(v.Last, GetParam().last);
}

// "Ann  Lee" cuts into "Ann", "" and "Lee", so the empty middle piece does no harm. "Ann " ends in
// an empty piece, which gives an empty Last. A tab is not a cutting point, so "Ann\tLee" stays
// whole in First.
INSTANTIATE_TEST_SUITE_P(Names, UserNameSplitTest,
                         ::testing::Values(NameCase{"Ann Lee Smith", "Ann", "Smith"},
                                           NameCase{"Ann", "Ann", ""},
                                           NameCase{"Ann  Lee", "Ann", "Lee"},
                                           NameCase{"Ann ", "Ann", ""},
                                           NameCase{" Lee", "", "Lee"},
                                           NameCase{"", "", ""},
                                           NameCase{" ", "", ""},
                                           NameCase{"Ann\tLee", "Ann\tLee", ""}));

// Baseline for the user tests. Member, Email, PhoneNumber, Gender, BirthDate and the lists are
// left at their defaults, and the JSON test below relies on that: giving one of them a value here
// would break its checks.
entity::User StoredUser() {
    entity::User u;
    u.ID = 41;
    u.UUID = "u-1";
    u.Name = "Ann Lee";
    u.LoginID = 7;
    u.LoginUUID = "l-1";
    u.LoginKey = "k";
    // Has to be non-empty, or the check that the view's Pass is empty would pass without proving
    // anything.
    u.Pass = "secret";
    u.Active = true;
    u.Test = true;
    u.Type = "M";
    u.Created = At(2024, 1, 2, 3, 4, 5);
    u.Updated = At(2024, 2, 3, 4, 5, 6);
    return u;
}

TEST(UserModelTest, CarriesValuesAndDropsInternalOnes) {
    Mapper m;
    entity::User u = StoredUser();
    u.Member = "M123";
    u.Email = "ann@example.org";
    u.PhoneNumber = "5551234";
    u.Gender = "F";
    u.BirthDate = At(1980, 5, 6);
    viewmodel::User v = m.User.ToUserModel(u);
    // The view's ID is the UUID text; the numeric 41 is not what the outside sees.
    EXPECT_EQ(v.ID, "u-1");
    EXPECT_EQ(v.Member, "M123");
    EXPECT_EQ(v.Email, "ann@example.org");
    EXPECT_EQ(v.PhoneNumber, "5551234");
    EXPECT_EQ(v.Gender, "F");
    EXPECT_EQ(v.Type, "M");
    EXPECT_EQ(v.BirthDate, At(1980, 5, 6));
    EXPECT_TRUE(v.Active);
    EXPECT_TRUE(v.Test);
    EXPECT_EQ(v.Created, u.Created);
    EXPECT_EQ(v.Updated, u.Updated);
    EXPECT_EQ(v.Pass, "");  // never handed back
    EXPECT_FALSE(v.Provider.has_value());
    EXPECT_FALSE(v.Consent);
}

// Two kinds of emptiness are told apart in the JSON. Empty texts are still written as "", while a
// zero birth date, an empty password and empty lists lose their key altogether.
TEST(UserModelTest, EmptyValuesAreWrittenAndZeroBirthDateIsLeftOut) {
    Mapper m;
    entity::User u = StoredUser();
    // StoredUser sets "M", so the type has to be cleared to see an empty text written.
    u.Type = "";
    std::string json = Json(m.User.ToUserModel(u));
    EXPECT_TRUE(Has(json, R"("gender":"")")) << json;
    EXPECT_TRUE(Has(json, R"("member":"")")) << json;
    EXPECT_TRUE(Has(json, R"("email":"")")) << json;
    EXPECT_TRUE(Has(json, R"("phonenumber":"")")) << json;
    EXPECT_TRUE(Has(json, R"("type":"")")) << json;
    EXPECT_FALSE(Has(json, "birthdate")) << json;
    EXPECT_FALSE(Has(json, "pass")) << json;
    EXPECT_FALSE(Has(json, "contacts")) << json;
    EXPECT_FALSE(Has(json, "rides")) << json;
}

// Each list gets one element with its own identifying value, so a list that is skipped or filled
// from the wrong source shows up.
TEST(UserModelTest, ConvertsEveryNestedList) {
    Mapper m;
    entity::User u = StoredUser();
    entity::ContactInfo c;
    c.UUID = "c-1";
    c.Value = "555";
    u.Contacts = {c};
    entity::Ride r;
    r.UUID = "r-1";
    u.Rides = {r};
    entity::Address a;
    a.UUID = "a-1";
    u.Addresses = {a};
    entity::Profile p;
    p.Key = "AD";
    u.Profiles = {p};
    entity::Organization o;
    o.UUID = "o-1";
    u.Organizations = {o};
    entity::OrganizationType t;
    t.Key = "PLAN";
    u.Types = {t};
    viewmodel::User v = m.User.ToUserModel(u);
    // ASSERT rather than EXPECT, here and below, since the next line indexes the list and would
    // read past its end if the list were empty.
    ASSERT_EQ(v.Contacts.size(), 1u);
    EXPECT_EQ(v.Contacts[0].ID, "c-1");
    ASSERT_EQ(v.Rides.size(), 1u);
    EXPECT_EQ(v.Rides[0].UUID, "r-1");
    ASSERT_EQ(v.Addresses.size(), 1u);
    EXPECT_EQ(v.Addresses[0].UUID, "a-1");
    ASSERT_EQ(v.Profiles.size(), 1u);
    EXPECT_EQ(v.Profiles[0].Key, "AD");
    ASSERT_EQ(v.Organizations.size(), 1u);
    EXPECT_EQ(v.Organizations[0].UUID, "o-1");
    ASSERT_EQ(v.Types.size(), 1u);
    EXPECT_EQ(v.Types[0].Key, "PLAN");
}

struct TypeCase {
    std::string json;
    std::string type;
};

std::ostream& operator<<(std::ostream& os, const TypeCase& c) { return os << c.json; }

class UserEntityTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The input is read from JSON because the cases differ in whether the key was there at all. A
// missing or null type becomes "S", whereas an explicit "" is a value and is kept.
TEST_P(UserEntityTypeTest, DefaultsOnlyWhenAbsent) {
    Mapper m;
    auto v = Read<viewmodel::User>(GetParam().json);
    EXPECT_EQ(m.User.ToUserEntity(v).Type, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Types, UserEntityTypeTest,
                         ::testing::Values(TypeCase{R"({"name":"A"})", "S"},
                                           TypeCase{R"({"name":"A","type":null})", "S"},
                                           TypeCase{R"({"name":"A","type":""})", ""},
                                           TypeCase{R"({"name":"A","type":"M"})", "M"}));

struct JoinCase {
    std::string name;
    std::string first;
    std::string last;
    std::string want;
};

std::ostream& operator<<(std::ostream& os, const JoinCase& c) {
    return os << '"' << c.name << "\" \"" << c.first << "\" \"" << c.last << '"';
}

class UserEntityNameTest : public ::testing::TestWithParam<JoinCase> {};

// A non-empty Name wins and First and Last are ignored. Otherwise the name is First, one blank and
// Last, and the blank is added even when a part is empty.
TEST_P(UserEntityNameTest, JoinsFirstAndLastOnlyWithoutAName) {
    Mapper m;
    viewmodel::User v;
    v.Name = GetParam().name;
    v.First = GetParam().first;
    v.Last = GetParam().last;
    EXPECT_EQ(m.User.ToUserEntity(v).Name, GetParam().want);
}

// First "Ann" with no Last gives "Ann " with a trailing blank, and two empty parts give " ". So an
// empty stored name doesn't survive a trip through the view: it splits into two empty parts and
// comes back as a single blank.
INSTANTIATE_TEST_SUITE_P(Names, UserEntityNameTest,
                         ::testing::Values(JoinCase{"", "Ann", "Lee", "Ann Lee"},
                                           JoinCase{"", "Ann", "", "Ann "},
                                           JoinCase{"", "", "", " "},
                                           JoinCase{"Bo Day", "Ann", "Lee", "Bo Day"}));

TEST(UserEntityTest, CopiesPresentValuesAndLeavesRidesAndAddresses) {
    Mapper m;
    viewmodel::User v;
    v.ID = "u-9";
    v.Name = "Ann Lee";
    // The password passes in this direction, although ToUserModel leaves it out in the other.
    v.Pass = "pw";
    v.Active = true;
    v.Test = true;
    v.Email = "a@b.c";
    v.BirthDate = At(1990, 1, 1);
    // Rides and Addresses need elements here so that their empty counterparts on the entity prove
    // they were left behind.
    v.Rides.resize(2);
    v.Addresses.resize(1);
    v.Contacts.resize(3);
    // Only the last of three contacts has an ID, so finding it at index 2 shows that blank
    // elements are kept and the order holds.
    v.Contacts[2].ID = "c-3";
    entity::User u = m.User.ToUserEntity(v);
    EXPECT_EQ(u.ID, 0);
    EXPECT_EQ(u.UUID, "u-9");
    EXPECT_EQ(u.Pass, "pw");
    EXPECT_TRUE(u.Active);
    EXPECT_TRUE(u.Test);
    EXPECT_EQ(u.Email, "a@b.c");
    EXPECT_EQ(u.PhoneNumber, "");
    EXPECT_EQ(u.Gender, "");
    EXPECT_EQ(u.Member, "");
    EXPECT_EQ(u.BirthDate, At(1990, 1, 1));
    EXPECT_TRUE(u.Rides.empty());
    EXPECT_TRUE(u.Addresses.empty());
    ASSERT_EQ(u.Contacts.size(), 3u);
    EXPECT_EQ(u.Contacts[2].UUID, "c-3");
    EXPECT_EQ(u.LoginUUID, "");

    // A view without a birth date must give a zero date on the entity, not an error.
    viewmodel::User noDate;
    EXPECT_TRUE(m.User.ToUserEntity(noDate).BirthDate.IsZero());
}

TEST(UserSliceTest, ListsKeepOrderAndAreNeverAbsent) {
    Mapper m;
    std::vector<entity::User> in(3);
    in[0].UUID = "a";
    in[1].UUID = "b";
    in[2].UUID = "c";
    auto out = m.User.ToUserModelSlice(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].ID, "a");
    EXPECT_EQ(out[1].ID, "b");
    EXPECT_EQ(out[2].ID, "c");
    auto back = m.User.ToUserEntitySlice(out);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].UUID, "c");
    EXPECT_TRUE(m.User.ToUserModelSlice({}).empty());
    // An empty list has to be written as "[]" and not as null, so a reader can iterate over it
    // without a check.
    EXPECT_EQ(Json(m.User.ToUserModelSlice({})), "[]");
}

TEST(ContactMappingTest, CarriesTypeUserAndAuthorButNoNumericIds) {
    Mapper m;
    entity::ContactInfo c;
    c.ID = 12;
    c.UUID = "c-1";
    c.Type = entity::ContactType{4, "PHONE", "Phone"};
    c.Value = "555";
    c.User.UUID = "u-1";
    c.User.Name = "Ann Lee";
    c.Author.UUID = "u-2";
    viewmodel::Contact v = m.User.ToContactModel(c);
    EXPECT_EQ(v.ID, "c-1");
    EXPECT_EQ(v.Type.Key, "PHONE");
    EXPECT_EQ(v.Type.Value, "Phone");
    EXPECT_EQ(v.Value, "555");
    EXPECT_EQ(v.User.ID, "u-1");
    // First is derived from "Ann Lee", which shows that the nested user goes through the name
    // split as well and is not just copied by ID.
    EXPECT_EQ(v.User.First, "Ann");
    EXPECT_EQ(v.Author.ID, "u-2");

    // Going back restores UUIDs, keys and texts, but the contact's 12 and the type's 4 are lost
    // and read 0.
    entity::ContactInfo back = m.User.ToContactEntity(v);
    EXPECT_EQ(back.ID, 0);
    EXPECT_EQ(back.UUID, "c-1");
    EXPECT_EQ(back.Type.ID, 0);
    EXPECT_EQ(back.Type.Key, "PHONE");
    EXPECT_EQ(back.Type.Value, "Phone");
    EXPECT_EQ(back.Value, "555");
    EXPECT_EQ(back.User.UUID, "u-1");
    EXPECT_EQ(back.User.Name, "Ann Lee");
    EXPECT_EQ(back.Author.UUID, "u-2");
}

// Contact and user conversion call for each other: the contact holds a user, whose contacts must
// be converted too. It ends here because the inner contact's user has no contacts.
TEST(ContactMappingTest, NestedUsersAreConvertedInTurn) {
    Mapper m;
    entity::ContactInfo inner;
    inner.UUID = "c-inner";
    entity::ContactInfo outer;
    outer.User.Contacts = {inner};
    viewmodel::Contact v = m.User.ToContactModel(outer);
    ASSERT_EQ(v.User.Contacts.size(), 1u);
    EXPECT_EQ(v.User.Contacts[0].ID, "c-inner");
}

TEST(ContactTypeMappingTest, ListFormsKeepKeysAndValues) {
    Mapper m;
    auto out = m.User.ToContactTypeModelSlice({{1, "A", "a"}, {2, "B", "b"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].Key, "B");
    auto back = m.User.ToContactTypeEntitySlice(out);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].ID, 0);
    EXPECT_EQ(back[1].Value, "b");
}

// The view holds the address type and origin as plain texts, the entity as Params records. On the
// way in only Key is filled, so the display name "Home address" is dropped and the trip back has
// no address_type_name to write.
TEST(AddressMappingTest, TypeAndOriginBecomeKeysOfBareParams) {
    Mapper m;
    viewmodel::Address v;
    v.UUID = "a-1";
    v.InternalID = "ext";
    v.Name = "Home";
    v.Address = "1 Main St";
    v.AddressType = "home";
    v.AddressTypeName = "Home address";
    v.Type = "provider";
    // 40.5 and -73.25 are exact in binary, so the comparisons below can use plain equality.
    v.Latitude = 40.5;
    v.Longitude = -73.25;
    v.User.ID = "u-1";
    v.CreatedUserUUID = "u-2";
    entity::Address a = m.Address.ToAddressEntity(v);
    EXPECT_EQ(a.ID, 0);
    EXPECT_EQ(a.UUID, "a-1");
    EXPECT_EQ(a.InternalID, "ext");
    EXPECT_EQ(a.Name, "Home");
    EXPECT_EQ(a.Address, "1 Main St");
    EXPECT_EQ(a.Latitude, 40.5);
    EXPECT_EQ(a.Longitude, -73.25);
    EXPECT_EQ(a.AddressType.ID, 0);
    EXPECT_EQ(a.AddressType.Key, "home");
    EXPECT_EQ(a.AddressType.Name, "");
    EXPECT_EQ(a.Origin.ID, 0);
    EXPECT_EQ(a.Origin.Key, "provider");
    EXPECT_EQ(a.Origin.Name, "");
    EXPECT_EQ(a.User.UUID, "u-1");
    EXPECT_EQ(a.CreatedUser.UUID, "u-2");
    EXPECT_EQ(a.CreatedUser.Type, "");  // a bare user, not one built from a view record

    viewmodel::Address back = m.Address.ToAddressModel(a);
    EXPECT_EQ(back.AddressType, "home");
    EXPECT_EQ(back.AddressTypeName, "");
    EXPECT_EQ(back.Type, "provider");
    EXPECT_EQ(back.CreatedUserUUID, "u-2");
    EXPECT_EQ(back.User.ID, "u-1");
    EXPECT_FALSE(Has(Json(back), "address_type_name"));
}

// Counterpart of the test above: when the entity's type record has a name, the view shows it next
// to the key. The view's Type comes from the key of Origin, not from AddressType.
TEST(AddressMappingTest, StoredTypeNameReachesTheView) {
    Mapper m;
    entity::Address a;
    a.ID = 5;
    a.AddressType = entity::Params{3, "home", "Home"};
    a.Origin = entity::Params{2, "user", "User"};
    viewmodel::Address v = m.Address.ToAddressModel(a);
    EXPECT_EQ(v.AddressType, "home");
    EXPECT_EQ(v.AddressTypeName, "Home");
    EXPECT_EQ(v.Type, "user");
    EXPECT_TRUE(Has(Json(v), R"("address_type_name":"Home")"));
}

TEST(AddressMappingTest, ListFormsAndParams) {
    Mapper m;
    std::vector<entity::Address> in(3);
    in[0].UUID = "1";
    in[1].UUID = "2";
    in[2].UUID = "3";
    auto out = m.Address.ToAddressModelSlice(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].UUID, "1");
    EXPECT_EQ(out[2].UUID, "3");
    auto back = m.Address.ToAddressEntitySlice(out);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].UUID, "2");
    // The text becomes the key only; ID and Name stay at their defaults.
    entity::Params p = m.Address.ToParamEntity("work");
    EXPECT_EQ(p.ID, 0);
    EXPECT_EQ(p.Key, "work");
    EXPECT_EQ(p.Name, "");
}

}  // namespace
}  // namespace entitymapping
