/*
 * Declares the notification part of the service aggregate. Its methods are const and reach storage
 * through the one back pointer, so an instance holds no notification data of its own. Results
 * carry an error beside the value, which callers must check first.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace service {

// A forward declaration is enough because only a pointer is stored here; the .cpp includes the
// full definition before it dereferences svc.
class Service;

// Stored notifications.
class notificationService {
public:
    explicit notificationService(const Service* svc) : svc(svc) {}

    errors::Res<entity::Notification> Create(const entity::Notification& notification) const;
    errors::Res<std::vector<entity::Notification>> GetByUserUUIDAndReadStatus(
        const std::string& userUUID, const std::string& status, bool isRead) const;
    errors::Res<std::vector<entity::Notification>> GetByUserUUID(const std::string& userUUID,
                                                                 const std::string& status) const;
    errors::Err ReadStatus(const std::string& notificationUUID, bool isRead) const;
    // The same, only for a notification addressed to that user.
    errors::Err ReadStatusOfRecipient(const std::string& notificationUUID, const std::string& userUUID,
                                      bool isRead) const;
    errors::Res<entity::Notification> GetLastNotificationFromPhoneNumber(
        const std::string& notificationType, const std::string& phoneNumber,
        const std::string& status) const;

    // The aggregate must outlive this object, and the pointer must not be null, since the methods
    // dereference it unchecked.
    const Service* const svc;  // the aggregate this belongs to; not owned
};

}  // namespace service
