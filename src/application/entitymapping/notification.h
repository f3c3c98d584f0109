// Notifications.
#pragma once

#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "domain/entity/entity.h"

namespace entitymapping {

class Mapper;

class notificationMapping {
public:
    explicit notificationMapping(const Mapper& m) : mapper(&m) {}

    viewmodel::Notification ToNotificationModel(const entity::Notification& n) const;
    std::vector<viewmodel::Notification> ToNotificationModelSlice(
        const std::vector<entity::Notification>& list) const;
    // The ride is reduced to its UUID: the store finds the ride by it.
    entity::Notification ToNotificationEntity(const viewmodel::Notification& n) const;
    std::vector<entity::Notification> ToNotificationEntitySlice(
        const std::vector<viewmodel::Notification>& list) const;

    const Mapper* mapper;
};

}  // namespace entitymapping
