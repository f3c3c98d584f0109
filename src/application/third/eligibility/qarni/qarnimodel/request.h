// The eligibility exchange's request: a SOAP 1.1 envelope around a member eligibility request,
// built from the view record and written as XML text of a fixed shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/viewmodel/eligibility.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace qarnimodel {

// SOAP 1.1 envelope namespace.
inline constexpr const char* kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// The exchange's eligibility namespace.
inline constexpr const char* kEligibilityNamespace = "http://zrq.com/eligibility-ext";

struct Version {
    int64_t MajorVersion = 0;
    int64_t MinorVersion = 0;
};
JSONCODEC_RECORD(Version,
    JSONCODEC_FIELD(MajorVersion, "majorVersion", Never),
    JSONCODEC_FIELD(MinorVersion, "minorVersion", Never));

struct QueryHeader {
    std::string TrackingID;
    std::string TimeSent;
};

struct PayerInfo {
    std::string PayerName;
    std::string PayerID;
};

struct Name {
    std::string First;
    std::string Last;
    std::string Middle;
};

struct Provider {
    std::string Organization;
    qarnimodel::Name Name;
};

struct ProviderInfo {
    std::string ProviderID;
    std::string ProviderNPI;
    qarnimodel::Provider Provider;
};

struct DemographicInfo {
    std::string DateOfBirth;
    std::string GenderCode;
};

struct Dependent {
    std::string PatientAccountNumber;
    qarnimodel::Name Name;
    qarnimodel::DemographicInfo DemographicInfo;
};

struct DependentInfo {
    std::vector<Dependent> Dependents;
};

struct SubscriberInfo {
    std::string PatientType;
    std::string SubscriberID;
    qarnimodel::Name Name;
    qarnimodel::DemographicInfo DemographicInfo;
    qarnimodel::DependentInfo DependentInfo;
};

struct ServiceTypeCodes {
    std::vector<std::string> ServiceTypeCode;
};

struct ServiceInfo {
    std::string DateOfService;
    qarnimodel::ServiceTypeCodes ServiceTypeCodes;
};

struct Query {
    qarnimodel::PayerInfo PayerInfo;
    qarnimodel::ProviderInfo ProviderInfo;
    qarnimodel::SubscriberInfo SubscriberInfo;
    qarnimodel::ServiceInfo ServiceInfo;
};

struct MemberEligibilityRequest {
    qarnimodel::Version Version;
    qarnimodel::QueryHeader QueryHeader;
    qarnimodel::Query Query;
    std::string Namespace;
};

struct EnvelopeBody {
    qarnimodel::MemberEligibilityRequest MemberEligibilityRequest;
};

struct Envelope {
    EnvelopeBody Body;
    std::string Namespace;
};

// The request of a view record; TimeSent is the current local time.
MemberEligibilityRequest GetEligibilityRequest(const viewmodel::Eligibility& e);
// The same with the time sent given (for a fixed text).
MemberEligibilityRequest GetEligibilityRequest(const viewmodel::Eligibility& e, const instant::Time& now);

// The envelope of a view record, with both namespaces set.
Envelope GetEnvelope(const viewmodel::Eligibility& e);
Envelope GetEnvelope(const viewmodel::Eligibility& e, const instant::Time& now);

// The envelope as XML text: no declaration, no indentation, every element written (an empty one
// as a start and an end tag).
errors::Res<std::string> MarshalEnvelope(const Envelope& env);

// CCYYMMDD at the time's own offset; the zero time gives "00010101".
std::string DateText(const instant::Time& t);
// CCYY-MM-DDThh:mm:ss at the time's own offset.
std::string TimeSentText(const instant::Time& t);

// Character data or an attribute value escaped for XML: & < > " ' as entities, tab, line feed and
// carriage return as character references, invalid UTF-8 and characters XML cannot carry as U+FFFD.
void EscapeXMLText(std::string& out, std::string_view s);

}  // namespace qarnimodel
