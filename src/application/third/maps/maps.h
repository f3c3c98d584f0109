// The client of the map web services for a premium account: geocoding of an address text and
// place suggestions (autocomplete) for a typed text.
//
// Every request URL is signed: the path and the query (keys sorted, the client id among them)
// are signed with HMAC-SHA1 under the account's URL-signing key, and the URL-safe Base64 of the
// MAC (with padding) is appended as the last parameter "signature". The signing key and the
// signed URL (which carries the client id, the signature and the searched text) appear in no
// error text and no log line; a network failure names the service's address and path only.
//
// The client keeps no state besides its settings, so one client serves any number of threads.
//
//   auto client = maps::Client::FromConfig(*cfg);   // maps.client-id, maps.signing-key, maps.api-url
//   if (client.err) ...
//   auto results = client.value->Geocode("233 S Wacker Dr, Chicago (60606) IL, 60606");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace maps {

// The public address of the map web services, used when maps.api-url is empty.
inline constexpr const char* kDefaultBaseURL = "https://maps.googleapis.com";
inline constexpr const char* kGeocodePath = "/maps/api/geocode/json";
inline constexpr const char* kAutocompletePath = "/maps/api/place/autocomplete/json";

// ---- geocoding ----

struct LatLng {
    double Lat = 0;
    double Lng = 0;
};
JSONCODEC_RECORD(LatLng,
    JSONCODEC_FIELD(Lat, "lat", Never),
    JSONCODEC_FIELD(Lng, "lng", Never));

struct Geometry {
    LatLng Location;
    std::string LocationType;
};
JSONCODEC_RECORD(Geometry,
    JSONCODEC_FIELD(Location, "location", Never),
    JSONCODEC_FIELD(LocationType, "location_type", Empty));

// One geocoding result; of the service's answer only these members are read.
struct GeocodingResult {
    std::string FormattedAddress;
    maps::Geometry Geometry;
    std::string PlaceID;
    std::vector<std::string> Types;
    bool PartialMatch = false;
};
JSONCODEC_RECORD(GeocodingResult,
    JSONCODEC_FIELD(FormattedAddress, "formatted_address", Empty),
    JSONCODEC_FIELD(Geometry, "geometry", Never),
    JSONCODEC_FIELD(PlaceID, "place_id", Empty),
    JSONCODEC_FIELD(Types, "types", Empty),
    JSONCODEC_FIELD(PartialMatch, "partial_match", Empty));

// ---- place suggestions ----
// These records read the service's answer and are also the places route's answer: keys left out
// when empty except "predictions", "structured_formatting", "length" and "offset".

struct MatchedSubstring {
    int64_t Length = 0;
    int64_t Offset = 0;
};
JSONCODEC_RECORD(MatchedSubstring,
    JSONCODEC_FIELD(Length, "length", Never),
    JSONCODEC_FIELD(Offset, "offset", Never));

struct Term {
    std::string Value;
    int64_t Offset = 0;
};
JSONCODEC_RECORD(Term,
    JSONCODEC_FIELD(Value, "value", Empty),
    JSONCODEC_FIELD(Offset, "offset", Never));

struct StructuredFormatting {
    std::string MainText;
    std::vector<MatchedSubstring> MainTextMatchedSubstrings;
    std::string SecondaryText;
};
JSONCODEC_RECORD(StructuredFormatting,
    JSONCODEC_FIELD(MainText, "main_text", Empty),
    JSONCODEC_FIELD(MainTextMatchedSubstrings, "main_text_matched_substrings", Empty),
    JSONCODEC_FIELD(SecondaryText, "secondary_text", Empty));

struct AutocompletePrediction {
    std::string Description;
    std::string PlaceID;
    std::vector<std::string> Types;
    std::vector<MatchedSubstring> MatchedSubstrings;
    std::vector<Term> Terms;
    maps::StructuredFormatting StructuredFormatting;
};
JSONCODEC_RECORD(AutocompletePrediction,
    JSONCODEC_FIELD(Description, "description", Empty),
    JSONCODEC_FIELD(PlaceID, "place_id", Empty),
    JSONCODEC_FIELD(Types, "types", Empty),
    JSONCODEC_FIELD(MatchedSubstrings, "matched_substrings", Empty),
    JSONCODEC_FIELD(Terms, "terms", Empty),
    JSONCODEC_FIELD(StructuredFormatting, "structured_formatting", Never));

// The suggestions; Predictions is unset (written as null) when the service sent none.
struct AutocompleteResponse {
    std::optional<std::vector<AutocompletePrediction>> Predictions;
};
JSONCODEC_RECORD(AutocompleteResponse,
    JSONCODEC_FIELD(Predictions, "predictions", Never));

// ---- the client ----

using Params = std::map<std::string, std::vector<std::string>>;

class Client {
public:
    // A premium client. Fails when the client id or the key is empty, or when the key is not
    // URL-safe Base64 with padding (the error names the offset, never the key). baseURL: scheme
    // and host of the service; empty: kDefaultBaseURL.
    static errors::Res<std::shared_ptr<const Client>> New(std::string clientID, std::string_view signingKey,
                                                         std::string baseURL = "");
    // New with maps.client-id, maps.signing-key and maps.api-url.
    static errors::Res<std::shared_ptr<const Client>> FromConfig(const config::Config& cfg);

    // The results for an address text (possibly none: the service's "ZERO_RESULTS"); only the
    // address is sent. Any status other than "OK" and "ZERO_RESULTS" is an error
    // "maps: <status> - <the service's message>".
    errors::Res<std::vector<GeocodingResult>> Geocode(const std::string& address) const;

    // The suggestions for an input text, sent as it is (untrimmed), in a language ("en"); nothing
    // else is sent. Status rules as for Geocode.
    errors::Res<AutocompleteResponse> PlaceAutocomplete(const std::string& input, const std::string& language) const;

    // Path and query as they are requested: the parameters and "client" query-escaped with their
    // keys sorted, then "&signature=" and the signature of everything before it. Fails only when
    // OpenSSL does.
    errors::Res<std::string> SignedPathAndQuery(std::string_view path, Params params) const;

private:
    Client(std::string clientID, std::string key, std::string baseURL)
        : clientID_(std::move(clientID)), key_(std::move(key)), baseURL_(std::move(baseURL)) {}

    // GETs the signed URL; the answer's body, whatever its HTTP status.
    errors::Res<std::string> fetch(std::string_view path, Params params) const;

    std::string clientID_;
    std::string key_;  // the decoded signing key
    std::string baseURL_;
};

}  // namespace maps
