/*
 * Measures the texts of a booking against the widths of their columns and reports those that are
 * too long. ValidateRideColumns lays out a table pairing a key, a view of the text, a limit and a
 * unit, then runs one loop over it, so a further column needs just another row. An empty result
 * means that the listed texts fit.
 */
#include "server/validation/columns.h"

#include <optional>
#include <string>
#include <vector>

namespace validation {

namespace {

// The text is a view into the request, not a copy, so a row must not outlive the ride it was built
// from.
struct Column {
    const char* field;
    std::string_view text;
    size_t limit;
    bool bytes;  // a TEXT column counts bytes, a VARCHAR column characters
};

// The text of an optional field, empty when it is absent.
std::string_view Text(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

}  // namespace

size_t CharacterCount(std::string_view utf8) {
    size_t n = 0;
    // In UTF-8 a continuation byte has the bits 10xxxxxx. "é" is the bytes C3 A9, of which only C3
    // is counted, giving 1.
    for (unsigned char ch : utf8) n += (ch & 0xC0) != 0x80;  // every byte but a continuation byte
    return n;
}

Errors ValidateRideColumns(const viewmodel::RideRequest& ride, bool newVisit) {
    const auto& p = ride.Passenger;
    const auto& d = ride.Driver;
    const auto& v = ride.Vehicle;
    std::vector<Column> columns = {
        {"external_note", ride.Notes, kNotesBytes, true},
        {"route_url", ride.RouteURL, kRouteKMLBytes, true},
        {"primetime_percentage", ride.PrimetimePercentage, kPrimetimeChars, false},
        {"origin.name", ride.Origin.Name, kPlaceNameChars, false},
        {"origin.address", ride.Origin.Address, kPlaceAddressChars, false},
        {"destination.name", ride.Destination.Name, kPlaceNameChars, false},
        {"destination.address", ride.Destination.Address, kPlaceAddressChars, false},
        {"passenger.user_id", Text(p.UserID), kPassengerIDChars, false},
        {"passenger.image_url", Text(p.ImageURL), kImageURLBytes, true},
        {"driver.first_name", d.FirstName, kDriverVehicleChars, false},
        {"driver.phone_number", d.PhoneNumber, kDriverVehicleChars, false},
        {"driver.rating", Text(d.Rating), kDriverVehicleChars, false},
        {"driver.image_url", Text(d.ImageURL), kImageURLBytes, true},
        {"vehicle.color", v.Color, kDriverVehicleChars, false},
        {"vehicle.license_plate", v.LicensePlate, kDriverVehicleChars, false},
        {"vehicle.license_plate_state", v.LicensePlateState, kDriverVehicleChars, false},
        {"vehicle.make", v.Make, kDriverVehicleChars, false},
        {"vehicle.model", v.Model, kDriverVehicleChars, false},
        {"vehicle.image_url", v.ImageURL, kImageURLBytes, true},
    };
    // Without a new visit these two texts are not stored, so their length must not refuse the
    // booking.
    if (newVisit) {
        columns.push_back({"visit_external_id", ride.VisitExternalID, kVisitExternalIDChars, false});
        columns.push_back({"origin.id", ride.Origin.ID, kVisitPickupIDChars, false});
    }
    Errors out;
    for (const auto& col : columns) {
        // The unit changes the verdict: 200 times "é" is 400 bytes but 200 characters, which fits
        // a limit of 255 characters.
        const size_t size = col.bytes ? col.text.size() : CharacterCount(col.text);
        // A text exactly at its limit fits. Absent optional fields arrive as empty views and pass
        // here.
        if (size <= col.limit) continue;
        out.emplace_back(col.field, "Too long: at most " + std::to_string(col.limit) +
                                        (col.bytes ? " bytes" : " characters"));
    }
    return out;
}

}  // namespace validation
