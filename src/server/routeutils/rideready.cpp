#include "server/routeutils/rideready.h"

#include "domain/domain.h"
#include "server/routeutils/signedin.h"

namespace routeutils {

errors::Res<NextRide> FindNextRide(const applicationservice::rideService& rides, const viewmodel::Ride& named,
                                   const viewmodel::User& actingUser) {
    NextRide next;
    if (named.TripType.Key == "from_visit_call") {
        next.found = true;
        next.ride = named;
        return {std::move(next), nullptr};
    }
    if (named.Visit.TripType.Key != "roundtrip_call" || named.TripType.Key != "to_visit") {
        return {std::move(next), nullptr};
    }
    auto found = rides.GetByVisitUUIDAndTripType(named.Visit.UUID, "from_visit_call", actingUser);
    if (found.err) {
        if (domain::IsNoRows(found.err)) return {std::move(next), nullptr};
        return {std::move(next), found.err};
    }
    if (found.value.UUID.empty()) return {std::move(next), nullptr};
    next.found = true;
    next.ride = std::move(found.value);
    return {std::move(next), nullptr};
}

viewmodel::RideRequest ReadyDispatchRequest(const viewmodel::RideRequest& details, const viewmodel::Ride& named,
                                            const viewmodel::Ride& next) {
    viewmodel::RideRequest req = details;
    req.RideID.clear();
    req.Origin = named.Route.Destination;
    req.Destination = named.Route.Origin;
    req.Passenger.FirstName = NameWords(next.User.Name).front();
    req.Passenger.LastName = " ";
    req.Passenger.PhoneNumber = next.User.PhoneNumber.value_or("");
    req.RideType = "lyft";
    return req;
}

void StampReadyTime(viewmodel::RideRequest& reply, viewmodel::Ride& next, const instant::Time& now) {
    reply.PickupTime = now;
    reply.ReturnTime = now;
    next.PickupTime = now;
}

}  // namespace routeutils
