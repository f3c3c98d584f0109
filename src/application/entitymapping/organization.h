// Organisations, organisation types, organisation contacts and organisation addresses.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

// The class below holds just a pointer and a reference to this type, so a declaration is enough;
// code that follows the pointer needs the full definition.
class Mapper;

// Converts four kinds of record between the entity and viewmodel types, one value or one list at a
// time. Sources are taken by const reference and results are returned as new objects, so a
// caller's record is not changed in place.
class organizationMapping {
public:
    // Stores the address of m without owning it, so m must outlive this object and must not move.
    explicit organizationMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Organization ToOrganizationModel(const entity::Organization& o) const;
    std::vector<viewmodel::Organization> ToOrganizationModelSlice(const std::vector<entity::Organization>& list) const;
    // Absent stays absent; a present organisation becomes a new, converted record.
    jsoncodec::Box<viewmodel::Organization> ToOrganizationModelPointer(
        const std::shared_ptr<entity::Organization>& o) const;
    entity::Organization ToOrganizationEntity(const viewmodel::Organization& o) const;
    std::vector<entity::Organization> ToOrganizationEntitySlice(
        const std::vector<viewmodel::Organization>& list) const;
    // Both sides have a way to say "no organisation", which keeps that case apart from an
    // organisation whose fields are blank.
    std::shared_ptr<entity::Organization> ToOrganizationEntityPointer(
        const jsoncodec::Box<viewmodel::Organization>& o) const;

    viewmodel::OrganizationType ToOrganizationTypeModel(const entity::OrganizationType& t) const;
    std::vector<viewmodel::OrganizationType> ToOrganizationTypeModelSlice(
        const std::vector<entity::OrganizationType>& list) const;
    entity::OrganizationType ToOrganizationTypeEntity(const viewmodel::OrganizationType& t) const;
    // Type lists are plain vectors in both directions, so a caller holding an optional list has to
    // unwrap it first.
    std::vector<entity::OrganizationType> ToOrganizationTypeEntitySlice(
        const std::vector<viewmodel::OrganizationType>& list) const;

    viewmodel::OrganizationContact ToOrganizationContactModel(const entity::OrganizationContact& c) const;
    std::vector<viewmodel::OrganizationContact> ToOrganizationContactModelSlice(
        const std::vector<entity::OrganizationContact>& list) const;
    entity::OrganizationContact ToOrganizationContactEntity(const viewmodel::OrganizationContact& c) const;
    // Accepts an absent list, but the result is a plain vector and cannot record that the list was
    // absent.
    std::vector<entity::OrganizationContact> ToOrganizationContactEntitySlice(
        const std::optional<std::vector<viewmodel::OrganizationContact>>& list) const;

    viewmodel::OrganizationAddress ToOrganizationAddressModel(const entity::OrganizationAddress& a) const;
    std::vector<viewmodel::OrganizationAddress> ToOrganizationAddressModelSlice(
        const std::vector<entity::OrganizationAddress>& list) const;
    entity::OrganizationAddress ToOrganizationAddressEntity(const viewmodel::OrganizationAddress& a) const;
    // Takes an optional list for the same reason as the contacts do; the opposite direction starts
    // from a plain vector.
    std::vector<entity::OrganizationAddress> ToOrganizationAddressEntitySlice(
        const std::optional<std::vector<viewmodel::OrganizationAddress>>& list) const;

    // Not owned. A copy of this object shares the same Mapper.
    const Mapper* mapper;
};

}  // namespace entitymapping
