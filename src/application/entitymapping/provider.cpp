/*
 * Converts two separate families of provider records between entity and viewmodel types. The first
 * pairs entity::Provider with viewmodel::ProviderResp and nests keys, an address and an
 * organisation. The second pairs the two ProviderResponse types, which are flat apart from five
 * lists of small records. In both, a list call runs the single-record method on the items, and
 * that method calls further converters of this class for the nested parts. Just the organisation
 * leaves the class, through the shared Mapper. The methods keep no state between calls, so they
 * can be called in any order.
 */
#include "application/entitymapping/provider.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

// Builds the full API record, including the nested parts. OrganizatioName is a field of the
// provider itself and is copied separately from the Organization record, so the two are not
// checked against each other.
viewmodel::ProviderResp providerMapping::ToProviderRespModel(const entity::Provider& p) const {
    viewmodel::ProviderResp v;
    v.ProviderUUID = p.ProviderUUID;
    v.InternalID = p.InternalID;
    v.InternalSuffixID = p.InternalSuffixID;
    v.MukID = p.MukID;
    v.OrganizatioName = p.OrganizatioName;
    v.Gender = p.Gender;
    v.AcceptNewPatients = p.AcceptNewPatients;
    v.Name = p.Name;
    v.FirstName = p.FirstName;
    v.MiddleName = p.MiddleName;
    v.LastName = p.LastName;
    v.Title = p.Title;
    v.Distance = p.Distance;
    // A provider can have several keys, each with its own InternalID and InternalSuffixID next to
    // the provider's own pair; the two levels are copied independently.
    v.Keys = ToProviderKeyModelSlice(p.Keys);
    v.Address = ToProviderRespAddressModel(p.Address);
    v.Organization = mapper->Organization.ToOrganizationModel(p.Organization);
    return v;
}

std::vector<viewmodel::ProviderResp> providerMapping::ToProviderRespModelSlice(
    const std::vector<entity::Provider>& list) const {
    return MapList(list, [this](const entity::Provider& p) { return ToProviderRespModel(p); });
}

// Not a full inverse of ToProviderRespModel, as this class has no converter from the viewmodel key
// or address to the entity. A provider with two keys that is sent out and read back therefore
// returns with no keys and no address; a caller that needs them must take them from elsewhere.
entity::Provider providerMapping::ToProviderRespEntity(const viewmodel::ProviderResp& v) const {
    entity::Provider p;
    p.ProviderUUID = v.ProviderUUID;
    p.InternalID = v.InternalID;
    p.InternalSuffixID = v.InternalSuffixID;
    p.MukID = v.MukID;
    p.OrganizatioName = v.OrganizatioName;
    p.Gender = v.Gender;
    p.AcceptNewPatients = v.AcceptNewPatients;
    p.Name = v.Name;
    p.FirstName = v.FirstName;
    p.MiddleName = v.MiddleName;
    p.LastName = v.LastName;
    p.Title = v.Title;
    p.Distance = v.Distance;
    p.Organization = mapper->Organization.ToOrganizationEntity(v.Organization);
    return p;
}

std::vector<entity::Provider> providerMapping::ToProviderRespEntitySlice(
    const std::vector<viewmodel::ProviderResp>& list) const {
    return MapList(list, [this](const viewmodel::ProviderResp& p) { return ToProviderRespEntity(p); });
}

// Copies by field name, so the order of the members in the two types does not matter, unlike in
// the PartKeyGroup converters below.
viewmodel::ProviderKey providerMapping::ToProviderKeyModel(const entity::ProviderKey& k) const {
    viewmodel::ProviderKey v;
    v.InternalID = k.InternalID;
    v.InternalSuffixID = k.InternalSuffixID;
    v.LocationSeqNumber = k.LocationSeqNumber;
    v.PlanCode = k.PlanCode;
    v.ProductID = k.ProductID;
    v.TreatmentCategoryCode = k.TreatmentCategoryCode;
    return v;
}

std::vector<viewmodel::ProviderKey> providerMapping::ToProviderKeyModelSlice(
    const std::vector<entity::ProviderKey>& list) const {
    return MapList(list, [this](const entity::ProviderKey& k) { return ToProviderKeyModel(k); });
}

// Despite the Resp in its name, it returns the plain ProviderAddress type that sits inside a
// ProviderResp.
viewmodel::ProviderAddress providerMapping::ToProviderRespAddressModel(const entity::ProviderAddress& a) const {
    viewmodel::ProviderAddress v;
    v.StreetAddress1 = a.StreetAddress1;
    v.StreetAddress2 = a.StreetAddress2;
    v.CityName = a.CityName;
    v.State = a.State;
    v.ZipCode = a.ZipCode;
    v.Country = a.Country;
    v.Latitude = a.Latitude;
    v.Longitude = a.Longitude;
    v.PhoneNumber = a.PhoneNumber;
    return v;
}

// Turns a directory record into its entity. The address is part of the record itself here, not a
// nested object, and the specialties and certifications are four numbered fields each, so they are
// copied slot by slot and an unused slot keeps its position.
entity::ProviderResponse providerMapping::ToProviderEntity(const viewmodel::ProviderResponse& p) const {
    entity::ProviderResponse r;
    r.MukID = p.MukID;
    // The list fields go through converters that accept an absent list and return a plain vector,
    // so the entity does not record whether the list was there at all.
    r.FivePartKeyGroups = ToPartKeyGroupEntitySlice(p.FivePartKeyGroups);
    r.OrgName = p.OrgName;
    r.Gender = p.Gender;
    r.AcceptNewPatients = p.AcceptNewPatients;
    r.ProviderName = p.ProviderName;
    r.FirstName = p.FirstName;
    r.LastName = p.LastName;
    r.MiddleName = p.MiddleName;
    r.ProviderTitle = p.ProviderTitle;
    r.StreetName1 = p.StreetName1;
    r.StreetName2 = p.StreetName2;
    r.CityName = p.CityName;
    r.State = p.State;
    r.ZipCode = p.ZipCode;
    r.Country = p.Country;
    r.Latitude = p.Latitude;
    r.Longitude = p.Longitude;
    r.PhoneNumber = p.PhoneNumber;
    r.ProviderEntityName = p.ProviderEntityName;
    r.ProviderEntityCode = p.ProviderEntityCode;
    r.ProviderTypeCode = ToProviderTypeCodeEntitySlice(p.ProviderTypeCode);
    r.Distance = p.Distance;
    r.AvailabilityOfCost = p.AvailabilityOfCost;
    r.TDDPhoneNumber = p.TDDPhoneNumber;
    r.ExtendedOfficeHours = p.ExtendedOfficeHours;
    r.ProviderCountyCode = p.ProviderCountyCode;
    r.ProviderCountyName = p.ProviderCountyName;
    r.HospitalAffiliationNames = ToHospitalAffiliationNamesEntitySlice(p.HospitalAffiliationNames);
    r.ProviderAffiliationNumber = p.ProviderAffiliationNumber;
    r.ProviderAffiliationName = p.ProviderAffiliationName;
    // Both language lists hold the same element type and share one converter. Take care to keep
    // each on its own field, since the compiler would accept them swapped.
    r.LanguagesSpoken = ToLanguagesEntitySlice(p.LanguagesSpoken);
    r.OfficeLanguagesSpoken = ToLanguagesEntitySlice(p.OfficeLanguagesSpoken);
    r.MedSchool = p.MedSchool;
    r.MedSchoolYear = p.MedSchoolYear;
    r.Internship = p.Internship;
    r.Residence = p.Residence;
    r.Specialty1 = p.Specialty1;
    r.Specialty2 = p.Specialty2;
    r.Specialty3 = p.Specialty3;
    r.Specialty4 = p.Specialty4;
    r.Certification1 = p.Certification1;
    r.Certification2 = p.Certification2;
    r.Certification3 = p.Certification3;
    r.Certification4 = p.Certification4;
    return r;
}

std::vector<entity::ProviderResponse> providerMapping::ToProviderEntitySlice(
    const std::vector<viewmodel::ProviderResponse>& list) const {
    return MapList(list, [this](const viewmodel::ProviderResponse& p) { return ToProviderEntity(p); });
}

// Assigns the same fields as ToProviderEntity in the other direction. Keep the two in step: a
// field added to one method alone is lost on a round trip, and nothing fails to compile.
viewmodel::ProviderResponse providerMapping::ToProviderModel(const entity::ProviderResponse& p) const {
    viewmodel::ProviderResponse r;
    r.MukID = p.MukID;
    // The converter returns a plain vector, so the model gets a present list. A record that
    // arrived without key groups thus leaves with a list after passing through the entity.
    r.FivePartKeyGroups = ToPartKeyGroupModelSlice(p.FivePartKeyGroups);
    r.OrgName = p.OrgName;
    r.Gender = p.Gender;
    r.AcceptNewPatients = p.AcceptNewPatients;
    r.ProviderName = p.ProviderName;
    r.FirstName = p.FirstName;
    r.LastName = p.LastName;
    r.MiddleName = p.MiddleName;
    r.ProviderTitle = p.ProviderTitle;
    r.StreetName1 = p.StreetName1;
    r.StreetName2 = p.StreetName2;
    r.CityName = p.CityName;
    r.State = p.State;
    r.ZipCode = p.ZipCode;
    r.Country = p.Country;
    r.Latitude = p.Latitude;
    r.Longitude = p.Longitude;
    r.PhoneNumber = p.PhoneNumber;
    r.ProviderEntityName = p.ProviderEntityName;
    r.ProviderEntityCode = p.ProviderEntityCode;
    r.ProviderTypeCode = ToProviderTypeCodeModelSlice(p.ProviderTypeCode);
    r.Distance = p.Distance;
    r.AvailabilityOfCost = p.AvailabilityOfCost;
    r.TDDPhoneNumber = p.TDDPhoneNumber;
    r.ExtendedOfficeHours = p.ExtendedOfficeHours;
    r.ProviderCountyCode = p.ProviderCountyCode;
    r.ProviderCountyName = p.ProviderCountyName;
    r.HospitalAffiliationNames = ToHospitalAffiliationNamesModelSlice(p.HospitalAffiliationNames);
    r.ProviderAffiliationNumber = p.ProviderAffiliationNumber;
    r.ProviderAffiliationName = p.ProviderAffiliationName;
    r.LanguagesSpoken = ToLanguagesModelSlice(p.LanguagesSpoken);
    r.OfficeLanguagesSpoken = ToLanguagesModelSlice(p.OfficeLanguagesSpoken);
    r.MedSchool = p.MedSchool;
    r.MedSchoolYear = p.MedSchoolYear;
    r.Internship = p.Internship;
    r.Residence = p.Residence;
    r.Specialty1 = p.Specialty1;
    r.Specialty2 = p.Specialty2;
    r.Specialty3 = p.Specialty3;
    r.Specialty4 = p.Specialty4;
    r.Certification1 = p.Certification1;
    r.Certification2 = p.Certification2;
    r.Certification3 = p.Certification3;
    r.Certification4 = p.Certification4;
    return r;
}

std::vector<viewmodel::ProviderResponse> providerMapping::ToProviderModelSlice(
    const std::vector<entity::ProviderResponse>& list) const {
    return MapList(list, [this](const entity::ProviderResponse& p) { return ToProviderModel(p); });
}

// Passes the optional on as it is, so the absent case is dealt with inside MapList and the lambda
// sees just real elements. The other list converters to entities below work the same way.
std::vector<entity::PartKeyGroup> providerMapping::ToPartKeyGroupEntitySlice(
    const std::optional<std::vector<viewmodel::PartKeyGroup>>& list) const {
    return MapList(list, [this](const viewmodel::PartKeyGroup& g) { return ToPartKeyGroupEntity(g); });
}

// Starts from a plain vector, as the entity side has no notion of an absent list.
std::vector<viewmodel::PartKeyGroup> providerMapping::ToPartKeyGroupModelSlice(
    const std::vector<entity::PartKeyGroup>& list) const {
    return MapList(list, [this](const entity::PartKeyGroup& g) { return ToPartKeyGroupModel(g); });
}

std::vector<entity::Languages> providerMapping::ToLanguagesEntitySlice(
    const std::optional<std::vector<viewmodel::Languages>>& list) const {
    return MapList(list, [this](const viewmodel::Languages& l) { return ToLanguagesEntity(l); });
}

std::vector<viewmodel::Languages> providerMapping::ToLanguagesModelSlice(
    const std::vector<entity::Languages>& list) const {
    // The lambda captures this because the element converter is a member function; it must not be
    // kept beyond the call.
    return MapList(list, [this](const entity::Languages& l) { return ToLanguagesModel(l); });
}

std::vector<entity::ProviderTypeCode> providerMapping::ToProviderTypeCodeEntitySlice(
    const std::optional<std::vector<viewmodel::ProviderTypeCode>>& list) const {
    return MapList(list, [this](const viewmodel::ProviderTypeCode& c) { return ToProviderTypeCodeEntity(c); });
}

std::vector<viewmodel::ProviderTypeCode> providerMapping::ToProviderTypeCodeModelSlice(
    const std::vector<entity::ProviderTypeCode>& list) const {
    return MapList(list, [this](const entity::ProviderTypeCode& c) { return ToProviderTypeCodeModel(c); });
}

std::vector<entity::HospitalAffiliationNames> providerMapping::ToHospitalAffiliationNamesEntitySlice(
    const std::optional<std::vector<viewmodel::HospitalAffiliationNames>>& list) const {
    return MapList(list,
                   [this](const viewmodel::HospitalAffiliationNames& h) { return ToHospitalAffiliationNamesEntity(h); });
}

std::vector<viewmodel::HospitalAffiliationNames> providerMapping::ToHospitalAffiliationNamesModelSlice(
    const std::vector<entity::HospitalAffiliationNames>& list) const {
    return MapList(list,
                   [this](const entity::HospitalAffiliationNames& h) { return ToHospitalAffiliationNamesModel(h); });
}

// The six values are passed by position, so their order must match the one in which
// entity::PartKeyGroup takes them. Swapping two of the same type, or reordering the struct, could
// still compile and put, say, a plan code into the product field.
entity::PartKeyGroup providerMapping::ToPartKeyGroupEntity(const viewmodel::PartKeyGroup& g) const {
    return entity::PartKeyGroup{g.ProviderNum, g.ProviderNumSuffix, g.LocationSeqNum,
                                g.PlanCode,    g.ProductID,         g.TreatmentCategoryCode};
}

// Depends on the member order of viewmodel::PartKeyGroup, which is a separate type; a change of
// order in one struct has to be checked against both methods.
viewmodel::PartKeyGroup providerMapping::ToPartKeyGroupModel(const entity::PartKeyGroup& g) const {
    return viewmodel::PartKeyGroup{g.ProviderNum, g.ProviderNumSuffix, g.LocationSeqNum,
                                   g.PlanCode,    g.ProductID,         g.TreatmentCategoryCode};
}

// The code is wrapped in a record of its own and is neither looked up nor checked, so an unknown
// code passes through unchanged.
entity::Languages providerMapping::ToLanguagesEntity(const viewmodel::Languages& l) const {
    return entity::Languages{l.Code};
}

viewmodel::Languages providerMapping::ToLanguagesModel(const entity::Languages& l) const {
    return viewmodel::Languages{l.Code};
}

// Has the same shape as the language conversion but a distinct type, so the compiler keeps type
// codes and language codes apart even though both have a member called Code.
entity::ProviderTypeCode providerMapping::ToProviderTypeCodeEntity(const viewmodel::ProviderTypeCode& c) const {
    return entity::ProviderTypeCode{c.Code};
}

viewmodel::ProviderTypeCode providerMapping::ToProviderTypeCodeModel(const entity::ProviderTypeCode& c) const {
    return viewmodel::ProviderTypeCode{c.Code};
}

// One record holds one hospital name, despite the plural type name; several affiliations are
// several elements of the list.
entity::HospitalAffiliationNames providerMapping::ToHospitalAffiliationNamesEntity(
    const viewmodel::HospitalAffiliationNames& h) const {
    return entity::HospitalAffiliationNames{h.HospAffProvOrgName};
}

viewmodel::HospitalAffiliationNames providerMapping::ToHospitalAffiliationNamesModel(
    const entity::HospitalAffiliationNames& h) const {
    return viewmodel::HospitalAffiliationNames{h.HospAffProvOrgName};
}

}  // namespace entitymapping
