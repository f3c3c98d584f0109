/*
 * Checks the JSON form of the viewmodel records: which keys are written, in what order, what
 * happens to empty values, and what a read accepts or rejects. Tests build or read a record, then
 * compare its text with a literal or its members with expected values. The shared helpers marshal,
 * unmarshal and round-trip a value, while the shared constants hold the text of empty records that
 * others embed. Those constants are built from one another, so their order of definition matters.
 * Exact comparisons make key order and the difference between a missing, null and empty value part
 * of the contract.
 */
#include "application/viewmodel/viewmodel.h"

#include <gtest/gtest.h>

namespace viewmodel {
namespace {

using instant::Time;

// A marshal error is reported without stopping the test, and whatever text came back is still
// returned, so a failure usually shows up again in the caller's comparison.
std::string Text(const auto& v) {
    auto [text, err] = jsoncodec::Marshal(v);
    EXPECT_EQ(err, nullptr) << errors::Text(err);
    return text;
}

// The record starts value-initialised, so a key absent from the JSON leaves its member at the
// default, which is what the tests for unset optionals and zero ids rely on. A failed read is
// reported with the input but does not stop the caller.
template <class T>
T Read(std::string_view json) {
    T v{};
    auto err = jsoncodec::Unmarshal(json, v);
    EXPECT_EQ(err, nullptr) << json << ": " << errors::Text(err);
    return v;
}

// Reading a record's text and writing it again gives the same text.
template <class T>
void ExpectRoundTrip(const T& v) {
    // Texts are compared instead of records, so T needs no equality operator. The price is that a
    // member which is never serialised, such as a contact's User, can be lost here without failing
    // the check.
    std::string first = Text(v);
    T back = Read<T>(first);
    EXPECT_EQ(Text(back), first);
}

// A default Time is written as this instant, not as null or an empty string, wherever its key is
// kept.
constexpr const char* kZero = "0001-01-01T00:00:00Z";
// This string must stay above the constants that embed it: namespace-scope objects in one source
// file are initialised from top to bottom, and using it earlier would read a string not yet
// constructed.
const std::string kEmptyUser =
    R"({"useruuid":"","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"})";
// An unset contact or address list is written as null here, whereas an empty description, child
// list, parent or reference leaves no key at all.
const std::string kEmptyOrganization =
    R"({"id":"","type":{"name":"","key":""},"name":"","main":false,"created":"0001-01-01T00:00:00Z",)"
    R"("updated":"0001-01-01T00:00:00Z","active":false,"blocked":false,"suspended":false,"author":)" +
    kEmptyUser + R"(,"last_editor":)" + kEmptyUser + R"(,"contacts":null,"addresses":null})";
// Coordinates and distance are text in this record, so their empty form is "" and not 0. The list
// members are null until they are set.
const std::string kEmptyProviderResponse =
    R"({"mukId":"","fivePartKeyGroups":null,"orgName":"","gender":"","acceptNewPatients":"",)"
    R"("providerName":"","firstName":"","lastName":"","middleName":"","providerTitle":"",)"
    R"("streetName_1":"","streetName_2":"","cityName":"","state":"","zipCode":"","country":"",)"
    R"("latitude":"","longitude":"","phoneNumber":"","providerEntityName":"","providerEntityCode":"",)"
    R"("providerTypeCode":null,"distance":"","availabilityOfCost":"","tddPhoneNumber":"",)"
    R"("extendedOfficeHours":"","providerCountyCode":"","providerCountyName":"",)"
    R"("hospitalAffiliationNames":null,"providerAffiliationNumber":"","providerAffiliationName":"",)"
    R"("languagesSpoken":null,"officeLanguagesSpoken":null,"medSchool":"","medSchoolYear":"",)"
    R"("internship":"","residency":"","specialty1":"","specialty2":"","specialty3":"","specialty4":"",)"
    R"("certification1":"","certification2":"","certification3":"","certification4":""})";
// The address shrinks to {} because its empty members are omitted, yet its own key stays, as does
// the whole empty organization.
const std::string kEmptyProviderResp = R"({"address":{},"organization":)" + kEmptyOrganization + "}";

TEST(ViewUser, EmptyUserWritesOnlyItsNeverOmittedKeys) { EXPECT_EQ(Text(User{}), kEmptyUser); }

TEST(ViewUser, MappedUserCarriesPresentEmptyOptionals) {
    User u;
    u.ID = "u-1";
    u.Name = "Ana Lima";
    u.First = "Ana";
    u.Last = "Lima";
    // These members are optionals, so assigning "" makes them present and their keys are written
    // with an empty value. Left unset, as in the previous test, they would not appear.
    u.Gender = "";
    u.Member = "";
    u.Email = "";
    u.PhoneNumber = "";
    u.Type = "S";
    u.Active = true;
    u.Created = Time::FromCivil(2020, 1, 2, 3, 4, 5, 0, -5 * 3600);
    u.Updated = Time::FromCivil(2020, 1, 2, 3, 4, 5, 250000000, 0);
    EXPECT_EQ(Text(u),
              R"({"useruuid":"u-1","name":"Ana Lima","first":"Ana","last":"Lima","gender":"","member":"",)"
              R"("email":"","phonenumber":"","type":"S","active":true,"created":"2020-01-02T03:04:05-05:00",)"
              R"("updated":"2020-01-02T03:04:05.25Z"})");
    // The remaining members were left out of the exact text above because they were empty. Setting
    // them now shows that each one appears, and between which neighbours.
    u.BirthDate = Time::FromCivil(1980, 5, 6, 0, 0, 0);
    u.Pass = "secret";
    u.Consent = true;
    u.Test = true;
    u.Contacts = {Contact{}};
    u.Profiles = {Profile{}};
    u.Provider.emplace();
    std::string text = Text(u);
    // Searching for a run of adjacent keys pins the position of the new one: pass has to come
    // between type and active, so moving the field breaks the test even if its value is right.
    EXPECT_NE(text.find(R"("type":"S","pass":"secret","active":true,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("birthdate":"1980-05-06T00:00:00Z","email")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("contacts":[{"type":{}}],"profiles":[{"name":"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"provider":)" + kEmptyProviderResp + R"(,"consent":true,"test":true})"),
              std::string::npos)
        << text;
    ExpectRoundTrip(u);
}

TEST(ViewUser, ReadingMatchesKeysWithoutCase) {
    // The keys differ from the written form only in case, at the outer level and inside the nested
    // profile, organization and type. The explicit null for the provider must leave that optional
    // unset.
    User u = Read<User>(R"({"UserUUID":"abc","NAME":"N","Birthdate":"1990-01-02T00:00:00+02:00","Email":"",
        "Profiles":[{"Key":"AD","Organization":{"ID":"org","Type":{"Key":"plan"}}}],"Provider":null})");
    EXPECT_EQ(u.ID, "abc");
    EXPECT_EQ(u.Name, "N");
    // The fatal form is needed before a dereference, since going on with an unset optional would
    // be undefined behaviour.
    ASSERT_TRUE(u.BirthDate.has_value());
    // The offset from the text is kept and not normalised to UTC: +02:00 is 2 * 3600 = 7200
    // seconds.
    EXPECT_EQ(u.BirthDate->Offset(), 7200);
    ASSERT_TRUE(u.Email.has_value());
    EXPECT_EQ(*u.Email, "");
    EXPECT_FALSE(u.Gender.has_value());
    ASSERT_EQ(u.Profiles.size(), 1u);
    EXPECT_EQ(u.Profiles[0].Key, "AD");
    EXPECT_EQ(u.Profiles[0].Organization.UUID, "org");
    EXPECT_EQ(u.Profiles[0].Organization.Type.Key, "plan");
    EXPECT_FALSE(u.Provider.has_value());
}

TEST(ViewUser, AuthResponse) {
    AuthResponse a;
    a.Token = "t<k>";
    a.ValidTime = 1700000000;
    a.ServerTime = 1690000000;
    EXPECT_EQ(Text(a), R"({"token":"t\u003ck\u003e","valid_time":1700000000,"server_time":1690000000,"user":)" +
                           kEmptyUser + "}");
    ExpectRoundTrip(a);
}

TEST(ViewContacts, ContactsAddressesAndResets) {
    // Both texts are computed while the table is built, so the records have to be filled in
    // beforehand. The name only labels a failing row.
    struct Row {
        const char* name;
        std::string got;
        std::string want;
    };
    Contact c;
    c.ID = "c1";
    c.Type = {"sms", "SMS"};
    c.Value = "+15550100";
    // These two nested users are filled in to prove that they are absent from the contact's text;
    // the same marker value is used for the address creator below.
    c.User.ID = "not written";
    c.Author.ID = "not written";
    Address at0;
    // Latitude stays at 0 and its key disappears from this address. The organisation address below
    // sets the same value and does write "lat":0, so the two records treat zero differently.
    at0.Longitude = -87.25;
    at0.User.ID = "u";
    at0.CreatedUserUUID = "not written";
    OrganizationAddress oa;
    oa.Latitude = 0;
    oa.Longitude = 12;
    PasswordReset pr;
    // The numeric id has no key of its own; only the UUID is expected in the text.
    pr.ID = 99;
    pr.UUID = "r";
    pr.Created = Time::FromCivil(2022, 7, 1, 10, 0, 0, 0, 0);
    Row rows[] = {
        {"contact", Text(c), R"({"id":"c1","type":{"key":"sms","value":"SMS"},"contact":"+15550100"})"},
        {"empty contact", Text(Contact{}), R"({"type":{}})"},
        {"address at latitude 0", Text(at0), R"({"lng":-87.25,"user":{"useruuid":"u","created":")" +
                                                 std::string(kZero) + R"(","updated":")" + kZero + R"("}})"},
        {"organisation address at latitude 0", Text(oa),
         R"({"id":"","internal_id":"","name":"","address":"","desc":"","lat":0,"long":12,"created":")" +
             std::string(kZero) + R"(","author":)" + kEmptyUser + R"(,"updated":")" + kZero +
             R"(","last_editor":)" + kEmptyUser + R"(,"active":false})"},
        {"password reset", Text(pr),
         R"({"uuid":"r","user":)" + kEmptyUser +
             R"(,"token":"","create_date":"2022-07-01T10:00:00Z","expire_date":"0001-01-01T00:00:00Z","used":false,"opened":false})"},
        {"contact type", Text(ContactType{"email", ""}), R"({"key":"email"})"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
    ExpectRoundTrip(c);
    ExpectRoundTrip(oa);
    ExpectRoundTrip(pr);

    // Members named after fields that are not serialised change nothing.
    PasswordReset read = Read<PasswordReset>(R"({"ID":5,"id":6,"uuid":"x"})");
    // Neither "ID" nor "id" reaches the numeric id, and the unmatched keys cause no error.
    EXPECT_EQ(read.ID, 0);
    EXPECT_EQ(read.UUID, "x");
    // In an address, by contrast, "ID" does have a target: it fills InternalID.
    Address addr = Read<Address>(R"({"CreatedUserUUID":"x","ID":"internal","Lat":1.5})");
    EXPECT_EQ(addr.CreatedUserUUID, "");
    EXPECT_EQ(addr.InternalID, "internal");
    EXPECT_EQ(addr.Latitude, 1.5);
    Contact cr = Read<Contact>(R"({"user":{"useruuid":"x"},"author":{"useruuid":"y"},"contact":"v"})");
    EXPECT_EQ(cr.User.ID, "");
    EXPECT_EQ(cr.Author.ID, "");
    EXPECT_EQ(cr.Value, "v");
}

TEST(ViewOrganization, ListsAndOptionalMembers) {
    Organization o;
    EXPECT_EQ(Text(o), kEmptyOrganization);
    // Setting the optional without adding elements gives a present, empty list, which is written
    // as [] where the unset one gave null.
    o.Contacts.emplace();
    o.Addresses.emplace();
    o.Description = "d";
    std::string mapped = Text(o);
    EXPECT_NE(mapped.find(R"("name":"","desc":"d","main":false)"), std::string::npos) << mapped;
    const std::string tail = R"("contacts":[],"addresses":[]})";
    EXPECT_EQ(mapped.substr(mapped.size() - tail.size()), tail);

    o.ChildOrgs = {Organization{}};
    // emplace returns the new parent, so its UUID can be set in the same statement.
    o.Parent.emplace().UUID = "parent";
    // The reference is free-form JSON whose keys come back sorted: mukId is given first here, but
    // the expected text has distance first.
    o.Reference = jsoncodec::Any::parse(R"({"mukId":"m","distance":2})");
    o.Contacts->push_back(OrganizationContact{});
    o.Contacts->back().Organization.emplace().UUID = "owner";
    std::string full = Text(o);
    EXPECT_NE(full.find(R"("addresses":[],"childs":[)" + kEmptyOrganization + R"(],"parent":{"id":"parent",)"),
              std::string::npos)
        << full;
    EXPECT_TRUE(full.ends_with(R"("reference":{"distance":2,"mukId":"m"}})")) << full;
    EXPECT_NE(full.find(R"("contacts":[{"id":"","organization":{"id":"owner",)"), std::string::npos) << full;
    ExpectRoundTrip(o);

    // A text member "ID" sets the UUID, never the numeric id; the reference comes back as a plain value.
    Organization r = Read<Organization>(R"({"ID":"u-9","contacts":null,"addresses":[],"reference":{"b":[1,2]},"parent":{"id":"p"}})");
    EXPECT_EQ(r.UUID, "u-9");
    EXPECT_EQ(r.ID, 0);
    // Null and [] are kept apart on reading: null leaves the list unset, while [] gives a list
    // that is set and has no elements. Writing the record again therefore gives back the same two
    // forms.
    EXPECT_FALSE(r.Contacts.has_value());
    ASSERT_TRUE(r.Addresses.has_value());
    EXPECT_TRUE(r.Addresses->empty());
    EXPECT_EQ(r.Reference["b"][1].get<double>(), 2.0);
    ASSERT_TRUE(r.Parent.has_value());
    EXPECT_EQ(r.Parent->UUID, "p");
    Organization copy = r;  // deep copy of the parent
    // Changing the copy must not reach the source. If the two shared one parent object, the check
    // below would see "changed".
    copy.Parent->UUID = "changed";
    EXPECT_EQ(r.Parent->UUID, "p");
}

TEST(ViewOrganization, TypesProfilesPlansZipcodes) {
    OrganizationType t;
    // The id and creation time are set here only to show that neither appears in the type's text.
    t.ID = 3;
    t.Name = "Plan";
    t.Key = "plan";
    t.Created = Time::FromCivil(2020, 1, 1, 0, 0, 0);
    Plan off;
    off.Name = "P";
    Plan on;
    // Status is a flag although its key is "desc". A false flag is omitted, which is why the plan
    // named P writes its name and nothing else.
    on.Status = true;
    on.Active = true;
    on.PayerID = 12;
    Zipcode z;
    z.ID = 1;
    z.UUID = "z";
    z.Zipcode = "60601";
    Profile p;
    p.Key = "AD";
    p.Visible = true;
    struct Row {
        const char* name;
        std::string got;
        std::string want;
    } rows[] = {
        {"organization type", Text(t), R"({"name":"Plan","key":"plan"})"},
        {"plan without flags", Text(off), R"({"name":"P"})"},
        {"plan with flags", Text(on), R"({"desc":true,"payer_id":12,"active":true})"},
        {"empty plan", Text(Plan{}), "{}"},
        {"zip code", Text(z), R"({"uuid":"z","zipcode":"60601","participating":false})"},
        {"profile", Text(p),
         R"({"name":"","key":"AD","desc":"","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z",)"
         R"("active":false,"blocked":false,"suspended":false,"visible":true,"organization":)" +
             kEmptyOrganization + "}"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
    Plan pr = Read<Plan>(R"({"desc":true,"plan_entity_id":4,"ALPHA_PREFIX":"QRN"})");
    EXPECT_TRUE(pr.Status);
    EXPECT_EQ(pr.PlanEntityID, 4);
    EXPECT_EQ(pr.AlphaPrefix, "QRN");
    // The key "desc" holds text in an organization but a boolean in a plan, so text has to be
    // refused here.
    EXPECT_NE(jsoncodec::Unmarshal(R"({"desc":"text"})", pr), nullptr);
    ExpectRoundTrip(p);
}

TEST(ViewVisit, TimesAndNotes) {
    Visit v = Read<Visit>(R"({"visit_uuid":"v","visit_datetime":"2023-04-05T09:30:00-05:00","notes":"",
        "return_date":"2023-04-05T12:00:00.5Z","visit_duration":45})");
    EXPECT_EQ(v.UUID, "v");
    // The visit time keeps the offset it was sent with, so the same local time and -05:00 can be
    // written back below.
    EXPECT_EQ(v.VisitDatetime.Offset(), -5 * 3600);
    ASSERT_TRUE(v.Notes.has_value());
    EXPECT_EQ(*v.Notes, "");
    ASSERT_TRUE(v.ReturnDate.has_value());
    // The fraction .5 is half a second, stored as 500000000 nanoseconds.
    EXPECT_EQ(v.ReturnDate->Nanosecond(), 500000000);
    EXPECT_EQ(v.VisitDuration, 45);
    std::string text = Text(v);
    EXPECT_TRUE(text.starts_with(R"({"visit_uuid":"v","visit_status":{},"user":{"useruuid":"","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"},"visit)")) << text;
    // No pickup time was in the input, yet its key is written with the zero time. The empty notes
    // were present in the input, so they are kept too.
    EXPECT_NE(text.find(R"("visit_datetime":"2023-04-05T09:30:00-05:00","visit_duration":45,"pickup_datetime":"0001-01-01T00:00:00Z","notes":"","pickup":{},"provider":)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("return_date":"2023-04-05T12:00:00.5Z","trip_type":{"key":"","value":""},"raw_provider":)" +
                        kEmptyProviderResponse + "}"),
              std::string::npos)
        << text;
    ExpectRoundTrip(v);

    // Times need the full form with a T and an offset. A space separator, a day/month date and a
    // bare number all fail, and so does "" for the optional return date: an empty string does not
    // count as absent.
    for (const char* bad : {R"({"visit_datetime":"2023-04-05 09:30:00"})", R"({"visit_datetime":"05/04/2023"})",
                            R"({"visit_datetime":20230405})", R"({"return_date":""})"}) {
        Visit x;
        EXPECT_NE(jsoncodec::Unmarshal(bad, x), nullptr) << bad;
    }
}

TEST(ViewMessages, NotificationsMessagesSockets) {
    Message m;
    m.DeliveryID = "u";
    m.NotificationID = "n";
    m.CreateDate = Time::FromCivil(2024, 2, 29, 8, 0, 0, 0, 3600);
    m.Content.Type = "ride";
    m.Content.Subject = "s";
    // Body, payload and redirect are still empty, so the content shows only type and subject. The
    // read flag uses the key "readed" and is written even when false.
    EXPECT_EQ(Text(m),
              R"({"id":"u","nid":"n","date":"2024-02-29T08:00:00+01:00","readed":false,"content":{"type":"ride","subject":"s"}})");
    m.Read = true;
    m.Content.Content = "body & soul";
    m.Content.Payload = jsoncodec::Any::parse(R"({"ride_uuid":"r","create_at":"x","amount":3})");
    m.Content.RedirectLink = "/rides/r";
    std::string full = Text(m);
    // Payload keys are sorted, not kept in input order: ride_uuid, create_at, amount turns into
    // amount, create_at, ride_uuid.
    EXPECT_NE(full.find(R"("readed":true,"content":{"type":"ride","subject":"s","body":"body \u0026 soul","payload":{"amount":3,"create_at":"x","ride_uuid":"r"},"redirect":"/rides/r"}})"),
              std::string::npos)
        << full;
    ExpectRoundTrip(m);

    SocketMessage s = Read<SocketMessage>(R"({"From":"+1","to":"+2","message":"hi","filled":true,"Filled":true})");
    // "From" matches the key in any case, but Filled has no key, so neither spelling in the input
    // sets it. Setting it by hand below leaves no trace in the output either.
    EXPECT_EQ(s.From, "+1");
    EXPECT_FALSE(s.Filled);
    s.Filled = true;
    EXPECT_EQ(Text(s), R"({"from":"+1","to":"+2","message":"hi"})");

    Notification n;
    n.Read = true;
    n.Created = Time::FromCivil(2021, 1, 1, 0, 0, 0);
    std::string nt = Text(n);
    EXPECT_TRUE(nt.starts_with(R"({"uuid":"","to":"","from":"","type":"","subject":"","message":"","ride":{)")) << nt;
    // A notification writes its flag as "read", unlike the "readed" of a message, and as its last
    // key.
    EXPECT_NE(nt.find(R"("create_at":"2021-01-01T00:00:00Z","message_type":"","read":true})"), std::string::npos) << nt;
    ExpectRoundTrip(n);
}

TEST(ViewRide, EmptyRideRequestWritesItsFourteenNestedMembers) {
    // The embedded visit has the same rule as the ride request around it: nested records and times
    // stay, while its uuid, notes and duration vanish when empty.
    const std::string visit =
        R"({"visit_status":{},"user":)" + kEmptyUser +
        R"(,"visit_datetime":"0001-01-01T00:00:00Z","pickup_datetime":"0001-01-01T00:00:00Z","pickup":{},)"
        R"("provider":)" + kEmptyProviderResp + R"(,"created_user":)" + kEmptyUser +
        R"(,"created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z","trip_type":{"key":"","value":""},)"
        R"("raw_provider":)" + kEmptyProviderResponse + "}";
    // Nine of the members shrink to {} because everything inside them is omitted when empty. The
    // other five have content even when empty, so a change to a user, provider or visit shows up
    // here too.
    const std::string want =
        R"({"origin":{},"location":{},"destination":{},"passenger":{},"pickup":{},"dropoff":{},"vehicle":{},)"
        R"("price":{},"driver":{},"visit":)" + visit + R"(,"trip_type":{"key":"","value":""},"user":)" + kEmptyUser +
        R"(,"provider":)" + kEmptyProviderResp + R"(,"raw_provider":)" + kEmptyProviderResponse + "}";
    EXPECT_EQ(Text(RideRequest{}), want);
}

TEST(ViewRide, DispatchReplyIsReadStrictly) {
    // The sample mixes cases that must all pass: a key in another case, a null image, an unknown
    // member, and a pickup time given both as text and in milliseconds. 10:00:00.123 at -05:00 is
    // 15:00:00.123 UTC, which is 1714575600123 ms and needs a 64-bit integer.
    RideRequest r = Read<RideRequest>(R"({"Ride_ID":"123","status":"accepted","ride_type":"lyft",
        "origin":{"lat":41.88,"lng":-87.63,"address":"A","eta_seconds":120},
        "pickup":{"time":"2024-05-01T10:00:00.123-05:00","time_ms":1714575600123},
        "driver":{"first_name":"D","rating":"4.9","user_id":"d1","image_url":null},
        "vehicle":{"year":2019,"make":"M"},"price":{"amount":12.5,"currency":"USD"},
        "line_items":[{"amount":1,"type":"fee"}],"charges":[{"amount":1250,"payment_method":"card"}],
        "scheduled_pickup_range":{"start":"x","duration":5},"primetime_percentage":"25%",
        "generated_at":"2024-05-01T09:59:00Z","generated_at_ms":1714575540000,
        "can_cancel":["passenger","dispatcher"],"distance_miles":3.2,"duration_seconds":600,
        "canceled_by":"driver","error":"e","error_description":"ed","Unknown":{"x":1}})");
    EXPECT_EQ(r.RideID, "123");
    EXPECT_EQ(r.Origin.ETASeconds, 120);
    ASSERT_TRUE(r.Pickup.Time.has_value());
    EXPECT_EQ(r.Pickup.Time->Offset(), -5 * 3600);
    EXPECT_EQ(r.Pickup.TimeMS, 1714575600123);
    EXPECT_EQ(r.Driver.Rating, "4.9");
    EXPECT_FALSE(r.Driver.ImageURL.has_value());
    EXPECT_EQ(r.Vehicle.Year, 2019);
    EXPECT_EQ(r.Price.Amount, 12.5);
    ASSERT_EQ(r.Charges.size(), 1u);
    // Charge amounts are integers while price amounts are floating point, so 12.5 is valid for a
    // price but is refused for a charge in the table below.
    EXPECT_EQ(r.Charges[0].Amount, 1250);
    EXPECT_EQ(r.CanCancel, (std::vector<std::string>{"passenger", "dispatcher"}));
    EXPECT_EQ(r.DurationInSeconds, 600.0);
    std::string text = Text(r);
    // Output follows the record's own field order, not that of the input: status comes first
    // although the reply began with the ride id.
    EXPECT_TRUE(text.starts_with(R"({"status":"accepted","ride_id":"123","ride_type":"lyft","origin":{"l)")) << text;
    EXPECT_NE(text.find(R"("scheduled_pickup_range":{"duration":5,"start":"x"},"primetime_percentage":"25%")"),
              std::string::npos)
        << text;
    ExpectRoundTrip(r);

    // Each row gives a bad input, the description of the JSON value found, and the name of the
    // type wanted. A number that does not fit an integer is quoted, as in "number 1.5", while a
    // number sent to a text member is just "number". Even 2019.0 is refused for an integer.
    struct Row {
        const char* json;
        const char* value;
        const char* type;
    } rows[] = {
        {R"({"driver":{"rating":4.9}})", "number", "string"},
        {R"({"eta":1.5})", "number 1.5", "int64"},
        {R"({"duration":"10"})", "string", "int64"},
        {R"({"vehicle":{"year":2019.0}})", "number 2019.0", "int64"},
        {R"({"charges":[{"amount":12.5}]})", "number 12.5", "int64"},
        {R"({"price":{"amount":"12"}})", "string", "float64"},
        {R"({"primetime_percentage":25})", "number", "string"},
        {R"({"raw_provider":{"latitude":41.5}})", "number", "string"},
        {R"({"can_cancel":"passenger"})", "string", "[]string"},
        {R"({"user":"u-1"})", "string", "viewmodel.User"},
        {R"({"line_items":{}})", "object", "[]viewmodel.Price"},
    };
    for (const auto& row : rows) {
        // A fresh record per row keeps members set by an earlier partial read from affecting the
        // next one.
        RideRequest x;
        auto err = jsoncodec::Unmarshal(row.json, x);
        auto* te = errors::As<jsoncodec::UnmarshalTypeError>(err);
        // The null check must be fatal because the next lines dereference the pointer; a failure
        // here ends the whole test, not just this row.
        ASSERT_NE(te, nullptr) << row.json << ": " << errors::Text(err);
        EXPECT_EQ(te->Value, row.value) << row.json;
        EXPECT_EQ(te->Type, row.type) << row.json;
    }
    RideRequest bad;
    EXPECT_NE(jsoncodec::Unmarshal(R"({"requested_at":""})", bad), nullptr);
}

TEST(ViewRide, RideAndWebhook) {
    Ride ride;
    ride.UUID = "r";
    ride.Note = "n";
    // The route's KML is an optional, so an assigned empty string is still written as
    // "route_kml":"".
    ride.Route.RouteKML = "";
    ride.Route.Distance = 2.5;
    ride.Route.Bearing = 90;
    ride.PickupTime = Time::FromCivil(2024, 1, 1, 7, 45, 0, 0, -6 * 3600);
    ride.CreateAt = Time::FromCivil(2024, 1, 1, 0, 0, 0);
    std::string text = Text(ride);
    EXPECT_TRUE(text.starts_with(R"({"ride_uuid":"r","user":{"user)")) << text;
    EXPECT_NE(text.find(R"(,"status":{},"type":{},"notes":"n","passenger":{},"driver":{},"vehicle":{},)"
                        R"("route":{"origin":{},"destination":{},"location":{},"route_kml":"","distance":2.5,"bearing":90},)"
                        R"("pickup_time":"2024-01-01T07:45:00-06:00","visit":{)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("create_at":"2024-01-01T00:00:00Z","update_at":"0001-01-01T00:00:00Z","trip_type":{"key":"","value":""}})"),
              std::string::npos)
        << text;
    ExpectRoundTrip(ride);

    WebhookResponse w = Read<WebhookResponse>(R"({"event_id":"e","href":"h","occurred_at":"2024-01-01T00:00:00Z",
        "event_type":"ride.status.updated","event":{"ride_id":"9","status":"pickedUp"},"ride":{"ride_uuid":"x"}})");
    EXPECT_EQ(w.OccurredAt, "2024-01-01T00:00:00Z");
    EXPECT_EQ(w.Event.RideID, "9");
    // The payload has a "ride" member, but it is ignored on reading. The ride is attached in code
    // afterwards, and the search below proves that it is not written either.
    EXPECT_EQ(w.Ride.UUID, "");
    w.Ride.UUID = "attached";
    std::string wt = Text(w);
    EXPECT_EQ(wt.find("attached"), std::string::npos);
    EXPECT_TRUE(wt.starts_with(R"({"event_id":"e","href":"h","occurred_at":"2024-01-01T00:00:00Z","event_type":"ride.status.updated","event":{"status":"pickedUp")")) << wt;
    // The occurrence time is text here: a number fails the read.
    WebhookResponse x;
    EXPECT_NE(jsoncodec::Unmarshal(R"({"occurred_at":1})", x), nullptr);
}

TEST(ViewProvider, DirectoryRecordHasAllItsKeys) {
    EXPECT_EQ(Text(ProviderResponse{}), kEmptyProviderResponse);
    size_t keys = 0;
    // The fold visits each field descriptor in the tuple and adds 1 for every one marked as never
    // omitted. Adding such a field means changing both this count and the empty provider text
    // above.
    std::apply([&](const auto&... f) { ((keys += f.omit == jsoncodec::Omit::Never), ...); },
               jsoncodec::FieldsOf<ProviderResponse>());
    EXPECT_EQ(keys, 45u);

    ProviderResponse p = Read<ProviderResponse>(R"({"mukId":"m","fivePartKeyGroups":[{"providerNum":"1234567890",
        "productId":"P"}],"latitude":"41.5","longitude":"-87.25","distance":"1.2","residency":"R",
        "streetName_1":"S","languagesSpoken":[{"code":"EN"}],"officeLanguagesSpoken":[],
        "providerTypeCode":[{"code":"MD"}],"hospitalAffiliationNames":[{"hospAffProvOrgName":"H"}]})");
    EXPECT_EQ(p.MukID, "m");
    ASSERT_TRUE(p.FivePartKeyGroups.has_value());
    EXPECT_EQ((*p.FivePartKeyGroups)[0].ProviderNum, "1234567890");
    EXPECT_EQ((*p.FivePartKeyGroups)[0].ProductID, "P");
    EXPECT_EQ(p.Latitude, "41.5");
    // The member is named Residence but is filled from the key "residency".
    EXPECT_EQ(p.Residence, "R");
    EXPECT_EQ(p.StreetName1, "S");
    ASSERT_TRUE(p.OfficeLanguagesSpoken.has_value());
    EXPECT_TRUE(p.OfficeLanguagesSpoken->empty());
    std::string text = Text(p);
    EXPECT_NE(text.find(R"("languagesSpoken":[{"code":"EN"}],"officeLanguagesSpoken":[],"medSchool":"")"),
              std::string::npos)
        << text;
    // Only two of the six parts were given; the others are written as empty strings and not
    // dropped.
    EXPECT_NE(text.find(R"("fivePartKeyGroups":[{"providerNum":"1234567890","providerNumSuffix":"","locationSeqNum":"","planCode":"","productId":"P","treatmentCategoryCode":""}])"),
              std::string::npos)
        << text;
    ExpectRoundTrip(p);
}

TEST(ViewProvider, ApiProviderAndSearchReply) {
    ProviderResp p;
    p.ProviderUUID = "p";
    p.OrganizatioName = "Clinic";
    p.Keys = {ProviderKey{}};
    // Only the longitude is set, and the expected address has no latitude key. Coordinates and
    // distance are numbers in this record, whereas the directory record holds them as text.
    p.Address.Longitude = -87.25;
    p.Address.CityName = "Chicago";
    p.Distance = 1.5;
    EXPECT_EQ(Text(p), R"({"provider_uuid":"p","org_name":"Clinic","keys":[{"internal_id":"","internal_suffix_id":"",)"
                       R"("location_seq_number":"","plan_code":"","product_id":"","treatment_category_code":""}],)"
                       R"("address":{"city":"Chicago","long":-87.25},"distance":1.5,"organization":)" +
                           kEmptyOrganization + "}");
    ExpectRoundTrip(p);

    EXPECT_EQ(Text(ProviderHeaderResponse{}),
              R"({"resultStatus":"","counts":{"total":"","groups":""},"providers":null,"facetEntries":null})");
    ProviderHeaderResponse h = Read<ProviderHeaderResponse>(R"({"resultStatus":"OK","counts":{"total":"2","groups":"1"},
        "providers":[{"mukId":"a"}],"facetEntries":[{"name":"gender","facetEntries":[{"z":"1","a":"2"}]},{"name":"x","facetEntries":null}]})");
    // The totals are text in this reply, so the count is compared with "2" and not with a number.
    EXPECT_EQ(h.Count.Total, "2");
    ASSERT_TRUE(h.Providers.has_value());
    EXPECT_EQ((*h.Providers)[0].MukID, "a");
    ASSERT_TRUE(h.FacetFields.has_value());
    ASSERT_EQ(h.FacetFields->size(), 2u);
    // The inner list is optional as well: null for the second facet leaves it unset and is written
    // back as null.
    EXPECT_FALSE((*h.FacetFields)[1].FacetEntries.has_value());
    std::string text = Text(h);
    // Each facet entry is written with sorted keys, so the input order z, a becomes a, z.
    EXPECT_NE(text.find(R"("facetEntries":[{"name":"gender","facetEntries":[{"a":"2","z":"1"}]},{"name":"x","facetEntries":null}]})"),
              std::string::npos)
        << text;
    ProviderHeaderResponse bad;
    // Facet values must be text, so the number 1 fails two levels down and the whole read reports
    // an error. The next line does the same with a numeric distance in a directory record.
    EXPECT_NE(jsoncodec::Unmarshal(R"({"facetEntries":[{"facetEntries":[{"a":1}]}]})", bad), nullptr);
    EXPECT_NE(jsoncodec::Unmarshal(R"({"providers":[{"distance":1.2}]})", bad), nullptr);
}

TEST(ViewValidationError, TextIsTheMessage) {
    ValidationError e("No benefits found for the member");
    EXPECT_EQ(e.Text(), "Error: No benefits found for the member");
    ValidationError withFields("Eligibility validation failed", {errors::ValidationError("member", "required")});
    // The field errors are carried in the object but do not show in the text, which is the prefix
    // and message alone.
    EXPECT_EQ(withFields.Text(), "Error: Eligibility validation failed");
    errors::Err err = std::make_shared<ValidationError>(withFields);
    auto wrapped = WRAP(err);
    EXPECT_EQ(errors::As<ValidationError>(wrapped), nullptr);  // found only after unwrapping
    const auto* orig = errors::As<ValidationError>(errors::GetOriginalError(wrapped));
    ASSERT_NE(orig, nullptr);
    ASSERT_EQ(orig->Errors.size(), 1u);
    EXPECT_EQ(orig->Errors[0].Field, "member");
    // Two distinct types share the name ValidationError. The lookup goes by type, so an error of
    // this namespace's type is not found as the one from errors, even though it holds a list of
    // those.
    EXPECT_EQ(errors::As<errors::ValidationError>(err), nullptr);
}

}  // namespace
}  // namespace viewmodel
