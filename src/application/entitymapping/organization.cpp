/*
 * Converts organisations with their types, contacts and addresses between domain and view records.
 * An organisation is converted recursively: its children and its parent go through the same
 * function, while users and contact types go to the user sub-mapper. The types hold no nested
 * records, so they are plain copies. Both directions carry the same fields, so a field added to
 * one side needs a line in each of the two functions of its record, or it is silently dropped on
 * the way.
 */
#include "application/entitymapping/organization.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Organization organizationMapping::ToOrganizationModel(const entity::Organization& o) const {
    viewmodel::Organization v;
    v.ID = o.ID;
    v.UUID = o.UUID;
    v.Type = ToOrganizationTypeModel(o.Type);
    v.Name = o.Name;
    v.Description = o.Description;
    v.ReferenceID = o.ReferenceID;
    // ParentID is copied from its own field and not taken from Parent: a record with ParentID 7
    // and no loaded parent keeps the 7 and gets an empty Parent.
    v.ParentID = o.ParentID;
    v.Main = o.Main;
    v.Created = o.Created;
    v.Updated = o.Updated;
    v.Active = o.Active;
    v.Blocked = o.Blocked;
    v.Suspended = o.Suspended;
    v.Author = mapper->User.ToUserModel(o.Author);
    v.LastEditor = mapper->User.ToUserModel(o.LastEditor);
    v.Contacts = ToOrganizationContactModelSlice(o.Contacts);
    v.Addresses = ToOrganizationAddressModelSlice(o.Addresses);
    // Children are converted depth first: for A with children B and C, and D below B, the list is
    // B, already holding D, and then C. This and the Parent step both call back into
    // ToOrganizationModel, so a child whose Parent led back to this record would make the
    // recursion endless.
    v.ChildOrgs = ToOrganizationModelSlice(o.ChildOrgs);
    v.Parent = ToOrganizationModelPointer(o.Parent);
    return v;
}

std::vector<viewmodel::Organization> organizationMapping::ToOrganizationModelSlice(
    const std::vector<entity::Organization>& list) const {
    return MapList(list, [this](const entity::Organization& o) { return ToOrganizationModel(o); });
}

// A null pointer, as on a top organisation, gives an empty box and ends the climb to the parents.
// Otherwise the box holds a newly converted record that shares nothing with the source.
jsoncodec::Box<viewmodel::Organization> organizationMapping::ToOrganizationModelPointer(
    const std::shared_ptr<entity::Organization>& o) const {
    if (!o) return {};
    return jsoncodec::Box<viewmodel::Organization>(ToOrganizationModel(*o));
}

// Ids, timestamps and the three state flags are taken over exactly as the view record has them.
// Nothing is checked or filled in here, so a caller that must not let a client set them has to do
// that itself.
entity::Organization organizationMapping::ToOrganizationEntity(const viewmodel::Organization& v) const {
    entity::Organization o;
    o.ID = v.ID;
    o.UUID = v.UUID;
    o.Type = ToOrganizationTypeEntity(v.Type);
    o.Name = v.Name;
    o.Description = v.Description;
    o.ReferenceID = v.ReferenceID;
    o.ParentID = v.ParentID;
    o.Main = v.Main;
    o.Created = v.Created;
    o.Updated = v.Updated;
    o.Active = v.Active;
    o.Blocked = v.Blocked;
    o.Suspended = v.Suspended;
    o.Author = mapper->User.ToUserEntity(v.Author);
    o.LastEditor = mapper->User.ToUserEntity(v.LastEditor);
    // The contact and address lists may be absent in the view, and an absent one becomes an empty
    // list. After this step "not sent" and "sent empty" look the same, so code that must tell them
    // apart has to look at the view record.
    o.Contacts = ToOrganizationContactEntitySlice(v.Contacts);
    o.Addresses = ToOrganizationAddressEntitySlice(v.Addresses);
    // The child list has no absent form, so it takes the plain vector conversion.
    o.ChildOrgs = ToOrganizationEntitySlice(v.ChildOrgs);
    o.Parent = ToOrganizationEntityPointer(v.Parent);
    return o;
}

std::vector<entity::Organization> organizationMapping::ToOrganizationEntitySlice(
    const std::vector<viewmodel::Organization>& list) const {
    return MapList(list, [this](const viewmodel::Organization& o) { return ToOrganizationEntity(o); });
}

// Makes a new shared record, owned at first by the returned pointer alone; changing it later does
// not touch the view record. An empty box gives a null pointer, which callers must test before
// using the parent.
std::shared_ptr<entity::Organization> organizationMapping::ToOrganizationEntityPointer(
    const jsoncodec::Box<viewmodel::Organization>& o) const {
    if (!o) return nullptr;
    return std::make_shared<entity::Organization>(ToOrganizationEntity(*o));
}

viewmodel::OrganizationType organizationMapping::ToOrganizationTypeModel(const entity::OrganizationType& t) const {
    viewmodel::OrganizationType v;
    v.ID = t.ID;
    v.Name = t.Name;
    v.Key = t.Key;
    v.Description = t.Description;
    v.Created = t.Created;
    v.Updated = t.Updated;
    return v;
}

std::vector<viewmodel::OrganizationType> organizationMapping::ToOrganizationTypeModelSlice(
    const std::vector<entity::OrganizationType>& list) const {
    return MapList(list, [this](const entity::OrganizationType& t) { return ToOrganizationTypeModel(t); });
}

entity::OrganizationType organizationMapping::ToOrganizationTypeEntity(const viewmodel::OrganizationType& v) const {
    entity::OrganizationType t;
    t.ID = v.ID;
    t.Name = v.Name;
    t.Key = v.Key;
    t.Description = v.Description;
    t.Created = v.Created;
    t.Updated = v.Updated;
    return t;
}

std::vector<entity::OrganizationType> organizationMapping::ToOrganizationTypeEntitySlice(
    const std::vector<viewmodel::OrganizationType>& list) const {
    return MapList(list, [this](const viewmodel::OrganizationType& t) { return ToOrganizationTypeEntity(t); });
}

viewmodel::OrganizationContact organizationMapping::ToOrganizationContactModel(
    const entity::OrganizationContact& c) const {
    viewmodel::OrganizationContact v;
    v.ID = c.ID;
    v.UUID = c.UUID;
    // Contact types are shared with user contacts, so a change to that conversion in the user
    // sub-mapper shows up here too.
    v.Type = mapper->User.ToContactTypeModel(c.Type);
    v.Contact = c.Contact;
    v.Name = c.Name;
    v.Description = c.Description;
    v.Created = c.Created;
    // Creator and last editor are converted as full users, not as bare UUIDs as for the creator of
    // a user address, so each contact in a list costs two user conversions.
    v.CreatedUser = mapper->User.ToUserModel(c.CreatedUser);
    v.Updated = c.Updated;
    v.UpdatedUser = mapper->User.ToUserModel(c.UpdatedUser);
    v.Active = c.Active;
    return v;
}

std::vector<viewmodel::OrganizationContact> organizationMapping::ToOrganizationContactModelSlice(
    const std::vector<entity::OrganizationContact>& list) const {
    return MapList(list, [this](const entity::OrganizationContact& c) { return ToOrganizationContactModel(c); });
}

entity::OrganizationContact organizationMapping::ToOrganizationContactEntity(
    const viewmodel::OrganizationContact& v) const {
    entity::OrganizationContact c;
    c.ID = v.ID;
    c.UUID = v.UUID;
    c.Type = mapper->User.ToContactTypeEntity(v.Type);
    c.Contact = v.Contact;
    c.Name = v.Name;
    c.Description = v.Description;
    c.Created = v.Created;
    c.CreatedUser = mapper->User.ToUserEntity(v.CreatedUser);
    c.Updated = v.Updated;
    c.UpdatedUser = mapper->User.ToUserEntity(v.UpdatedUser);
    c.Active = v.Active;
    return c;
}

std::vector<entity::OrganizationContact> organizationMapping::ToOrganizationContactEntitySlice(
    const std::optional<std::vector<viewmodel::OrganizationContact>>& list) const {
    // The optional argument selects the MapList overload that tests for absence first and then
    // hands a present list to the vector overload. Two contacts give two entities in the same
    // order; an absent list gives none.
    return MapList(list, [this](const viewmodel::OrganizationContact& c) { return ToOrganizationContactEntity(c); });
}

viewmodel::OrganizationAddress organizationMapping::ToOrganizationAddressModel(
    const entity::OrganizationAddress& a) const {
    viewmodel::OrganizationAddress v;
    v.ID = a.ID;
    v.UUID = a.UUID;
    v.InternalID = a.InternalID;
    v.Name = a.Name;
    v.Address = a.Address;
    v.Description = a.Description;
    v.Latitude = a.Latitude;
    v.Longitude = a.Longitude;
    v.Created = a.Created;
    v.CreatedUser = mapper->User.ToUserModel(a.CreatedUser);
    v.Updated = a.Updated;
    v.UpdatedUser = mapper->User.ToUserModel(a.UpdatedUser);
    v.Active = a.Active;
    return v;
}

std::vector<viewmodel::OrganizationAddress> organizationMapping::ToOrganizationAddressModelSlice(
    const std::vector<entity::OrganizationAddress>& list) const {
    return MapList(list, [this](const entity::OrganizationAddress& a) { return ToOrganizationAddressModel(a); });
}

// Latitude and longitude are copied as given, with no geocoding here, so a changed address text
// keeps its old coordinates unless the caller updates them as well.
entity::OrganizationAddress organizationMapping::ToOrganizationAddressEntity(
    const viewmodel::OrganizationAddress& v) const {
    entity::OrganizationAddress a;
    a.ID = v.ID;
    a.UUID = v.UUID;
    a.InternalID = v.InternalID;
    a.Name = v.Name;
    a.Address = v.Address;
    a.Description = v.Description;
    a.Latitude = v.Latitude;
    a.Longitude = v.Longitude;
    a.Created = v.Created;
    a.CreatedUser = mapper->User.ToUserEntity(v.CreatedUser);
    a.Updated = v.Updated;
    a.UpdatedUser = mapper->User.ToUserEntity(v.UpdatedUser);
    a.Active = v.Active;
    return a;
}

// Works as for contacts: an absent list yields an empty one, never an error.
std::vector<entity::OrganizationAddress> organizationMapping::ToOrganizationAddressEntitySlice(
    const std::optional<std::vector<viewmodel::OrganizationAddress>>& list) const {
    return MapList(list, [this](const viewmodel::OrganizationAddress& a) { return ToOrganizationAddressEntity(a); });
}

}  // namespace entitymapping
