/*
 * Checks the steps that turn a finished outbound ride into a request for the ride back: splitting
 * the passenger's name, deciding whether there is a next ride and whether it may be requested,
 * filling the dispatch request, and stamping its time. The rides are plain view models built in
 * place, so the rules are tested on field values alone. The request draws on three sources: the
 * earlier request's details, the route of the named ride, and the user of the next ride.
 */
#include "server/routeutils/rideready.h"

#include <gtest/gtest.h>

#include "server/routeutils/signedin.h"

namespace {

viewmodel::Location Place(const std::string& id, const std::string& name, double lat, double lng) {
    viewmodel::Location l;
    l.ID = id;
    l.Name = name;
    l.Latitude = lat;
    l.Longitude = lng;
    l.Address = name + " street";
    return l;
}

// A name with n blanks gives n + 1 words, so leading, trailing and doubled blanks yield empty
// words, and the empty name yields one empty word rather than none.
TEST(NameWords, SplitsAtEverySingleBlank) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Mary Ann Smith", {"Mary", "Ann", "Smith"}},
        {"Mary  Ann", {"Mary", "", "Ann"}},
        {"Cher", {"Cher"}},
        {"", {""}},
        {" Lead", {"", "Lead"}},
        {"Trail ", {"Trail", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(routeutils::NameWords(c.name), c.words) << c.name;
}

// Rules that need no lookup: a "from_visit_call" ride is its own return ride, requestable only
// while "willCall"; a ride that is neither that nor a roundtrip_call outbound ride has none.
TEST(FindNextRide, WithoutLookup) {
    // Both arguments are null, so these cases have to be decided from the fields of the ride
    // itself.
    applicationservice::rideService rides(nullptr, nullptr);
    struct Case {
        std::string name, tripType, status, visitTripType;
        bool found, requestable;
    };
    const std::vector<Case> cases = {
        {"will-call ride", "from_visit_call", "willCall", "from_visit_call", true, true},
        {"will-call ride already requested", "from_visit_call", "pending", "from_visit_call", true, false},
        {"returned ride of a roundtrip_call", "from_visit_call", "accepted", "roundtrip_call", true, false},
        {"one-way ride", "to_visit", "accepted", "to_visit", false, false},
        {"outbound ride of a roundtrip", "to_visit", "accepted", "roundtrip", false, false},
        {"return ride of a roundtrip", "from_visit", "scheduled", "roundtrip", false, false},
    };
    for (const auto& c : cases) {
        viewmodel::Ride named;
        named.UUID = "r-1";
        named.TripType.Key = c.tripType;
        named.Status.Key = c.status;
        named.Visit.TripType.Key = c.visitTripType;
        auto next = routeutils::FindNextRide(rides, named, viewmodel::User{});
        ASSERT_EQ(next.err, nullptr) << c.name;
        EXPECT_EQ(next.value.found, c.found) << c.name;
        EXPECT_EQ(next.value.Requestable(), c.requestable) << c.name;
        // A ride found here is the named ride itself, so its id must come back. When none is
        // found, the ride in the result is not looked at.
        if (c.found) {
            EXPECT_EQ(next.value.ride.UUID, "r-1") << c.name;
        }
    }
}

TEST(ReadyDispatchRequest, GoesFromTheVisitBackToThePickupPlace) {
    viewmodel::RideRequest details;
    details.RideID = "d-1";
    details.Status = "droppedOff";
    details.RideType = "lyft_plus";
    details.Notes = "gate 2";
    // Values that must not survive into the new request: a stale origin, an old ride id and the
    // error of an earlier attempt. Status and notes are carried over, as the checks below show.
    details.Origin = Place("x", "stale", 1, 1);
    details.Error = "not_found";
    details.ErrorDescription = "no such ride";

    viewmodel::Ride named;
    named.Route.Origin = Place("home-1", "Home", 41.1, -87.1);
    named.Route.Destination = Place("muk-1", "Clinic", 41.9, -87.9);
    viewmodel::Ride next;
    // NameWords splits this name into "Mary", an empty word, "Ann" and "Member". The doubled blank
    // is why the last name expected below is a single blank.
    next.User.Name = "Mary  Ann Member";
    next.User.PhoneNumber = "+13125550100";

    auto req = routeutils::ReadyDispatchRequest(details, named, next);
    EXPECT_EQ(req.RideID, "");
    // The route is turned round: the named ride's destination, the clinic, becomes the origin, and
    // its origin, the home, becomes the destination.
    EXPECT_EQ(req.Origin.ID, "muk-1");
    EXPECT_EQ(req.Origin.Latitude, 41.9);
    EXPECT_EQ(req.Destination.ID, "home-1");
    EXPECT_EQ(req.Destination.Longitude, -87.1);
    EXPECT_EQ(req.Passenger.FirstName, "Mary");
    EXPECT_EQ(req.Passenger.LastName, " ");
    EXPECT_EQ(req.Passenger.PhoneNumber, "+13125550100");
    EXPECT_EQ(req.RideType, "lyft");
    EXPECT_EQ(req.Status, "droppedOff");
    EXPECT_EQ(req.Notes, "gate 2");
    EXPECT_EQ(req.Error, "");
    EXPECT_EQ(req.ErrorDescription, "");

    // The phone number is optional in the user but a plain string in the request, so an absent one
    // must become the empty string.
    next.User.PhoneNumber.reset();
    EXPECT_EQ(routeutils::ReadyDispatchRequest(details, named, next).Passenger.PhoneNumber, "");
}

TEST(StampReadyTime, OneInstantForThreeFields) {
    viewmodel::RideRequest reply;
    viewmodel::Ride next;
    // The clock is read once and the instant passed in. Separate readings could differ, and the
    // exact comparisons below would then fail.
    const auto now = instant::Time::Now();
    routeutils::StampReadyTime(reply, next, now);
    EXPECT_EQ(reply.PickupTime, now);
    EXPECT_EQ(reply.ReturnTime, now);
    EXPECT_EQ(next.PickupTime, now);
}

}  // namespace
