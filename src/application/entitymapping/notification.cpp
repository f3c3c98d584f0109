/*
 * Copies notifications between domain and view records, handing the ride and the two users to
 * their own sub-mappers. The directions differ for the ride: the view gets all of it, the domain
 * record only its UUID. A notification turned into a view and back therefore loses the other ride
 * details.
 */
#include "application/entitymapping/notification.h"

#include "application/entitymapping/lists.h"
#include "application/entitymapping/mapper.h"

namespace entitymapping {

viewmodel::Notification notificationMapping::ToNotificationModel(const entity::Notification& n) const {
    viewmodel::Notification v;
    v.UUID = n.UUID;
    v.To = n.To;
    v.From = n.From;
    v.Type = n.Type;
    v.Subject = n.Subject;
    v.Message = n.Message;
    v.MessageType = n.MessageType;
    v.Created = n.Created;
    v.Read = n.Read;
    v.Ride = mapper->Ride.ToRideModel(n.Ride);
    // The addressed user and the creator are separate full records, each converted on its own even
    // when both are the same person.
    v.User = mapper->User.ToUserModel(n.User);
    v.CreatedUser = mapper->User.ToUserModel(n.CreatedUser);
    return v;
}

std::vector<viewmodel::Notification> notificationMapping::ToNotificationModelSlice(
    const std::vector<entity::Notification>& list) const {
    return MapList(list, [this](const entity::Notification& n) { return ToNotificationModel(n); });
}

entity::Notification notificationMapping::ToNotificationEntity(const viewmodel::Notification& v) const {
    entity::Notification n;
    n.UUID = v.UUID;
    n.To = v.To;
    n.From = v.From;
    n.Type = v.Type;
    n.Subject = v.Subject;
    n.Message = v.Message;
    n.MessageType = v.MessageType;
    n.Created = v.Created;
    n.Read = v.Read;
    // The other ride fields keep their defaults, so code that receives this entity must load the
    // ride by UUID before it reads anything else from it.
    n.Ride.UUID = v.Ride.UUID;
    n.User = mapper->User.ToUserEntity(v.User);
    n.CreatedUser = mapper->User.ToUserEntity(v.CreatedUser);
    return n;
}

std::vector<entity::Notification> notificationMapping::ToNotificationEntitySlice(
    const std::vector<viewmodel::Notification>& list) const {
    return MapList(list, [this](const viewmodel::Notification& n) { return ToNotificationEntity(n); });
}

}  // namespace entitymapping
