// The in-app side of the notifications: the websocket on which a signed-in browser receives its
// own user's in-app messages (its unread ones first, then each new one as it is published on any
// process), the list of the signed-in user's stored notifications of one channel, and a check
// route.
//
// The socket passes the token check's open list, since a browser cannot set headers on a
// websocket; the route checks the access token itself, from the "Token" header or the query
// parameter "token", and refuses with 401 before the upgrade when it is missing, invalid or
// expired, carries no user, or names another user than the query parameter "id". A client marks
// only its own notifications read and publishes only on its own channel.
//
// The controller runs the process's one in-app delivery task on a thread of its own for its whole
// life; destroying the controller ends the task (it closes the hub's subscription) and joins it.
#pragma once

#include <memory>
#include <thread>

#include "application/applicationservice/service.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/http.h"
#include "server/web/websocket.h"

namespace notificationroute {

class controller {
public:
    // Starts the delivery task of svc's notification service.
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc);
    ~controller();
    controller(const controller&) = delete;
    controller& operator=(const controller&) = delete;

    // GET .../notification: the JSON text "OK".
    errors::Err handle(web::Context& c) const;
    // GET .../notification/:user_uuid/:status?read=true: the signed-in user's notifications of the
    // channel "status" ("app", "sms", "email"), read ones only for the exact value "true".
    errors::Err handleNotification(web::Context& c) const;
    // GET .../notification/ws?id=<user UUID>&token=<access token>: the in-app websocket.
    errors::Err handleSocket(web::Context& c) const;

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;

private:
    web::WebsocketOptions upgrader;
    std::thread delivery;
};

// The process-wide controller, made by the first call from its arguments; making it starts the
// process's one delivery task.
std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl);

}  // namespace notificationroute
