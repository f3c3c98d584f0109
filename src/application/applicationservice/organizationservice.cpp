/*
 * Turns organisation requests in view models into domain calls on entities and maps the answers
 * back. Most methods convert the acting user first, so the domain layer can limit the result to
 * what that user may see, and test the error before they map anything. The methods that change an
 * address or contact also look up a second user, named in the record, who is written down as its
 * author or editor. AddOrganization is the longest path: it resolves the author, may store a
 * provider and derive an address and a phone from it, and saves the organisation last.
 */
#include "application/applicationservice/organizationservice.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "application/third/dirx/dirxmodel/dirxmodel.h"
#include "domain/domain.h"
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace applicationservice {

namespace {

// Compared with the organisation's Type.Key in AddOrganization; an organisation with another key
// is stored without its reference being read.
constexpr const char* kProviderType = "provider";

// A directory record's coordinate; text that is not wholly a finite number counts as 0.
double ParseCoordinate(const std::string& text) {
    // from_chars takes no leading plus sign, so one is cut off first: "+40.5" is read as 40.5.
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it can't use, so the end test is what rejects
    // "40.5N". The finite test is needed because it also reads "inf" and "nan" as numbers. Empty
    // text, a leading space and an out-of-range value end here too.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

// Drops hyphens only; every other character stays in its place.
std::string WithoutHyphens(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '-') out += c;
    }
    return out;
}

}  // namespace

// The one lookup here that takes no user, so the list of types is the same request for everybody.
errors::Res<std::vector<viewmodel::OrganizationType>> organizationService::GetAllTypes() const {
    auto res = svc->Organization->GetAllTypes();
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationTypeModelSlice(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::Organization>> organizationService::GetByType(
    const std::string& organizationTypeKey, const viewmodel::User& user) const {
    // The key goes on as given, the empty one included; the domain call decides what it selects.
    auto res = svc->Organization->GetByType(organizationTypeKey, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Organization> organizationService::GetByUUID(const std::string& organizationUUID,
                                                                    const viewmodel::User& user) const {
    auto res = svc->Organization->GetByUUID(organizationUUID, mapEntity->User.ToUserEntity(user));
    if (res.err) {
        diag::Println("Error to get the Organization data by UUID", res.err);
        return {{}, res.err};
    }
    return {mapEntity->Organization.ToOrganizationModel(res.value), nullptr};
}

errors::Res<viewmodel::Organization> organizationService::GetByTypeAndReferenceID(const std::string& typeKey,
                                                                                  int64_t referenceID,
                                                                                  const viewmodel::User& user) const {
    auto res = svc->Organization->GetByTypeAndReferenceID(typeKey, referenceID, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationModel(res.value), nullptr};
}

errors::Res<std::vector<viewmodel::Organization>> organizationService::GetByName(const std::string& name,
                                                                                 const std::string& searchType,
                                                                                 const viewmodel::User& user) const {
    auto res = svc->Organization->GetByName(name, searchType, mapEntity->User.ToUserEntity(user));
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationModelSlice(res.value), nullptr};
}

errors::Res<viewmodel::Organization> organizationService::SetParentOrganization(
    const std::string& organizationUUID, const std::string& parentOrganizationUUID,
    const viewmodel::User& user) const {
    // One entity serves both lookups below, so child and parent are checked against the same
    // user's view.
    const entity::User u = mapEntity->User.ToUserEntity(user);
    auto child = svc->Organization->GetByUUID(organizationUUID, u);
    if (child.err) return {{}, child.err};
    // The lookup gives the empty organisation for a UUID the user may not see.
    if (child.value.ID <= 0) return {{}, domain::ErrNoRows()};
    // Both UUIDs are resolved to numeric ids before the write, because the domain call links by
    // id. A parent that can't be found returns before that call, so it is never mistaken for the 0
    // that detaches.
    int64_t parentID = 0;  // an empty parent UUID detaches
    if (!parentOrganizationUUID.empty()) {
        auto parent = svc->Organization->GetByUUID(parentOrganizationUUID, u);
        if (parent.err) return {{}, parent.err};
        if (parent.value.ID <= 0) return {{}, domain::ErrNoRows()};
        parentID = parent.value.ID;
    }
    if (auto err = svc->Organization->SetParentOrganization(child.value.ID, parentID)) return {{}, err};
    // Read again rather than built from child, which was loaded before the link changed and still
    // holds the old parent.
    return GetByUUID(organizationUUID, user);
}

errors::Err organizationService::InactivateOrganizationAddress(const std::string& organizationUUID,
                                                               const viewmodel::OrganizationAddress& address,
                                                               const viewmodel::User& userView) const {
    const entity::User u = mapEntity->User.ToUserEntity(userView);
    entity::OrganizationAddress a = mapEntity->Organization.ToOrganizationAddressEntity(address);
    // A fresh organisation carrying only the UUID replaces whatever the mapper put there, so the
    // organizationUUID argument decides which organisation is meant, not the contents of the
    // address.
    a.Organization = std::make_shared<entity::Organization>();
    a.Organization->UUID = organizationUUID;
    // Two users are involved: the editor named in the record, who is stored with it, and u, the
    // acting user, who goes to the domain call separately. They need not be the same person.
    auto editor = svc->Users->GetByUUID(address.UpdatedUser.ID, "");
    if (editor.err) return editor.err;
    a.UpdatedUser = std::move(editor.value);
    return svc->Organization->InactivateOrganizationAddress(a, u);
}

errors::Res<viewmodel::OrganizationAddress> organizationService::SetOrganizationAddress(
    const std::string& organizationUUID, const viewmodel::OrganizationAddress& address,
    const viewmodel::User& userView) const {
    const entity::User u = mapEntity->User.ToUserEntity(userView);
    entity::OrganizationAddress a = mapEntity->Organization.ToOrganizationAddressEntity(address);
    a.Organization = std::make_shared<entity::Organization>();
    a.Organization->UUID = organizationUUID;
    auto author = svc->Users->GetByUUID(address.CreatedUser.ID, "");
    if (author.err) return {{}, author.err};
    // The first assignment copies and the second moves. In the reverse order CreatedUser would be
    // filled from a value already moved away.
    a.CreatedUser = author.value;
    a.UpdatedUser = std::move(author.value);
    auto res = svc->Organization->SetOrganizationAddress(a, u);
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationAddressModel(res.value), nullptr};
}

errors::Err organizationService::InactivateOrganizationContact(const std::string& organizationUUID,
                                                               const viewmodel::OrganizationContact& contact,
                                                               const viewmodel::User& userView) const {
    const entity::User u = mapEntity->User.ToUserEntity(userView);
    entity::OrganizationContact c = mapEntity->Organization.ToOrganizationContactEntity(contact);
    // As with addresses, the organizationUUID argument replaces any organisation the contact came
    // with.
    c.Organization = std::make_shared<entity::Organization>();
    c.Organization->UUID = organizationUUID;
    auto editor = svc->Users->GetByUUID(contact.UpdatedUser.ID, "");
    if (editor.err) return editor.err;
    // Only the editor is set from the lookup; the creator stays as the mapper delivered it.
    c.UpdatedUser = std::move(editor.value);
    return svc->Organization->InactivateOrganizationContact(c, u);
}

errors::Res<viewmodel::OrganizationContact> organizationService::SetOrganizationContact(
    const std::string& organizationUUID, const viewmodel::OrganizationContact& contact,
    const viewmodel::User& userView) const {
    const entity::User u = mapEntity->User.ToUserEntity(userView);
    entity::OrganizationContact c = mapEntity->Organization.ToOrganizationContactEntity(contact);
    c.Organization = std::make_shared<entity::Organization>();
    c.Organization->UUID = organizationUUID;
    auto author = svc->Users->GetByUUID(contact.CreatedUser.ID, "");
    if (author.err) return {{}, author.err};
    // Author and editor start out as the same user; copy before move, as in
    // SetOrganizationAddress.
    c.CreatedUser = author.value;
    c.UpdatedUser = std::move(author.value);
    auto res = svc->Organization->SetOrganizationContact(c, u);
    if (res.err) return {{}, res.err};
    return {mapEntity->Organization.ToOrganizationContactModel(res.value), nullptr};
}

errors::Res<viewmodel::Organization> organizationService::AddOrganization(const viewmodel::Organization& organization,
                                                                          const viewmodel::User& user) const {
    entity::Organization o = mapEntity->Organization.ToOrganizationEntity(organization);
    const entity::User u = mapEntity->User.ToUserEntity(user);

    auto author = svc->Users->GetByUUID(organization.Author.ID, "");
    if (author.err) return {{}, nullptr};
    // Has to come before the provider block, which copies o.Author into the address and the phone
    // it builds.
    o.Author = author.value;
    o.LastEditor = std::move(author.value);

    if (!organization.Reference.is_null() && organization.Type.Key == kProviderType) {
        // The reference is an untyped JSON value. Writing it to text and reading that into
        // ProviderResponse gives typed fields, and a reference of the wrong shape fails here,
        // before anything is stored.
        auto text = jsoncodec::Marshal(organization.Reference);
        if (text.err) {
            diag::Println("Error to marshal provider", text.err);
            return {{}, nullptr};
        }
        dirxmodel::ProviderResponse record;
        if (auto err = jsoncodec::Unmarshal(text.value, record)) {
            diag::Println("Error to convert provider", err);
            return {{}, nullptr};
        }
        // Save works on lists, so the single record is wrapped in one and its result is taken from
        // the front.
        auto stored = svc->Provider->Save(mapEntity->Provider.ToProviderEntitySlice({record}), u);
        if (stored.err) {
            diag::Println("Error to save provider", stored.err);
            return {{}, nullptr};
        }
        // Guards the front() below, which is undefined on an empty vector.
        if (stored.value.empty()) {
            diag::Println("Error to save provider", errors::New("no provider was stored"));
            return {{}, nullptr};
        }
        // Ties the organisation to the stored provider by the id the save returned, replacing any
        // reference id from the request.
        o.ReferenceID = stored.value.front().ProviderID;

        const double lat = ParseCoordinate(record.Latitude);
        const double lng = ParseCoordinate(record.Longitude);
        // ParseCoordinate gives 0 for unreadable text, so 0 means no coordinate here. An address
        // is added only with both coordinates and a street; otherwise the organisation is still
        // stored, without it.
        if (lat != 0 && lng != 0 && !record.StreetName1.empty()) {
            entity::OrganizationAddress a;
            a.Name = "Main Address";
            a.InternalID = record.MukID;
            // For example "12 Oak St", "Suite 3", "Austin", "TX" and "787011234" give "12 Oak St
            // Suite 3 - Austin, TX (78701)". A ZIP code shorter than five characters is kept
            // whole, since substr stops at the end of the text.
            a.Address = record.StreetName1 + " " + record.StreetName2 + " - " + record.CityName + ", " +
                        record.State + " (" + record.ZipCode.substr(0, 5) + ")";
            a.Latitude = lat;
            a.Longitude = lng;
            a.CreatedUser = o.Author;
            a.UpdatedUser = o.Author;
            // Appended, so addresses sent with the request are kept and come first.
            o.Addresses.push_back(std::move(a));
        }
        // Independent of the address: a record without usable coordinates can still supply the
        // phone.
        if (!record.PhoneNumber.empty()) {
            entity::OrganizationContact c;
            c.Type.Key = "phone";
            c.Name = "Main Phone";
            // "512-555-0100" becomes "+15125550100".
            c.Contact = "+1" + WithoutHyphens(record.PhoneNumber);
            c.CreatedUser = o.Author;
            c.UpdatedUser = o.Author;
            o.Contacts.push_back(std::move(c));
        }
    }

    // Organisation, addresses and contacts go down in one call, so the derived entries need no
    // calls of their own.
    auto res = svc->Organization->AddOrganization(o, u);
    if (res.err) {
        diag::Println("Error to save organization on DB", res.err);
        return {{}, nullptr};
    }
    return {mapEntity->Organization.ToOrganizationModel(res.value), nullptr};
}

}  // namespace applicationservice
