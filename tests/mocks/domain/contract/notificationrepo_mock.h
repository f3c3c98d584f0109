/*
 * Stands in for NotificationRepo in tests: each method hands its arguments to gMock, which matches
 * them against the expectations a test has set and runs the action given there. The override marks
 * tie each signature to the interface, so a changed parameter or return type stops the build here.
 */
#pragma once

#include <gmock/gmock.h>

#include "domain/contract/notificationrepo.h"

namespace contract {

class MockNotificationRepo : public NotificationRepo {
public:
    MOCK_METHOD(errors::Res<entity::Notification>, Create,
                (const entity::Notification& notification), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Notification>>, GetByUserUUID,
                (const std::string& userUUID, const std::string& status), (override));
    MOCK_METHOD(errors::Res<std::vector<entity::Notification>>, GetByUserUUIDAndReadStatus,
                (const std::string& userUUID, const std::string& status, bool isRead), (override));
    // One notification comes back here, not a vector as from the two lookups by user, so an action
    // returns a single entity.
    MOCK_METHOD(errors::Res<entity::Notification>, GetLastNotificationFromPhoneNumber,
                (const std::string& notificationType, const std::string& phoneNumber,
                 const std::string& status),
                (override));
    MOCK_METHOD(errors::Err, ReadStatus, (const std::string& notificationUUID, bool isRead),
                (override));
    MOCK_METHOD(errors::Err, ReadStatusOfRecipient,
                (const std::string& notificationUUID, const std::string& userUUID, bool isRead), (override));
};

}  // namespace contract
