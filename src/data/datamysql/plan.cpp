/*
 * Reads health plans together with their alpha prefixes through four fixed statements that share
 * one SELECT and differ only in the WHERE clause. Lookups by prefix or prefix UUID take one row
 * and pass it to parseEntity, while lookups by plan give a list, read by parseSet with the same
 * row parser. Nothing is cached or written, so each call is one query on the shared executor.
 */
#include "data/datamysql/plan.h"

#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"

namespace datamysql {
namespace {

// One row per alpha prefix of the plan.
constexpr const char* kSelectPlan =
    "SELECT a.plan_id, a.plan_uuid, a.plan_name, a.plan_internal_id, a.plan_internal_status, "
    "a.plan_entity_id, a.entity_id, a.payer_id, a.payer_name, a.active, a.created, a.updated, "
    "b.plan_prefix_id, b.plan_prefix_uuid, b.alpha_prefix "
    "FROM tab_plan a INNER JOIN tab_plan_alpha_prefix b ON a.plan_id = b.plan_id ";

// The clause is appended directly, which works because the shared SELECT ends in a space.
const std::string kPlanByAlphaPrefix = std::string(kSelectPlan) + "WHERE b.alpha_prefix = ?";
const std::string kPlanByID = std::string(kSelectPlan) + "WHERE a.plan_id = ?";
const std::string kPlanByPrefixUUID = std::string(kSelectPlan) + "WHERE b.plan_prefix_uuid = ?";
const std::string kPlanByUUID = std::string(kSelectPlan) + "WHERE a.plan_uuid = ?";

}  // namespace

std::shared_ptr<contract::PlanRepo> NewPlanRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<planRepo>(std::move(conn));
}

errors::Res<entity::Plan> planRepo::parseEntity(Scanner& row) {
    entity::Plan p;
    // Scan fills the targets by position, so this list must keep the column order of kSelectPlan;
    // a column added there needs its target at the same place here.
    if (auto err = row.Scan({&p.ID, &p.UUID, &p.Name, &p.InternalID, &p.Status, &p.PlanEntityID, &p.EntityID,
                             &p.PayerID, &p.PayerName, &p.Active, &p.Created, &p.Updated, &p.PrefixID,
                             &p.PrefixUUID, &p.AlphaPrefix})) {
        return {std::move(p), WRAP(err)};  // as far as it was read
    }
    return {std::move(p), nullptr};
}

errors::Res<std::vector<entity::Plan>> planRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Plan>(std::move(rows), parseEntity);
}

// The statement has no ORDER BY, so if several plans carried the same prefix, the server would
// decide which one comes first.
errors::Res<entity::Plan> planRepo::GetByAlphaPrefix(const std::string& alphaPrefix) {
    auto row = conn->QueryRow(kPlanByAlphaPrefix, {alphaPrefix});
    return parseEntity(row);
}

// A list even for one id: a plan with three prefixes gives three records that share ID and differ
// in PrefixID, PrefixUUID and AlphaPrefix.
errors::Res<std::vector<entity::Plan>> planRepo::GetByID(int64_t planID) {
    return parseSet(conn->Query(kPlanByID, {planID}));
}

errors::Res<entity::Plan> planRepo::GetByPrefixUUID(const std::string& prefixUUID) {
    auto row = conn->QueryRow(kPlanByPrefixUUID, {prefixUUID});
    return parseEntity(row);
}

errors::Res<std::vector<entity::Plan>> planRepo::GetByUUID(const std::string& planUUID) {
    return parseSet(conn->Query(kPlanByUUID, {planUUID}));
}

}  // namespace datamysql
