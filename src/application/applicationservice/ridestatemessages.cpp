/*
 * Builds the SMS, e-mail and in-app texts that tell a member and a dispatcher about a ride state,
 * and hands them to an injected send function. SendNotification gathers what the texts need (short
 * links, time zone, current time) and passes it to BuildRideStateNotifications, which performs no
 * I/O and works from its arguments alone. There a branch per state fills one set of texts, and a
 * helper turns the set into notifications for both parties or for the dispatcher only. A link that
 * cannot be shortened is printed and used at full length, while a failed zone load or delivery is
 * returned as an error.
 */
#include "application/applicationservice/ridestatemessages.h"

#include <initializer_list>
#include <string_view>

#include "infra/diag/diag.h"
#include "infra/textfmt/textfmt.h"

namespace applicationservice {

namespace {

// The no-break space (U+00A0) that some in-app bodies carry.
#define NBSP "\xC2\xA0"

// The format with each "%s" replaced, in order, by the next value. Values are copied as they
// are, so a "%" inside one is only text.
std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string out;
    // The 64 extra bytes only spare reallocations; longer values still fit, because the string
    // grows.
    out.reserve(format.size() + 64);
    auto v = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A placeholder is replaced only while values remain: "%s and %s" with the single value
        // "A" gives "A and %s". A "%" before any other character is copied as it is, and surplus
        // values are dropped without notice.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && v != values.end()) {
            out += *v++;
            // Steps onto the "s", which the loop's own increment then passes.
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

// Only ASCII A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A zero time counts as absent just like an empty optional, so the texts show kMissingValue and
// not a date made from the zero time.
bool missing(const std::optional<instant::Time>& t) { return !t || t->IsZero(); }

instant::Civil civilIn(const instant::Zone& zone, const instant::Time& t) { return zone.In(t).ToCivil(); }

// Twelve-hour clock with two digits: hour 0 and hour 12 both leave a remainder of 0 and are shown
// as 12, so 00:05 gives "12:05 AM", 12:05 gives "12:05 PM" and 15:05 gives "03:05 PM".
std::string clockOf(const instant::Civil& c) {
    int h = c.hour % 12;
    if (h == 0) h = 12;
    return textfmt::Sprintf("%02d:%02d %s", h, c.minute, c.hour < 12 ? "AM" : "PM");
}

// The month comes first: 7 March 2024 gives "03/07/2024".
std::string dateOf(const instant::Civil& c) { return textfmt::Sprintf("%02d/%02d/%04d", c.month, c.day, c.year); }

// Zero seconds is a known value and gives "0 minutes"; only an absent one gives kMissingValue.
std::string eta(const std::optional<int64_t>& seconds) { return seconds ? secondsToMinutes(*seconds) : kMissingValue; }

enum class CancelReason { Driver, NoDrivers, Other };

// The comparison is exact and case-sensitive, and an empty or unknown value falls to Other, so
// each cancellation gets a text.
CancelReason cancelReason(const std::string& canceledBy) {
    if (canceledBy == "driver") return CancelReason::Driver;
    if (canceledBy == "no_drivers_available") return CancelReason::NoDrivers;
    return CancelReason::Other;
}

// The six texts of a state that tells both parties; a dispatcher-only state leaves the member's
// empty.
struct Texts {
    std::string memberSMSSubject, memberSMS, dispatcherSMSSubject, dispatcherSMS;
    std::string memberEmailSubject, memberEmail, dispatcherEmailSubject, dispatcherEmail;
    std::string memberAppSubject, memberApp, dispatcherAppSubject, dispatcherApp;
};

// The order of the list is fixed: SMS, e-mail, app, with the member before the dispatcher in each
// pair. Only the app entries carry kRideMessageType.
std::vector<viewmodel::Notification> both(const viewmodel::Ride& ride, const Texts& t) {
    return {
        GetNotification(ride, "sms", t.memberSMSSubject, t.memberSMS, false, ""),
        GetNotification(ride, "sms", t.dispatcherSMSSubject, t.dispatcherSMS, true, ""),
        GetNotification(ride, "email", t.memberEmailSubject, t.memberEmail, false, ""),
        GetNotification(ride, "email", t.dispatcherEmailSubject, t.dispatcherEmail, true, ""),
        GetNotification(ride, "app", t.memberAppSubject, t.memberApp, false, kRideMessageType),
        GetNotification(ride, "app", t.dispatcherAppSubject, t.dispatcherApp, true, kRideMessageType),
    };
}

// Reads only the dispatcher fields, so a state that leaves the member's texts empty sends no blank
// message to the member.
std::vector<viewmodel::Notification> dispatcherOnly(const viewmodel::Ride& ride, const Texts& t) {
    return {
        GetNotification(ride, "sms", t.dispatcherSMSSubject, t.dispatcherSMS, true, ""),
        GetNotification(ride, "email", t.dispatcherEmailSubject, t.dispatcherEmail, true, ""),
        GetNotification(ride, "app", t.dispatcherAppSubject, t.dispatcherApp, true, kRideMessageType),
    };
}

}  // namespace

// Integer division gives the whole minutes and the remainder is added only when positive: 125
// gives "2 minutes 5 seconds", 120 gives "2 minutes".
std::string secondsToMinutes(int64_t inSeconds) {
    int64_t minutes = inSeconds / 60;
    std::string out = std::to_string(minutes) + " minutes";
    int64_t rest = inSeconds - minutes * 60;
    if (rest > 0) out += " " + std::to_string(rest) + " seconds";
    return out;
}

std::string DateTimeText(const instant::Zone& zone, const std::optional<instant::Time>& t) {
    if (missing(t)) return kMissingValue;
    // The time is moved into the zone before it is split, so the date can differ from the UTC
    // date. One conversion supplies both halves, which keeps date and clock of the same moment:
    // "03/07/2024 03:05 PM".
    auto c = civilIn(zone, *t);
    return dateOf(c) + " " + clockOf(c);
}

std::string ClockText(const instant::Zone& zone, const std::optional<instant::Time>& t) {
    if (missing(t)) return kMissingValue;
    return clockOf(civilIn(zone, *t));
}

std::string DateText(const instant::Zone& zone, const std::optional<instant::Time>& t) {
    if (missing(t)) return kMissingValue;
    return dateOf(civilIn(zone, *t));
}

// Addresses one message. User is the recipient and CreatedUser the other party, so the two are
// swapped for a dispatcher, who is the ride's creator.
viewmodel::Notification GetNotification(const viewmodel::Ride& ride, const std::string& notificationType,
                                         const std::string& subject, const std::string& message, bool isDispatcher,
                                         const std::string& messageType) {
    viewmodel::Notification n;
    n.Type = notificationType;
    n.Subject = subject;
    n.Message = message;
    n.Ride = ride;
    n.User = isDispatcher ? ride.CreatedUser : ride.User;
    n.CreatedUser = isDispatcher ? ride.User : ride.CreatedUser;
    n.MessageType = messageType;
    // To is derived from User, so User must be set first. A user without a phone number or e-mail
    // address gets an empty To here, and the notification is still returned.
    if (notificationType == "app")
        n.To = n.User.ID;
    else if (notificationType == "sms")
        n.To = n.User.PhoneNumber.value_or("");
    else if (notificationType == "email")
        n.To = n.User.Email.value_or("");
    return n;
}

// Tries the states one after another, and each branch returns its own list. Of the arguments, now
// matters only to the picked-up and dropped-off states and urlReady only to the will-call state.
// The ride supplies people, places and the visit; lyftRide supplies driver, vehicle, arrival
// estimates and the cancel reason.
std::vector<viewmodel::Notification> BuildRideStateNotifications(const std::string& state, const viewmodel::Ride& ride,
                                                                 const viewmodel::RideRequest& lyftRide,
                                                                 const instant::Time& now, const std::string& url,
                                                                 const std::string& urlReady,
                                                                 const instant::Zone& zone) {
    const std::string& memberName = ride.User.Name;
    const std::string& pickupAddress = ride.Route.Origin.Address;
    const std::string& pickupPlace = ride.Route.Origin.Name;
    const std::string& destination = ride.Route.Destination.Name;
    const std::string& destinationAddress = ride.Route.Destination.Address;
    const std::string& visitID = ride.Visit.ExternalID;
    const std::string& statusText = ride.Status.Value;
    const std::string& tripTypeText = ride.TripType.Value;
    const std::string& driver = lyftRide.Driver.FirstName;
    const auto& vehicle = lyftRide.Vehicle;
    const std::string statusSubject = statusText + " | " + tripTypeText;

    Texts t;
    // The SMS texts are the e-mail texts with the reply hint, where a state offers it.
    auto withHint = [](const std::string& body) { return body + kReplyHint; };

    if (state == kStatePending || state == kStateScheduled) {
        std::optional<instant::Time> pickup = ride.PickupTime;
        // For a scheduled ride back from the visit, the return time, when there is one, is the
        // pickup to announce. A pending ride keeps PickupTime even when a return time is present.
        if (state == kStateScheduled && ride.TripType.Key == "from_visit" && !missing(lyftRide.ReturnTime))
            pickup = lyftRide.ReturnTime;
        std::string dateFormat = DateTimeText(zone, pickup);
        std::string pickupTime = ClockText(zone, pickup);
        // VisitDate supplies both the clock and the date of the visit, and each shows
        // kMissingValue when it is absent.
        std::string visitTime = ClockText(zone, ride.VisitDate);
        std::string visitDate = DateText(zone, ride.VisitDate);
        bool pending = state == kStatePending;
        // Pending and scheduled differ in their subjects and share the bodies below. A
        // dispatcher's subject reads, for a member named Ann, "Ride Pending for Ann on 03/07/2024
        // 03:05 PM".
        t.memberEmailSubject = fill(pending ? "Ride Pending for %s" : "Ride Scheduled for %s", {dateFormat});
        t.dispatcherEmailSubject =
            fill(pending ? "Ride Pending for %s on %s" : "Ride Scheduled for %s on %s", {memberName, dateFormat});
        // The values must stand in the order of the placeholders; fill matches them by position
        // only, so a swap would go unnoticed.
        t.memberEmail = fill("A ride has been scheduled for your %s visit to %s on %s.\n\nThe driver will arrive at %s by %s.",
                             {visitTime, destination, visitDate, pickupAddress, pickupTime});
        t.dispatcherEmail =
            fill("A ride has been scheduled for %s's %s visit to %s on %s.\n\nThe driver will arrive at %s by %s.",
                 {memberName, visitTime, destination, visitDate, pickupAddress, pickupTime});
        t.memberSMSSubject = t.memberEmailSubject;
        t.dispatcherSMSSubject = t.dispatcherEmailSubject;
        t.memberSMS = withHint(t.memberEmail);
        t.dispatcherSMS = withHint(t.dispatcherEmail);
        t.memberAppSubject = t.dispatcherAppSubject =
            pending ? statusSubject : statusText + " | " + lower(tripTypeText);
        // NBSP stays a literal of its own because a hex escape runs on through any hex digits
        // after it; written into one literal, a following letter such as "A" would become part of
        // the escape.
        t.memberApp = t.dispatcherApp = fill("Pickup: %s |" NBSP "%s", {pickupTime, pickupPlace});
        return both(ride, t);
    }

    if (state == kStateAccepted) {
        std::string pickupTime = ClockText(zone, ride.PickupTime);
        t.memberEmailSubject = "Your Ride is on the way !";
        t.dispatcherEmailSubject = fill("Ride Accepted for %s", {memberName});
        // One list serves both texts, which have the same eight placeholders in the same order. It
        // holds views and not copies, so the strings behind it, pickupTime among them, must live
        // until both fill calls are done.
        std::initializer_list<std::string_view> values = {driver,       pickupAddress, pickupTime,
                                                          vehicle.Color, vehicle.Make,  vehicle.Model,
                                                          vehicle.LicensePlate, url};
        t.memberEmail = fill(
            "Your driver, %s, is on the way to %s and will arrive by %s in a %s %s %s (%s).\n\nView Ride %s", values);
        t.dispatcherEmail = fill(
            "A driver, %s, is on the way to %s and will arrive by %s in a %s %s %s (%s).\n\nView Ride %s", values);
        t.memberSMSSubject = t.memberEmailSubject;
        t.dispatcherSMSSubject = t.dispatcherEmailSubject;
        t.memberSMS = withHint(t.memberEmail);
        t.dispatcherSMS = withHint(t.dispatcherEmail);
        t.memberAppSubject = t.dispatcherAppSubject = statusSubject;
        // The estimate counts to the pickup point, hence Origin: 300 seconds appear as "ETA: 5
        // minutes at" and the place name. The picked-up state uses the Destination estimate.
        t.memberApp = t.dispatcherApp = fill("ETA: %s at" NBSP "%s", {eta(lyftRide.Origin.ETASeconds), pickupPlace});
        return both(ride, t);
    }

    if (state == kStateArrived) {
        // The address comes before the driver here, unlike in the accepted state, because both
        // sentences below name them in that order.
        std::initializer_list<std::string_view> values = {pickupAddress, driver,        vehicle.Color,
                                                          vehicle.Make,  vehicle.Model, vehicle.LicensePlate,
                                                          url};
        t.memberEmailSubject = "Your Ride is HERE !";
        t.dispatcherEmailSubject = fill("Ride Arrived for %s", {memberName});
        t.memberEmail = fill("Your ride has arrived at %s.\n\nPlease look for %s in a %s %s %s (%s).\n\nView Ride %s", values);
        t.dispatcherEmail = fill(
            "Vehicle has arrived at %s.\n\nPlease tell member to look for %s in a %s %s %s (%s).\n\nView Ride %s", values);
        t.memberSMSSubject = t.memberEmailSubject;
        t.dispatcherSMSSubject = t.dispatcherEmailSubject;
        t.memberSMS = withHint(t.memberEmail);
        t.dispatcherSMS = withHint(t.dispatcherEmail);
        // This is the one state in which member and dispatcher get different app subjects; the app
        // body is still shared.
        t.memberAppSubject = "Your ride is HERE";
        t.dispatcherAppSubject = "Waiting for member";
        t.memberApp = t.dispatcherApp =
            fill("Look for %s %s %s (%s)", {vehicle.Color, vehicle.Make, vehicle.Model, vehicle.LicensePlate});
        return both(ride, t);
    }

    if (state == kStateCanceled) {
        std::string visitTime = ClockText(zone, ride.VisitDate);
        std::string visitDate = DateText(zone, ride.VisitDate);
        t.memberEmailSubject = "Your Ride has been Canceled";
        t.dispatcherEmailSubject = fill("Ride for %s Canceled", {memberName});
        // The reason picks the e-mail bodies and the app text. What does not depend on it, the
        // subjects and the SMS copies, is set outside the switch.
        switch (cancelReason(lyftRide.CanceledBy)) {
            case CancelReason::Driver:
                t.memberEmail = fill(
                    "Your scheduled ride has been CANCELLED by your assigned driver.\n\nWe will schedule a NEW ride for "
                    "your %s visit and notify you when your NEW driver has been assigned.\n\nVISIT: %s",
                    {visitTime, visitID});
                t.dispatcherEmail = fill(
                    "The member's scheduled ride has been CANCELLED by the assigned driver.\n\nWe will schedule a NEW "
                    "ride for your %s visit and notify you when your NEW driver has been assigned.\n\nVISIT: %s",
                    {visitTime, visitID});
                t.memberApp = t.dispatcherApp = "Canceled by Driver";
                break;
            case CancelReason::NoDrivers:
                // The member's text leaves out the visit ID, so it takes three values where the
                // dispatcher's takes four.
                t.memberEmail = fill(
                    "Your scheduled ride for your %s visit to %s on %s has been CANCELLED because no drivers are "
                    "currently available in your area.\n\nYour medical provider will contact you shortly to arrange "
                    "alternative transportation or reschedule your visit.",
                    {visitTime, destination, visitDate});
                t.dispatcherEmail = fill(
                    "The member's ride to a %s visit to %s on %s has been CANCELLED because no drivers are currently "
                    "available near the pickup area.\n\nPlease contact member to arrange alternative transportation or "
                    "reschedule member visit.\n\nVISIT: %s",
                    {visitTime, destination, visitDate, visitID});
                t.memberApp = t.dispatcherApp = "No drivers available";
                break;
            case CancelReason::Other:
                t.memberEmail = fill(
                    "Your scheduled ride has been CANCELLED by our transportation partner, Lyft, because of a "
                    "technical problem with their system.\n\nWe will attempt to schedule a NEW ride for your %s visit "
                    "and notify you when your NEW ride has been scheduled.\n\nVISIT: %s",
                    {visitTime, visitID});
                t.dispatcherEmail = fill(
                    "The member's scheduled ride has been CANCELLED by our transportation partner, Lyft, because of a "
                    "technical problem with their system.\n\nWe will attempt to schedule a NEW ride for member's %s "
                    "visit and notify you when a NEW scheduled has been scheduled.\n\nVISIT: %s",
                    {visitTime, visitID});
                t.memberApp = t.dispatcherApp = "Canceled by Member";
                break;
        }
        t.memberSMSSubject = t.memberEmailSubject;
        t.dispatcherSMSSubject = t.dispatcherEmailSubject;
        // Cancellation SMS texts go out without the reply hint. The copies must follow the switch,
        // since the e-mail texts are empty until a case has filled them.
        t.memberSMS = t.memberEmail;
        t.dispatcherSMS = t.dispatcherEmail;
        t.memberAppSubject = t.dispatcherAppSubject = statusSubject;
        return both(ride, t);
    }

    if (state == kStatePickedUp) {
        t.dispatcherEmailSubject = t.dispatcherSMSSubject = fill("%s is in Transit", {memberName});
        // The e-mail gives the current time as the moment of pickup, while the app text below
        // shows the time reported in lyftRide, so the two can differ.
        t.dispatcherEmail =
            fill("Member %s was picked up at %s at %s.\n\nView Ride %s\n\nVISIT: %s\n\nESTIMATED ARRIVAL: %s",
                 {memberName, pickupAddress, DateTimeText(zone, now), url, ClockText(zone, ride.VisitDate),
                  eta(lyftRide.Destination.ETASeconds)});
        // The member's fields stay empty in this branch, which therefore has to end in
        // dispatcherOnly and not in both.
        t.dispatcherSMS = withHint(t.dispatcherEmail);
        t.dispatcherAppSubject = statusSubject;
        t.dispatcherApp = fill("Actual Pickup Time: %s", {ClockText(zone, lyftRide.Pickup.Time)});
        return dispatcherOnly(ride, t);
    }

    if (state == kStateDroppedOff) {
        t.dispatcherEmailSubject = t.dispatcherSMSSubject = fill("%s has arrived", {memberName});
        // SMS and e-mail share one text, without the reply hint that the picked-up SMS carries.
        // The time is again the current one.
        t.dispatcherEmail = t.dispatcherSMS =
            fill("Member %s was dropped off at %s at ACTUAL %s.\n\nView Ride %s\n\nVISIT: %s",
                 {memberName, destination, DateTimeText(zone, now), url, visitID});
        t.dispatcherAppSubject = statusSubject;
        // The time comes from lyftRide and not from the clock, so it shows kMissingValue when no
        // drop-off time was reported.
        t.dispatcherApp = fill("Arrival Time: %s", {ClockText(zone, lyftRide.DropOff.Time)});
        return dispatcherOnly(ride, t);
    }

    if (state == kStateWillCall) {
        std::string visitTime = ClockText(zone, ride.VisitDate);
        std::string visitDate = DateText(zone, ride.VisitDate);
        // This sentence opens both of the member's texts. No text of this state names a pickup
        // time, since the member starts the way back through the link.
        std::string first = fill("A ride has been scheduled for your %s visit to %s on %s.", {visitTime, destination, visitDate});
        t.memberSMSSubject = t.dispatcherSMSSubject = t.memberEmailSubject = t.dispatcherEmailSubject =
            fill("Ride Pending for %s", {memberName});
        // The hint goes after the first sentence and not at the end, so that the instructions for
        // the way back close the message. Only the SMS offers the answer by text; the member's
        // e-mail offers the link alone, and the dispatcher gets neither.
        t.memberSMS = withHint(first) + "\n" +
                      fill("When you ready to go back to %s, click on the following link:\n %s\n or reply this message "
                           "with I AM READY",
                           {destination, urlReady});
        t.dispatcherEmail =
            fill("A ride has been scheduled for %s's %s visit to %s on %s.", {memberName, visitTime, destination, visitDate});
        t.dispatcherSMS = withHint(t.dispatcherEmail);
        t.memberEmail =
            first + "\n" + fill("When you are ready to go back to %s, click on the following link:\n %s", {destination, urlReady});
        t.memberAppSubject = t.dispatcherAppSubject = "Ride Scheduled " + lower(tripTypeText);
        t.memberApp = t.dispatcherApp = fill("Pickup:" NBSP "%s | %s", {statusText, destinationAddress});
        return both(ride, t);
    }

    // An unknown state is no error: the list is empty, and SendNotification still passes it to the
    // send function.
    return {};
}

// The parts are joined as they are, so PortalURL must already end in a way that "#/ride/" can
// follow. Ride "r1" of user "u7" gives a link ending in "#/ride/r1/u7". The ID is that of the
// ride's user, also in messages to the dispatcher.
std::string RideLink(const config::Config& cfg, const viewmodel::Ride& ride) {
    return cfg.Notification.PortalURL + "#/ride/" + ride.UUID + "/" + ride.User.ID;
}

std::string ReadyLink(const config::Config& cfg, const viewmodel::Ride& ride) { return RideLink(cfg, ride) + "/ready"; }

// A null config is replaced by a default one, so cfg can be dereferenced without a test. The other
// arguments may be empty and are tested where they are used.
rideStateMessages::rideStateMessages(std::shared_ptr<const config::Config> config,
                                     std::shared_ptr<const shortener::urlService> urls, SendFunc sendFunc,
                                     Clock clockFunc, ZoneLoader zoneLoader)
    : cfg(config ? std::move(config) : std::make_shared<const config::Config>()),
      shortener(std::move(urls)),
      send(std::move(sendFunc)),
      clock(std::move(clockFunc)),
      zone(std::move(zoneLoader)) {}

// The value is the long URL even when there is an error, so a caller can report the error and go
// on with a link that still works without the shortener.
errors::Res<std::string> rideStateMessages::shorten(const std::string& longURL) const {
    if (!shortener) return {longURL, errors::New("url shortener: no client")};
    auto res = shortener->Insert(longURL);
    if (res.err) return {longURL, res.err};
    return res;
}

errors::Res<std::string> rideStateMessages::getURLShortened(const viewmodel::Ride& ride) const {
    return shorten(RideLink(*cfg, ride));
}

errors::Res<std::string> rideStateMessages::getReadyURLShortened(const viewmodel::Ride& ride) const {
    return shorten(ReadyLink(*cfg, ride));
}

errors::Err rideStateMessages::SendNotification(const std::string& state, const viewmodel::Ride& ride,
                                                const viewmodel::RideRequest& lyftRide) const {
    auto url = getURLShortened(ride);
    // The failure does not stop the message: url.value then holds the long link.
    if (url.err) diag::Println("Error to short url: ", url.err);

    // Without a loader the texts use Chicago time. Unlike a link failure, a zone failure ends the
    // call before anything is sent, because the times in the texts cannot be written without it.
    auto z = zone ? zone() : instant::Chicago();
    if (z.err) return WRAP(z.err);

    std::string urlReady;
    // The second link is shortened only for the state whose texts use it, which spares the other
    // states a shortener call; for them urlReady stays empty.
    if (state == kStateWillCall) {
        auto ready = getReadyURLShortened(ride);
        if (ready.err) diag::Println(ready.err);
        urlReady = ready.value;
    }
    // The time is read in UTC by default and moved into the zone only when it is formatted.
    instant::Time now = clock ? clock() : instant::Time::NowUTC();
    auto list = BuildRideStateNotifications(state, ride, lyftRide, now, url.value, urlReady, z.value);

    // An absent send function is reported as an error, so the caller does not take the messages
    // for delivered.
    if (!send) return errors::New("ride-state messages: no delivery");
    auto sent = send(list);
    if (sent.err) {
        diag::Println("Error to notify");
        return WRAP(sent.err);
    }
    return nullptr;
}

}  // namespace applicationservice
