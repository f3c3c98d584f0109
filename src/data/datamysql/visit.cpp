/*
 * Stores visits and reads them back, limited to what the signed-in user's profiles reach. Each
 * read asks ProfileQuery for a filter, splices it into the shared select through filtered(), binds
 * the filter's values last and scans the rows with parseEntity. Create takes no filter: it
 * resolves keys and UUIDs to ids in one lookup, inserts the row, and returns the caller's visit
 * completed with those ids.
 */
#include "data/datamysql/visit.h"

#include <optional>
#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "data/datamysql/visibility.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

// The column order is the order of the scan targets in parseEntity, so change both together. All
// joins are inner: a visit comes back only if its status, member, creator, trip type and provider
// rows exist. The visibility filter joins on alias a and adds alias o, which must stay free here.
constexpr const char* kSelectVisit =
    "SELECT a.visit_id, a.visit_uuid, a.visit_status_id, b.visit_status_key, b.visit_status, "
    "a.user_id, c.user_uuid, c.`name`, c.subscriber_id, c.birth_date, IFNULL(c.gender, 'U'), "
    "a.visit_datetime, a.pickup_datetime, IFNULL(a.notes, ''), a.created_user_id, d.user_uuid, d.`name`, "
    "a.created_date, a.updated_date, IFNULL(a.visit_duration, 0), a.visit_external_id, "
    "e.trip_type_id, e.trip_type_key, e.trip_type, IFNULL(a.pickup_id, ''), IFNULL(a.pickup_address_id, 0), "
    "IFNULL(a.address_id, 0), IFNULL(a.provider_id, 0), IFNULL(f.provider_uuid, ''), "
    "IFNULL(f.provider_internal_id, ''), IFNULL(f.provider_muk_id, ''), IFNULL(f.provider_name, '') "
    "FROM tab_visit a "
    "INNER JOIN tab_visit_status b ON a.visit_status_id = b.visit_status_id "
    "INNER JOIN tab_user c ON c.user_id = a.user_id "
    "INNER JOIN tab_user d ON d.user_id = a.created_user_id "
    "INNER JOIN tab_trip_type e ON e.trip_type_id = a.trip_type_id "
    "INNER JOIN tab_provider f ON f.provider_id = a.provider_id ";

// The trailing space in each of these clauses separates it from the filter's condition, which is
// appended directly and begins with AND. Only the list demands an active member; the reads by id
// and UUID also return visits of inactive ones.
constexpr const char* kWhereAll = "WHERE 1 = 1 and c.active = 1 ";
constexpr const char* kWhereID = "WHERE a.visit_id = ? ";
constexpr const char* kWhereUUID = "WHERE a.visit_uuid = ? ";

// Four unrelated tables are crossed, each pinned by its own key, so a single unknown key or UUID
// leaves no row at all. The placeholders run status, member, creator, trip type.
constexpr const char* kSelectBaseData =
    "SELECT a.visit_status_id, a.visit_status_key, a.visit_status, b.user_id, b.`name`, c.user_id, c.`name`, "
    "d.trip_type_id, d.trip_type_key, d.trip_type "
    "FROM tab_visit_status a, tab_user b, tab_user c, tab_trip_type d "
    "WHERE a.visit_status_key = ? AND b.user_uuid = ? AND c.user_uuid = ? AND d.trip_type_key = ?";

// The fifteen columns pair by position with the values bound in Create.
constexpr const char* kInsertVisit =
    "INSERT INTO tab_visit (visit_uuid, visit_status_id, user_id, visit_datetime, pickup_datetime, notes, "
    "created_user_id, visit_duration, visit_external_id, return_date, trip_type_id, pickup_id, "
    "pickup_address_id, address_id, provider_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The time columns hold whole seconds: a fraction would be cut off by the server with a note,
// which fails the write; so it is cut off here.
instant::Time seconds(const instant::Time& t) { return instant::Time::Unix(t.UnixSeconds()); }
// An absent time stays absent and is bound as NULL; 10:15:30.75 becomes 10:15:30.
std::optional<instant::Time> seconds(const std::optional<instant::Time>& t) {
    if (!t) return std::nullopt;
    return seconds(*t);
}

// The join has to come before WHERE and the condition after it. A read by UUID thus ends "WHERE
// a.visit_uuid = ? AND (o.organization_uuid = ? OR o.parent_organization_uuid = ?)", with the
// statement's own placeholder ahead of the filter's two.
std::string filtered(const std::string& where, const ProfileFilter& f) {
    return std::string(kSelectVisit) + f.Join + " " + where + f.Condition;
}

}  // namespace

std::shared_ptr<contract::VisitRepo> NewVisitRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<visitRepo>(std::move(conn));
}

errors::Res<entity::Visit> visitRepo::parseEntity(Scanner& row) {
    entity::Visit v;
    // The birth date is selected without IFNULL, so it is scanned into an optional; NULL leaves
    // the member's BirthDate at its default.
    std::optional<instant::Time> birth;
    std::string notes;
    auto err = row.Scan({
        &v.ID, &v.UUID, &v.Status.ID, &v.Status.Key, &v.Status.Value,
        &v.User.ID, &v.User.UUID, &v.User.Name, &v.User.Member, &birth, &v.User.Gender,
        &v.VisitDatetime, &v.PickupDatetime, &notes, &v.CreatedUser.ID, &v.CreatedUser.UUID, &v.CreatedUser.Name,
        &v.Created, &v.Updated, &v.VisitDuration, &v.ExternalID,
        &v.TripType.ID, &v.TripType.Key, &v.TripType.Value, &v.Pickup.ID, &v.PickupAddressID,
        &v.DestinationAddressID, &v.Provider.ProviderID, &v.Provider.ProviderUUID, &v.Provider.InternalID,
        &v.Provider.MukID, &v.Provider.Name,
    });
    if (err) return {{}, WRAP(err)};
    if (birth) v.User.BirthDate = *birth;
    v.Notes = std::move(notes);
    return {std::move(v), nullptr};
}

errors::Res<std::vector<entity::Visit>> visitRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Visit>(std::move(rows), parseEntity);
}

errors::Res<entity::Visit> visitRepo::Create(const entity::Visit& visit) {
    entity::Visit v = visit;
    // A UUID passed in by the caller is always replaced.
    v.UUID = NewUUID();
    if (v.Status.Key.empty()) v.Status.Key = "accepted";

    // The lookup overwrites the ids and names of status, member, creator and trip type, so
    // whatever the caller put there is ignored. Provider, pickup and address ids are not looked up
    // and go into the insert as given. A failed lookup returns before anything is written.
    auto base = conn->QueryRow(kSelectBaseData, {v.Status.Key, v.User.UUID, v.CreatedUser.UUID, v.TripType.Key});
    if (auto err = base.Scan({&v.Status.ID, &v.Status.Key, &v.Status.Value, &v.User.ID, &v.User.Name,
                              &v.CreatedUser.ID, &v.CreatedUser.Name, &v.TripType.ID, &v.TripType.Key,
                              &v.TripType.Value})) {
        diag::Println("data.Visit: Error getting base data: ", err);
        return {{}, err};
    }

    auto res = conn->Exec(kInsertVisit,
                          {v.UUID, v.Status.ID, v.User.ID, seconds(v.VisitDatetime), seconds(v.PickupDatetime),
                           v.Notes, v.CreatedUser.ID, NullIfNotPositive(v.VisitDuration), v.ExternalID,
                           seconds(v.ReturnDate), v.TripType.ID, v.Pickup.ID, v.PickupAddressID,
                           v.DestinationAddressID, v.Provider.ProviderID});
    if (res.err) {
        diag::Println("data.Visit: Error inserting visit: ", res.err);
        return {{}, res.err};
    }
    // The result is not read back from the table: its times keep any fraction that the insert cut
    // off, and Created and Updated are still the caller's.
    v.ID = res.value.LastInsertId;
    return {std::move(v), nullptr};
}

// A visit outside the user's reach gives the same outcome as one that does not exist: the
// statement finds no row.
errors::Res<entity::Visit> visitRepo::oneVisible(const std::string& where, Params args, const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Visit, user);
    if (filter.err) return {{}, filter.err};
    // The filter's placeholders stand last in the text, so its values go last too: a filtered read
    // by UUID binds the visit UUID, then the organisation UUID twice.
    args.insert(args.end(), filter.value.Values.begin(), filter.value.Values.end());
    auto row = conn->QueryRow(filtered(where, filter.value), args);
    return parseEntity(row);  // its error is wrapped once, by the row reader
}

errors::Res<std::vector<entity::Visit>> visitRepo::GetAll(const entity::User& user) {
    auto filter = ProfileQuery(Visibility::Visit, user);
    if (filter.err) return {{}, filter.err};
    // The list's own WHERE clause has no placeholders, so the filter's values are the whole
    // parameter list.
    return parseSet(conn->Query(filtered(kWhereAll, filter.value), filter.value.Values));
}

errors::Res<entity::Visit> visitRepo::GetByID(int64_t visitID, const entity::User& user) {
    return oneVisible(kWhereID, {visitID}, user);
}

errors::Res<entity::Visit> visitRepo::GetByUUID(const std::string& visitUUID, const entity::User& user) {
    return oneVisible(kWhereUUID, {visitUUID}, user);
}

}  // namespace datamysql
