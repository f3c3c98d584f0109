/*
 * Sends notifications in the app, by SMS and by e-mail, and runs the loop that brings in-app
 * messages to the sockets of this process. SendNotifications stores an entry first and then sends
 * it by its type; the ride state messages come back into it through a callback. An in-app message
 * is not written to a socket directly: SendMessage publishes it in Redis, and DeliverMessage
 * receives it in whichever process has the recipient's channel subscribed. Open must precede
 * DeliverMessage, and Close ends that loop by way of both closed_ and the store.
 */
#include "application/applicationservice/notificationservice.h"

#include <exception>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace applicationservice {

namespace {

// Host and port are those of the Sentinel, which is asked for the master by name. Publishing
// client and subscriber are both built from these options, so they look for the same master.
cache::MasterOptions pubSubOptions(const config::Config& cfg) {
    cache::MasterOptions o;
    o.sentinelHost = cfg.Cache.Server;
    o.sentinelPort = static_cast<int>(cfg.Cache.Port);
    o.masterName = cfg.Cache.PubSubMaster;
    o.password = cfg.Cache.Pass;
    o.db = cfg.Cache.DB;
    return o;
}

cache::ClientOptions clientOptions(const config::Config& cfg) {
    cache::ClientOptions o;
    o.master = pubSubOptions(cfg);
    return o;
}

// Runs f; anything it throws becomes an error.
template <class F>
errors::Err guarded(F&& f) {
    // The senders below return errors for their callers to log or pass on; an exception let
    // through here would break off a whole list of notifications because of one failed send.
    try {
        return f();
    } catch (const std::exception& e) {
        return errors::New(e.what());
    } catch (...) {
        return errors::New("unknown exception");
    }
}

}  // namespace

// The parameters hide the members of the same name and are moved from early on, which is why the
// later initialisers read this->cfg. Members are initialised in the order of their declaration, so
// cfg has to be declared before redisConn, store and rideMessages. The callback captures this, so
// the object must stay at its address as long as rideMessages may call it.
notificationService::notificationService(std::shared_ptr<service::Service> svc,
                                         std::shared_ptr<const entitymapping::Mapper> mapEntity,
                                         std::shared_ptr<notificationservice::Service> notification,
                                         std::shared_ptr<const config::Config> cfg)
    : svc(std::move(svc)),
      mapEntity(std::move(mapEntity)),
      notification(std::move(notification)),
      cfg(std::move(cfg)),
      redisConn(std::make_shared<cache::FailoverClient>(clientOptions(*this->cfg))),
      store(std::make_unique<Store>(pubSubOptions(*this->cfg))),
      rideMessages(std::make_unique<rideStateMessages>(
          this->cfg, std::make_shared<shortener::urlService>(this->cfg),
          [this](const std::vector<viewmodel::Notification>& list) { return SendNotifications(list); })) {}

errors::Err notificationService::SendNotification(const std::string& state, const viewmodel::Ride& ride,
                                                  const viewmodel::RideRequest& lyftRide) const {
    return rideMessages->SendNotification(state, ride, lyftRide);
}

viewmodel::Notification notificationService::GetNotification(const viewmodel::Ride& ride,
                                                             const std::string& notificationType,
                                                             const std::string& subject, const std::string& message,
                                                             bool isDispatcher,
                                                             const std::string& messageType) const {
    // The qualified name picks the free function; without it the call would find this member again
    // and recurse without end.
    return applicationservice::GetNotification(ride, notificationType, subject, message, isDispatcher, messageType);
}

errors::Res<std::string> notificationService::getURLShortened(const viewmodel::Ride& ride) const {
    return rideMessages->getURLShortened(ride);
}

errors::Res<std::string> notificationService::getReadyURLShortened(const viewmodel::Ride& ride) const {
    return rideMessages->getReadyURLShortened(ride);
}

// Close signals the delivery loop but does not wait for it. A thread still in DeliverMessage uses
// the members, so it must have returned before the object is destroyed.
notificationService::~notificationService() { Close(); }

errors::Err notificationService::Open() { return WRAP(store->Open()); }

void notificationService::Close() {
    {
        // The flag changes under the mutex that pause waits with; otherwise the notification could
        // fall between its check and its sleep and be missed until the wait runs out.
        std::lock_guard<std::mutex> lock(closeMu_);
        closed_ = true;
    }
    closeCv_.notify_all();
    // Wakes the other place where the loop can block, a Receive on the subscription. Calling Close
    // again, as the destructor does, just repeats these steps.
    store->Close();
}

errors::Err notificationService::sendSMS(const std::string& from, const std::string& to,
                                         const std::string& text) const {
    // A service set up without an SMS client reports an error here instead of following a null
    // pointer.
    if (!notification || !notification->Twilio) return errors::New("SMS client is not set");
    return guarded([&] { return notification->Twilio->SendSMS(from, to, text); });
}

errors::Err notificationService::sendEmail(const std::string& to, const std::string& subject,
                                           const std::string& body) const {
    mail::Settings settings{cfg->Email.Server, cfg->Email.Port, cfg->Email.User, cfg->Email.Pass};
    mail::Message m{cfg->Email.Sender, to, subject, body};
    return guarded([&] { return mail::Send(settings, m); });
}

// Returns nothing because the record is already stored: a failed send is logged and does not undo
// it. A type other than the three below sends nothing.
void notificationService::sendStored(const viewmodel::Notification& n, const entity::Notification& stored) const {
    if (n.Type == "app") {
        viewmodel::Message m;
        // This becomes the name of the Redis channel in SendMessage, so for the type "app" the
        // recipient must be the user's id, not a phone number or an address.
        m.DeliveryID = n.To;
        m.NotificationID = stored.UUID;
        m.CreateDate = stored.Created;
        m.Read = stored.Read;
        m.Content.Type = n.MessageType;
        m.Content.Subject = n.Subject;
        m.Content.Content = n.Message;
        auto [payload, err] = jsoncodec::ToAny(n.Ride);
        // A ride that cannot be converted leaves the payload empty, and the message still goes out
        // with its subject and text.
        if (!err) m.Content.Payload = std::move(payload);
        if (auto sendErr = SendMessage(m)) diag::Println("Error to send notification to the users: ", errors::Text(sendErr));
    } else if (n.Type == "sms") {
        const std::string& from = n.From.empty() ? cfg->Twilio.Sender : n.From;
        if (auto err = sendSMS(from, n.To, n.Message)) diag::Println("Error to send SMS: ", errors::Text(err));
        // The monitoring copy goes also when the message itself failed.
        if (!cfg->Notification.CopyPhone.empty()) {
            if (auto err = sendSMS(from, cfg->Notification.CopyPhone, n.Message)) {
                diag::Println("Error to send SMS: ", errors::Text(err));
            }
        }
    } else if (n.Type == "email") {
        if (auto err = sendEmail(n.To, n.Subject, n.Message)) diag::Println("Error to send Email: ", errors::Text(err));
        // As with SMS, the copy does not depend on how the first send went.
        if (!cfg->Notification.CopyEmail.empty()) {
            if (auto err = sendEmail(cfg->Notification.CopyEmail, n.Subject, n.Message)) {
                diag::Println("Error to send Email: ", errors::Text(err));
            }
        }
    }
}

// Works through the list in order and stops at the first entry that cannot be stored. If the
// second of three fails, the first has been stored and sent, the third has not been touched, and
// the caller gets the error with an empty list.
errors::Res<std::vector<viewmodel::Notification>> notificationService::SendNotifications(
    const std::vector<viewmodel::Notification>& notifications) const {
    std::vector<viewmodel::Notification> result;
    for (const auto& n : notifications) {
        // An entry without a recipient is neither stored nor sent, so the result can be shorter
        // than the input and must not be matched to it by index.
        if (n.To.empty()) continue;
        auto [stored, err] = svc->Notification->Create(mapEntity->Notification.ToNotificationEntity(n));
        if (err) return {{}, WRAP(err)};
        sendStored(n, stored);
        // Being in the result means that the entry was stored; it says nothing about whether the
        // sending worked.
        result.push_back(mapEntity->Notification.ToNotificationModel(stored));
    }
    return {std::move(result), nullptr};
}

// Unlike sendStored, this gives the caller the first error and stops there, so no copy goes out
// when the message itself failed. A type other than "sms" and "email" sends nothing and comes back
// unchanged without an error.
errors::Res<viewmodel::Notification> notificationService::SendNotificationWithoutWritingToDatabase(
    const viewmodel::Notification& n, bool withCopy) const {
    if (n.Type == "sms") {
        const std::string& from = n.From.empty() ? cfg->Twilio.Sender : n.From;
        if (auto err = sendSMS(from, n.To, n.Message)) {
            diag::Println("Error to send SMS: ", errors::Text(err));
            return {{}, WRAP(err)};
        }
        // The copy needs both the caller's wish and a configured number. Its failure is returned
        // as well, although the message itself has gone out by then.
        if (withCopy && !cfg->Notification.CopyPhone.empty()) {
            if (auto err = sendSMS(from, cfg->Notification.CopyPhone, n.Message)) {
                diag::Println("Error to send SMS: ", errors::Text(err));
                return {{}, WRAP(err)};
            }
        }
    } else if (n.Type == "email") {
        if (auto err = sendEmail(n.To, n.Subject, n.Message)) {
            diag::Println("Error to send Email: ", errors::Text(err));
            return {{}, WRAP(err)};
        }
        if (withCopy && !cfg->Notification.CopyEmail.empty()) {
            if (auto err = sendEmail(cfg->Notification.CopyEmail, n.Subject, n.Message)) {
                diag::Println("Error to send Email: ", errors::Text(err));
                return {{}, WRAP(err)};
            }
        }
    }
    return {n, nullptr};
}

errors::Err notificationService::SendMessage(const viewmodel::Message& message) const {
    auto [text, err] = jsoncodec::Marshal(message);
    if (err) return WRAP(err);
    // Redis answers with the number of subscribers reached. The reply is ignored, so a recipient
    // with no open connection anywhere is not an error.
    auto [reply, pubErr] = redisConn->Do({"PUBLISH", message.DeliveryID, text});
    if (pubErr) return WRAP(pubErr);
    return nullptr;
}

errors::Res<std::optional<UserNotification>> notificationService::Subscribe(const viewmodel::User& user,
                                                                            std::shared_ptr<MessageSink> conn) {
    auto res = store->Subscribe(user, std::move(conn));
    if (res.err) return {std::nullopt, WRAP(res.err)};
    return res;
}

void notificationService::Unsubscribe(const std::string& userUUID, const MessageSink* conn) {
    store->Unregister(userUUID, conn);
}

// Sleeps for d and returns true, or returns false as soon as the service is closed. The predicate
// also covers a close that came before the wait, and wakeups without a cause.
bool notificationService::pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(closeMu_);
    return !closeCv_.wait_for(lock, d, [this] { return closed_; });
}

// Blocks its thread until the store is closed. An exception from receiving or delivering is
// treated like a failed Receive: it is logged and leads to a new subscription.
void notificationService::DeliverMessage() {
    for (;;) {
        errors::Err err;
        try {
            auto [message, recvErr] = store->Receive();
            if (!recvErr) {
                store->FindAndDeliver(message);
                continue;
            }
            err = recvErr;
        } catch (const std::exception& e) {
            err = errors::New(e.what());
        } catch (...) {
            err = errors::New("unknown exception");
        }
        // Close makes Receive fail too, so this check tells an intended end from a lost
        // connection.
        if (store->Closed()) return;
        diag::Println("Error to delivery messages: ", errors::Text(err));
        // Find the master again and take every registered channel along, waiting a little longer
        // after each failed attempt.
        std::chrono::milliseconds wait(100);
        for (;;) {
            // The wait comes before the first attempt as well, so a connection that keeps failing
            // right after subscribing cannot turn the outer loop into a busy one.
            if (!pause(wait)) return;
            auto [address, subErr] = store->Resubscribe();
            if (!subErr) {
                diag::Println("In-app messages subscribed again at", address);
                break;
            }
            // The store can be closed during the attempt; its error is then expected and is not
            // logged.
            if (store->Closed()) return;
            diag::Println("Error to subscribe in-app messages again: ", errors::Text(subErr));
            // Doubles from 100 ms through 200, 400 and so on to 6400; the next step, 12800, is cut
            // to 10000 and stays there. After a success the next failure starts at 100 again.
            wait = std::min(wait * 2, std::chrono::milliseconds(10000));
        }
    }
}

errors::Res<std::vector<viewmodel::Notification>> notificationService::GetByUserUUIDAndReadStatus(
    const viewmodel::User& user, const std::string& contactType, bool isRead) const {
    auto [list, err] = svc->Notification->GetByUserUUIDAndReadStatus(user.ID, contactType, isRead);
    if (err) return {{}, err};
    auto [u, userErr] = svc->Users->GetByUUID(user.ID, "");
    if (userErr) return {{}, userErr};
    // Unread entries get their ride loaded in full, with one query each on behalf of the user read
    // above; read ones keep the ride as the list query gave it. A single ride that fails to load
    // fails the whole call.
    if (!isRead) {
        for (auto& n : list) {
            auto [ride, rideErr] = svc->Rides->GetByID(n.Ride.ID, u);
            if (rideErr) return {{}, rideErr};
            n.Ride = std::move(ride);
        }
    }
    return {mapEntity->Notification.ToNotificationModelSlice(list), nullptr};
}

errors::Err notificationService::ReadStatus(const std::string& notificationUUID, bool isRead) const {
    return svc->Notification->ReadStatus(notificationUUID, isRead);
}

errors::Err notificationService::ReadStatusOfRecipient(const std::string& notificationUUID,
                                                       const std::string& userUUID, bool isRead) const {
    return svc->Notification->ReadStatusOfRecipient(notificationUUID, userUUID, isRead);
}

errors::Res<std::shared_ptr<notificationService>> newNotificationService(
    std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapEntity,
    std::shared_ptr<notificationservice::Service> notification, std::shared_ptr<const config::Config> cfg) {
    auto s = std::make_shared<notificationService>(std::move(svc), std::move(mapEntity), std::move(notification),
                                                   std::move(cfg));
    // The caller gets an opened service or none: on failure the last pointer to s goes away here
    // and its destructor closes it. The delivery loop is not started; that is left to the caller.
    if (auto err = s->Open()) return {nullptr, WRAP(err)};
    return {s, nullptr};
}

}  // namespace applicationservice
