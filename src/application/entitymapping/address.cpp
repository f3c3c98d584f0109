/*
 * Copies user addresses between domain and view records, in both directions. The domain holds the
 * address type and the origin as parameter records, while the view holds them as plain keys, so a
 * round trip keeps the keys but not the names.
 */
#include "application/entitymapping/address.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Address addressMapping::ToAddressModel(const entity::Address& a) const {
    viewmodel::Address v;
    v.UUID = a.UUID;
    v.InternalID = a.InternalID;
    v.Name = a.Name;
    v.Address = a.Address;
    v.Latitude = a.Latitude;
    v.Longitude = a.Longitude;
    v.AddressType = a.AddressType.Key;
    v.AddressTypeName = a.AddressType.Name;
    v.Type = a.Origin.Key;
    // The owner is converted as a full user by the user sub-mapper, whereas the creator below is
    // cut down to its UUID.
    v.User = mapper->User.ToUserModel(a.User);
    v.CreatedUserUUID = a.CreatedUser.UUID;
    return v;
}

std::vector<viewmodel::Address> addressMapping::ToAddressModelSlice(const std::vector<entity::Address>& list) const {
    return MapList(list, [this](const entity::Address& a) { return ToAddressModel(a); });
}

entity::Address addressMapping::ToAddressEntity(const viewmodel::Address& v) const {
    entity::Address a;
    a.UUID = v.UUID;
    a.InternalID = v.InternalID;
    a.Name = v.Name;
    a.Address = v.Address;
    a.Latitude = v.Latitude;
    a.Longitude = v.Longitude;
    // The view's AddressTypeName is not read back: a type "home" becomes a parameter with key
    // "home", id 0 and an empty name.
    a.AddressType = ToParamEntity(v.AddressType);
    a.Origin = ToParamEntity(v.Type);
    a.User = mapper->User.ToUserEntity(v.User);
    a.CreatedUser.UUID = v.CreatedUserUUID;
    return a;
}

std::vector<entity::Address> addressMapping::ToAddressEntitySlice(const std::vector<viewmodel::Address>& list) const {
    return MapList(list, [this](const viewmodel::Address& a) { return ToAddressEntity(a); });
}

entity::Params addressMapping::ToParamEntity(const std::string& key) const {
    entity::Params p;
    p.Key = key;
    return p;
}

}  // namespace entitymapping
