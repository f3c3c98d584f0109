// The SMS routes: the webhook the SMS service posts every incoming SMS to, answered with TwiML,
// and the SMS websocket on which clients register a phone number for relayed messages.
//
// The webhook trusts only calls signed by the SMS service: "X-Twilio-Signature" must be the
// Base64 HMAC-SHA1, keyed with twilio.token, of twilio.webhook-url followed by the body's form
// parameters sorted by name, each name then its value. Anything else is refused with 403 before
// a ride is looked at. The text is read as a command ("CANCEL RIDE", "YES", "NO", "I AM READY",
// "DRIVER...", "MEMBER...") about the sender's last ride; any other text goes to the ride's
// dispatcher. Times in the answers are shown in America/Chicago.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "application/applicationservice/service.h"
#include "application/notificationservice/notificationservice.h"
#include "application/tncservice/tncservice.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/router/router.h"
#include "server/web/binder.h"
#include "server/web/http.h"
#include "server/web/websocket.h"

namespace twilioroute {

// The one message of a TwiML answer: to the sender, with the answer text (left out when empty).
struct Message {
    std::string To;
    std::string Body;
};

// The TwiML document: the declaration line, then "Response" holding the message, if any.
std::string TwiML(const std::optional<Message>& message);

// The signature the SMS service sends for a call of url with these form parameters.
std::string Signature(std::string_view token, std::string_view url, const web::binder::FormValues& params);

// The command text of an SMS body: white space trimmed at both ends, upper-cased per code point.
std::string CommandText(std::string_view body);

// A number in the US national form ("(555) 123-4567"); one that cannot be read stays as it came.
std::string NationalNumber(const std::string& number);

// A queue without buffer: Put waits until Take has the message (or the queue is closed).
class broadcastQueue {
public:
    // False when the queue was closed before the message was taken.
    bool Put(viewmodel::SocketMessage message);
    // Nothing once the queue is closed.
    std::optional<viewmodel::SocketMessage> Take();
    void Close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<viewmodel::SocketMessage> slot_;
    uint64_t put_ = 0, taken_ = 0;
    bool closed_ = false;
};

// Where the socket's failures are written: one line each ("error: ..."), prefixed with the local
// date and time, on standard error unless replaced.
using ErrorLog = std::function<void(const std::string& line)>;
void StandardErrorLog(const std::string& line);

class controller {
public:
    // Starts the relay task.
    controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
               std::shared_ptr<tncservice::Service> tnc, std::shared_ptr<notificationservice::Service> notification,
               ErrorLog errorLog = StandardErrorLog);
    // Closes the queue and waits for the relay task.
    ~controller();
    controller(const controller&) = delete;
    controller& operator=(const controller&) = delete;

    // POST .../twilio: the incoming SMS (form body), answered with TwiML.
    errors::Err handleTwilio(web::Context& c);
    // GET .../twilio/ws: the SMS websocket; each text frame {"from","to","message"} registers the
    // connection for its "from".
    errors::Err handleSocket(web::Context& c);
    // The relay: writes each message taken from broadcast to the connections registered for its
    // "to", as JSON and a line feed. Runs until the queue is closed.
    void handleMessages();

    const std::shared_ptr<const config::Config> cfg;
    const std::shared_ptr<applicationservice::Service> svc;
    const std::shared_ptr<tncservice::Service> tnc;
    const std::shared_ptr<notificationservice::Service> notification;  // not used here
    broadcastQueue broadcast;
    // Open SMS sockets by the number they registered ("" until they send one).
    web::WebsocketRegistry clients;
    const ErrorLog errorLog;

private:
    std::thread relay_;
};

// Websocket settings of the SMS socket: 1024-byte buffers, no compression, refusals answered by
// the upgrade itself.
web::WebsocketOptions SocketOptions();

// The process-wide controller, made by the first call from its arguments.
std::shared_ptr<controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                               std::shared_ptr<applicationservice::Service> svc,
                                               std::shared_ptr<tncservice::Service> tnc,
                                               std::shared_ptr<notificationservice::Service> notification);

// Adds the package's handlers, bound to the one controller, to the route table's handlers.
void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification);

// Adds the handlers of the given controller.
void bindHandlers(router::Handlers& handlers, std::shared_ptr<controller> ctl);

}  // namespace twilioroute
