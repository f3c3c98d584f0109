// Providers of the API and the provider directory's records.
#pragma once

#include <optional>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

// Groups the converters for two provider shapes: the Resp methods serve entity::Provider, while
// ToProviderEntity and ToProviderModel serve the directory's ProviderResponse. The names are
// close, so check the parameter type before choosing one.
class providerMapping {
public:
    // Remembers where m is and does not copy it, so m must stay valid for as long as conversions
    // are run.
    explicit providerMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::ProviderResp ToProviderRespModel(const entity::Provider& p) const;
    std::vector<viewmodel::ProviderResp> ToProviderRespModelSlice(const std::vector<entity::Provider>& list) const;
    // Keys and address are not taken over: the result has none.
    entity::Provider ToProviderRespEntity(const viewmodel::ProviderResp& p) const;
    std::vector<entity::Provider> ToProviderRespEntitySlice(const std::vector<viewmodel::ProviderResp>& list) const;
    // Keys are converted in this direction alone; there is no method from viewmodel::ProviderKey
    // back to the entity.
    viewmodel::ProviderKey ToProviderKeyModel(const entity::ProviderKey& k) const;
    std::vector<viewmodel::ProviderKey> ToProviderKeyModelSlice(const std::vector<entity::ProviderKey>& list) const;
    // Also one-way, which is why ToProviderRespEntity has nothing to fill the address with.
    viewmodel::ProviderAddress ToProviderRespAddressModel(const entity::ProviderAddress& a) const;

    // The directory record and back; the lists of the result are always present.
    entity::ProviderResponse ToProviderEntity(const viewmodel::ProviderResponse& p) const;
    // The outer list is a plain vector and has to be present; the lists inside each record may be
    // absent.
    std::vector<entity::ProviderResponse> ToProviderEntitySlice(
        const std::vector<viewmodel::ProviderResponse>& list) const;
    viewmodel::ProviderResponse ToProviderModel(const entity::ProviderResponse& p) const;
    std::vector<viewmodel::ProviderResponse> ToProviderModelSlice(
        const std::vector<entity::ProviderResponse>& list) const;

    // In these list pairs the entity direction takes an optional and the model direction a plain
    // vector. Passing a plain vector to the optional parameter also works, but it builds a
    // temporary optional and copies the vector into it.
    std::vector<entity::PartKeyGroup> ToPartKeyGroupEntitySlice(
        const std::optional<std::vector<viewmodel::PartKeyGroup>>& list) const;
    std::vector<viewmodel::PartKeyGroup> ToPartKeyGroupModelSlice(const std::vector<entity::PartKeyGroup>& list) const;
    std::vector<entity::Languages> ToLanguagesEntitySlice(
        const std::optional<std::vector<viewmodel::Languages>>& list) const;
    std::vector<viewmodel::Languages> ToLanguagesModelSlice(const std::vector<entity::Languages>& list) const;
    std::vector<entity::ProviderTypeCode> ToProviderTypeCodeEntitySlice(
        const std::optional<std::vector<viewmodel::ProviderTypeCode>>& list) const;
    std::vector<viewmodel::ProviderTypeCode> ToProviderTypeCodeModelSlice(
        const std::vector<entity::ProviderTypeCode>& list) const;
    std::vector<entity::HospitalAffiliationNames> ToHospitalAffiliationNamesEntitySlice(
        const std::optional<std::vector<viewmodel::HospitalAffiliationNames>>& list) const;
    std::vector<viewmodel::HospitalAffiliationNames> ToHospitalAffiliationNamesModelSlice(
        const std::vector<entity::HospitalAffiliationNames>& list) const;

    // Element converters used by the list methods above. Each pair must name the same members in
    // both directions, or a value is lost on the way.
    entity::PartKeyGroup ToPartKeyGroupEntity(const viewmodel::PartKeyGroup& g) const;
    viewmodel::PartKeyGroup ToPartKeyGroupModel(const entity::PartKeyGroup& g) const;
    entity::Languages ToLanguagesEntity(const viewmodel::Languages& l) const;
    viewmodel::Languages ToLanguagesModel(const entity::Languages& l) const;
    entity::ProviderTypeCode ToProviderTypeCodeEntity(const viewmodel::ProviderTypeCode& c) const;
    viewmodel::ProviderTypeCode ToProviderTypeCodeModel(const entity::ProviderTypeCode& c) const;
    entity::HospitalAffiliationNames ToHospitalAffiliationNamesEntity(const viewmodel::HospitalAffiliationNames& h) const;
    viewmodel::HospitalAffiliationNames ToHospitalAffiliationNamesModel(const entity::HospitalAffiliationNames& h) const;

    // Used to reach the organisation mapping; the remaining nested records are converted by this
    // class itself. Not owned.
    const Mapper* mapper;
};

}  // namespace entitymapping
