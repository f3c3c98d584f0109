#include "server/router/notificationroute/notificationroute.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/viewmodel/viewmodel.h"
#include "infra/auth/auth.h"
#include "infra/diag/diag.h"
#include "infra/instant/zone.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"

namespace notificationroute {

namespace {

constexpr const char* kDisableNotification = "disable-notification";

// The hub's connection over one websocket session. It holds the session weakly: the session
// belongs to the transport, and its slot in the hub is emptied when it ends.
class sessionSink : public applicationservice::MessageSink {
public:
    explicit sessionSink(const web::WebsocketPtr& s) : session_(s) {}
    void Send(std::string text, std::function<void(errors::Err)> done) override {
        auto s = session_.lock();
        if (!s) {
            done(errors::New("websocket: the session has ended"));
            return;
        }
        done(s->Send(std::move(text)) ? nullptr : errors::New("websocket: the session is closed"));
    }

private:
    std::weak_ptr<web::WebsocketSession> session_;
};

// What one socket knows: its signed-in user and its connection in the hub.
struct socketState {
    viewmodel::User user;
    std::shared_ptr<sessionSink> sink;
};

// The access token of the socket's request: the "Token" header, or else the query parameter
// "token" (browsers cannot set headers on a websocket).
std::string socketToken(const web::Context& c) {
    std::string token = auth::TokenFromHeader(routeutils::ContextHeaders(c));
    if (!token.empty()) return token;
    return c.QueryParam("token");
}

// The user of a verified token; an empty user when it is missing, invalid or expired.
errors::Res<viewmodel::User> tokenUser(const web::Context& c, const config::Config& cfg) {
    const std::string token = socketToken(c);
    if (token.empty()) return {{}, errors::New("Missing or malformed jwt")};
    auth::HeaderList headers{{"Token", "Bearer " + token}};
    auto user = auth::GetUserDetail(headers, cfg);
    if (user.err) return {{}, errors::New("Invalid or expired jwt")};
    if (user.value.ID.empty()) return {{}, errors::New("Invalid or expired jwt")};
    return user;
}

// The socket's user as stored: any staff profile first, then members; the token's own record when
// neither lookup finds it.
viewmodel::User storedUser(const applicationservice::Service& svc, const viewmodel::User& signedIn) {
    auto found = svc.Users->GetByUUID(signedIn.ID, "SP");
    if (found.err) diag::Println("User not found on our system: ", errors::Text(found.err));
    if (found.value.ID.empty()) {
        found = svc.Users->GetByUUID(signedIn.ID, "US");
        if (found.err) diag::Println("User not found on our system: ", errors::Text(found.err));
    }
    if (found.value.ID != signedIn.ID) return signedIn;
    return std::move(found.value);
}

// Publishes the user's unread in-app notifications, in the order the list gives them, on the
// user's channel, so that every socket of the user gets them, this one included.
void replayUnread(const applicationservice::Service& svc, const viewmodel::User& user) {
    auto unread = svc.Notification->GetByUserUUIDAndReadStatus(user, "app", false);
    if (unread.err) {
        diag::Println("Error to get notifications: ", errors::Text(unread.err));
        return;
    }
    auto chicago = instant::Chicago();
    for (const auto& n : unread.value) {
        viewmodel::Message m;
        m.DeliveryID = user.ID;
        m.NotificationID = n.UUID;
        m.CreateDate = chicago.err ? n.Created : chicago.value.In(n.Created);
        m.Read = n.Read;
        m.Content.Type = n.MessageType;
        m.Content.Subject = n.Subject;
        m.Content.Content = n.Message;
        auto payload = jsoncodec::ToAny(n.Ride);
        if (!payload.err) m.Content.Payload = std::move(payload.value);
        if (auto err = svc.Notification->SendMessage(m)) diag::Println("Error to send message: ", errors::Text(err));
    }
}

// One frame from the client: a read mark of one of its own notifications, or a message on its own
// channel. Anything else is dropped; a frame that is not a message ends the socket.
void onFrame(const applicationservice::Service& svc, const socketState& state, const web::WebsocketPtr& s,
             const std::string& frame) {
    viewmodel::Message m;
    if (auto err = jsoncodec::Unmarshal(frame, m)) {
        diag::Println("Error to read message: ", errors::Text(err));
        s->Close();
        return;
    }
    if (m.Content.Type == kDisableNotification) {
        if (auto err = svc.Notification->ReadStatusOfRecipient(m.NotificationID, state.user.ID, true)) {
            diag::Println("Error to disable notification: ", errors::Text(err));
        }
        return;
    }
    if (m.DeliveryID != state.user.ID) {
        diag::Println("Message to another user not relayed: ", m.DeliveryID);
        return;
    }
    m.Read = true;
    if (auto err = svc.Notification->SendMessage(m)) diag::Println("Error to send message: ", errors::Text(err));
}

}  // namespace

controller::controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc)
    : cfg(std::move(cfg)), svc(std::move(svc)) {
    upgrader.compression = true;
    upgrader.onRefused = [](int status, const std::string& reason) {
        diag::Println("Error on websocket: ", status, " - ", reason);
    };
    auto notifications = this->svc->Notification;
    delivery = std::thread([notifications] {
        try {
            notifications->DeliverMessage();
        } catch (const std::exception& e) {
            diag::Println("Error to delivery messages: ", e.what());
        } catch (...) {
            diag::Println("Error to delivery messages: ", "unknown exception");
        }
    });
}

controller::~controller() {
    svc->Notification->Close();
    if (delivery.joinable()) delivery.join();
}

errors::Err controller::handle(web::Context& c) const { return routeutils::ResponseAPIOK(c, nlohmann::json("OK")); }

errors::Err controller::handleNotification(web::Context& c) const {
    const bool isRead = c.QueryParam("read") == "true";
    auto userUUID = routeutils::GetAndValidateStringParam(c, "user_uuid", "User ID is mandatory");
    if (userUUID.err) return routeutils::HandleAPIError(c, userUUID.err);
    auto status = routeutils::GetAndValidateStringParam(c, "status", "Status is mandatory");
    if (status.err) return routeutils::HandleAPIError(c, status.err);

    auto signedIn = routeutils::GetUserDetail(c, *cfg);
    if (signedIn.err) return routeutils::HandleAPIError(c, signedIn.err);
    // The stored notifications carry whole rides: a user lists only its own.
    if (signedIn.value.ID.empty() || signedIn.value.ID != userUUID.value) {
        return routeutils::ResponseAPIAuthorizationError(c);
    }

    viewmodel::User user;
    user.ID = userUUID.value;
    auto list = svc->Notification->GetByUserUUIDAndReadStatus(user, status.value, isRead);
    if (list.err) {
        diag::Println("Error to get notifications: ", errors::Text(list.err));
        return routeutils::HandleAPIError(c, list.err);
    }
    return routeutils::ResponseAPIOKValue(c, list.value);
}

errors::Err controller::handleSocket(web::Context& c) const {
    auto signedIn = tokenUser(c, *cfg);
    if (signedIn.err) return routeutils::ResponseAPIAuthError(c, errors::Text(signedIn.err), false);
    const std::string id = c.QueryParam("id");
    if (!id.empty() && id != signedIn.value.ID) {
        return routeutils::ResponseAPIAuthError(c, "Token of another user", false);
    }

    auto state = std::make_shared<socketState>();
    state->user = storedUser(*svc, signedIn.value);
    auto app = svc;

    web::WebsocketHandlers h;
    h.onOpen = [app, state](const web::WebsocketPtr& s) {
        state->sink = std::make_shared<sessionSink>(s);
        auto sub = app->Notification->Subscribe(state->user, state->sink);
        if (sub.err) diag::Println("Error to subscribe user: ", errors::Text(sub.err));
        replayUnread(*app, state->user);
    };
    h.onMessage = [app, state](const web::WebsocketPtr& s, std::string frame) { onFrame(*app, *state, s, frame); };
    h.onClose = [app, state](const web::WebsocketPtr&, const web::WebsocketClose& why) {
        if (state->sink) app->Notification->Unsubscribe(state->user.ID, state->sink.get());
        if (!why.byPeer && why.err) diag::Println("Error to read message: ", errors::Text(why.err));
    };
    return web::AcceptWebsocket(c, upgrader, std::move(h)).err;
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["notificationroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
    handlers["notificationroute.handleNotification"] = [ctl](web::Context& c) { return ctl->handleNotification(c); };
    handlers["notificationroute.handleSocket"] = [ctl](web::Context& c) { return ctl->handleSocket(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace notificationroute
