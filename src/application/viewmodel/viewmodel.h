// The records in which the API talks to its clients, and the ride-hailing and provider-directory
// records that travel with them. They are written and read with jsoncodec; each record's table
// below gives its members in order, their JSON keys and when a key is left out.
//
// The records nest each other (a user holds rides, a ride its visit, a visit its rides), so
// optional nested records are jsoncodec::Box and every record is complete once this header is in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace viewmodel {

using jsoncodec::Any;
using jsoncodec::Box;
using instant::Time;

// ---------------------------------------------------------------------------------------------
// Small records

struct ContactType {
    // Plain value records for users, organisations, visits, rides, dispatches and messages, joined
    // to JSON text by the tables that follow them. The order of definitions matters: a record held
    // by value must be complete first, so User precedes Organization, ProviderResp, Visit and Ride
    // in turn, and the links that run back go through a vector or a Box. Copying a record copies
    // the records it holds by value or in vectors, so a ride inside a visit is not tied to any
    // other copy. The macros at the end keep the codec's templates from being instantiated again
    // by each includer.
    std::string Key;
    std::string Value;
};
JSONCODEC_RECORD(ContactType,
    JSONCODEC_FIELD(Key, "key", Empty),
    JSONCODEC_FIELD(Value, "value", Empty));

// Has the same two members as RideStatus and ContactType but is a type of its own, so the compiler
// rejects a ride's status where a visit's is expected.
struct VisitStatus {
    std::string Key;
    std::string Value;
};
JSONCODEC_RECORD(VisitStatus,
    JSONCODEC_FIELD(Key, "key", Empty),
    JSONCODEC_FIELD(Value, "value", Empty));

struct RideStatus {
    std::string Key;
    std::string Value;
};
JSONCODEC_RECORD(RideStatus,
    JSONCODEC_FIELD(Key, "key", Empty),
    JSONCODEC_FIELD(Value, "value", Empty));

struct RideType {
    std::string Key;
    std::string Value;
};
JSONCODEC_RECORD(RideType,
    JSONCODEC_FIELD(Key, "key", Empty),
    JSONCODEC_FIELD(Value, "value", Empty));

struct TripType {
    std::string Key;
    std::string Value;
};
// Both keys stay even when empty, unlike the other key and value pairs above. An unset trip type
// is written as {"key":"","value":""}, while an unset RideStatus is written as {}.
JSONCODEC_RECORD(TripType,
    JSONCODEC_FIELD(Key, "key", Never),
    JSONCODEC_FIELD(Value, "value", Never));

struct Location {
    std::string ID;
    std::string Name;
    // Zero is both the default and the empty value. A point with latitude 0 and longitude 32.5 is
    // written with "lng" alone, and reading that into a fresh record gives latitude 0 again; the
    // JSON can't tell a point on the equator from an unset latitude.
    double Latitude = 0;
    double Longitude = 0;
    std::string Address;
    // Optional so that "not known" differs from an arrival in 0 seconds. Test it before reading
    // the value: dereferencing an empty optional is undefined behaviour.
    std::optional<int64_t> ETASeconds;
    std::optional<int64_t> TimeMS;
    // The type is written instant::Time because the member itself is called Time. The bare name,
    // which the namespace also offers through its using declaration, would change its meaning
    // inside this struct. TimeMS and Time are independent members; setting one does not set the
    // other.
    std::optional<instant::Time> Time;
    std::optional<double> Bearing;
};
JSONCODEC_RECORD(Location,
    JSONCODEC_FIELD(ID, "id", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(Latitude, "lat", Empty),
    JSONCODEC_FIELD(Longitude, "lng", Empty),
    JSONCODEC_FIELD(Address, "address", Empty),
    JSONCODEC_FIELD(ETASeconds, "eta_seconds", Empty),
    JSONCODEC_FIELD(TimeMS, "time_ms", Empty),
    JSONCODEC_FIELD(Time, "time", Empty),
    JSONCODEC_FIELD(Bearing, "bearing", Empty));

// A person of a dispatch: the passenger or the driver.
struct UserLyft {
    // The three optional members can be absent as well as empty, whereas the names and the phone
    // number are plain strings in which a missing key and "" end up the same. Code that copies one
    // into the other has to choose a value for the absent case.
    std::optional<std::string> UserID;
    std::optional<std::string> Rating;
    std::optional<std::string> ImageURL;
    std::string FirstName;
    std::string LastName;
    std::string PhoneNumber;
};
JSONCODEC_RECORD(UserLyft,
    JSONCODEC_FIELD(UserID, "user_id", Empty),
    JSONCODEC_FIELD(Rating, "rating", Empty),
    JSONCODEC_FIELD(ImageURL, "image_url", Empty),
    JSONCODEC_FIELD(FirstName, "first_name", Empty),
    JSONCODEC_FIELD(LastName, "last_name", Empty),
    JSONCODEC_FIELD(PhoneNumber, "phone_number", Empty));

struct Vehicle {
    std::string Color;
    std::string Make;
    std::string LicensePlate;
    std::string ImageURL;
    // A number, unlike the rest of the vehicle's description. 0 stands for an unknown year and
    // leaves the key out.
    int64_t Year = 0;
    std::string LicensePlateState;
    std::string Model;
};
JSONCODEC_RECORD(Vehicle,
    JSONCODEC_FIELD(Color, "color", Empty),
    JSONCODEC_FIELD(Make, "make", Empty),
    JSONCODEC_FIELD(LicensePlate, "license_plate", Empty),
    JSONCODEC_FIELD(ImageURL, "image_url", Empty),
    JSONCODEC_FIELD(Year, "year", Empty),
    JSONCODEC_FIELD(LicensePlateState, "license_plate_state", Empty),
    JSONCODEC_FIELD(Model, "model", Empty));

struct Price {
    std::string Currency;
    // A floating-point amount, while Charge below holds an integer. Assigning this one to a Charge
    // drops the fraction, so 12.75 becomes 12. Neither type says which unit it counts in; settle
    // that before converting or adding the two.
    double Amount = 0;
    std::string Description;
    std::string Type;
};
JSONCODEC_RECORD(Price,
    JSONCODEC_FIELD(Currency, "currency", Empty),
    JSONCODEC_FIELD(Amount, "amount", Empty),
    JSONCODEC_FIELD(Description, "description", Empty),
    JSONCODEC_FIELD(Type, "type", Empty));

struct Charge {
    std::string Currency;
    std::string PaymentMethod;
    int64_t Amount = 0;
};
JSONCODEC_RECORD(Charge,
    JSONCODEC_FIELD(Currency, "currency", Empty),
    JSONCODEC_FIELD(PaymentMethod, "payment_method", Empty),
    JSONCODEC_FIELD(Amount, "amount", Empty));

// One key group of an API provider.
struct ProviderKey {
    // The last four members pair by name with those of PartKeyGroup, the directory's form of a key
    // group. The JSON keys differ (snake_case here, camelCase there), so a group has to be copied
    // member by member; the text of one can't be read as the other.
    std::string InternalID;
    std::string InternalSuffixID;
    std::string LocationSeqNumber;
    std::string PlanCode;
    std::string ProductID;
    std::string TreatmentCategoryCode;
};
// No key is dropped, so a group with only a plan code still shows all six keys, five of them with
// "". A reader can compare groups without testing for missing keys.
JSONCODEC_RECORD(ProviderKey,
    JSONCODEC_FIELD(InternalID, "internal_id", Never),
    JSONCODEC_FIELD(InternalSuffixID, "internal_suffix_id", Never),
    JSONCODEC_FIELD(LocationSeqNumber, "location_seq_number", Never),
    JSONCODEC_FIELD(PlanCode, "plan_code", Never),
    JSONCODEC_FIELD(ProductID, "product_id", Never),
    JSONCODEC_FIELD(TreatmentCategoryCode, "treatment_category_code", Never));

struct ProviderAddress {
    std::string StreetAddress1;
    std::string StreetAddress2;
    std::string CityName;
    std::string State;
    std::string ZipCode;
    std::string Country;
    double Latitude = 0;
    // Written under "long", whereas Location and Address write their longitude under "lng". JSON
    // made from one of those does not fill this member, even though "lat" matches.
    double Longitude = 0;
    std::string PhoneNumber;
};
JSONCODEC_RECORD(ProviderAddress,
    JSONCODEC_FIELD(StreetAddress1, "street_address_1", Empty),
    JSONCODEC_FIELD(StreetAddress2, "street_address_2", Empty),
    JSONCODEC_FIELD(CityName, "city", Empty),
    JSONCODEC_FIELD(State, "state", Empty),
    JSONCODEC_FIELD(ZipCode, "zipcode", Empty),
    JSONCODEC_FIELD(Country, "country", Empty),
    JSONCODEC_FIELD(Latitude, "lat", Empty),
    JSONCODEC_FIELD(Longitude, "long", Empty),
    JSONCODEC_FIELD(PhoneNumber, "phone_number", Empty));

// ---------------------------------------------------------------------------------------------
// Provider-directory records (the directory's own camelCase shape; no key is ever left out)

struct PartKeyGroup {
    // Six members, although the list that holds these groups is called FivePartKeyGroups. They are
    // all strings, so leading zeros in a number survive: "007" stays "007".
    std::string ProviderNum;
    std::string ProviderNumSuffix;
    std::string LocationSeqNum;
    std::string PlanCode;
    std::string ProductID;
    std::string TreatmentCategoryCode;
};
JSONCODEC_RECORD(PartKeyGroup,
    JSONCODEC_FIELD(ProviderNum, "providerNum", Never),
    JSONCODEC_FIELD(ProviderNumSuffix, "providerNumSuffix", Never),
    JSONCODEC_FIELD(LocationSeqNum, "locationSeqNum", Never),
    JSONCODEC_FIELD(PlanCode, "planCode", Never),
    JSONCODEC_FIELD(ProductID, "productId", Never),
    JSONCODEC_FIELD(TreatmentCategoryCode, "treatmentCategoryCode", Never));

// One language, in spite of the plural name: a provider who speaks two has two of these in the
// list, written as [{"code":"a"},{"code":"b"}].
struct Languages {
    std::string Code;
};
JSONCODEC_RECORD(Languages, JSONCODEC_FIELD(Code, "code", Never));

struct ProviderTypeCode {
    std::string Code;
};
JSONCODEC_RECORD(ProviderTypeCode, JSONCODEC_FIELD(Code, "code", Never));

struct HospitalAffiliationNames {
    std::string HospAffProvOrgName;
};
JSONCODEC_RECORD(HospitalAffiliationNames, JSONCODEC_FIELD(HospAffProvOrgName, "hospAffProvOrgName", Never));

// The provider-directory record. Lists that were never set are written as null.
struct ProviderResponse {
    std::string MukID;
    // The optional keeps "never set" (null) apart from "set, with no groups" ([]). Assign an empty
    // vector to get the second. Code that loops over the groups must first check that the optional
    // holds a value.
    std::optional<std::vector<PartKeyGroup>> FivePartKeyGroups;
    std::string OrgName;
    std::string Gender;
    std::string AcceptNewPatients;
    std::string ProviderName;
    std::string FirstName;
    std::string LastName;
    std::string MiddleName;
    std::string ProviderTitle;
    // The two street keys carry an underscore, "streetName_1" and "streetName_2", against the
    // camelCase of the rest. The directory's JSON only fills these members while the table keeps
    // that spelling.
    std::string StreetName1;
    std::string StreetName2;
    std::string CityName;
    std::string State;
    std::string ZipCode;
    std::string Country;
    // The coordinates, and Distance further down, are text here but doubles in ProviderAddress and
    // ProviderResp. Copying a directory record into the API's provider therefore needs parsing,
    // with a decision on what "" becomes.
    std::string Latitude;
    std::string Longitude;
    std::string PhoneNumber;
    std::string ProviderEntityName;
    std::string ProviderEntityCode;
    // Qualified because the member has the name of its element type. Inside this struct the bare
    // name ProviderTypeCode means the list; the element type has to be reached through viewmodel.
    // HospitalAffiliationNames below is declared the same way.
    std::optional<std::vector<viewmodel::ProviderTypeCode>> ProviderTypeCode;
    std::string Distance;
    std::string AvailabilityOfCost;
    std::string TDDPhoneNumber;
    std::string ExtendedOfficeHours;
    std::string ProviderCountyCode;
    std::string ProviderCountyName;
    std::optional<std::vector<viewmodel::HospitalAffiliationNames>> HospitalAffiliationNames;
    std::string ProviderAffiliationNumber;
    std::string ProviderAffiliationName;
    std::optional<std::vector<Languages>> LanguagesSpoken;
    std::optional<std::vector<Languages>> OfficeLanguagesSpoken;
    std::string MedSchool;
    std::string MedSchoolYear;
    std::string Internship;
    // Written under "residency", not under the member's own name. A search for the JSON key won't
    // find this member except through the table.
    std::string Residence;
    std::string Specialty1;
    std::string Specialty2;
    std::string Specialty3;
    std::string Specialty4;
    std::string Certification1;
    std::string Certification2;
    std::string Certification3;
    std::string Certification4;
};
JSONCODEC_RECORD(ProviderResponse,
    JSONCODEC_FIELD(MukID, "mukId", Never),
    JSONCODEC_FIELD(FivePartKeyGroups, "fivePartKeyGroups", Never),
    JSONCODEC_FIELD(OrgName, "orgName", Never),
    JSONCODEC_FIELD(Gender, "gender", Never),
    JSONCODEC_FIELD(AcceptNewPatients, "acceptNewPatients", Never),
    JSONCODEC_FIELD(ProviderName, "providerName", Never),
    JSONCODEC_FIELD(FirstName, "firstName", Never),
    JSONCODEC_FIELD(LastName, "lastName", Never),
    JSONCODEC_FIELD(MiddleName, "middleName", Never),
    JSONCODEC_FIELD(ProviderTitle, "providerTitle", Never),
    JSONCODEC_FIELD(StreetName1, "streetName_1", Never),
    JSONCODEC_FIELD(StreetName2, "streetName_2", Never),
    JSONCODEC_FIELD(CityName, "cityName", Never),
    JSONCODEC_FIELD(State, "state", Never),
    JSONCODEC_FIELD(ZipCode, "zipCode", Never),
    JSONCODEC_FIELD(Country, "country", Never),
    JSONCODEC_FIELD(Latitude, "latitude", Never),
    JSONCODEC_FIELD(Longitude, "longitude", Never),
    JSONCODEC_FIELD(PhoneNumber, "phoneNumber", Never),
    JSONCODEC_FIELD(ProviderEntityName, "providerEntityName", Never),
    JSONCODEC_FIELD(ProviderEntityCode, "providerEntityCode", Never),
    JSONCODEC_FIELD(ProviderTypeCode, "providerTypeCode", Never),
    JSONCODEC_FIELD(Distance, "distance", Never),
    JSONCODEC_FIELD(AvailabilityOfCost, "availabilityOfCost", Never),
    JSONCODEC_FIELD(TDDPhoneNumber, "tddPhoneNumber", Never),
    JSONCODEC_FIELD(ExtendedOfficeHours, "extendedOfficeHours", Never),
    JSONCODEC_FIELD(ProviderCountyCode, "providerCountyCode", Never),
    JSONCODEC_FIELD(ProviderCountyName, "providerCountyName", Never),
    JSONCODEC_FIELD(HospitalAffiliationNames, "hospitalAffiliationNames", Never),
    JSONCODEC_FIELD(ProviderAffiliationNumber, "providerAffiliationNumber", Never),
    JSONCODEC_FIELD(ProviderAffiliationName, "providerAffiliationName", Never),
    JSONCODEC_FIELD(LanguagesSpoken, "languagesSpoken", Never),
    JSONCODEC_FIELD(OfficeLanguagesSpoken, "officeLanguagesSpoken", Never),
    JSONCODEC_FIELD(MedSchool, "medSchool", Never),
    JSONCODEC_FIELD(MedSchoolYear, "medSchoolYear", Never),
    JSONCODEC_FIELD(Internship, "internship", Never),
    JSONCODEC_FIELD(Residence, "residency", Never),
    JSONCODEC_FIELD(Specialty1, "specialty1", Never),
    JSONCODEC_FIELD(Specialty2, "specialty2", Never),
    JSONCODEC_FIELD(Specialty3, "specialty3", Never),
    JSONCODEC_FIELD(Specialty4, "specialty4", Never),
    JSONCODEC_FIELD(Certification1, "certification1", Never),
    JSONCODEC_FIELD(Certification2, "certification2", Never),
    JSONCODEC_FIELD(Certification3, "certification3", Never),
    JSONCODEC_FIELD(Certification4, "certification4", Never));

// The input of a directory search; never JSON.
struct ProviderSearchParams {
    // All the text criteria are plain strings, even Languages, which has the name of a record
    // above: here it is one string, not a list of codes. An unset criterion can't be told from one
    // set to "".
    std::string Name;
    std::string AlphaPrefix;
    std::string SearchBy;
    std::string Specialty;
    std::string Languages;
    std::string OfficeLanguages;
    std::string Gender;
    std::string AcceptNewPatients;
    std::string TreatmentCategoryCode;
    std::string SummaryScore;
    std::string AvailabilityOfCost;
    std::string AvailabilityOfQuality;
    std::string ExtendedOfficeHours;
    std::string HospitalAffiliation;
    std::string ProviderAffiliation;
    std::string ProviderEntityName;
    std::string NameRange;
    std::string PlovPhyRcgIndicator;
    // The five numbers start at 0 and are not optional, so an unset position looks like latitude
    // 0, longitude 0, and an unset Limit looks like a limit of 0. Whoever builds the search must
    // treat 0 accordingly.
    double Latitude = 0;
    double Longitude = 0;
    int64_t Distance = 0;
    int64_t Offset = 0;
    int64_t Limit = 0;
    std::string SortBy;
    std::string FacetAcceptNewPatients;
    std::string FacetGender;
    std::string FacetExtendedOfficeHours;
    std::string FacetProviderEntityName;
    std::string FacetSummaryScore;
    std::string FacetLanguage;
    std::string FacetOfficeLanguages;
    std::string FacetHospitalAffiliations;
    std::string FacetProviderAffiliations;
};

// The counts are text, as in the rest of the directory's records. Convert them before comparing:
// as strings, "9" sorts after "10".
struct CountResponse {
    std::string Total;
    std::string Groups;
};
JSONCODEC_RECORD(CountResponse,
    JSONCODEC_FIELD(Total, "total", Never),
    JSONCODEC_FIELD(Groups, "groups", Never));

struct FacetField {
    std::string Name;
    // Each entry is a map from text to text, so a new key sent by the directory needs no new
    // member. A map holds a key once and iterates in key order, so the order of the keys in the
    // source is lost; the order of the entries in the list is kept.
    std::optional<std::vector<std::map<std::string, std::string>>> FacetEntries;
};
JSONCODEC_RECORD(FacetField,
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(FacetEntries, "facetEntries", Never));

// The reply of a directory search.
struct ProviderHeaderResponse {
    std::string ResultStatus;
    CountResponse Count;
    std::optional<std::vector<ProviderResponse>> Providers;
    // Written under "facetEntries", the key that FacetField uses for its own list. The word
    // therefore appears at two levels: the outer list holds the fields, and within each field the
    // inner list holds its entries.
    std::optional<std::vector<FacetField>> FacetFields;
};
JSONCODEC_RECORD(ProviderHeaderResponse,
    JSONCODEC_FIELD(ResultStatus, "resultStatus", Never),
    JSONCODEC_FIELD(Count, "counts", Never),
    JSONCODEC_FIELD(Providers, "providers", Never),
    JSONCODEC_FIELD(FacetFields, "facetEntries", Never));

// ---------------------------------------------------------------------------------------------
// Organisation types, plans, zip codes, messages

struct OrganizationType {
    // Left out of the JSON together with the two times. A type that went through JSON comes back
    // with ID 0 and default times, so it must be looked up again, for instance by Key, before the
    // ID is used.
    int64_t ID = 0;
    std::string Name;
    std::string Key;
    std::string Description;
    instant::Time Created;
    instant::Time Updated;
};
JSONCODEC_RECORD(OrganizationType,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Key, "key", Never),
    JSONCODEC_FIELD(Description, "desc", Empty),
    JSONCODEC_SKIP(Created),
    JSONCODEC_SKIP(Updated));

// A health plan and its member-id prefix.
struct Plan {
    // Text, while the entity and payer ids below are integers that start at 0. InternalID goes out
    // as "key" and PrefixID as "prefix_uuid", so the table has to be consulted when matching a
    // client's field to a member.
    std::string ID;
    std::string Name;
    std::string InternalID;
    bool Status = false;  // written under "desc"
    int64_t PlanEntityID = 0;
    int64_t EntityID = 0;
    int64_t PayerID = 0;
    std::string PayerName;
    std::string PrefixID;
    std::string AlphaPrefix;
    bool Active = false;
};
// The two flags are dropped when false: an inactive plan has no "active" key, and a client must
// read its absence as false. The key "desc" carries a boolean here, whereas in OrganizationType,
// Organization and Profile it carries text.
JSONCODEC_RECORD(Plan,
    JSONCODEC_FIELD(ID, "id", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(InternalID, "key", Empty),
    JSONCODEC_FIELD(Status, "desc", Empty),
    JSONCODEC_FIELD(PlanEntityID, "plan_entity_id", Empty),
    JSONCODEC_FIELD(EntityID, "entity_id", Empty),
    JSONCODEC_FIELD(PayerID, "payer_id", Empty),
    JSONCODEC_FIELD(PayerName, "payer_name", Empty),
    JSONCODEC_FIELD(PrefixID, "prefix_uuid", Empty),
    JSONCODEC_FIELD(AlphaPrefix, "alpha_prefix", Empty),
    JSONCODEC_FIELD(Active, "active", Empty));

// The struct has a member with its own name. C++ allows that only as long as the struct declares
// no constructor, so adding one here would stop the code from compiling unless the member were
// renamed.
struct Zipcode {
    int64_t ID = 0;
    std::string UUID;
    std::string Zipcode;
    bool Participating = false;
};
JSONCODEC_RECORD(Zipcode,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(UUID, "uuid", Never),
    JSONCODEC_FIELD(Zipcode, "zipcode", Never),
    JSONCODEC_FIELD(Participating, "participating", Never));

struct MessageContent {
    std::string Type;
    std::string Subject;
    std::string Content;  // written under "body"
    // Its shape is not fixed by a type, so a reader has to know from the context of the message,
    // such as Type, what to expect. When it is empty the key is left out and the client sees no
    // "payload".
    Any Payload;
    std::string RedirectLink;
};
JSONCODEC_RECORD(MessageContent,
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Subject, "subject", Never),
    JSONCODEC_FIELD(Content, "body", Empty),
    JSONCODEC_FIELD(Payload, "payload", Empty),
    JSONCODEC_FIELD(RedirectLink, "redirect", Empty));

// The in-app message, published on the recipient's channel and written to their sockets.
struct Message {
    // Two ids travel with a message: this one as "id" and the notification's as "nid". They are
    // separate members, and a client that answers about a message must send back the one the
    // receiving code looks up.
    std::string DeliveryID;
    std::string NotificationID;
    instant::Time CreateDate;
    bool Read = false;  // written under "readed"
    MessageContent Content;
};
JSONCODEC_RECORD(Message,
    JSONCODEC_FIELD(DeliveryID, "id", Never),
    JSONCODEC_FIELD(NotificationID, "nid", Never),
    JSONCODEC_FIELD(CreateDate, "date", Never),
    JSONCODEC_FIELD(Read, "readed", Never),
    JSONCODEC_FIELD(Content, "content", Never));

// A frame of the SMS-chat socket; Filled is set once a frame from the client has been read.
struct SocketMessage {
    std::string From;
    std::string To;
    // Inside this struct the name Message means this text, not the record Message defined above.
    // Use viewmodel::Message if that record is ever needed here.
    std::string Message;
    // Not part of the JSON, so reading a frame does not set it; the reading code has to do so
    // itself. It is what tells a frame whose three texts are empty from no frame at all, since
    // both leave the strings as "".
    bool Filled = false;
};
JSONCODEC_RECORD(SocketMessage,
    JSONCODEC_FIELD(From, "from", Never),
    JSONCODEC_FIELD(To, "to", Never),
    JSONCODEC_FIELD(Message, "message", Never),
    JSONCODEC_SKIP(Filled));

// ---------------------------------------------------------------------------------------------
// Users and what they hold

struct Contact;
// These types are only named here, because User refers to them before they can be defined: each of
// them holds a User by value, directly or through an Organization, and so needs the complete User
// first. Moving one of the definitions above User would not compile.
struct Ride;
struct Address;
struct Profile;
struct Organization;
struct ProviderResp;

// A user: portal staff member or health-plan member; also the access token's payload.
struct User {
    std::string ID;
    std::string Name;
    std::string First;
    std::string Last;
    // The personal details that may be unknown are optional, so absent differs from "". First,
    // Last and Name are plain strings and make no such difference. Nothing here keeps Name in step
    // with First and Last; the code that sets one has to set the others.
    std::optional<std::string> Gender;
    std::optional<std::string> Member;
    std::optional<instant::Time> BirthDate;
    std::optional<std::string> Email;
    std::optional<std::string> PhoneNumber;
    std::optional<std::string> Type;
    std::string Pass;
    bool Active = false;
    instant::Time Created;
    instant::Time Updated;
    // The element types of this list and of Rides, Addresses, Profiles and Organizations are still
    // incomplete at this point. C++17 allows such vectors provided the type is complete before a
    // member of the vector is used, so keep inline functions that touch these lists out of this
    // struct.
    std::vector<Contact> Contacts;
    std::vector<Ride> Rides;
    std::vector<viewmodel::Address> Addresses;
    std::vector<Profile> Profiles;
    std::vector<OrganizationType> Types;
    std::vector<Organization> Organizations;
    // Must stay indirect. ProviderResp holds an Organization by value and that one holds two
    // Users, so a provider held by value here would make User contain itself, which has no finite
    // size.
    Box<ProviderResp> Provider;
    bool Consent = false;
    bool Test = false;
};
// The id goes out as "useruuid" and is never left out, and neither are the two times. So a default
// User nested in another record still yields an object with these three keys, and a client must
// test for an empty "useruuid", not for a missing user.
JSONCODEC_RECORD(User,
    JSONCODEC_FIELD(ID, "useruuid", Never),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(First, "first", Empty),
    JSONCODEC_FIELD(Last, "last", Empty),
    JSONCODEC_FIELD(Gender, "gender", Empty),
    JSONCODEC_FIELD(Member, "member", Empty),
    JSONCODEC_FIELD(BirthDate, "birthdate", Empty),
    JSONCODEC_FIELD(Email, "email", Empty),
    JSONCODEC_FIELD(PhoneNumber, "phonenumber", Empty),
    JSONCODEC_FIELD(Type, "type", Empty),
    JSONCODEC_FIELD(Pass, "pass", Empty),
    JSONCODEC_FIELD(Active, "active", Empty),
    JSONCODEC_FIELD(Created, "created", Never),
    JSONCODEC_FIELD(Updated, "updated", Never),
    JSONCODEC_FIELD(Contacts, "contacts", Empty),
    JSONCODEC_FIELD(Rides, "rides", Empty),
    JSONCODEC_FIELD(Addresses, "addresses", Empty),
    JSONCODEC_FIELD(Profiles, "profiles", Empty),
    JSONCODEC_FIELD(Types, "types", Empty),
    JSONCODEC_FIELD(Organizations, "organizations", Empty),
    JSONCODEC_FIELD(Provider, "provider", Empty),
    JSONCODEC_FIELD(Consent, "consent", Empty),
    JSONCODEC_FIELD(Test, "test", Empty));

// The answer of a successful login.
struct AuthResponse {
    std::string Token;
    int64_t ValidTime = 0;
    int64_t ServerTime = 0;
    // The user is always written, even when it was not filled in, so its presence in the answer
    // does not by itself show that a login succeeded.
    viewmodel::User User;
};
JSONCODEC_RECORD(AuthResponse,
    JSONCODEC_FIELD(Token, "token", Never),
    JSONCODEC_FIELD(ValidTime, "valid_time", Never),
    JSONCODEC_FIELD(ServerTime, "server_time", Never),
    JSONCODEC_FIELD(User, "user", Never));

struct Contact {
    std::string ID;
    // The owner and the author are kept out of the JSON. Since contacts are listed inside their
    // User, writing the owner would repeat that user in each contact. After reading a contact from
    // JSON both are default users, and the reading code must fill them in from its own context.
    viewmodel::User User;
    ContactType Type;
    std::string Value;
    viewmodel::User Author;
};
JSONCODEC_RECORD(Contact,
    JSONCODEC_FIELD(ID, "id", Empty),
    JSONCODEC_SKIP(User),
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Value, "contact", Empty),
    JSONCODEC_SKIP(Author));

// The member Address has the name of the struct, which is allowed only while no constructor is
// declared here. It also means that inside the struct the bare name refers to the text line and
// not to this type.
struct Address {
    std::string UUID;
    // Written under "id", while UUID goes out as "address_uuid". OrganizationAddress does it the
    // other way: its "id" is the UUID and its InternalID is "internal_id". A client's "id" must
    // therefore not be carried from one kind of address to the other.
    std::string InternalID;
    std::string Name;
    std::string Address;
    std::string AddressType;
    std::string AddressTypeName;
    double Latitude = 0;
    double Longitude = 0;
    std::string Type;
    // Always written, unlike the owner of a Contact. An address inside a user's list thus carries
    // a user object of its own: left default, it shows "useruuid" as "" next to the outer user's
    // real id.
    viewmodel::User User;
    std::string CreatedUserUUID;
};
JSONCODEC_RECORD(Address,
    JSONCODEC_FIELD(UUID, "address_uuid", Empty),
    JSONCODEC_FIELD(InternalID, "id", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(Address, "address", Empty),
    JSONCODEC_FIELD(AddressType, "address_type", Empty),
    JSONCODEC_FIELD(AddressTypeName, "address_type_name", Empty),
    JSONCODEC_FIELD(Latitude, "lat", Empty),
    JSONCODEC_FIELD(Longitude, "lng", Empty),
    JSONCODEC_FIELD(Type, "type", Empty),
    JSONCODEC_FIELD(User, "user", Never),
    JSONCODEC_SKIP(CreatedUserUUID));

struct PasswordReset {
    int64_t ID = 0;
    std::string UUID;
    viewmodel::User User;
    std::string Token;
    instant::Time Created;
    instant::Time Expires;
    // Used and Opened are separate flags, both written even when false, so a client sees
    // "used":false and need not interpret a missing key. The record does not compare Expires with
    // the clock; whoever accepts the token has to check the time and Used.
    bool Used = false;
    bool Opened = false;
};
JSONCODEC_RECORD(PasswordReset,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(UUID, "uuid", Never),
    JSONCODEC_FIELD(User, "user", Never),
    JSONCODEC_FIELD(Token, "token", Never),
    JSONCODEC_FIELD(Created, "create_date", Never),
    JSONCODEC_FIELD(Expires, "expire_date", Never),
    JSONCODEC_FIELD(Used, "used", Never),
    JSONCODEC_FIELD(Opened, "opened", Never));

// ---------------------------------------------------------------------------------------------
// Organisations and profiles

struct OrganizationContact {
    int64_t ID = 0;
    std::string UUID;
    // Left out of the JSON while unset. When set, the whole organisation is written inside the
    // contact, with its own lists of contacts and addresses. It is a Box because Organization is
    // defined further down and itself lists contacts of this type.
    Box<viewmodel::Organization> Organization;
    ContactType Type;
    // Text, not the record Contact: the value that goes with Type, under the same key that Contact
    // uses for its Value.
    std::string Contact;
    std::string Name;
    std::string Description;
    instant::Time Created;
    // Goes out as "author", and UpdatedUser as "last_editor". Organization uses the same two keys
    // for members called Author and LastEditor, so clients see one pattern although the members
    // differ in name.
    User CreatedUser;
    instant::Time Updated;
    User UpdatedUser;
    bool Active = false;
};
JSONCODEC_RECORD(OrganizationContact,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(UUID, "id", Never),
    JSONCODEC_FIELD(Organization, "organization", Empty),
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Contact, "contact", Never),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Description, "desc", Never),
    JSONCODEC_FIELD(Created, "created", Never),
    JSONCODEC_FIELD(CreatedUser, "author", Never),
    JSONCODEC_FIELD(Updated, "updated", Never),
    JSONCODEC_FIELD(UpdatedUser, "last_editor", Never),
    JSONCODEC_FIELD(Active, "active", Never));

struct OrganizationAddress {
    int64_t ID = 0;
    std::string UUID;
    Box<viewmodel::Organization> Organization;
    // Kept beside two other identifiers: the numeric ID, which never reaches the JSON, and the
    // UUID, which clients know as "id".
    std::string InternalID;
    std::string Name;
    // The whole address as one text. There are no separate members for city, state or zip code as
    // in ProviderAddress, so a copy in that direction has to split it.
    std::string Address;
    std::string Description;
    double Latitude = 0;
    double Longitude = 0;  // written under "long"
    instant::Time Created;
    User CreatedUser;
    instant::Time Updated;
    User UpdatedUser;
    bool Active = false;
};
JSONCODEC_RECORD(OrganizationAddress,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(UUID, "id", Never),
    JSONCODEC_FIELD(Organization, "organization", Empty),
    JSONCODEC_FIELD(InternalID, "internal_id", Never),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Address, "address", Never),
    JSONCODEC_FIELD(Description, "desc", Never),
    JSONCODEC_FIELD(Latitude, "lat", Never),
    JSONCODEC_FIELD(Longitude, "long", Never),
    JSONCODEC_FIELD(Created, "created", Never),
    JSONCODEC_FIELD(CreatedUser, "author", Never),
    JSONCODEC_FIELD(Updated, "updated", Never),
    JSONCODEC_FIELD(UpdatedUser, "last_editor", Never),
    JSONCODEC_FIELD(Active, "active", Never));

struct Organization {
    int64_t ID = 0;
    std::string UUID;
    OrganizationType Type;
    std::string Name;
    std::string Description;
    // This and ParentID stay inside the process. Clients see the related records through Reference
    // and Parent instead, and an organisation read from JSON has both numbers at 0 even when it
    // names a parent. Setting Parent does not set ParentID.
    int64_t ReferenceID = 0;
    int64_t ParentID = 0;
    bool Main = false;
    instant::Time Created;
    instant::Time Updated;
    bool Active = false;
    bool Blocked = false;
    bool Suspended = false;
    User Author;
    User LastEditor;
    // Written as null while unset, [] when present and empty.
    std::optional<std::vector<OrganizationContact>> Contacts;
    std::optional<std::vector<OrganizationAddress>> Addresses;
    // A struct can't contain itself by value, but a vector keeps its elements elsewhere, so a tree
    // of organisations is possible. Unlike Contacts and Addresses, an empty list is simply left
    // out, and a client can't tell "no children" from "children not loaded".
    std::vector<Organization> ChildOrgs;
    // The link upwards is left out while unset. With a parent attached, writing this organisation
    // writes the parent too, including the children that the parent's own list holds, so the
    // output grows with what is attached on both sides.
    Box<Organization> Parent;
    Any Reference;
};
JSONCODEC_RECORD(Organization,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(UUID, "id", Never),
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Description, "desc", Empty),
    JSONCODEC_SKIP(ReferenceID),
    JSONCODEC_SKIP(ParentID),
    JSONCODEC_FIELD(Main, "main", Never),
    JSONCODEC_FIELD(Created, "created", Never),
    JSONCODEC_FIELD(Updated, "updated", Never),
    JSONCODEC_FIELD(Active, "active", Never),
    JSONCODEC_FIELD(Blocked, "blocked", Never),
    JSONCODEC_FIELD(Suspended, "suspended", Never),
    JSONCODEC_FIELD(Author, "author", Never),
    JSONCODEC_FIELD(LastEditor, "last_editor", Never),
    JSONCODEC_FIELD(Contacts, "contacts", Never),
    JSONCODEC_FIELD(Addresses, "addresses", Never),
    JSONCODEC_FIELD(ChildOrgs, "childs", Empty),
    JSONCODEC_FIELD(Parent, "parent", Empty),
    JSONCODEC_FIELD(Reference, "reference", Empty));

// An access profile of a user, with the organisation it applies to.
struct Profile {
    int64_t ID = 0;
    std::string Name;
    std::string Key;
    std::string Description;
    instant::Time Created;
    instant::Time Updated;
    bool Active = false;
    bool Blocked = false;
    bool Suspended = false;
    bool Visible = false;
    // Always written, so a profile without an organisation still shows one, with "id":"" and
    // "contacts":null. The id is what a reader should test. Held by value, which is why Profile
    // has to come after Organization.
    viewmodel::Organization Organization;
};
JSONCODEC_RECORD(Profile,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Key, "key", Never),
    JSONCODEC_FIELD(Description, "desc", Never),
    JSONCODEC_FIELD(Created, "created", Never),
    JSONCODEC_FIELD(Updated, "updated", Never),
    JSONCODEC_FIELD(Active, "active", Never),
    JSONCODEC_FIELD(Blocked, "blocked", Never),
    JSONCODEC_FIELD(Suspended, "suspended", Never),
    JSONCODEC_FIELD(Visible, "visible", Never),
    JSONCODEC_FIELD(Organization, "organization", Never));

// The API's provider.
struct ProviderResp {
    // The provider in the API's own form, with snake_case keys, against the directory's
    // ProviderResponse. MukID exists in both records and so can pair them. Empty texts are left
    // out here, while the directory's record writes them as "".
    std::string ProviderUUID;
    std::string InternalID;
    std::string InternalSuffixID;
    std::string MukID;
    std::string OrganizatioName;
    std::string Gender;
    std::string AcceptNewPatients;
    std::string Name;
    std::string FirstName;
    std::string MiddleName;
    std::string LastName;
    std::string Title;
    // A plain vector: no keys and keys never loaded look the same, and both leave "keys" out. In
    // ProviderResponse the corresponding list is optional and keeps the two cases apart.
    std::vector<ProviderKey> Keys;
    // A ProviderAddress, not the record Address, so a client finds street, city and zip code as
    // separate keys. It is written even when all of it is empty, and then appears as {}.
    ProviderAddress Address;
    // Left out when 0, so a provider at distance 0 looks to a client like one whose distance was
    // not worked out. The record states no unit.
    double Distance = 0;
    viewmodel::Organization Organization;
};
JSONCODEC_RECORD(ProviderResp,
    JSONCODEC_FIELD(ProviderUUID, "provider_uuid", Empty),
    JSONCODEC_FIELD(InternalID, "internal_id", Empty),
    JSONCODEC_FIELD(InternalSuffixID, "internal_suffix_id", Empty),
    JSONCODEC_FIELD(MukID, "muk_id", Empty),
    JSONCODEC_FIELD(OrganizatioName, "org_name", Empty),
    JSONCODEC_FIELD(Gender, "gender", Empty),
    JSONCODEC_FIELD(AcceptNewPatients, "accept_new_patients", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(FirstName, "first", Empty),
    JSONCODEC_FIELD(MiddleName, "middle", Empty),
    JSONCODEC_FIELD(LastName, "last", Empty),
    JSONCODEC_FIELD(Title, "title", Empty),
    JSONCODEC_FIELD(Keys, "keys", Empty),
    JSONCODEC_FIELD(Address, "address", Never),
    JSONCODEC_FIELD(Distance, "distance", Empty),
    JSONCODEC_FIELD(Organization, "organization", Never));

// ---------------------------------------------------------------------------------------------
// Visits, rides, dispatches, notifications

// A medical visit of a member, for which rides are booked.
struct Visit {
    std::string UUID;
    VisitStatus Status;
    viewmodel::User User;
    instant::Time VisitDatetime;
    int64_t VisitDuration = 0;
    instant::Time PickupDatetime;
    std::optional<std::string> Notes;
    // The two address ids are numbers apart from the Location in Pickup, and nothing here keeps
    // them in agreement. Code that changes the pickup point has to update both the id and the
    // location.
    int64_t PickupAddressID = 0;
    int64_t DestinationAddressID = 0;
    Location Pickup;
    // Two forms of the provider travel with a visit: this one in the API's shape and RawProvider
    // at the end in the directory's. They are filled separately, so a change of provider has to
    // reach both.
    ProviderResp Provider;
    viewmodel::User CreatedUser;
    instant::Time CreatedDate;
    instant::Time UpdatedDate;
    // Optional because a visit may have no return. The other times of the visit are plain values
    // and fall back to a default time, which can't be told from a set one by presence alone.
    std::optional<instant::Time> ReturnDate;
    viewmodel::TripType TripType;
    std::string ExternalID;
    // Ride holds a Visit by value, so this direction must be a vector, and Ride can stay
    // incomplete until its definition below. Each ride listed here has a Visit member of its own,
    // a separate value from this visit: a change to one is not seen in the other.
    std::vector<Ride> Rides;
    ProviderResponse RawProvider;
};
JSONCODEC_RECORD(Visit,
    JSONCODEC_FIELD(UUID, "visit_uuid", Empty),
    JSONCODEC_FIELD(Status, "visit_status", Empty),
    JSONCODEC_FIELD(User, "user", Empty),
    JSONCODEC_FIELD(VisitDatetime, "visit_datetime", Empty),
    JSONCODEC_FIELD(VisitDuration, "visit_duration", Empty),
    JSONCODEC_FIELD(PickupDatetime, "pickup_datetime", Empty),
    JSONCODEC_FIELD(Notes, "notes", Empty),
    JSONCODEC_FIELD(PickupAddressID, "pickup_address_id", Empty),
    JSONCODEC_FIELD(DestinationAddressID, "destination_address_id", Empty),
    JSONCODEC_FIELD(Pickup, "pickup", Empty),
    JSONCODEC_FIELD(Provider, "provider", Empty),
    JSONCODEC_FIELD(CreatedUser, "created_user", Empty),
    JSONCODEC_FIELD(CreatedDate, "created", Empty),
    JSONCODEC_FIELD(UpdatedDate, "updated", Empty),
    JSONCODEC_FIELD(ReturnDate, "return_date", Empty),
    JSONCODEC_FIELD(TripType, "trip_type", Empty),
    JSONCODEC_FIELD(ExternalID, "visit_external_id", Empty),
    JSONCODEC_FIELD(Rides, "rides", Empty),
    JSONCODEC_FIELD(RawProvider, "raw_provider", Empty));

struct RideRoute {
    // The three points are qualified because the third member is itself called Location, and a
    // bare Location in the first two declarations would change meaning once that member is
    // declared. A default route is written with all three points, each as {}.
    viewmodel::Location Origin;
    viewmodel::Location Destination;
    viewmodel::Location Location;
    std::optional<std::string> RouteKML;
    double Distance = 0;
    int64_t Duration = 0;
    int64_t ETA = 0;
    // An integer with 0 as its default, while the bearing in Location is an optional double.
    // Copying that one here drops the fraction (359.6 becomes 359) and loses the difference
    // between unknown and 0.
    int64_t Bearing = 0;
};
JSONCODEC_RECORD(RideRoute,
    JSONCODEC_FIELD(Origin, "origin", Never),
    JSONCODEC_FIELD(Destination, "destination", Never),
    JSONCODEC_FIELD(Location, "location", Never),
    JSONCODEC_FIELD(RouteKML, "route_kml", Empty),
    JSONCODEC_FIELD(Distance, "distance", Empty),
    JSONCODEC_FIELD(Duration, "duration", Empty),
    JSONCODEC_FIELD(ETA, "eta", Empty),
    JSONCODEC_FIELD(Bearing, "bearing", Empty));

// The API's ride.
struct Ride {
    std::string UUID;
    std::string InternalID;
    viewmodel::User User;
    // A record with key and value, whereas RideRequest keeps the status as one string. Turning a
    // dispatch into a ride therefore means finding the matching pair, not just assigning.
    RideStatus Status;
    RideType Type;
    std::string Note;
    UserLyft Passenger;
    UserLyft Driver;
    viewmodel::Vehicle Vehicle;
    RideRoute Route;
    std::optional<instant::Time> VisitDate;
    std::optional<instant::Time> VisitTime;
    std::optional<instant::Time> PickupTime;
    // Held by value, so Visit has to be defined first; its list of rides is what breaks the
    // circle. A ride without a visit still writes a "visit" object, so a client should look for
    // "visit_uuid" in it, which is missing when there is none.
    viewmodel::Visit Visit;
    viewmodel::User CreatedUser;
    instant::Time CreateAt;
    instant::Time UpdateAt;
    viewmodel::TripType TripType;
};
JSONCODEC_RECORD(Ride,
    JSONCODEC_FIELD(UUID, "ride_uuid", Empty),
    JSONCODEC_FIELD(InternalID, "internal_id", Empty),
    JSONCODEC_FIELD(User, "user", Never),
    JSONCODEC_FIELD(Status, "status", Never),
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Note, "notes", Empty),
    JSONCODEC_FIELD(Passenger, "passenger", Never),
    JSONCODEC_FIELD(Driver, "driver", Never),
    JSONCODEC_FIELD(Vehicle, "vehicle", Never),
    JSONCODEC_FIELD(Route, "route", Never),
    JSONCODEC_FIELD(VisitDate, "visit_date", Empty),
    JSONCODEC_FIELD(VisitTime, "visit_time", Empty),
    JSONCODEC_FIELD(PickupTime, "pickup_time", Empty),
    JSONCODEC_FIELD(Visit, "visit", Never),
    JSONCODEC_FIELD(CreatedUser, "created_user", Never),
    JSONCODEC_FIELD(CreateAt, "create_at", Never),
    JSONCODEC_FIELD(UpdateAt, "update_at", Never),
    JSONCODEC_FIELD(TripType, "trip_type", Never));

// The dispatch record of the ride-hailing service: the booking body, the dispatch body, every
// dispatch reply and the webhook's event.
struct RideRequest {
    std::string UserUUID;
    bool UserConsent = false;
    std::string Status;
    // Reads the key "ride_id", while Ride uses "ride_uuid" and "internal_id" for its ids. A
    // creation whose answer lacks this id counts as failed, since the dispatch could not be read,
    // cancelled or stored without it.
    std::string RideID;
    // A string that hides the record RideType inside this struct. Ride holds the record instead,
    // with a key and a value.
    std::string RideType;
    viewmodel::Location Origin;
    viewmodel::Location Location;
    viewmodel::Location Destination;
    UserLyft Passenger;
    std::string Notes;
    std::string RouteURL;
    Any ScheduledPickupRange;
    std::string PrimetimePercentage;
    viewmodel::Location Pickup;
    viewmodel::Location DropOff;
    viewmodel::Vehicle Vehicle;
    viewmodel::Price Price;
    UserLyft Driver;
    // The time in milliseconds and the time as an instant are separate optional members, here and
    // for the request time below. A reply may fill one of them and not the other, so check the one
    // that is about to be used.
    std::optional<int64_t> GeneratedAtMS;
    std::optional<instant::Time> GeneratedAt;
    std::optional<int64_t> RequestAtMS;
    std::optional<instant::Time> RequestAt;
    // Qualified because Price, declared above it, names a member in this struct. Nothing here
    // checks that the line items add up to that price.
    std::vector<viewmodel::Price> LineItems;
    std::string BeaconColor;
    std::vector<Charge> Charges;
    std::optional<instant::Time> VisitDate;
    std::optional<instant::Time> VisitTime;
    std::optional<instant::Time> PickupTime;
    std::optional<instant::Time> ReturnTime;
    // Distance, ETA and Duration have their own keys beside "distance_miles" and
    // "duration_seconds" further down. The pairs are independent: filling DistanceInMiles leaves
    // Distance at 0, so a reader must know which source filled the record.
    double Distance = 0;
    int64_t ETA = 0;
    int64_t Duration = 0;
    viewmodel::Visit Visit;
    std::string CreateUserUUID;
    std::string VisitExternalID;
    std::vector<std::string> CanCancel;
    std::string PricingDetailsURL;
    std::string RideProfile;
    double DistanceInMiles = 0;
    // A double, while Duration is an integer. Copying 754.8 into Duration stores 754.
    double DurationInSeconds = 0;
    std::string CanceledBy;
    viewmodel::TripType TripType;
    // Replies with an error are read into the same record as good ones, so this member has to be
    // looked at before the rest is used. When it is set, the other members may simply be defaults
    // that the reply never mentioned.
    std::string Error;
    std::string ErrorDescription;
    viewmodel::User User;
    ProviderResp Provider;
    // Always written with all its keys, texts as "" and lists as null, even when no provider was
    // attached. Sending this record as it stands therefore sends that block too.
    ProviderResponse RawProvider;
};
JSONCODEC_RECORD(RideRequest,
    JSONCODEC_FIELD(UserUUID, "user_uuid", Empty),
    JSONCODEC_FIELD(UserConsent, "user_consent", Empty),
    JSONCODEC_FIELD(Status, "status", Empty),
    JSONCODEC_FIELD(RideID, "ride_id", Empty),
    JSONCODEC_FIELD(RideType, "ride_type", Empty),
    JSONCODEC_FIELD(Origin, "origin", Never),
    JSONCODEC_FIELD(Location, "location", Never),
    JSONCODEC_FIELD(Destination, "destination", Never),
    JSONCODEC_FIELD(Passenger, "passenger", Never),
    JSONCODEC_FIELD(Notes, "external_note", Empty),
    JSONCODEC_FIELD(RouteURL, "route_url", Empty),
    JSONCODEC_FIELD(ScheduledPickupRange, "scheduled_pickup_range", Empty),
    JSONCODEC_FIELD(PrimetimePercentage, "primetime_percentage", Empty),
    JSONCODEC_FIELD(Pickup, "pickup", Never),
    JSONCODEC_FIELD(DropOff, "dropoff", Never),
    JSONCODEC_FIELD(Vehicle, "vehicle", Never),
    JSONCODEC_FIELD(Price, "price", Never),
    JSONCODEC_FIELD(Driver, "driver", Never),
    JSONCODEC_FIELD(GeneratedAtMS, "generated_at_ms", Empty),
    JSONCODEC_FIELD(GeneratedAt, "generated_at", Empty),
    JSONCODEC_FIELD(RequestAtMS, "requested_at_ms", Empty),
    JSONCODEC_FIELD(RequestAt, "requested_at", Empty),
    JSONCODEC_FIELD(LineItems, "line_items", Empty),
    JSONCODEC_FIELD(BeaconColor, "beacon_color", Empty),
    JSONCODEC_FIELD(Charges, "charges", Empty),
    JSONCODEC_FIELD(VisitDate, "visit_date", Empty),
    JSONCODEC_FIELD(VisitTime, "visit_time", Empty),
    JSONCODEC_FIELD(PickupTime, "pickup_time", Empty),
    JSONCODEC_FIELD(ReturnTime, "return_time", Empty),
    JSONCODEC_FIELD(Distance, "distance", Empty),
    JSONCODEC_FIELD(ETA, "eta", Empty),
    JSONCODEC_FIELD(Duration, "duration", Empty),
    JSONCODEC_FIELD(Visit, "visit", Never),
    JSONCODEC_FIELD(CreateUserUUID, "created_user_uuid", Empty),
    JSONCODEC_FIELD(VisitExternalID, "visit_external_id", Empty),
    JSONCODEC_FIELD(CanCancel, "can_cancel", Empty),
    JSONCODEC_FIELD(PricingDetailsURL, "pricing_details_url", Empty),
    JSONCODEC_FIELD(RideProfile, "ride_profile", Empty),
    JSONCODEC_FIELD(DistanceInMiles, "distance_miles", Empty),
    JSONCODEC_FIELD(DurationInSeconds, "duration_seconds", Empty),
    JSONCODEC_FIELD(CanceledBy, "canceled_by", Empty),
    JSONCODEC_FIELD(TripType, "trip_type", Never),
    JSONCODEC_FIELD(Error, "error", Empty),
    JSONCODEC_FIELD(ErrorDescription, "error_description", Empty),
    JSONCODEC_FIELD(User, "user", Never),
    JSONCODEC_FIELD(Provider, "provider", Never),
    JSONCODEC_FIELD(RawProvider, "raw_provider", Never));

// The ride-status event posted by the ride-hailing service. Ride is attached inside the process.
struct WebhookResponse {
    std::string EventID;
    std::string HREF;
    // Kept as the text that arrived and not parsed into a time, so reading the event does not
    // depend on its format. Convert it before comparing it with the instants of the other records.
    std::string OccurredAt;
    std::string EventType;
    // The dispatch as the service reports it, read with the table of RideRequest. Its RideID names
    // the dispatch. An event without this part leaves a default record, so test that id before
    // using the rest.
    RideRequest Event;
    // Not filled by reading the event and not written with it. Until the process attaches a ride
    // this is a default Ride with an empty UUID.
    viewmodel::Ride Ride;
};
JSONCODEC_RECORD(WebhookResponse,
    JSONCODEC_FIELD(EventID, "event_id", Empty),
    JSONCODEC_FIELD(HREF, "href", Empty),
    JSONCODEC_FIELD(OccurredAt, "occurred_at", Empty),
    JSONCODEC_FIELD(EventType, "event_type", Empty),
    JSONCODEC_FIELD(Event, "event", Never),
    JSONCODEC_SKIP(Ride));

// A notification about a ride, stored and sent on one channel.
struct Notification {
    std::string UUID;
    std::string To;
    std::string From;
    // Type and MessageType are two independent strings with keys of their own, "type" and
    // "message_type"; setting one has no effect on the other.
    std::string Type;
    std::string Subject;
    std::string Message;
    // The ride is held as a value taken when the notification is built, with its visit and users
    // inside. A later change of the ride's status does not show here.
    viewmodel::Ride Ride;
    viewmodel::User User;
    viewmodel::User CreatedUser;
    instant::Time Created;
    std::string MessageType;
    // Goes out as "read", while the in-app Message writes its flag as "readed". A client that
    // handles both records has to look for different keys.
    bool Read = false;
};
JSONCODEC_RECORD(Notification,
    JSONCODEC_FIELD(UUID, "uuid", Never),
    JSONCODEC_FIELD(To, "to", Never),
    JSONCODEC_FIELD(From, "from", Never),
    JSONCODEC_FIELD(Type, "type", Never),
    JSONCODEC_FIELD(Subject, "subject", Never),
    JSONCODEC_FIELD(Message, "message", Never),
    JSONCODEC_FIELD(Ride, "ride", Never),
    JSONCODEC_FIELD(User, "user", Never),
    JSONCODEC_FIELD(CreatedUser, "created_user", Never),
    JSONCODEC_FIELD(Created, "create_at", Never),
    JSONCODEC_FIELD(MessageType, "message_type", Never),
    JSONCODEC_FIELD(Read, "read", Never));

// ---------------------------------------------------------------------------------------------

// An error of the application services: a message and, when the failure is about fields, the
// field errors. Its text is "Error: " and the message. It has no JSON form.
class ValidationError : public errors::Error {
public:
    // Leaves the message and the list empty; Text() then gives "Error: " with nothing after it.
    ValidationError() = default;
    // Explicit so that a plain string is not turned into an error unnoticed. The field errors are
    // of the type in the errors namespace, not of this class, and must be qualified because the
    // bare name means this class here. Both arguments are taken by value and moved, in the order
    // in which the members are declared.
    explicit ValidationError(std::string message, std::vector<errors::ValidationError> errs = {})
        : Errors(std::move(errs)), Message(std::move(message)) {}
    // Field errors are not part of the text. A message "invalid ride" with two of them still gives
    // "Error: invalid ride", so a caller that wants to show the fields has to go through Errors.
    std::string Text() const override { return "Error: " + Message; }
    // The prefix tells this class from the one with the same name in the errors namespace. Code
    // that compares type names depends on this exact string.
    std::string TypeName() const override { return "viewmodel.ValidationError"; }

    // Empty when the failure is not about particular fields. It can be told from a field failure
    // only by testing this list, since the type is the same in both cases.
    std::vector<errors::ValidationError> Errors;
    std::string Message;
};

}  // namespace viewmodel

// Every record that has a JSON form.
#define VIEWMODEL_FOR_EACH_RECORD(X) \
    X(ContactType) X(VisitStatus) X(RideStatus) X(RideType) X(TripType) X(Location) X(UserLyft) \
    X(Vehicle) X(Price) X(Charge) X(ProviderKey) X(ProviderAddress) X(PartKeyGroup) X(Languages) \
    X(ProviderTypeCode) X(HospitalAffiliationNames) X(ProviderResponse) X(CountResponse) \
    X(FacetField) X(ProviderHeaderResponse) X(OrganizationType) X(Plan) X(Zipcode) \
    X(MessageContent) X(Message) X(SocketMessage) X(User) X(AuthResponse) X(Contact) X(Address) \
    X(PasswordReset) X(OrganizationContact) X(OrganizationAddress) X(Organization) X(Profile) \
    X(ProviderResp) X(Visit) X(RideRoute) X(Ride) X(RideRequest) X(WebhookResponse) \
    X(Notification)

// Reading and writing of the records, and of lists of them, are compiled once (viewmodel.cpp).
#define VIEWMODEL_CODEC_INSTANCES(prefix, T)                                                          \
    prefix template errors::Res<std::string> jsoncodec::Marshal<viewmodel::T>(const viewmodel::T&);   \
    prefix template errors::Err jsoncodec::Unmarshal<viewmodel::T>(std::string_view, viewmodel::T&); \
    prefix template errors::Res<std::string> jsoncodec::Marshal<std::vector<viewmodel::T>>(           \
        const std::vector<viewmodel::T>&);                                                            \
    prefix template errors::Err jsoncodec::Unmarshal<std::vector<viewmodel::T>>(std::string_view,     \
                                                                                std::vector<viewmodel::T>&);
// Passes extern as the prefix, which turns each instantiation into a mere declaration. With an
// empty prefix the same macro yields the definitions, so both sides take their signatures from one
// place and can't drift apart.
#define VIEWMODEL_EXTERN_CODEC(T) VIEWMODEL_CODEC_INSTANCES(extern, T)
// Declares four instances for each listed record: for Ride, Marshal and Unmarshal of Ride and of a
// vector of Ride, so 168 for the 42 records. It stands outside the namespace because an explicit
// instantiation must appear in a scope that encloses jsoncodec, and after the records so that they
// are complete. A record added to the list also needs its definitions compiled once, or the
// program fails to link; one left off is instantiated wherever it is used.
VIEWMODEL_FOR_EACH_RECORD(VIEWMODEL_EXTERN_CODEC)
#undef VIEWMODEL_EXTERN_CODEC
