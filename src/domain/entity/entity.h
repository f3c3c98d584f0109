// The domain's entity records: plain data that the repositories fill and write, the domain
// services pass on and the mapper converts to and from the API's view records.
//
// Rules every record follows:
// - Every member starts at its zero value (0, false, empty text, the zero time, empty list, absent
//   optional, null reference); a zero value means "not set".
// - A nested record is held by value: copying a record copies everything it holds.
// - A "reference" (Organization::Parent, OrganizationContact::Organization,
//   OrganizationAddress::Organization) is a shared pointer: it may be null, and a copy of the
//   record shares the referenced organisation.
// - Member names are the records' field names. Where a member is named like a record type
//   (Ride::Visit, Visit::Provider, ...), its type is written qualified (entity::Visit) so that the
//   name keeps meaning the type inside the record.
// - Entity records are never written as JSON and never logged: User::Pass may hold a clear-text
//   password, User::PasswordHash the stored hash of one.
//
// The records contain one another (a User holds Rides, a Ride holds a Visit, a Visit holds Rides
// and a Provider, ...). The declaration order below is the one these cycles allow: a record held
// by value is complete before its holder; only lists and references point forward.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace entity {

struct ContactInfo;
struct Address;
struct Profile;
struct OrganizationType;
struct Organization;
struct Ride;
struct Visit;
struct ProviderKey;

// Profile keys. "AD" to "US" are in order of privilege, most privileged first; "VIRPT" (a visit
// reporter) stands outside that order.
inline constexpr const char* kProfileAD = "AD";
inline constexpr const char* kProfileTOVAD = "TOVAD";
inline constexpr const char* kProfileQARNIAD = "QARNIAD";
inline constexpr const char* kProfilePLANAD = "PLANAD";
inline constexpr const char* kProfileSCHDAD = "SCHDAD";
inline constexpr const char* kProfileSPT = "SPT";
inline constexpr const char* kProfileSP = "SP";
inline constexpr const char* kProfileUS = "US";  // a member
inline constexpr const char* kProfileVIRPT = "VIRPT";

// The profile keys of the privilege order, most privileged first.
inline constexpr const char* kProfilePrivilegeOrder[] = {
    kProfileAD, kProfileTOVAD, kProfileQARNIAD, kProfilePLANAD,
    kProfileSCHDAD, kProfileSPT, kProfileSP, kProfileUS,
};

// ---------------------------------------------------------------------------------------------
// People, organisations and reference data
// ---------------------------------------------------------------------------------------------

struct User {
    int64_t ID = 0;
    std::string UUID;
    std::string Name;
    std::string Member;         // member (subscriber) id at the health plan; empty for staff
    instant::Time BirthDate;    // zero when not recorded
    int64_t LoginID = 0;
    std::string LoginUUID;
    std::string Email;
    std::string PhoneNumber;
    std::string Pass;           // clear text on its way in; see the header comment
    // The login's stored password hash: what the login lookup reads and a new login stores. Only
    // the domain's user service makes it from Pass and checks Pass against it.
    std::string PasswordHash;
    std::string LoginKey;
    std::string Gender;
    bool Active = false;
    instant::Time Created;
    instant::Time Updated;
    std::vector<ContactInfo> Contacts;
    std::vector<Ride> Rides;
    std::vector<Address> Addresses;
    std::vector<Profile> Profiles;
    std::vector<OrganizationType> Types;
    std::vector<Organization> Organizations;
    std::string Type;           // member type
    bool Test = false;          // ride-hailing calls for this user go to the sandbox account

    // A ValidationError on "name" when the name is blank; no error otherwise.
    errors::Err Validate() const;
};

// Whose user records a signed-in user reaches: the access rule authorization::ReachOf decides,
// the user repository reads within it. The signed-in user itself is reached in every scope.
struct UserReach {
    enum class Scope {
        Itself,        // no one else
        Organization,  // users granted in the organisation or a direct child, members seen there
        Everyone,
    };
    Scope scope = Scope::Itself;
    std::string UserUUID;          // the signed-in user
    std::string OrganizationUUID;  // for Scope::Organization
};

struct ContactType {
    int64_t ID = 0;
    std::string Key;
    std::string Value;
};

struct ContactInfo {
    int64_t ID = 0;
    std::string UUID;
    ContactType Type;
    entity::User User;
    entity::User Author;
    std::string Value;
};

struct Params {
    int64_t ID = 0;
    std::string Key;
    std::string Name;
};

struct Address {
    int64_t ID = 0;
    std::string UUID;
    std::string InternalID;
    std::string Name;
    std::string Address;  // the address as one text
    Params AddressType;
    double Latitude = 0;
    double Longitude = 0;
    Params Origin;
    entity::User User;
    entity::User CreatedUser;
};

struct OrganizationType {
    int64_t ID = 0;
    std::string Name;
    std::string Key;
    std::string Description;
    instant::Time Created;
    instant::Time Updated;
};

struct OrganizationContact {
    int64_t ID = 0;
    std::string UUID;
    std::shared_ptr<entity::Organization> Organization;
    ContactType Type;
    std::string Contact;
    std::string Name;
    std::string Description;
    instant::Time Created;
    entity::User CreatedUser;
    instant::Time Updated;
    entity::User UpdatedUser;
    bool Active = false;
};

struct OrganizationAddress {
    int64_t ID = 0;
    std::string UUID;
    std::shared_ptr<entity::Organization> Organization;
    std::string InternalID;
    std::string Name;
    std::string Address;
    std::string Description;
    double Latitude = 0;
    double Longitude = 0;
    instant::Time Created;
    entity::User CreatedUser;
    instant::Time Updated;
    entity::User UpdatedUser;
    bool Active = false;
};

struct Organization {
    int64_t ID = 0;
    std::string UUID;
    OrganizationType Type;
    std::string Name;
    std::string Description;
    int64_t ReferenceID = 0;  // for a provider organisation, the provider's numeric id
    int64_t ParentID = 0;     // 0 for none
    bool Main = false;
    instant::Time Created;
    instant::Time Updated;
    bool Active = false;
    bool Blocked = false;
    bool Suspended = false;
    entity::User Author;
    entity::User LastEditor;
    std::vector<OrganizationContact> Contacts;
    std::vector<OrganizationAddress> Addresses;
    std::vector<entity::Organization> ChildOrgs;
    std::shared_ptr<entity::Organization> Parent;  // null when not filled or none
};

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
    entity::Organization Organization;  // where the user holds the profile, when read with a user
};

struct Plan {
    int64_t ID = 0;
    std::string UUID;
    std::string Name;
    std::string InternalID;
    bool Status = false;
    int64_t PlanEntityID = 0;
    int64_t EntityID = 0;
    int64_t PayerID = 0;
    std::string PayerName;
    int64_t PrefixID = 0;
    std::string PrefixUUID;
    std::string AlphaPrefix;
    instant::Time Created;
    instant::Time Updated;
    bool Active = false;
};

struct Zipcode {
    int64_t ID = 0;
    std::string UUID;
    std::string Zipcode;  // five digits
    bool Participating = false;
};

struct PasswordReset {
    int64_t ID = 0;
    std::string UUID;
    entity::User User;
    std::string Token;
    instant::Time Created;
    instant::Time Expires;
    bool Used = false;
    bool Opened = false;
};

// ---------------------------------------------------------------------------------------------
// Rides, visits and providers
// ---------------------------------------------------------------------------------------------

struct RideStatus {
    int64_t ID = 0;
    std::string Key;
    std::string Value;
};

struct RideType {
    int64_t ID = 0;
    std::string Key;
    std::string Value;
};

struct TripType {
    int64_t ID = 0;
    std::string Key;
    std::string Value;
};

struct RidePassenger {
    int64_t ID = 0;
    std::string FirstName;
    std::string LastName;
    std::optional<std::string> ImageURL;
    std::string PhoneNumber;
    std::optional<std::string> InternalID;
};

struct RideDriver {
    int64_t ID = 0;
    std::string Name;
    std::optional<std::string> ImageURL;
    std::string PhoneNumber;
    std::optional<std::string> Rating;
};

struct RideVehicle {
    int64_t ID = 0;
    std::string Color;
    std::string ImageURL;
    std::string LicensePlate;
    std::string LicensePlateState;
    std::string Make;
    std::string Model;
    int64_t Year = 0;
};

struct Location {
    std::string ID;
    std::string Name;
    std::string Address;
    double Latitude = 0;
    double Longitude = 0;
};

struct RideRoute {
    int64_t ID = 0;
    Location Origin;
    Location Destination;
    std::optional<std::string> RouteKML;
    double Distance = 0;
    int64_t Duration = 0;
    int64_t ETA = 0;
    instant::Time Created;
    instant::Time Updated;
};

struct VisitStatus {
    int64_t ID = 0;
    std::string Key;
    std::string Value;
};

struct ProviderAddress {
    std::string StreetAddress1;
    std::string StreetAddress2;
    std::string CityName;
    std::string State;
    std::string ZipCode;
    std::string Country;
    double Latitude = 0;
    double Longitude = 0;
    std::string PhoneNumber;
};

struct Provider {
    int64_t ProviderID = 0;
    std::string ProviderUUID;
    std::string InternalID;  // national provider identifier (NPI)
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
    bool Active = false;
    bool Enabled = false;
    instant::Time CreateDate;
    instant::Time UpdateDate;
    entity::User CreatedUser;
    std::vector<ProviderKey> Keys;
    ProviderAddress Address;
    double Distance = 0;  // miles from the searched point, where a search computes it
    entity::Organization Organization;
};

struct ProviderKey {
    int64_t ProviderKeyID = 0;
    entity::Provider Provider;
    std::string InternalID;
    std::string InternalSuffixID;
    std::string LocationSeqNumber;
    std::string PlanCode;
    std::string ProductID;
    std::string TreatmentCategoryCode;
    bool Active = false;
    bool Enabled = false;
    instant::Time CreateDate;
    instant::Time UpdateDate;
    entity::User CreatedUser;
};

struct Visit {
    int64_t ID = 0;
    std::string UUID;
    VisitStatus Status;
    entity::User User;
    int64_t VisitDuration = 0;
    instant::Time VisitDatetime;
    instant::Time PickupDatetime;
    std::optional<std::string> Notes;
    int64_t PickupAddressID = 0;
    int64_t DestinationAddressID = 0;
    Location Pickup;
    entity::Provider Provider;
    entity::User CreatedUser;
    instant::Time Created;
    instant::Time Updated;
    std::optional<instant::Time> ReturnDate;
    entity::TripType TripType;
    std::string ExternalID;
    std::vector<Ride> Rides;  // filled only where a composition asks for them
};

struct Ride {
    int64_t ID = 0;
    std::string UUID;
    entity::User User;
    RideStatus Status;
    RideType Type;
    std::string InternalID;  // the ride-hailing service's id of the ride
    std::optional<instant::Time> RequestDate;
    std::optional<int64_t> RequestMiliseconds;
    std::optional<instant::Time> GenerateDate;
    std::optional<int64_t> GenerateMiliseconds;
    std::string Note;
    std::string PrimetimePercentage;
    RidePassenger Passenger;
    RideDriver Driver;
    RideVehicle Vehicle;
    RideRoute Route;
    std::optional<instant::Time> VisitDate;
    std::optional<instant::Time> VisitTime;
    std::optional<instant::Time> PickupTime;
    instant::Time Created;
    instant::Time Updated;
    entity::Visit Visit;
    entity::User CreatedUser;
    entity::TripType TripType;
};

struct WebhookResponse {
    std::string EventID;
    std::string HREF;
    instant::Time OccurredAt;
    std::string EventType;
    entity::Ride Ride;
};

struct Notification {
    int64_t ID = 0;
    std::string UUID;
    std::string From;
    std::string To;
    std::string Type;  // channel key: "sms", "email", "app"
    int64_t TypeID = 0;
    std::string Subject;
    std::string Message;
    std::string MessageType;
    entity::Ride Ride;
    entity::User User;
    entity::User CreatedUser;
    instant::Time Created;
    bool Read = false;
};

// The provider directory's answer, from which providers are saved.

struct PartKeyGroup {
    std::string ProviderNum;
    std::string ProviderNumSuffix;
    std::string LocationSeqNum;
    std::string PlanCode;
    std::string ProductID;
    std::string TreatmentCategoryCode;
};

struct Languages {
    std::string Code;
};

struct ProviderTypeCode {
    std::string Code;
};

struct HospitalAffiliationNames {
    std::string HospAffProvOrgName;
};

struct ProviderResponse {
    std::string MukID;
    std::vector<PartKeyGroup> FivePartKeyGroups;
    std::string OrgName;
    std::string Gender;
    std::string AcceptNewPatients;
    std::string ProviderName;
    std::string FirstName;
    std::string LastName;
    std::string MiddleName;
    std::string ProviderTitle;
    std::string StreetName1;
    std::string StreetName2;
    std::string CityName;
    std::string State;
    std::string ZipCode;
    std::string Country;
    std::string Latitude;
    std::string Longitude;
    std::string PhoneNumber;
    std::string ProviderEntityName;
    std::string ProviderEntityCode;
    std::vector<entity::ProviderTypeCode> ProviderTypeCode;
    std::string Distance;
    std::string AvailabilityOfCost;
    std::string TDDPhoneNumber;
    std::string ExtendedOfficeHours;
    std::string ProviderCountyCode;
    std::string ProviderCountyName;
    std::vector<entity::HospitalAffiliationNames> HospitalAffiliationNames;
    std::string ProviderAffiliationNumber;
    std::string ProviderAffiliationName;
    std::vector<Languages> LanguagesSpoken;
    std::vector<Languages> OfficeLanguagesSpoken;
    std::string MedSchool;
    std::string MedSchoolYear;
    std::string Internship;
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

}  // namespace entity
