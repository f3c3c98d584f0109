/*
 * Converts access profiles between the entity and the API form. Plain fields are copied, while the
 * organisation inside a profile is handed to the organisation mapping through the shared Mapper;
 * list conversions repeat this for the items.
 */
#include "application/entitymapping/profile.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Profile profileMapping::ToProfileModel(const entity::Profile& p) const {
    viewmodel::Profile v;
    v.ID = p.ID;
    v.Name = p.Name;
    v.Key = p.Key;
    v.Description = p.Description;
    v.Created = p.Created;
    v.Updated = p.Updated;
    // The four state fields are copied one by one with no rule between them, so a profile that is
    // both active and blocked stays so.
    v.Active = p.Active;
    v.Blocked = p.Blocked;
    v.Suspended = p.Suspended;
    v.Visible = p.Visible;
    // Converted by value, so each profile in a list gets its own copy of the organisation, even
    // when several belong to the same one.
    v.Organization = mapper->Organization.ToOrganizationModel(p.Organization);
    return v;
}

std::vector<viewmodel::Profile> profileMapping::ToProfileModelSlice(const std::vector<entity::Profile>& list) const {
    return MapList(list, [this](const entity::Profile& p) { return ToProfileModel(p); });
}

entity::Profile profileMapping::ToProfileEntity(const viewmodel::Profile& v) const {
    entity::Profile p;
    p.ID = v.ID;
    p.Name = v.Name;
    p.Key = v.Key;
    p.Description = v.Description;
    p.Created = v.Created;
    p.Updated = v.Updated;
    p.Active = v.Active;
    p.Blocked = v.Blocked;
    p.Suspended = v.Suspended;
    p.Visible = v.Visible;
    // Uses the reverse organisation conversion, so what survives a round trip here also depends on
    // that mapping.
    p.Organization = mapper->Organization.ToOrganizationEntity(v.Organization);
    return p;
}

std::vector<entity::Profile> profileMapping::ToProfileEntitySlice(const std::vector<viewmodel::Profile>& list) const {
    return MapList(list, [this](const viewmodel::Profile& p) { return ToProfileEntity(p); });
}

}  // namespace entitymapping
