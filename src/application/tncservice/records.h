// Records of the ride-hailing service's token exchange and of its public replies.
//
// The public replies keep each named member's JSON value as the service sent it; a member whose
// value is empty ("", 0, false, [], {} or null) is left out when written, except
// "is_valid_estimate".
#pragma once

#include <string>
#include <vector>

#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace tncservice {

using jsoncodec::Any;

// Body of the refresh exchange.
struct Token {
    // Sent as "refresh_token" by lyftService::setTokenHeader.
    std::string GrantType{};
    std::string RefreshToken{};
};
// Both members are marked Never, so an empty refresh token is still written as an empty text and
// not dropped from the body.
JSONCODEC_RECORD(Token,
    JSONCODEC_FIELD(GrantType, "grant_type", Never),
    JSONCODEC_FIELD(RefreshToken, "refresh_token", Never));

// Reply of the refresh exchange.
struct TokenReply {
    std::string AccessToken{};
    // Chooses the scheme of the Authorization header through AuthScheme, where an empty type
    // counts as bearer.
    std::string TokenType{};
    std::string RefreshToken{};
    instant::Time Expiry{};
};
JSONCODEC_RECORD(TokenReply,
    JSONCODEC_FIELD(AccessToken, "access_token", Empty),
    JSONCODEC_FIELD(TokenType, "token_type", Empty),
    JSONCODEC_FIELD(RefreshToken, "refresh_token", Empty),
    JSONCODEC_FIELD(Expiry, "expiry", Empty));

// One price estimate for a ride type. The Any members hold a value in the JSON kind it arrived in,
// so 1050 and "1050" stay distinct and a reader must test the kind before converting.
struct CostEstimate {
    Any RideType{};
    Any DisplayName{};
    Any Currency{};
    Any EstimatedCostCentsMin{};
    Any EstimatedCostCentsMax{};
    Any EstimatedDistanceMiles{};
    Any EstimatedDurationSeconds{};
    // A bool and not an Any, so ClearMember passes over it. Together with the Never mark below,
    // this keeps a false estimate visible to the reader of the written reply.
    bool IsValidEstimate = false;
    Any PrimetimePercentage{};
    Any PrimetimeConfirmationToken{};
    Any CostToken{};
};
// Clear reaches members through the registered fields, so a new member has to be listed here as
// well as declared above.
JSONCODEC_RECORD(CostEstimate,
    JSONCODEC_FIELD(RideType, "ride_type", Empty),
    JSONCODEC_FIELD(DisplayName, "display_name", Empty),
    JSONCODEC_FIELD(Currency, "currency", Empty),
    JSONCODEC_FIELD(EstimatedCostCentsMin, "estimated_cost_cents_min", Empty),
    JSONCODEC_FIELD(EstimatedCostCentsMax, "estimated_cost_cents_max", Empty),
    JSONCODEC_FIELD(EstimatedDistanceMiles, "estimated_distance_miles", Empty),
    JSONCODEC_FIELD(EstimatedDurationSeconds, "estimated_duration_seconds", Empty),
    JSONCODEC_FIELD(IsValidEstimate, "is_valid_estimate", Never),
    JSONCODEC_FIELD(PrimetimePercentage, "primetime_percentage", Empty),
    JSONCODEC_FIELD(PrimetimeConfirmationToken, "primetime_confirmation_token", Empty),
    JSONCODEC_FIELD(CostToken, "cost_token", Empty));

// ClearEmpty works inside the elements and never removes one, so the number and order of the
// estimates stay as decoded, even when every Any in an element has become null.
struct CostEstimates {
    std::vector<CostEstimate> CostEstimatesList{};
};
JSONCODEC_RECORD(CostEstimates, JSONCODEC_FIELD(CostEstimatesList, "cost_estimates", Empty));

// A coordinate of exactly 0 counts as empty: after ClearEmpty, latitude 0 with longitude 36.8 is
// written with "lng" alone.
struct DriverLocation {
    Any Lat{};
    Any Lng{};
};
JSONCODEC_RECORD(DriverLocation, JSONCODEC_FIELD(Lat, "lat", Empty), JSONCODEC_FIELD(Lng, "lng", Empty));

// The positions of one driver, kept in the order they were decoded.
struct Driver {
    std::vector<DriverLocation> Locations{};
};
JSONCODEC_RECORD(Driver, JSONCODEC_FIELD(Locations, "locations", Empty));

// Drivers grouped under one ride type. Clearing a reply goes down from here through each Driver to
// the coordinates of each DriverLocation.
struct NearbyDriver {
    Any RideType{};
    std::vector<Driver> Drivers{};
};
JSONCODEC_RECORD(NearbyDriver, JSONCODEC_FIELD(RideType, "ride_type", Empty), JSONCODEC_FIELD(Drivers, "drivers", Empty));

struct NearbyDrivers {
    std::vector<NearbyDriver> NearbyDriversList{};
};
JSONCODEC_RECORD(NearbyDrivers, JSONCODEC_FIELD(NearbyDriversList, "nearby_drivers", Empty));

// Charges of a ride type, used for both immediate and scheduled pricing. After ClearEmpty a charge
// of 0 can no longer be told from one that the service did not send.
struct PricingDetails {
    Any BaseCharge{};
    Any CancelPenaltyAmount{};
    Any CostMinimum{};
    Any CostPerMile{};
    Any CostPerMinute{};
    Any Currency{};
    Any TrustAndService{};
};
JSONCODEC_RECORD(PricingDetails,
    JSONCODEC_FIELD(BaseCharge, "base_charge", Empty),
    JSONCODEC_FIELD(CancelPenaltyAmount, "cancel_penalty_amount", Empty),
    JSONCODEC_FIELD(CostMinimum, "cost_minimum", Empty),
    JSONCODEC_FIELD(CostPerMile, "cost_per_mile", Empty),
    JSONCODEC_FIELD(CostPerMinute, "cost_per_minute", Empty),
    JSONCODEC_FIELD(Currency, "currency", Empty),
    JSONCODEC_FIELD(TrustAndService, "trust_and_service", Empty));

struct RideType {
    // Its JSON name is "ride_type", the same as that of the RideType member in the estimate
    // records.
    Any RideTypeKey{};
    Any DisplayName{};
    Any Seats{};
    Any ImageURL{};
    // A box may hold nothing, so it must be tested before use, as ClearMember does. Clearing works
    // on the record inside and does not empty the box, even if all the charges in it become null.
    jsoncodec::Box<PricingDetails> Pricing{};
    jsoncodec::Box<PricingDetails> ScheduledPricing{};
};
JSONCODEC_RECORD(RideType,
    JSONCODEC_FIELD(RideTypeKey, "ride_type", Empty),
    JSONCODEC_FIELD(DisplayName, "display_name", Empty),
    JSONCODEC_FIELD(Seats, "seats", Empty),
    JSONCODEC_FIELD(ImageURL, "image_url", Empty),
    JSONCODEC_FIELD(Pricing, "pricing_details", Empty),
    JSONCODEC_FIELD(ScheduledPricing, "scheduled_pricing_details", Empty));

struct RideTypes {
    std::vector<RideType> RideTypesList{};
};
JSONCODEC_RECORD(RideTypes, JSONCODEC_FIELD(RideTypesList, "ride_types", Empty));

// One arrival estimate. An "eta_seconds" of 0 is dropped by ClearEmpty like an absent one, while
// IsValidEstimate is still written and tells whether the estimate counts.
struct EtaEstimate {
    Any RideType{};
    Any DisplayName{};
    Any EtaSeconds{};
    Any EtaSecondsMax{};
    bool IsValidEstimate = false;
};
JSONCODEC_RECORD(EtaEstimate,
    JSONCODEC_FIELD(RideType, "ride_type", Empty),
    JSONCODEC_FIELD(DisplayName, "display_name", Empty),
    JSONCODEC_FIELD(EtaSeconds, "eta_seconds", Empty),
    JSONCODEC_FIELD(EtaSecondsMax, "eta_seconds_max", Empty),
    JSONCODEC_FIELD(IsValidEstimate, "is_valid_estimate", Never));

struct EtaEstimates {
    std::vector<EtaEstimate> EtaEstimatesList{};
};
JSONCODEC_RECORD(EtaEstimates, JSONCODEC_FIELD(EtaEstimatesList, "eta_estimates", Empty));

// Makes every member of a decoded public reply that holds an empty value absent, so that it is
// left out when the reply is written.
void ClearEmpty(CostEstimates& v);
// The Decode template in tncservice.cpp picks the overload by reply type, so a new reply type
// decoded there needs its own overload here.
void ClearEmpty(NearbyDrivers& v);
void ClearEmpty(RideTypes& v);
void ClearEmpty(EtaEstimates& v);

}  // namespace tncservice
