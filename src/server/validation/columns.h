// The widths of the stored columns that a booking's texts fill (db/schema.sql). The database
// refuses a text that does not fit, but only when the ride is stored, after its car was ordered;
// so a booking is judged against them before anything is dispatched.
#pragma once

#include <cstddef>
#include <string_view>

#include "application/viewmodel/viewmodel.h"
#include "server/validation/validation.h"

namespace validation {

// A VARCHAR(n) column of the utf8mb4 tables holds n characters; a TEXT column 65,535 bytes.
inline constexpr size_t kTextColumnBytes = 65535;

// tab_ride.notes and tab_visit.notes (TEXT): "external_note".
inline constexpr size_t kNotesBytes = kTextColumnBytes;
// tab_ride.route_kml and tab_ride_route.route_kml (TEXT): "route_url".
inline constexpr size_t kRouteKMLBytes = kTextColumnBytes;
// tab_ride.primetime_percentage VARCHAR(255).
inline constexpr size_t kPrimetimeChars = 255;
// tab_ride_route.origin_name and destination_name VARCHAR(255).
inline constexpr size_t kPlaceNameChars = 255;
// tab_ride_route.origin_address and destination_address VARCHAR(512).
inline constexpr size_t kPlaceAddressChars = 512;
// tab_ride_passenger.internal_user_id VARCHAR(255); its image_url is TEXT.
inline constexpr size_t kPassengerIDChars = 255;
inline constexpr size_t kImageURLBytes = kTextColumnBytes;
// tab_ride_driver.name, phone_number, rating and tab_ride_vehicle.color, license_plate,
// license_plate_state, make, model: VARCHAR(255); both image_url columns TEXT.
inline constexpr size_t kDriverVehicleChars = 255;
// tab_visit.visit_external_id and pickup_id VARCHAR(255) (written only when the booking makes
// its visit).
inline constexpr size_t kVisitExternalIDChars = 255;
inline constexpr size_t kVisitPickupIDChars = 255;

// The characters of a UTF-8 text as the database counts them (code points).
size_t CharacterCount(std::string_view utf8);

// One entry per text of the booking that its column would refuse, named by its key ("external_note",
// "origin.address", ...). newVisit: the booking makes its visit (its visit texts are stored too).
Errors ValidateRideColumns(const viewmodel::RideRequest& ride, bool newVisit);

}  // namespace validation
