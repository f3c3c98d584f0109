/*
 * Checks that the limits used for validating text agree with the database that stores it. The
 * first test covers the counting of characters; the second reads the width of the listed columns
 * from the schema loaded in the test database and compares it with the constant used for it. A
 * change to either the schema or a constant makes the second test fail.
 */
#include "server/validation/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/database.h"

namespace validation {
namespace {

TEST(CharacterCount, CountsCodePointsNotBytes) {
    EXPECT_EQ(CharacterCount(""), 0u);
    EXPECT_EQ(CharacterCount("abc"), 3u);
    // Five bytes but three characters, since an accented e takes two bytes. The next line has
    // three bytes for the euro sign and four for the taxi, seven in all, and must count as two.
    EXPECT_EQ(CharacterCount("\xC3\xA9t\xC3\xA9"), 3u);             // été
    EXPECT_EQ(CharacterCount("\xE2\x82\xAC\xF0\x9F\x9A\x95"), 2u);  // € and a taxi
}

// The widths the booking is judged against are those of the schema as it loads: characters of
// a VARCHAR column, bytes of a TEXT column.
class ColumnWidths : public support::DatabaseTest {};

TEST_F(ColumnWidths, AgreeWithTheLoadedSchema) {
    // The bytes flag picks the unit of the limit and with it the query and the column type
    // expected.
    struct Case {
        const char* table;
        const char* column;
        size_t limit;
        bool bytes;
    };
    // Several columns share one constant, so widening one of them in the schema makes its row fail
    // until it has a limit of its own.
    const std::vector<Case> cases = {
        {"tab_ride", "notes", kNotesBytes, true},
        {"tab_visit", "notes", kNotesBytes, true},
        {"tab_ride", "route_kml", kRouteKMLBytes, true},
        {"tab_ride_route", "route_kml", kRouteKMLBytes, true},
        {"tab_ride", "primetime_percentage", kPrimetimeChars, false},
        {"tab_ride_route", "origin_name", kPlaceNameChars, false},
        {"tab_ride_route", "destination_name", kPlaceNameChars, false},
        {"tab_ride_route", "origin_address", kPlaceAddressChars, false},
        {"tab_ride_route", "destination_address", kPlaceAddressChars, false},
        {"tab_ride_passenger", "internal_user_id", kPassengerIDChars, false},
        {"tab_ride_passenger", "image_url", kImageURLBytes, true},
        {"tab_ride_driver", "name", kDriverVehicleChars, false},
        {"tab_ride_driver", "phone_number", kDriverVehicleChars, false},
        {"tab_ride_driver", "rating", kDriverVehicleChars, false},
        {"tab_ride_driver", "image_url", kImageURLBytes, true},
        {"tab_ride_vehicle", "color", kDriverVehicleChars, false},
        {"tab_ride_vehicle", "license_plate", kDriverVehicleChars, false},
        {"tab_ride_vehicle", "license_plate_state", kDriverVehicleChars, false},
        {"tab_ride_vehicle", "make", kDriverVehicleChars, false},
        {"tab_ride_vehicle", "model", kDriverVehicleChars, false},
        {"tab_ride_vehicle", "image_url", kImageURLBytes, true},
        {"tab_visit", "visit_external_id", kVisitExternalIDChars, false},
        {"tab_visit", "pickup_id", kVisitPickupIDChars, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        // Starts at a value that no width can have, so a column that was not read cannot pass for
        // a match.
        int64_t width = -1;
        // The type is part of the condition. A column changed from VARCHAR to TEXT, or the other
        // way round, finds no row instead of being compared in the wrong unit. DATABASE() keeps
        // tables of the same name in other schemas out.
        auto err = Pool()
                       ->QueryRow(c.bytes ? "SELECT CHARACTER_OCTET_LENGTH FROM information_schema.COLUMNS "
                                            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ? "
                                            "AND DATA_TYPE = 'text'"
                                          : "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
                                            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ? "
                                            "AND DATA_TYPE = 'varchar'",
                                  {std::string(c.table), std::string(c.column)})
                       .Scan({&width});
        // Stops at the first column that cannot be read, whereas a mere difference in width lets
        // the remaining columns be checked too.
        ASSERT_EQ(err, nullptr) << errors::Text(err);
        EXPECT_EQ(width, static_cast<int64_t>(c.limit));
    }
}

}  // namespace
}  // namespace validation
