/*
 * Converts password-reset entries between the stored form and the API form, field by field. The
 * nested user goes through the user mapping reached by the shared Mapper, and the list versions
 * run the single-entry conversion on the items.
 */
#include "application/entitymapping/passwordreset.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

// Copies the token and the state fields as they stand: nothing here compares Expires with the
// clock or looks at Used, so an expired entry converts like a fresh one.
viewmodel::PasswordReset passwordResetMapping::ToPasswordResetModel(const entity::PasswordReset& p) const {
    viewmodel::PasswordReset v;
    v.ID = p.ID;
    v.UUID = p.UUID;
    v.User = mapper->User.ToUserModel(p.User);
    v.Token = p.Token;
    v.Created = p.Created;
    v.Expires = p.Expires;
    v.Used = p.Used;
    v.Opened = p.Opened;
    return v;
}

std::vector<viewmodel::PasswordReset> passwordResetMapping::ToPasswordResetModelSlice(
    const std::vector<entity::PasswordReset>& list) const {
    return MapList(list, [this](const entity::PasswordReset& p) { return ToPasswordResetModel(p); });
}

// Mirror of ToPasswordResetModel. A field added to both types is lost without a compile error
// until it is assigned in both methods.
entity::PasswordReset passwordResetMapping::ToPasswordResetEntity(const viewmodel::PasswordReset& v) const {
    entity::PasswordReset p;
    p.ID = v.ID;
    p.UUID = v.UUID;
    p.User = mapper->User.ToUserEntity(v.User);
    p.Token = v.Token;
    p.Created = v.Created;
    p.Expires = v.Expires;
    p.Used = v.Used;
    p.Opened = v.Opened;
    return p;
}

std::vector<entity::PasswordReset> passwordResetMapping::ToPasswordResetEntitySlice(
    const std::vector<viewmodel::PasswordReset>& list) const {
    return MapList(list, [this](const viewmodel::PasswordReset& p) { return ToPasswordResetEntity(p); });
}

}  // namespace entitymapping
