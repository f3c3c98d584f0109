/*
 * Reads visits and fills each with its rides, as far as the given user may see them. Visits and
 * rides come from separate repository calls and are joined here; if either call fails, the result
 * is empty and carries the error, so a visit is not returned without its rides by mistake.
 * Creation is passed straight on.
 */
#include "domain/service/visitservice.h"

#include <unordered_map>
#include <utility>

#include "domain/service/service.h"

namespace service {

errors::Res<entity::Visit> visitService::Create(const entity::Visit& visit) const {
    return svc->db->Visits()->Create(visit);
}

errors::Res<std::vector<entity::Visit>> visitService::GetAll(const entity::User& user) const {
    auto visits = svc->db->Visits()->GetAll(user);
    if (visits.err) return {{}, visits.err};
    // All visible rides in one query, joined to their visits here.
    auto rides = svc->db->Rides()->GetAll(user);
    if (rides.err) return {{}, rides.err};

    // Groups rides by visit ID so each visit needs one lookup instead of a scan. Rides 1 and 3 of
    // visit 5 end up together under key 5, in query order; a group whose visit is not in the list
    // is dropped.
    std::unordered_map<int64_t, std::vector<entity::Ride>> byVisit;
    for (auto& ride : rides.value) {
        int64_t visitID = ride.Visit.ID;
        byVisit[visitID].push_back(std::move(ride));
    }
    for (auto& visit : visits.value) {
        auto it = byVisit.find(visit.ID);
        // A visit without visible rides gets an empty list, replacing anything the repository had
        // put there.
        visit.Rides = it != byVisit.end() ? it->second : std::vector<entity::Ride>{};
    }
    return {std::move(visits.value), nullptr};
}

errors::Res<entity::Visit> visitService::GetByUUID(const std::string& visitUUID,
                                                   const entity::User& user) const {
    auto visit = svc->db->Visits()->GetByUUID(visitUUID, user);
    if (visit.err) return {{}, WRAP(visit.err)};
    auto rides = svc->db->Rides()->GetByVisitUUID(visitUUID, user);
    if (rides.err) return {{}, WRAP(rides.err)};
    visit.value.Rides = std::move(rides.value);
    return {std::move(visit.value), nullptr};
}

errors::Res<entity::Visit> visitService::GetByID(int64_t visitID, const entity::User& user) const {
    auto visit = svc->db->Visits()->GetByID(visitID, user);
    if (visit.err) return {{}, WRAP(visit.err)};
    // Rides are looked up by the visit's UUID, which is known only once the visit has been loaded.
    auto rides = svc->db->Rides()->GetByVisitUUID(visit.value.UUID, user);
    if (rides.err) return {{}, WRAP(rides.err)};
    visit.value.Rides = std::move(rides.value);
    return {std::move(visit.value), nullptr};
}

}  // namespace service
