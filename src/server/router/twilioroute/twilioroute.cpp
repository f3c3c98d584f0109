/*
 * Answers SMS commands about rides and relays live messages between web sockets. An incoming SMS
 * must be a form with a matching signature; its text is normalised, the sender's last ride is
 * looked up, and the command asks about, cancels or requests a ride or passes a message on, with
 * the reply returned as XML. Sockets register in a shared client table under the sender name of
 * their latest frame. A relay thread, started by the constructor and joined by the destructor,
 * takes messages from a one-place queue and sends them to the sockets registered for the
 * recipient.
 */
#include "server/router/twilioroute/twilioroute.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumberutil.h>
#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "application/applicationservice/ridestatemessages.h"
#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "infra/instant/zone.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/tasks/tasks.h"
#include "server/routeutils/rideready.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"

namespace twilioroute {

namespace {

constexpr const char* kSignatureHeader = "X-Twilio-Signature";

// The %s marks in these texts are filled by position, so a changed text must keep their number and
// order in step with the values given to fill.
constexpr const char* kNotFound =
    "We received a request to cancel a ride from you at %s, but cannot find a ride for this mobile number.";
constexpr const char* kAuthorProblem = "There was a problem to call your ride";
// Takes the visit time, the destination and the pickup time, as kCancelled does, so that question
// and confirmation describe the ride alike.
constexpr const char* kCancelQuestion =
    "Are you sure you want to cancel a ride to %s visit to %s scheduled for %s?\nReply YES to confirm this "
    "cancellation";
constexpr const char* kCancelled = "A ride to a %s visit to %s scheduled for %s has been cancelled.";
constexpr const char* kCancelFailed = "We could not cancel your ride. Please try again.";
constexpr const char* kAlreadyRequested = "We already request your return ride, you should receive updates soon.";
constexpr const char* kNoReturnRide =
    "We received a request to send the return ride from you at %s, but you do not have the a return ride prepared.";
constexpr const char* kRequested = "Ride requested at %s, for pickup at %s.";
constexpr const char* kRequestFailed = "Your return ride could not be requested. Please try again.";
constexpr const char* kSentToDriver = "Your message was sent to the driver via SMS.";
constexpr const char* kSentToMember = "Your message was sent to the member via SMS.";

// Fills each %s of format with the next value, in order.
std::string fill(std::string_view format, std::initializer_list<std::string> values) {
    std::string out;
    auto it = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // With no value left, a further %s is copied as it stands: "a %s b %s" with the one value
        // "x" gives "a x b %s". Inserted values are not scanned again, so a "%s" inside a name
        // does no harm.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && it != values.end()) {
            out += *it++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Every occurrence of word removed.
std::string without(std::string s, std::string_view word) {
    // The search starts from the beginning after each removal, so an occurrence formed by joining
    // the rest goes too: "MEMMEMBERBER" becomes "MEMBER" and then "". word must not be empty,
    // since an empty one would be found forever.
    for (size_t pos; (pos = s.find(word)) != std::string::npos;) s.erase(pos, word.size());
    return s;
}

// The Chicago texts of the answers; an unloadable zone shows the time in UTC rather than none.
instant::Zone chicago() {
    auto z = instant::Chicago();
    if (z.err) diag::Println("Error to load the time zone:", z.err);
    return z.value;
}

std::string dateTime(const std::optional<instant::Time>& t) {
    return applicationservice::DateTimeText(chicago(), t);
}

std::string clock(const std::optional<instant::Time>& t) { return applicationservice::ClockText(chicago(), t); }

// The visit time (its date when it has none) and the pickup time of the cancel texts. A ride
// without pickup time is shown at midnight.
std::string visitWhen(const viewmodel::Ride& ride) {
    // A zero time counts as no time, just like an absent one.
    bool hasTime = ride.VisitTime && !ride.VisitTime->IsZero();
    return dateTime(hasTime ? ride.VisitTime : ride.VisitDate);
}
std::string pickupClock(const viewmodel::Ride& ride) {
    if (!ride.PickupTime || ride.PickupTime->IsZero()) return "12:00 AM";
    return clock(ride.PickupTime);
}

// A failed lookup leaves the ride default-made with an empty UUID; the command branches rely on
// this test to skip it.
bool found(const viewmodel::Ride& ride) { return !ride.UUID.empty(); }

// Whether the body is a URL-encoded form, the only body the SMS service posts and the only one
// whose fields its signature covers: the media type before any parameter, written as the binder
// takes it.
bool isURLEncodedForm(std::string_view ctype) {
    // Without a ";" find gives npos and the whole value is kept.
    // "application/x-www-form-urlencoded ; charset=UTF-8" is cut before the ";" and then loses its
    // trailing blank, so it matches.
    ctype = ctype.substr(0, ctype.find(';'));
    while (!ctype.empty() && (ctype.back() == ' ' || ctype.back() == '\t')) ctype.remove_suffix(1);
    return ctype == "application/x-www-form-urlencoded";
}

// The form fields of the body alone (not the query's).
errors::Res<web::binder::FormValues> bodyFields(const web::Request& r) {
    // The request made here carries only the body, so the parser has no query from which it could
    // add fields to the signed ones.
    web::Request body;
    body.body = r.body;
    return web::binder::ParseForm(body, "application/x-www-form-urlencoded");
}

// The first value of the field of exactly that name.
std::string field(const web::binder::FormValues& form, std::string_view name) {
    for (const auto& [k, v] : form) {
        // The comparison is case-sensitive, and a missing field reads the same as an empty one.
        if (k == name && !v.empty()) return v.front();
    }
    return "";
}

// The ride of a notification, addressed to a recipient of the SMS relay.
viewmodel::Notification relayNotification(const viewmodel::Ride& ride, const std::string& channel,
                                          const std::string& to, const std::string& from, const std::string& subject,
                                          const std::string& text) {
    viewmodel::Notification n;
    n.Type = channel;
    n.To = to;
    n.From = from;
    n.Subject = subject;
    n.Message = text;
    n.Ride = ride;
    n.User = ride.User;
    n.CreatedUser = ride.CreatedUser;
    return n;
}

std::string localStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The reentrant form is needed because the relay thread and the socket callbacks may log at
    // the same time.
    localtime_r(&now, &tm);
    // The stamp takes 20 characters and its final zero, as in "2024/01/02 03:04:05 ", so 32 are
    // enough.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return buf;
}

// State of one SMS socket shared by its callbacks.
struct socketState {
    std::mutex mu;
    bool logged = false;  // its end was logged already (a frame that did not decode)
};

}  // namespace

// Without a message the result is an empty Response element, which tells the SMS service to send
// nothing back. An empty Body is left out, while its Message element stays. The XML library
// escapes the texts, so a "&" in a name is fine.
std::string TwiML(const std::optional<Message>& message) {
    pugi::xml_document doc;
    auto root = doc.append_child("Response");
    if (message) {
        auto m = root.append_child("Message");
        m.append_attribute("to").set_value(message->To.c_str());
        if (!message->Body.empty()) m.append_child("Body").text().set(message->Body.c_str());
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration was written by hand above, so the library's own is switched off. Empty
    // elements get a start and an end tag, as in <Response></Response>, and nothing is indented.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
             pugi::encoding_utf8);
    return out.str();
}

// Follows the SMS service's scheme: the URL, then each name directly followed by its value, in
// sorted order, signed with HMAC-SHA1 and put in Base64. For the URL "U" with To=2 and From=1 the
// signed text is "UFrom1To2".
std::string Signature(std::string_view token, std::string_view url, const web::binder::FormValues& params) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& [name, values] : params) {
        for (const auto& v : values) pairs.emplace_back(name, v);
    }
    // Pairs sort by name and then by value, byte by byte, so the values of a repeated field have a
    // fixed order too.
    std::sort(pairs.begin(), pairs.end());
    std::string data(url);
    for (const auto& [name, value] : pairs) {
        data += name;
        data += value;
    }
    auto mac = crypto::HMACSHA1(token, data);
    // The empty result can match no request, because the caller refuses an empty signature header
    // before comparing.
    if (mac.err) return "";
    return crypto::EncodeBase64(mac.value);
}

// Trims outer white space and turns the rest to upper case, so " cancel ride\n" becomes "CANCEL
// RIDE". Inner blanks are kept, so two blanks between the words make it another text.
std::string CommandText(std::string_view body) {
    // Code points with their byte ranges; a byte that is no UTF-8 stays as it is.
    struct cp {
        UChar32 c;
        size_t begin, end;
    };
    std::vector<cp> points;
    const auto* s = reinterpret_cast<const uint8_t*>(body.data());
    const int32_t n = static_cast<int32_t>(body.size());
    for (int32_t i = 0; i < n;) {
        int32_t start = i;
        UChar32 c;
        // Moves i past the code point and sets c negative for malformed bytes; start and i then
        // delimit the bytes to be copied as they are.
        U8_NEXT(s, i, n, c);
        points.push_back({c, static_cast<size_t>(start), static_cast<size_t>(i)});
    }
    size_t first = 0, last = points.size();
    while (first < last && points[first].c >= 0 && u_isUWhiteSpace(points[first].c)) ++first;
    while (last > first && points[last - 1].c >= 0 && u_isUWhiteSpace(points[last - 1].c)) --last;
    std::string out;
    out.reserve(body.size());
    for (size_t k = first; k < last; ++k) {
        if (points[k].c < 0) {
            out.append(body.substr(points[k].begin, points[k].end - points[k].begin));
            continue;
        }
        // Maps one code point to one, so a letter whose capital form needs two, such as "ß", stays
        // unchanged.
        UChar32 up = u_toupper(points[k].c);
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        UBool err = false;
        U8_APPEND(buf, len, U8_MAX_LENGTH, up, err);
        if (err) out.append(body.substr(points[k].begin, points[k].end - points[k].begin));
        else out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    return out;
}

// Turns "+17735550100" into "(773) 555-0100" for the answers. A text that does not parse as a
// number is returned as it came, so an answer can still name the sender.
std::string NationalNumber(const std::string& number) {
    using i18n::phonenumbers::PhoneNumberUtil;
    // The initialiser runs once, before the first parse, and replaces the library's logger with a
    // silent one; the library takes ownership of that object.
    static PhoneNumberUtil* util = [] {
        PhoneNumberUtil* u = PhoneNumberUtil::GetInstance();
        u->SetLogger(new i18n::phonenumbers::NullLogger());
        return u;
    }();
    i18n::phonenumbers::PhoneNumber parsed;
    // "US" applies only to numbers written without a country code.
    if (util->Parse(number, "US", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return number;
    std::string out;
    util->Format(parsed, PhoneNumberUtil::NATIONAL, &out);
    return out;
}

// Hands one message over and waits until Take has it, so a true result means taken, not yet sent
// to a socket. It blocks while the place is occupied and, once its message is in, until it is
// taken or the queue is closed. After Close it returns false at once.
bool broadcastQueue::Put(viewmodel::SocketMessage message) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(message);
    // The place holds one message, so messages are taken in the order they were put: the one
    // numbered 3 is gone once taken_ reaches 3. Each caller can thus recognise its own message
    // among several waiting ones.
    const uint64_t mine = ++put_;
    // Putting and taking threads wait on the same condition variable; waking just one could wake a
    // thread that cannot go on.
    cv_.notify_all();
    cv_.wait(lk, [&] { return closed_ || taken_ >= mine; });
    return taken_ >= mine;
}

// Blocks until there is a message or the queue is closed. A message still in its place is handed
// out even after Close; nullopt comes only when the queue is closed and empty.
std::optional<viewmodel::SocketMessage> broadcastQueue::Take() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return closed_ || slot_.has_value(); });
    if (!slot_) return std::nullopt;
    auto m = std::move(slot_);
    // Moving from an optional leaves it engaged, so without this the place would still count as
    // occupied.
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return m;
}

// Wakes both sides: waiting Put calls return, and Take ends its caller's loop once the place is
// empty. There is no way to open the queue again.
void broadcastQueue::Close() {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    cv_.notify_all();
}

void StandardErrorLog(const std::string& line) {
    std::string text = localStamp() + line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    // write may accept only part of the text, so the loop goes on with the rest. On an error the
    // remainder is given up, as there is nowhere left to report it.
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

controller::controller(std::shared_ptr<const config::Config> cfg, std::shared_ptr<applicationservice::Service> svc,
                       std::shared_ptr<tncservice::Service> tnc,
                       std::shared_ptr<notificationservice::Service> notification, ErrorLog errorLog)
    : cfg(std::move(cfg)),
      svc(std::move(svc)),
      tnc(std::move(tnc)),
      notification(std::move(notification)),
      errorLog(errorLog ? std::move(errorLog) : ErrorLog(StandardErrorLog)) {
    // Started in the body and not in the initialiser list, so that the queue, the client table and
    // the log the thread uses are already constructed.
    relay_ = std::thread([this] { handleMessages(); });
}

controller::~controller() {
    // Closing must come before the join: the relay thread sleeps in Take and would otherwise never
    // end. The join then ensures that it no longer touches members when they are destroyed.
    broadcast.Close();
    if (relay_.joinable()) relay_.join();
}

// Refusals before the signature check are HTTP errors. After it the answer is always status 200
// with XML: failures of the services are logged and, where the sender should know, worded in the
// reply.
errors::Err controller::handleTwilio(web::Context& c) {
    // 1. The form. Any other body is refused before a field is read: its fields would not be the
    // ones the signature covers.
    if (!isURLEncodedForm(c.Req().headers.Get("Content-Type"))) {
        diag::Println("Refused an incoming SMS that is not a form");
        return routeutils::HandleAPIError(c, web::NewFrameworkError(415, "Unsupported Media Type"));
    }
    // The binder judges the body (an empty one, one too large, a broken form); the fields are then
    // read from the body's own form, never from the query.
    notificationservice::TwilioWebhook hook;
    if (auto err = web::Bind(c, hook)) {
        diag::Println("Error binding response: ", err);
        return routeutils::HandleAPIError(c, err);
    }
    auto fields = bodyFields(c.Req());
    if (fields.err) {
        diag::Println("Error binding response: ", fields.err);
        return routeutils::HandleAPIError(c, web::NewFrameworkError(400, fields.err->Text(), fields.err));
    }
    const std::string body = field(fields.value, "Body");
    const std::string from = field(fields.value, "From");
    const std::string to = field(fields.value, "To");

    // Only the SMS service may call: its signature over the public URL and the body's fields.
    const std::string sent = c.Req().headers.Get(kSignatureHeader);
    // Both the token and the public URL go into the signature. If either is missing there is
    // nothing to check against, and each SMS is refused.
    const bool configured = !cfg->Twilio.Token.empty() && !cfg->Twilio.WebhookURL.empty();
    if (!configured || sent.empty() ||
        !crypto::ConstantTimeEqual(sent, Signature(cfg->Twilio.Token, cfg->Twilio.WebhookURL, fields.value))) {
        diag::Println("Refused an incoming SMS without a valid signature");
        return routeutils::ResponseAPIError(c, 403, "Forbidden", false);
    }

    // Captures the context by reference, which is fine as it is called only before this handler
    // returns.
    auto answer = [&c](const std::optional<Message>& m) {
        return c.Blob(200, "application/xml; charset=UTF-8", TwiML(m));
    };

    // 2. Command or message to the dispatcher.
    const std::string text = CommandText(body);
    // These two are tested as prefixes because the message follows the word; the other commands
    // must be the whole text.
    const bool isMember = startsWith(text, "MEMBER");
    const bool isDriver = startsWith(text, "DRIVER");
    const bool isCommand =
        text == "CANCEL RIDE" || text == "YES" || text == "NO" || text == "I AM READY" || isMember || isDriver;

    if (!isCommand) {
        // On failure the value stays a default ride, and the dispatcher still gets the message,
        // only without ride data.
        auto last = svc->Rides->GetLastRideByPhoneNumber(from, "", "");
        if (last.err) diag::Println("Error to get the ride: ", last.err);
        const viewmodel::Ride& ride = last.value;
        std::vector<viewmodel::Notification> list{
            svc->Notification->GetNotification(ride, "sms", "Message to Dispatcher", body, true, "message"),
            svc->Notification->GetNotification(ride, "app", "Message to Dispatcher", body, true, "message")};
        if (auto sent = svc->Notification->SendNotifications(list); sent.err) {
            diag::Println("Error to notify: ", sent.err);
        }
        // No message in the answer, so the sender gets no SMS back.
        return answer(std::nullopt);
    }

    // 4.1 The sender's last ride.
    std::string reply;
    viewmodel::Ride ride;
    // MEMBER is written by a driver to reach the member, so the ride is searched by the driver's
    // number. The other commands are searched by the sender's phone number.
    if (isMember) {
        auto last = svc->Rides->GetLastRideByDriversNumber(from);
        if (last.err) diag::Println("Error to get last driver ride: ", last.err);
        // The ride stays empty in this case, so the command branches below are skipped and this
        // reply goes out unchanged.
        if (last.err) reply = fill(kNotFound, {NationalNumber(from)});
        else ride = std::move(last.value);
    } else {
        auto last = svc->Rides->GetLastRideByPhoneNumber(from, "", "");
        if (last.err) diag::Println("Error to get last ride: ", last.err);
        if (last.err) reply = fill(kNotFound, {NationalNumber(from)});
        else ride = std::move(last.value);
    }

    // 4.2 Its author.
    viewmodel::User author;
    if (found(ride)) {
        auto a = svc->Users->GetByUUID(ride.CreatedUser.ID, "");
        if (a.err) {
            diag::Println("Error to author of the ride: ", a.err);
            reply = kAuthorProblem;
        } else {
            author = std::move(a.value);
        }
    }

    // 4.3 The command.
    if (found(ride) && (isMember || isDriver)) {
        const std::string member = ride.User.PhoneNumber.value_or("");
        const std::string creatorPhone = ride.CreatedUser.PhoneNumber.value_or("");
        const std::string creatorEmail = ride.CreatedUser.Email.value_or("");
        const std::string memberEmail = ride.User.Email.value_or("");
        std::vector<viewmodel::Notification> list;
        if (isMember) {
            std::string relayed = CommandText(without(text, "MEMBER")) +
                                  "\nReply DRIVER and your message to send a message to the driver.";
            const std::string subject = "Message to the member from the driver";
            // The sender is the number this SMS came in on, so that the member's answer reaches
            // the same number.
            list.push_back(relayNotification(ride, "sms", member, to, subject, relayed));
            list.push_back(relayNotification(ride, "sms", creatorPhone, member, subject, text));
            list.push_back(relayNotification(ride, "email", creatorEmail, memberEmail, subject, relayed));
            if (auto sent = svc->Notification->SendNotifications(list); sent.err) {
                diag::Println("Error to send member notification: ", sent.err);
            }
            reply = kSentToMember;
        } else {
            std::string relayed = CommandText(without(text, "DRIVER")) +
                                  "\nReply MEMBER and your message to send a message to the member.";
            const std::string subject = "Message to the driver";
            // The driver's number is taken from the ride itself, unlike the member's, which comes
            // from the ride's user.
            list.push_back(relayNotification(ride, "sms", ride.Driver.PhoneNumber, to, subject, relayed));
            list.push_back(relayNotification(ride, "sms", creatorPhone, member, subject, text));
            list.push_back(relayNotification(ride, "email", creatorEmail, memberEmail, subject, relayed));
            if (auto sent = svc->Notification->SendNotifications(list); sent.err) {
                diag::Println("Error to send drivers notification: ", sent.err);
            }
            reply = kSentToDriver;
        }
    } else if (found(ride) && text == "CANCEL RIDE") {
        // Only asks and changes nothing. The cancellation happens when YES arrives as a request of
        // its own, which looks the ride up anew.
        reply = fill(kCancelQuestion, {visitWhen(ride), ride.Route.Destination.Name, pickupClock(ride)});
    } else if (found(ride) && text == "YES") {
        // The dispatch account is chosen by the ride's author, not by the sender of the SMS.
        auto account = routeutils::RideAccount(*tnc, author);
        viewmodel::RideRequest dispatch;
        dispatch.RideID = ride.InternalID;
        // The dispatch is cancelled by its stored id; a ride never dispatched has none to cancel.
        errors::Err cancelled;
        if (!ride.InternalID.empty()) {
            auto details = account->GetRideDetails(dispatch);
            // The fetched details replace the request only when they carry an id. Otherwise the
            // request keeps the stored id set above, so the cancellation is tried even if the
            // details could not be read.
            if (details.err) diag::Println("Error: ", details.err);
            else if (!details.value.RideID.empty()) dispatch = std::move(details.value);
            cancelled = account->CancelRide(dispatch);
            if (cancelled) diag::Println("Error to cancel with Lyft: ", cancelled);
        }
        // The stored status is touched only when the dispatch was cancelled or never existed;
        // otherwise the ride would read as canceled while a car is still on its way.
        if (cancelled) {
            reply = kCancelFailed;
        } else {
            if (auto err = svc->Rides->UpdateStatus(ride.UUID, "canceled")) {
                diag::Println("Error to cancel the ride: ", err);
            }
            reply = fill(kCancelled, {visitWhen(ride), ride.Route.Destination.Name, pickupClock(ride)});
        }
    } else if (found(ride) && text == "I AM READY") {
        const std::string& visitType = ride.Visit.TripType.Key;
        const std::string& ownType = ride.TripType.Key;
        // Decides whether a return ride on call can exist. A visit of type "roundtrip_call"
        // applies from its "to_visit" or "from_visit_call" ride; with another ride type it does
        // not, and the reply stays empty.
        const bool applies = visitType == "from_visit_call" ||
                             (visitType == "roundtrip_call" && (ownType == "to_visit" || ownType == "from_visit_call"));
        if (applies) {
            auto reloaded = svc->Users->GetByUUID(ride.CreatedUser.ID, "");
            if (reloaded.err) diag::Println("Error to get created user: ", reloaded.err);
            const viewmodel::User& creator = reloaded.value;
            auto next = routeutils::FindNextRide(*svc->Rides, ride, creator);
            if (next.err || !next.value.found) {
                if (next.err) diag::Println("Error to get the return ride: ", next.err);
                reply = fill(kNoReturnRide, {NationalNumber(from)});
            } else {
                const std::string& status = next.value.ride.Status.Key;
                // In these three states the return ride is already under way, so a repeated "I AM
                // READY" must not dispatch a second one.
                if (status == "pending" || status == "accepted" || status == "scheduled") {
                    reply = kAlreadyRequested;
                } else if (next.value.Requestable()) {
                    // The request combines the last ride with the return ride; the default
                    // RideRequest means that no further details are given.
                    auto request = routeutils::ReadyDispatchRequest(viewmodel::RideRequest{}, ride, next.value.ride);
                    auto account = routeutils::RideAccount(*tnc, creator);
                    auto ready =
                        routeutils::RequestReady(*svc->Rides, *account, request, next.value.ride, creator, std::nullopt);
                    using Outcome = routeutils::ReadyResult::Outcome;
                    // Two messages can pass the status test above at the same moment, so the
                    // outcome, not that test, decides what the sender is told.
                    switch (ready.outcome) {
                        case Outcome::Taken:
                            // Another call requested it meanwhile.
                            reply = kAlreadyRequested;
                            break;
                        // In each failure the will-call ride waits again, so that the member can try again.
                        case Outcome::ClaimFailed:
                            diag::Println("Error to claim the return ride: ", ready.err);
                            reply = kRequestFailed;
                            break;
                        case Outcome::DispatchFailed:
                            diag::Println("Error to create a lyft ride on twilio: ", ready.err);
                            reply = kRequestFailed;
                            break;
                        case Outcome::StoreFailed:
                            diag::Println("Error to update ride: ", ready.err);
                            reply = kRequestFailed;
                            break;
                        case Outcome::Requested: {
                            auto notify = svc->Notification;
                            // Notifies as a separate task, so that the answer to the SMS does not
                            // depend on it. The ride and the reply are captured by value because
                            // the locals here may be gone when it runs.
                            tasks::Go([notify, state = ready.ride.Status.Key, rideNow = ready.ride,
                                       lyftRide = ready.reply] {
                                if (auto err = notify->SendNotification(state, rideNow, lyftRide)) {
                                    diag::Println("Error to notify user: ", err);
                                }
                            });
                            reply = fill(kRequested, {clock(ready.reply.RequestAt), ready.ride.Route.Destination.Name});
                            break;
                        }
                    }
                }
            }
        }
    }

    // 4.4 The answer.
    return answer(Message{from, reply});
}

web::WebsocketOptions SocketOptions() {
    web::WebsocketOptions o;
    o.compression = false;
    o.readBufferSize = 1024;
    o.writeBufferSize = 1024;
    o.answerRefusals = true;
    return o;
}

// The incoming frames serve to register the socket: only their From is used, and nothing is passed
// on from here. The callbacks hold a plain pointer to the controller, so it must outlive its
// sockets.
errors::Err controller::handleSocket(web::Context& c) {
    auto state = std::make_shared<socketState>();
    web::WebsocketHandlers h;
    // The empty name marks a connected socket that has not said who it is; the relay skips
    // messages to an empty recipient.
    h.onOpen = [this](const web::WebsocketPtr& s) { clients.Set(s, ""); };
    h.onMessage = [this, state](const web::WebsocketPtr& s, std::string frame) {
        viewmodel::SocketMessage m;
        // A frame that does not decode ends the connection.
        if (auto err = jsoncodec::Unmarshal(frame, m)) {
            {
                // Set before Close, so that the close callback finds it and does not log the same
                // end twice. The inner block releases the lock first, since that callback takes
                // the same mutex.
                std::lock_guard<std::mutex> lk(state->mu);
                state->logged = true;
            }
            errorLog("error: " + errors::Text(err));
            clients.Remove(*s);
            s->Close();
            return;
        }
        m.Filled = true;
        // Each good frame sets the name again, so a socket that changes its From is reached under
        // the latest one.
        clients.Set(s, m.From);
    };
    h.onClose = [this, state](const web::WebsocketPtr& s, const web::WebsocketClose& why) {
        bool logged;
        {
            std::lock_guard<std::mutex> lk(state->mu);
            logged = state->logged;
        }
        if (!logged) errorLog("error: " + errors::Text(why.err));
        // After a frame that did not decode this is the second removal of the same socket.
        clients.Remove(*s);
    };
    auto s = web::AcceptWebsocket(c, SocketOptions(), std::move(h));
    return s.err;
}

// Body of the relay thread, which ends when the queue is closed and empty. Take releases the
// waiting Put before anything is sent, so a failed delivery is not seen by whoever put the
// message.
void controller::handleMessages() {
    while (auto m = broadcast.Take()) {
        if (m->To.empty()) continue;  // a socket that has not registered matches no message
        auto json = jsoncodec::Marshal(*m);
        // A message that cannot be encoded is dropped, and the thread goes on with the next.
        if (json.err) continue;
        const std::string frame = json.value + "\n";
        // Several sockets may be registered under one name, and each gets the frame. One that
        // cannot be written to is closed and removed, while the others are still served.
        for (const auto& s : clients.Of(m->To)) {
            if (!s->Send(frame)) {
                errorLog("error: websocket: the message could not be written");
                s->Close();
                clients.Remove(*s);
            }
        }
    }
}

std::shared_ptr<controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                               std::shared_ptr<applicationservice::Service> svc,
                                               std::shared_ptr<tncservice::Service> tnc,
                                               std::shared_ptr<notificationservice::Service> notification) {
    // Built once, by the first call, which also starts the relay thread; the arguments of later
    // calls are ignored.
    static const std::shared_ptr<controller> instance =
        std::make_shared<controller>(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<controller> ctl) {
    // Both lambdas share ownership of the one controller, so SMS and socket requests work on the
    // same client table.
    handlers["twilioroute.handleTwilio"] = [ctl](web::Context& c) { return ctl->handleTwilio(c); };
    handlers["twilioroute.handleSocket"] = [ctl](web::Context& c) { return ctl->handleSocket(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc, std::shared_ptr<tncservice::Service> tnc,
              std::shared_ptr<notificationservice::Service> notification) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc), std::move(tnc), std::move(notification)));
}

}  // namespace twilioroute
