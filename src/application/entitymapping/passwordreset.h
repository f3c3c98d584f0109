// Password-reset entries.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

// Holds no data of its own besides the Mapper pointer, which it needs to convert the user inside
// each entry.
class passwordResetMapping {
public:
    // Binds to m by address, so m has to stay alive and in place while this object is used.
    explicit passwordResetMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::PasswordReset ToPasswordResetModel(const entity::PasswordReset& p) const;
    std::vector<viewmodel::PasswordReset> ToPasswordResetModelSlice(
        const std::vector<entity::PasswordReset>& list) const;
    entity::PasswordReset ToPasswordResetEntity(const viewmodel::PasswordReset& p) const;
    std::vector<entity::PasswordReset> ToPasswordResetEntitySlice(
        const std::vector<viewmodel::PasswordReset>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
