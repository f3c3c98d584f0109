// The ride-state messages: what the member and the dispatcher (the staff user who booked the ride)
// are told by SMS, e-mail and in the app when a ride changes state, with the ride's links and its
// times shown in America/Chicago.
//
// The texts are built by a pure function of the state, the ride, the dispatch record, the time
// of building and the two links; SendNotification adds the links, the zone, the clock and hands
// the list to the delivery. Nothing here keeps state between calls, so one object serves every
// background task at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/third/shortener/shortener.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"
#include "infra/instant/zone.h"

namespace applicationservice {

// Appended to the SMS bodies that offer the member's commands.
inline constexpr const char* kReplyHint = "\n\nReply CANCEL RIDE to cancel or DRIVER to contact driver";
// The message type of the in-app notifications of a ride state.
inline constexpr const char* kRideMessageType = "ride";
// Shown in place of a time or an ETA that the state's texts use and the ride or the dispatch
// record does not carry.
inline constexpr const char* kMissingValue = "TBD";

// The ride states that send messages.
inline constexpr const char* kStatePending = "pending";
inline constexpr const char* kStateScheduled = "scheduled";
inline constexpr const char* kStateAccepted = "accepted";
inline constexpr const char* kStateArrived = "arrived";
inline constexpr const char* kStateCanceled = "canceled";
inline constexpr const char* kStatePickedUp = "pickedUp";
inline constexpr const char* kStateDroppedOff = "droppedOff";
inline constexpr const char* kStateWillCall = "willCall";

// "N minutes", and " R seconds" when the rest R is greater than zero; minutes truncated toward
// zero (-90 gives "-1 minutes").
std::string secondsToMinutes(int64_t inSeconds);

// Times in the zone: "01/02/2006 03:04 PM", "03:04 PM" and "01/02/2006". A missing or zero time
// gives kMissingValue.
std::string DateTimeText(const instant::Zone& zone, const std::optional<instant::Time>& t);
std::string ClockText(const instant::Zone& zone, const std::optional<instant::Time>& t);
std::string DateText(const instant::Zone& zone, const std::optional<instant::Time>& t);

// One notification about the ride on one channel. The recipient is the ride's member, or its
// creator when isDispatcher is set; To is the recipient's UUID ("app"), phone number ("sms") or
// e-mail address ("email"), empty for any other channel or when the recipient has none.
viewmodel::Notification GetNotification(const viewmodel::Ride& ride, const std::string& notificationType,
                                         const std::string& subject, const std::string& message, bool isDispatcher,
                                         const std::string& messageType);

// The notifications of a ride state in the order they are delivered: member SMS, dispatcher SMS,
// member e-mail, dispatcher e-mail, member app, dispatcher app; for "pickedUp" and "droppedOff"
// only the dispatcher's three. Any other state gives none. now is the time of building (the
// "ACTUAL" times); url and urlReady are the ride and ready links.
std::vector<viewmodel::Notification> BuildRideStateNotifications(const std::string& state, const viewmodel::Ride& ride,
                                                                 const viewmodel::RideRequest& lyftRide,
                                                                 const instant::Time& now, const std::string& url,
                                                                 const std::string& urlReady,
                                                                 const instant::Zone& zone);

// The portal's ride page and ready page of the ride: notification.portal-url followed by
// "#/ride/<ride UUID>/<member UUID>" and the same with "/ready".
std::string RideLink(const config::Config& cfg, const viewmodel::Ride& ride);
std::string ReadyLink(const config::Config& cfg, const viewmodel::Ride& ride);

// The delivery of a list (stores and sends each; the stored ones come back).
using SendFunc =
    std::function<errors::Res<std::vector<viewmodel::Notification>>(const std::vector<viewmodel::Notification>&)>;
// The current time.
using Clock = std::function<instant::Time()>;
// The zone the texts show their times in.
using ZoneLoader = std::function<errors::Res<instant::Zone>()>;

class rideStateMessages {
public:
    // clock: empty means the machine's clock; zone: empty means instant::Chicago.
    rideStateMessages(std::shared_ptr<const config::Config> cfg, std::shared_ptr<const shortener::urlService> shortener,
                      SendFunc send, Clock clock = {}, ZoneLoader zone = {});

    // Asks for the ride link (always, whatever the state), builds the state's notifications and
    // hands them to the delivery. No error for a state that sends nothing; the delivery's error
    // otherwise ("Error to notify" printed). When the zone cannot be loaded nothing is built or
    // sent and its error comes back, as no text may show a time at a wrong offset.
    errors::Err SendNotification(const std::string& state, const viewmodel::Ride& ride,
                                 const viewmodel::RideRequest& lyftRide) const;

    // The short ride link, asked anew on every call. When shortening fails or answers no link,
    // the long link comes back with the error, so that a message never lacks its link.
    errors::Res<std::string> getURLShortened(const viewmodel::Ride& ride) const;
    // The same for the ready page.
    errors::Res<std::string> getReadyURLShortened(const viewmodel::Ride& ride) const;

private:
    errors::Res<std::string> shorten(const std::string& longURL) const;

    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<const shortener::urlService> shortener;
    SendFunc send;
    Clock clock;
    ZoneLoader zone;
};

}  // namespace applicationservice
