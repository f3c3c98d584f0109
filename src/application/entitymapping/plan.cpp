/*
 * Converts health plans between the entity and the API form by plain field copies, with the list
 * versions built on the single-plan ones.
 */
#include "application/entitymapping/plan.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Plan planMapping::ToPlanModel(const entity::Plan& p) const {
    viewmodel::Plan v;
    // The identifiers change name on the way: the model's ID is the entity's UUID, and PrefixID is
    // its PrefixUUID. InternalID, EntityID and PlanEntityID are separate values and keep their
    // names.
    v.ID = p.UUID;
    v.PrefixID = p.PrefixUUID;
    v.Name = p.Name;
    v.InternalID = p.InternalID;
    v.Status = p.Status;
    v.PlanEntityID = p.PlanEntityID;
    v.EntityID = p.EntityID;
    v.PayerID = p.PayerID;
    v.PayerName = p.PayerName;
    v.AlphaPrefix = p.AlphaPrefix;
    v.Active = p.Active;
    return v;
}

std::vector<viewmodel::Plan> planMapping::ToPlanModelSlice(const std::vector<entity::Plan>& list) const {
    return MapList(list, [this](const entity::Plan& p) { return ToPlanModel(p); });
}

entity::Plan planMapping::ToPlanEntity(const viewmodel::Plan& v) const {
    entity::Plan p;
    // Must stay the exact reverse of ToPlanModel, or a plan sent out and read back would come back
    // under another identifier.
    p.UUID = v.ID;
    p.PrefixUUID = v.PrefixID;
    p.Name = v.Name;
    p.InternalID = v.InternalID;
    p.Status = v.Status;
    p.PlanEntityID = v.PlanEntityID;
    p.EntityID = v.EntityID;
    p.PayerID = v.PayerID;
    p.PayerName = v.PayerName;
    p.AlphaPrefix = v.AlphaPrefix;
    p.Active = v.Active;
    return p;
}

std::vector<entity::Plan> planMapping::ToPlanEntitySlice(const std::vector<viewmodel::Plan>& list) const {
    return MapList(list, [this](const viewmodel::Plan& p) { return ToPlanEntity(p); });
}

}  // namespace entitymapping
