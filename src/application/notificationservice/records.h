// Records in which the SMS service's resources arrive, and the incoming-SMS webhook record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/jsoncodec/jsoncodec.h"

namespace notificationservice {

// What a number can do. The flags start as false, so an ability that the JSON does not mention
// reads as absent.
struct Capabilities {
    bool Voice = false;
    bool SMS = false;
    bool MMS = false;
};
// The keys are spelled one by one, small letters for voice and capitals for the other two, so no
// single rule derives them from the member names.
JSONCODEC_RECORD(Capabilities,
    JSONCODEC_FIELD(Voice, "voice", Empty),
    JSONCODEC_FIELD(SMS, "SMS", Empty),
    JSONCODEC_FIELD(MMS, "MMS", Empty));

// One phone number of the SMS service, available or owned.
struct Number {
    // The optional members can tell a value that was not given from an empty one; the plain
    // strings below cannot.
    std::optional<std::string> SID{};
    std::optional<std::string> AccountSID{};
    // SaveNewNumber sends this and PhoneNumber back as they were listed when it buys the number.
    std::string FriendlyName{};
    // The area code is cut from this text, so a purchase needs at least three characters besides
    // "+1".
    std::string PhoneNumber{};
    std::string Lata{};
    std::string RateCenter{};
    // Coordinates stay text as received; convert them before any arithmetic.
    std::string Latitude{};
    std::string Longitude{};
    std::string Region{};
    std::string PostalCode{};
    std::string ISOCountry{};
    bool Beta = false;
    // The type is qualified because the member has the same name and hides it inside this struct.
    notificationservice::Capabilities Capabilities{};
    std::optional<std::string> VoiceURL{};
    std::optional<std::string> VoiceMethod{};
    std::optional<std::string> VoiceFallbackURL{};
    std::optional<std::string> VoiceFallbackMethod{};
    bool VoiceCallerIDLookup = false;
    std::optional<std::string> VoiceApplicationSID{};
    std::optional<std::string> DateCreated{};
    std::optional<std::string> DateUpdated{};
    std::optional<std::string> SmsURL{};
    std::optional<std::string> SmsMethod{};
    std::optional<std::string> SmsFallbackURL{};
    std::optional<std::string> SmsFallbackMethod{};
    std::optional<std::string> SmsApplicationID{};
    std::optional<std::string> StatusCallback{};
    std::optional<std::string> StatusCallbackMethod{};
    std::optional<std::string> APIVersion{};
};
// SaveNewNumber decodes the purchase reply over a copy of the listed number, so these keys decide
// which listed values the reply replaces. Member and key can differ: SmsApplicationID is read from
// "sms_application_sid".
JSONCODEC_RECORD(Number,
    JSONCODEC_FIELD(SID, "sid", Empty),
    JSONCODEC_FIELD(AccountSID, "account_sid", Empty),
    JSONCODEC_FIELD(FriendlyName, "friendly_name", Empty),
    JSONCODEC_FIELD(PhoneNumber, "phone_number", Empty),
    JSONCODEC_FIELD(Lata, "lata", Empty),
    JSONCODEC_FIELD(RateCenter, "rate_center", Empty),
    JSONCODEC_FIELD(Latitude, "latitude", Empty),
    JSONCODEC_FIELD(Longitude, "longitude", Empty),
    JSONCODEC_FIELD(Region, "region", Empty),
    JSONCODEC_FIELD(PostalCode, "postal_code", Empty),
    JSONCODEC_FIELD(ISOCountry, "iso_country", Empty),
    JSONCODEC_FIELD(Beta, "beta", Empty),
    JSONCODEC_FIELD(Capabilities, "capabilities", Never),
    JSONCODEC_FIELD(VoiceURL, "voice_url", Empty),
    JSONCODEC_FIELD(VoiceMethod, "voice_method", Empty),
    JSONCODEC_FIELD(VoiceFallbackURL, "voice_fallback_url", Empty),
    JSONCODEC_FIELD(VoiceFallbackMethod, "voice_fallback_method", Empty),
    JSONCODEC_FIELD(VoiceCallerIDLookup, "voice_caller_id_lookup", Empty),
    JSONCODEC_FIELD(VoiceApplicationSID, "voice_application_sid", Empty),
    JSONCODEC_FIELD(DateCreated, "date_created", Empty),
    JSONCODEC_FIELD(DateUpdated, "date_updated", Empty),
    JSONCODEC_FIELD(SmsURL, "sms_url", Empty),
    JSONCODEC_FIELD(SmsMethod, "sms_method", Empty),
    JSONCODEC_FIELD(SmsFallbackURL, "sms_fallback_url", Empty),
    JSONCODEC_FIELD(SmsFallbackMethod, "sms_fallback_method", Empty),
    JSONCODEC_FIELD(SmsApplicationID, "sms_application_sid", Empty),
    JSONCODEC_FIELD(StatusCallback, "status_callback", Empty),
    JSONCODEC_FIELD(StatusCallbackMethod, "status_callback_method", Empty),
    JSONCODEC_FIELD(APIVersion, "api_version", Empty));

// One page of a number list.
struct ListNumbers {
    // Meant for the search for numbers on sale, as IncomingPhones is for the owned ones.
    // GetValidNumber takes the first entry of either list, so the order of the entries decides
    // which number is used or bought.
    std::vector<Number> AvailableNumbers{};
    int64_t Page = 0;
    int64_t PageSize = 0;
    std::string URI{};
    std::string FirstPageURI{};
    std::string PreviousPageURI{};
    // Where the service continues the list; twilioService::list does not request it, so its
    // callers see a single page.
    std::string NextPageURI{};
    std::vector<Number> IncomingPhones{};
};
// One record serves both list calls, and the key present in the reply decides which vector is
// filled. A missing key leaves an empty vector, which GetValidNumber treats as no number.
JSONCODEC_RECORD(ListNumbers,
    JSONCODEC_FIELD(AvailableNumbers, "available_phone_numbers", Empty),
    JSONCODEC_FIELD(Page, "page", Empty),
    JSONCODEC_FIELD(PageSize, "page_size", Empty),
    JSONCODEC_FIELD(URI, "uri", Empty),
    JSONCODEC_FIELD(FirstPageURI, "first_page_uri", Empty),
    JSONCODEC_FIELD(PreviousPageURI, "previous_page_uri", Empty),
    JSONCODEC_FIELD(NextPageURI, "next_page_uri", Empty),
    JSONCODEC_FIELD(IncomingPhones, "incoming_phone_numbers", Empty));

// A cached proxy number of a recipient.
struct ProxyNumber {
    std::string From{};
    std::string To{};
    std::string Proxy{};
    // Qualified for the same reason as in the struct above: the member name hides the type.
    notificationservice::Number Number{};
};
// Number goes under the key "details", not under its own name.
JSONCODEC_RECORD(ProxyNumber,
    JSONCODEC_FIELD(From, "from", Empty),
    JSONCODEC_FIELD(To, "to", Empty),
    JSONCODEC_FIELD(Proxy, "proxy", Empty),
    JSONCODEC_FIELD(Number, "details", Never));

// The fields of an incoming SMS. A form body binds by member name (the JSON keys are the names
// under which the service sends the fields), so SMSMessageSID, SMSSID, SMSStatus, MessageSID,
// AccountSID and APIVersion, whose names differ in letter case, stay empty.
struct TwilioWebhook {
    // All fields are text, so zip codes keep leading zeros, as in "02139".
    std::string ToCountry{};
    std::string ToState{};
    std::string SMSMessageSID{};
    // A count in text form; parse it before comparing, since as text "10" sorts before "9".
    std::string NumMedia{};
    std::string ToCity{};
    std::string FromZip{};
    std::string SMSSID{};
    std::string FromState{};
    std::string SMSStatus{};
    std::string FromCity{};
    std::string Body{};
    std::string FromCountry{};
    std::string To{};
    std::string ToZip{};
    std::string AddOns{};
    std::string NumSegments{};
    std::string MessageSID{};
    std::string AccountSID{};
    std::string From{};
    std::string APIVersion{};
};
// The keys matter for JSON only, where SMSMessageSID is found under "SmsMessageSid". Form binding
// uses the member names, so renaming a member changes which form field it takes.
JSONCODEC_RECORD(TwilioWebhook,
    JSONCODEC_FIELD(ToCountry, "ToCountry", Empty),
    JSONCODEC_FIELD(ToState, "ToState", Empty),
    JSONCODEC_FIELD(SMSMessageSID, "SmsMessageSid", Empty),
    JSONCODEC_FIELD(NumMedia, "NumMedia", Empty),
    JSONCODEC_FIELD(ToCity, "ToCity", Empty),
    JSONCODEC_FIELD(FromZip, "FromZip", Empty),
    JSONCODEC_FIELD(SMSSID, "SmsSid", Empty),
    JSONCODEC_FIELD(FromState, "FromState", Empty),
    JSONCODEC_FIELD(SMSStatus, "SmsStatus", Empty),
    JSONCODEC_FIELD(FromCity, "FromCity", Empty),
    JSONCODEC_FIELD(Body, "Body", Empty),
    JSONCODEC_FIELD(FromCountry, "FromCountry", Empty),
    JSONCODEC_FIELD(To, "To", Empty),
    JSONCODEC_FIELD(ToZip, "ToZip", Empty),
    JSONCODEC_FIELD(AddOns, "AddOns", Empty),
    JSONCODEC_FIELD(NumSegments, "NumSegments", Empty),
    JSONCODEC_FIELD(MessageSID, "MessageSid", Empty),
    JSONCODEC_FIELD(AccountSID, "AccountSid", Empty),
    JSONCODEC_FIELD(From, "From", Empty),
    JSONCODEC_FIELD(APIVersion, "ApiVersion", Empty));

}  // namespace notificationservice
