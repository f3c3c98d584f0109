// Users, their contacts and contact types.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

// A declaration is enough here because only a reference and a pointer are used; the source file
// includes mapper.h to reach the members.
class Mapper;

// Holds no data but the back pointer; the conversions are const and return new values, leaving
// their arguments unchanged.
class userMapping {
public:
    // Only the address of m is taken, so m may still be under construction, but it must outlive
    // this object.
    explicit userMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::User ToUserModel(const entity::User& u) const;
    std::vector<viewmodel::User> ToUserModelSlice(const std::vector<entity::User>& list) const;
    entity::User ToUserEntity(const viewmodel::User& u) const;
    std::vector<entity::User> ToUserEntitySlice(const std::vector<viewmodel::User>& list) const;

    viewmodel::Contact ToContactModel(const entity::ContactInfo& c) const;
    std::vector<viewmodel::Contact> ToContactModelSlice(const std::vector<entity::ContactInfo>& list) const;
    entity::ContactInfo ToContactEntity(const viewmodel::Contact& c) const;
    std::vector<entity::ContactInfo> ToContactEntitySlice(const std::vector<viewmodel::Contact>& list) const;

    viewmodel::ContactType ToContactTypeModel(const entity::ContactType& t) const;
    std::vector<viewmodel::ContactType> ToContactTypeModelSlice(const std::vector<entity::ContactType>& list) const;
    entity::ContactType ToContactTypeEntity(const viewmodel::ContactType& t) const;
    std::vector<entity::ContactType> ToContactTypeEntitySlice(const std::vector<viewmodel::ContactType>& list) const;

    // Not owned. A copy of this object keeps pointing to the same Mapper.
    const Mapper* mapper;
};

}  // namespace entitymapping
