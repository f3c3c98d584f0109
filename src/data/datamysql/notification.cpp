/*
 * Stores messages about rides in tab_notification and reads them back joined with the channel,
 * both users and their logins. The reads share one SELECT text, extended by a WHERE clause, and
 * end in parseEntity, either directly or row by row through parseSet. Create turns a channel key
 * and three UUIDs into ids, inserts the row and then goes through GetByID, so its result has the
 * same shape as a later read. The two read-flag updates bypass the reader and hand back just the
 * statement's error.
 */
#include "data/datamysql/notification.h"

#include <optional>
#include <utility>

#include "data/datamysql/conventions.h"
#include "data/datamysql/repositories.h"
#include "infra/diag/diag.h"

namespace datamysql {
namespace {

// A user with several logins makes a notification appear once per combination; a missing ride,
// user or login hides it.
constexpr const char* kSelectNotification =
    "SELECT a.notification_id, a.notification_uuid, a.ride_id, a.user_id, c.user_uuid, c.name user_name, "
    "CASE WHEN b.key = 'sms' THEN e.phone_number WHEN b.key = 'email' THEN e.email "
    "WHEN b.key = 'app' THEN c.user_uuid END to_address, "
    "CASE WHEN b.key = 'sms' THEN f.phone_number WHEN b.key = 'email' THEN f.email "
    "WHEN b.key = 'app' THEN d.user_uuid END from_address, "
    "a.contact_type_id, b.key contact_type_key, a.contact, a.message, a.create_at, a.readed, "
    "d.user_id created_user_id, d.user_uuid created_user_uuid, d.name created_user_name, a.notificaton_type "
    "FROM tab_notification a "
    "INNER JOIN tab_contact_type b ON a.contact_type_id = b.contact_type_id "
    "INNER JOIN tab_user c ON a.user_id = c.user_id "
    "INNER JOIN tab_user d ON a.created_user_id = d.user_id "
    "INNER JOIN tab_login e ON c.user_id = e.user_id "
    "INNER JOIN tab_login f ON d.user_id = f.user_id "
    "INNER JOIN tab_ride g ON g.ride_id = a.ride_id";

// Joined at start-up, because a std::string cannot be built from the SELECT text at compile time.
// A static initialiser in another source file must therefore not run queries through these
// statements.
const std::string kNotificationByUserUUID =
    std::string(kSelectNotification) + " WHERE b.key = ? AND c.user_uuid = ?";
// The read flag is the first placeholder here, ahead of the channel key and the user, so the
// argument list differs from the one of the statement above by more than an extra value at its
// end.
const std::string kNotificationByUserUUIDAndReadStatus =
    std::string(kSelectNotification) + " WHERE a.readed = ? AND b.key = ? AND c.user_uuid = ?; ";
// Alias e is the recipient's login, so the phone number is matched against the receiver of the
// message. The highest notification_id stands for the latest one.
const std::string kLastNotificationFromPhoneNumber =
    std::string(kSelectNotification) +
    " WHERE a.notificaton_type = ? AND e.phone_number = ? AND b.key = ? ORDER BY a.notification_id DESC LIMIT 1";
const std::string kNotificationByID = std::string(kSelectNotification) + " WHERE a.notification_id = ?";

// One row exactly when the channel, the ride and both users exist.
constexpr const char* kNotificationBaseData =
    "SELECT a.contact_type_id, b.ride_id, c.user_id, d.user_id created_user_id "
    "FROM tab_contact_type a, tab_ride b, tab_user c, tab_user d "
    "WHERE a.key = ? AND b.ride_uuid = ? AND c.user_uuid = ? AND d.user_uuid = ?";

// Eight placeholders serve nine columns: readed is the literal 0, so a new notification starts
// unread whatever the record says.
constexpr const char* kInsertNotification =
    "INSERT INTO tab_notification(notification_uuid, ride_id, user_id, contact_type_id, contact, message, "
    "created_user_id, readed, notificaton_type) VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?);";

constexpr const char* kUpdateNotificationRead = "UPDATE tab_notification SET readed = ? WHERE notification_uuid = ?";
// The join to tab_user ties the update to the recipient: with another user's UUID the WHERE clause
// matches nothing and the flag stays as it was.
constexpr const char* kUpdateNotificationReadOfRecipient =
    "UPDATE tab_notification a INNER JOIN tab_user c ON a.user_id = c.user_id SET a.readed = ? "
    "WHERE a.notification_uuid = ? AND c.user_uuid = ?";

}  // namespace

std::shared_ptr<contract::NotificationRepo> NewNotificationRepo(std::shared_ptr<Executor> conn) {
    return std::make_shared<notificationRepo>(std::move(conn));
}

errors::Res<entity::Notification> notificationRepo::parseEntity(Scanner& row) {
    entity::Notification n;
    // The derived addresses are NULL when the login lacks the channel's phone number or e-mail (a
    // staff user without a phone number books a ride, say); they read as empty, so that the
    // notification stays readable.
    std::optional<std::string> to, from;
    // The targets are filled by position, so their order must follow the column list of
    // kSelectNotification. The contact column lands in Subject, and the ride brings its id but not
    // its UUID.
    if (auto err = row.Scan({&n.ID, &n.UUID, &n.Ride.ID, &n.User.ID, &n.User.UUID, &n.User.Name, &to, &from,
                             &n.TypeID, &n.Type, &n.Subject, &n.Message, &n.Created, &n.Read, &n.CreatedUser.ID,
                             &n.CreatedUser.UUID, &n.CreatedUser.Name, &n.MessageType})) {
        return {std::move(n), WRAP(err)};
    }
    n.To = to.value_or("");
    n.From = from.value_or("");
    return {std::move(n), nullptr};
}

errors::Res<std::vector<entity::Notification>> notificationRepo::parseSet(errors::Res<Rows> rows) {
    return ReadSet<entity::Notification>(std::move(rows), parseEntity);
}

errors::Res<entity::Notification> notificationRepo::Create(const entity::Notification& notification) {
    entity::Notification n = notification;
    n.UUID = NewUUID();

    auto base = conn->QueryRow(kNotificationBaseData, {n.Type, n.Ride.UUID, n.User.UUID, n.CreatedUser.UUID});
    // One row resolves all four ids at once. Since the tables are cross-joined, a single unknown
    // key or UUID empties the whole result, and the method leaves before the insert.
    if (auto err = base.Scan({&n.TypeID, &n.Ride.ID, &n.User.ID, &n.CreatedUser.ID})) {
        diag::Println("Error to get base data: ", err);
        return {std::move(n), err};
    }

    auto res = conn->Exec(kInsertNotification, {n.UUID, n.Ride.ID, n.User.ID, n.TypeID, n.Subject, n.Message,
                                                n.CreatedUser.ID, n.MessageType});
    if (res.err) return {std::move(n), res.err};
    n.ID = res.value.LastInsertId;
    // Reading the row back fills what the input may lack, such as the derived addresses, the user
    // names and the creation time.
    return GetByID(n.ID);
}

errors::Res<std::vector<entity::Notification>> notificationRepo::GetByUserUUID(const std::string& userUUID,
                                                                               const std::string& status) {
    // The status argument is compared with the channel key, so it takes values such as "sms" or
    // "email" and not a read state.
    return parseSet(conn->Query(kNotificationByUserUUID, {status, userUUID}));
}

errors::Res<std::vector<entity::Notification>> notificationRepo::GetByUserUUIDAndReadStatus(
    const std::string& userUUID, const std::string& status, bool isRead) {
    return parseSet(conn->Query(kNotificationByUserUUIDAndReadStatus, {isRead, status, userUUID}));
}

errors::Res<entity::Notification> notificationRepo::GetLastNotificationFromPhoneNumber(
    const std::string& notificationType, const std::string& phoneNumber, const std::string& status) {
    // No match shows up as an error from parseEntity, not as an empty notification.
    auto row = conn->QueryRow(kLastNotificationFromPhoneNumber, {notificationType, phoneNumber, status});
    return parseEntity(row);
}

errors::Res<entity::Notification> notificationRepo::GetByID(int64_t notificationID) {
    auto row = conn->QueryRow(kNotificationByID, {notificationID});
    return parseEntity(row);
}

// Works in both directions: isRead false marks the notification unread again. The recipient is not
// part of the condition, unlike in ReadStatusOfRecipient.
errors::Err notificationRepo::ReadStatus(const std::string& notificationUUID, bool isRead) {
    return conn->Exec(kUpdateNotificationRead, {isRead, notificationUUID}).err;
}

errors::Err notificationRepo::ReadStatusOfRecipient(const std::string& notificationUUID, const std::string& userUUID,
                                                    bool isRead) {
    return conn->Exec(kUpdateNotificationReadOfRecipient, {isRead, notificationUUID, userUUID}).err;
}

}  // namespace datamysql
