// The view records of an eligibility request: what the member intake asks the eligibility
// exchange, and the body of the API's eligibility route (which also carries the member and the
// provider's directory record). Every key is left out when empty; nested records and the two
// times are always written.
#pragma once

#include <string>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace viewmodel {

// Holds one eligibility question as a tree of values: Eligibility is the root, it gathers payer,
// provider, subscriber and service details, and the subscriber in turn holds its dependents. The
// leaf records come first because they are held by value and must be complete types by then. The
// table after each struct ties its members to their JSON keys. None of the records checks its
// content, so a half-filled request is still a valid value.
struct Payer {
    std::string PayerID;
    std::string PayerName;
};
JSONCODEC_RECORD(Payer,
    JSONCODEC_FIELD(PayerID, "payer_id", Empty),
    JSONCODEC_FIELD(PayerName, "payer_name", Empty));

struct Name {
    std::string First;
    std::string Last;
    std::string Middle;
};
JSONCODEC_RECORD(Name,
    JSONCODEC_FIELD(First, "first", Empty),
    JSONCODEC_FIELD(Last, "last", Empty),
    JSONCODEC_FIELD(Middle, "middle", Empty));

struct Provider {
    std::string ProviderID;
    std::string ProviderNPI;
    std::string ProviderName;
    // The type is qualified because the member takes the same name: a bare Name used as the type
    // would change its meaning inside the struct, which C++ forbids. The other members named after
    // their type follow the same rule.
    viewmodel::Name Name;
};
JSONCODEC_RECORD(Provider,
    JSONCODEC_FIELD(ProviderID, "provider_id", Empty),
    JSONCODEC_FIELD(ProviderNPI, "provider_npi", Empty),
    JSONCODEC_FIELD(ProviderName, "provider_name", Empty),
    JSONCODEC_FIELD(Name, "name", Empty));

struct DemographicInfo {
    // A time is written even when it was never set, so a reader of the JSON meets the zero time
    // here and not a missing key.
    instant::Time DateOfBirth;
    std::string Gender;
};
JSONCODEC_RECORD(DemographicInfo,
    JSONCODEC_FIELD(DateOfBirth, "date_of_birth", Empty),
    JSONCODEC_FIELD(Gender, "gender", Empty));

struct Dependent {
    std::string PatientAccountNumber;
    viewmodel::Name Name;
    viewmodel::DemographicInfo DemographicInfo;
};
JSONCODEC_RECORD(Dependent,
    JSONCODEC_FIELD(PatientAccountNumber, "patient_account_number", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(DemographicInfo, "demographic_info", Empty));

struct Subscriber {
    std::string PatientType;
    std::string SubscriberID;
    viewmodel::Name Name;
    viewmodel::DemographicInfo DemographicInfo;
    // A subscriber without dependents has no "dependents" key at all; no empty list is written.
    std::vector<Dependent> Dependents;
};
JSONCODEC_RECORD(Subscriber,
    JSONCODEC_FIELD(PatientType, "patient_type", Empty),
    JSONCODEC_FIELD(SubscriberID, "subscriber_id", Empty),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(DemographicInfo, "demographic_info", Empty),
    JSONCODEC_FIELD(Dependents, "dependents", Empty));

struct ServiceInfo {
    instant::Time DateOfService;
    std::vector<std::string> ServiceTypeCodes;
};
JSONCODEC_RECORD(ServiceInfo,
    JSONCODEC_FIELD(DateOfService, "date_of_service", Empty),
    JSONCODEC_FIELD(ServiceTypeCodes, "service_type_codes", Empty));

struct Eligibility {
    std::string TrackingID;
    viewmodel::Payer Payer;
    viewmodel::Provider Provider;
    viewmodel::Subscriber Subscriber;
    viewmodel::ServiceInfo ServiceInfo;
    viewmodel::User User;
    // A nested record, so its keys appear even when no directory record was attached: the strings
    // as "", the lists as null.
    viewmodel::ProviderResponse RawProvider;
};
JSONCODEC_RECORD(Eligibility,
    JSONCODEC_FIELD(TrackingID, "tracking_id", Empty),
    JSONCODEC_FIELD(Payer, "payer", Empty),
    JSONCODEC_FIELD(Provider, "provider", Empty),
    JSONCODEC_FIELD(Subscriber, "subscriber", Empty),
    JSONCODEC_FIELD(ServiceInfo, "service_info", Empty),
    JSONCODEC_FIELD(User, "user", Empty),
    JSONCODEC_FIELD(RawProvider, "raw_provider", Empty));

}  // namespace viewmodel
