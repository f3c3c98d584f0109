// Notification delivery: stored notifications sent by SMS, e-mail or as in-app messages, single
// SMS and e-mails sent without storing, and the in-app operations over the message hub.
//
// Every SMS and e-mail to a person is followed by a copy of the same text to the monitoring
// recipient of its channel (notification.copy-phone, notification.copy-email); an empty setting
// means no copy. For stored notifications the copy goes even when the message itself failed; for
// messages sent without storing only after it was sent, and the caller may leave it out.
//
// In-app messages are published on Redis on the recipient's channel, through the Sentinel master
// named by cache.pubsub-master-name; the delivery task writes what this process receives to the
// recipient's connections registered here. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/applicationservice/messagehub.h"
#include "application/applicationservice/ridestatemessages.h"
#include "application/entitymapping/mapper.h"
#include "application/notificationservice/notificationservice.h"
#include "application/viewmodel/viewmodel.h"
#include "domain/service/service.h"
#include "infra/cache/client.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/mail/mail.h"

namespace applicationservice {

class notificationService {
public:
    // Builds the Redis client and the Store; nothing connects yet (see Open).
    notificationService(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity,
                        std::shared_ptr<notificationservice::Service> notification,
                        std::shared_ptr<const config::Config> cfg);
    ~notificationService();
    notificationService(const notificationService&) = delete;
    notificationService& operator=(const notificationService&) = delete;

    // Opens the subscription of the in-app messages with no channel yet.
    errors::Err Open();

    // Stores each notification that has a recipient, then sends it on its channel ("app", "sms",
    // "email"; any other is stored only). Send failures are printed only; the first store error
    // ends the call with no list. Returns the stored notifications.
    errors::Res<std::vector<viewmodel::Notification>> SendNotifications(
        const std::vector<viewmodel::Notification>& notifications) const;
    // Sends one "sms" or "email" notification without storing it; the copy goes only after the
    // message was sent, and only when withCopy is set. An error of the message or of its copy is
    // printed and returned (with an empty notification), even when only the copy failed.
    errors::Res<viewmodel::Notification> SendNotificationWithoutWritingToDatabase(const viewmodel::Notification& n,
                                                                                  bool withCopy = true) const;
    // Publishes one in-app message on its recipient's channel.
    errors::Err SendMessage(const viewmodel::Message& message) const;

    // The ride-state messages of the ride's member and dispatcher, delivered by SendNotifications
    // (see rideStateMessages::SendNotification).
    errors::Err SendNotification(const std::string& state, const viewmodel::Ride& ride,
                                 const viewmodel::RideRequest& lyftRide) const;
    // One notification about the ride on one channel (see the free GetNotification).
    viewmodel::Notification GetNotification(const viewmodel::Ride& ride, const std::string& notificationType,
                                            const std::string& subject, const std::string& message,
                                            bool isDispatcher, const std::string& messageType) const;
    // The short ride link and ready link; on failure the long link with the error.
    errors::Res<std::string> getURLShortened(const viewmodel::Ride& ride) const;
    errors::Res<std::string> getReadyURLShortened(const viewmodel::Ride& ride) const;

    // Registers a connection of the user (see Store::Subscribe).
    errors::Res<std::optional<UserNotification>> Subscribe(const viewmodel::User& user,
                                                           std::shared_ptr<MessageSink> conn);
    // Empties the slot of a connection whose socket has closed.
    void Unsubscribe(const std::string& userUUID, const MessageSink* conn);
    // The delivery loop: receives what is published and writes it to the connections registered
    // here. When receiving fails it prints the error, finds the master again, subscribes every
    // registered channel again and goes on; it ends only with Close.
    void DeliverMessage();
    // The user's notifications of that channel and read flag; unread ones carry their ride as
    // the user may see it now.
    errors::Res<std::vector<viewmodel::Notification>> GetByUserUUIDAndReadStatus(const viewmodel::User& user,
                                                                                  const std::string& contactType,
                                                                                  bool isRead) const;
    errors::Err ReadStatus(const std::string& notificationUUID, bool isRead) const;
    // Sets the read flag of a notification addressed to that user; another's stays as it is.
    errors::Err ReadStatusOfRecipient(const std::string& notificationUUID, const std::string& userUUID,
                                      bool isRead) const;

    // Ends the delivery loop and the subscription.
    void Close();

    Store& Hub() { return *store; }

    const std::shared_ptr<service::Service> svc;
    const std::shared_ptr<const entitymapping::Mapper> mapEntity;
    const std::shared_ptr<notificationservice::Service> notification;
    const std::shared_ptr<const config::Config> cfg;

private:
    // The copy's recipients are empty when the settings are.
    errors::Err sendSMS(const std::string& from, const std::string& to, const std::string& text) const;
    errors::Err sendEmail(const std::string& to, const std::string& subject, const std::string& body) const;
    void sendStored(const viewmodel::Notification& n, const entity::Notification& stored) const;
    // Waits the back-off time; false when Close came meanwhile.
    bool pause(std::chrono::milliseconds d);

    const std::shared_ptr<cache::FailoverClient> redisConn;
    const std::unique_ptr<Store> store;
    const std::unique_ptr<rideStateMessages> rideMessages;
    std::mutex closeMu_;
    std::condition_variable closeCv_;
    bool closed_ = false;
};

// Builds the service and opens its subscription; an error stops the start-up.
errors::Res<std::shared_ptr<notificationService>> newNotificationService(
    std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity,
    std::shared_ptr<notificationservice::Service> notification, std::shared_ptr<const config::Config> cfg);

}  // namespace applicationservice
