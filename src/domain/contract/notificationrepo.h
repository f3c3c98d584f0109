#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace contract {

// Sent notifications.
class NotificationRepo {
public:
    virtual ~NotificationRepo() = default;

    // Stores a sent notification; returns it as stored.
    virtual errors::Res<entity::Notification> Create(const entity::Notification& notification) = 0;
    // A recipient's notifications of one channel key.
    virtual errors::Res<std::vector<entity::Notification>> GetByUserUUID(
        const std::string& userUUID, const std::string& status) = 0;
    // The same, read or unread only.
    virtual errors::Res<std::vector<entity::Notification>> GetByUserUUIDAndReadStatus(
        const std::string& userUUID, const std::string& status, bool isRead) = 0;
    // The newest notification of a kind sent to a phone number on a channel.
    virtual errors::Res<entity::Notification> GetLastNotificationFromPhoneNumber(
        const std::string& notificationType, const std::string& phoneNumber,
        const std::string& status) = 0;
    // Sets the read flag.
    virtual errors::Err ReadStatus(const std::string& notificationUUID, bool isRead) = 0;
    // Sets the read flag only when the notification is addressed to that user; any other
    // notification stays as it is, and that is no error.
    virtual errors::Err ReadStatusOfRecipient(const std::string& notificationUUID, const std::string& userUUID,
                                              bool isRead) = 0;
};

}  // namespace contract
