/*
 * Converts users, contacts and contact types between the domain entities and the view models, in
 * both directions. A user pulls in its nested lists: contacts are converted here, the others
 * through the sibling mappings reached by mapper. A contact in turn holds two users, so the
 * conversions of users and contacts call each other and end where a user has no contacts. The two
 * directions are not mirror images: the view gets a split name and no Pass, while the entity gets
 * defaults for absent values and takes over no rides or addresses.
 */
#include "application/entitymapping/user.h"

#include <string_view>

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

namespace {

// Words of a name split at every single blank: two blanks in a row give an empty word between
// them, and other white space does not separate. An empty name is one empty word.
std::vector<std::string> SplitAtBlanks(std::string_view name) {
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        size_t pos = name.find(' ', start);
        if (pos == std::string_view::npos) {
            // The rest after the last blank is added even when empty, so the result has at least
            // one word and front() and back() need no check. For "Ana " start is 4, the length of
            // the name, and substr(4) gives the empty last word.
            words.emplace_back(name.substr(start));
            return words;
        }
        words.emplace_back(name.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

viewmodel::User userMapping::ToUserModel(const entity::User& u) const {
    viewmodel::User v;
    v.ID = u.UUID;
    v.Name = u.Name;
    std::vector<std::string> words = SplitAtBlanks(u.Name);
    v.First = words.front();
    // Words between the first and the last are found only in Name: "Ana Maria Silva" gives First
    // "Ana" and Last "Silva". With a single word Last keeps its default.
    if (words.size() >= 2) v.Last = words.back();
    // A zero date stands for no date, so the view's optional stays empty instead of showing it.
    if (!u.BirthDate.IsZero()) v.BirthDate = u.BirthDate;
    v.Gender = u.Gender;
    v.Member = u.Member;
    v.Email = u.Email;
    v.PhoneNumber = u.PhoneNumber;
    v.Type = u.Type;
    v.Active = u.Active;
    v.Created = u.Created;
    v.Updated = u.Updated;
    v.Test = u.Test;
    v.Contacts = ToContactModelSlice(u.Contacts);
    v.Rides = mapper->Ride.ToRideModelSlice(u.Rides);
    v.Addresses = mapper->Address.ToAddressModelSlice(u.Addresses);
    v.Profiles = mapper->Profile.ToProfileModelSlice(u.Profiles);
    v.Organizations = mapper->Organization.ToOrganizationModelSlice(u.Organizations);
    v.Types = mapper->Organization.ToOrganizationTypeModelSlice(u.Types);
    return v;
}

std::vector<viewmodel::User> userMapping::ToUserModelSlice(const std::vector<entity::User>& list) const {
    return MapList(list, [this](const entity::User& u) { return ToUserModel(u); });
}

entity::User userMapping::ToUserEntity(const viewmodel::User& v) const {
    entity::User u;
    u.UUID = v.ID;
    u.Name = v.Name;
    u.Pass = v.Pass;
    u.Active = v.Active;
    u.Created = v.Created;
    u.Updated = v.Updated;
    u.Test = v.Test;
    u.Contacts = ToContactEntitySlice(v.Contacts);
    u.Profiles = mapper->Profile.ToProfileEntitySlice(v.Profiles);
    u.Organizations = mapper->Organization.ToOrganizationEntitySlice(v.Organizations);
    u.Types = mapper->Organization.ToOrganizationTypeEntitySlice(v.Types);
    // Only an absent type becomes "S"; a type that is present but empty is kept.
    u.Type = v.Type ? *v.Type : "S";
    // Runs after Name is copied, so a full name given by the caller wins over its parts. First
    // "Ana" with an empty Last gives "Ana " with the blank.
    if (u.Name.empty()) u.Name = v.First + " " + v.Last;
    u.Email = v.Email.value_or("");
    u.PhoneNumber = v.PhoneNumber.value_or("");
    u.Gender = v.Gender.value_or("");
    u.Member = v.Member.value_or("");
    if (v.BirthDate) u.BirthDate = *v.BirthDate;
    return u;
}

std::vector<entity::User> userMapping::ToUserEntitySlice(const std::vector<viewmodel::User>& list) const {
    return MapList(list, [this](const viewmodel::User& u) { return ToUserEntity(u); });
}

viewmodel::Contact userMapping::ToContactModel(const entity::ContactInfo& c) const {
    viewmodel::Contact v;
    v.ID = c.UUID;
    v.Type = ToContactTypeModel(c.Type);
    v.Value = c.Value;
    // Each nested user is converted whole, with its own contacts and other lists, so the work
    // grows with the depth of the data.
    v.User = ToUserModel(c.User);
    v.Author = ToUserModel(c.Author);
    return v;
}

std::vector<viewmodel::Contact> userMapping::ToContactModelSlice(const std::vector<entity::ContactInfo>& list) const {
    return MapList(list, [this](const entity::ContactInfo& c) { return ToContactModel(c); });
}

entity::ContactInfo userMapping::ToContactEntity(const viewmodel::Contact& v) const {
    entity::ContactInfo c;
    c.UUID = v.ID;
    c.Type = ToContactTypeEntity(v.Type);
    c.Value = v.Value;
    c.User = ToUserEntity(v.User);
    c.Author = ToUserEntity(v.Author);
    return c;
}

std::vector<entity::ContactInfo> userMapping::ToContactEntitySlice(const std::vector<viewmodel::Contact>& list) const {
    return MapList(list, [this](const viewmodel::Contact& c) { return ToContactEntity(c); });
}

viewmodel::ContactType userMapping::ToContactTypeModel(const entity::ContactType& t) const {
    // Filled by position, so the view struct must declare Key before Value.
    return viewmodel::ContactType{t.Key, t.Value};
}

std::vector<viewmodel::ContactType> userMapping::ToContactTypeModelSlice(
    const std::vector<entity::ContactType>& list) const {
    return MapList(list, [this](const entity::ContactType& t) { return ToContactTypeModel(t); });
}

entity::ContactType userMapping::ToContactTypeEntity(const viewmodel::ContactType& t) const {
    entity::ContactType e;
    e.Key = t.Key;
    e.Value = t.Value;
    return e;
}

std::vector<entity::ContactType> userMapping::ToContactTypeEntitySlice(
    const std::vector<viewmodel::ContactType>& list) const {
    return MapList(list, [this](const viewmodel::ContactType& t) { return ToContactTypeEntity(t); });
}

}  // namespace entitymapping
