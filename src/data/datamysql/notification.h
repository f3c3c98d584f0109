// The notifications sent about rides, one row per message, recipient and channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/notificationrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

// The recipient's and sender's addresses are not stored: every read derives them from the two
// users' logins by the channel (phone numbers for "sms", e-mail addresses for "email", the users'
// UUIDs for "app"). Where the login lacks what the channel needs, the address reads as empty.
class notificationRepo : public contract::NotificationRepo {
public:
    explicit notificationRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    // Stores the notification under a new UUID and returns it as read back. A ride, recipient,
    // creator or channel that does not exist writes nothing and gives the no-rows error.
    errors::Res<entity::Notification> Create(const entity::Notification& notification) override;
    errors::Res<std::vector<entity::Notification>> GetByUserUUID(const std::string& userUUID,
                                                                 const std::string& status) override;
    errors::Res<std::vector<entity::Notification>> GetByUserUUIDAndReadStatus(const std::string& userUUID,
                                                                              const std::string& status,
                                                                              bool isRead) override;
    errors::Res<entity::Notification> GetLastNotificationFromPhoneNumber(const std::string& notificationType,
                                                                         const std::string& phoneNumber,
                                                                         const std::string& status) override;
    // Matching no notification is not an error.
    errors::Err ReadStatus(const std::string& notificationUUID, bool isRead) override;
    // Matching no notification of that recipient is not an error.
    errors::Err ReadStatusOfRecipient(const std::string& notificationUUID, const std::string& userUUID,
                                      bool isRead) override;
    errors::Res<entity::Notification> GetByID(int64_t notificationID);

    static errors::Res<entity::Notification> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Notification>> parseSet(errors::Res<Rows> rows);

private:
    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
