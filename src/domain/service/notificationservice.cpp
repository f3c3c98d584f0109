/*
 * Carries notification calls from the domain layer to the notification repository. Each method
 * fetches the repository through the shared aggregate's db, hands over its arguments unchanged and
 * returns the repository's result or error as it came, so filtering and error wording are settled
 * below this layer. No state is kept between calls, and no method opens a transaction here.
 */
#include "domain/service/notificationservice.h"

#include "domain/service/service.h"

namespace service {

errors::Res<entity::Notification> notificationService::Create(
    const entity::Notification& notification) const {
    return svc->db->Notification()->Create(notification);
}

errors::Res<std::vector<entity::Notification>> notificationService::GetByUserUUIDAndReadStatus(
    const std::string& userUUID, const std::string& status, bool isRead) const {
    return svc->db->Notification()->GetByUserUUIDAndReadStatus(userUUID, status, isRead);
}

errors::Res<std::vector<entity::Notification>> notificationService::GetByUserUUID(
    const std::string& userUUID, const std::string& status) const {
    return svc->db->Notification()->GetByUserUUID(userUUID, status);
}

errors::Err notificationService::ReadStatus(const std::string& notificationUUID, bool isRead) const {
    return svc->db->Notification()->ReadStatus(notificationUUID, isRead);
}

// The recipient restriction rests on passing userUUID down with the notification's UUID; nothing
// is compared at this level, so dropping that argument would turn this into plain ReadStatus.
errors::Err notificationService::ReadStatusOfRecipient(const std::string& notificationUUID,
                                                       const std::string& userUUID, bool isRead) const {
    return svc->db->Notification()->ReadStatusOfRecipient(notificationUUID, userUUID, isRead);
}

errors::Res<entity::Notification> notificationService::GetLastNotificationFromPhoneNumber(
    const std::string& notificationType, const std::string& phoneNumber,
    const std::string& status) const {
    return svc->db->Notification()->GetLastNotificationFromPhoneNumber(notificationType, phoneNumber,
                                                                       status);
}

}  // namespace service
