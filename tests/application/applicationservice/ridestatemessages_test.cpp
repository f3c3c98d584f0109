/*
 * Checks the texts and recipients of the notifications for each ride state, first as a pure
 * function and then through the sending class. TheRide and TheRecord supply a fixed ride and
 * dispatch record; each table case changes fresh copies and compares the resulting list, in which
 * the order counts. SendNotificationTest then runs the full path: long links go to a shortener on
 * a loopback server, the list is built with the injected clock and the Chicago zone, and a
 * recording delivery keeps what it is handed. The same fixture covers failures of the shortener,
 * the delivery and the zone, and concurrent use.
 */
#include "application/applicationservice/ridestatemessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "infra/diag/diag.h"
#include "infra/tasks/tasks.h"
#include "support/fakeserver.h"

namespace applicationservice {
namespace {

using instant::Time;
using support::FakeReply;
using viewmodel::Notification;
using viewmodel::Ride;
using viewmodel::RideRequest;

// Reply hint that closes most SMS texts; e-mails and app messages go without it.
const std::string H = "\n\nReply CANCEL RIDE to cancel or DRIVER to contact driver";
// The no-break space U+00A0. It looks like a plain space in a failure message but does not compare
// equal to one, so the expected app texts have to use this constant.
const std::string NBSP = "\u00A0";
// The short links share no prefix with the portal's long links, so a text shows which of the two
// it was built with.
const std::string kURL = "https://s.example/r";
const std::string kReady = "https://s.example/ready";

// The zone is loaded once, on first use, and shared by all tests. A failed load is recorded in the
// test that runs first, and the value is returned even then.
const instant::Zone& Chicago() {
    static instant::Zone z = [] {
        auto r = instant::Chicago();
        EXPECT_EQ(r.err, nullptr);
        return r.value;
    }();
    return z;
}

Time UTC(int y, int mo, int d, int h, int mi) { return Time::FromCivil(y, mo, d, h, mi, 0); }

// Pick-up on the Saturday before daylight saving time starts (CST, -6), visit on the Monday after
// (CDT, -5).
Ride TheRide() {
    Ride r;
    r.UUID = "r-1";
    r.User.ID = "u-m";
    r.User.Name = "Ann Lee";
    r.User.PhoneNumber = "+13125550100";
    r.User.Email = "ann@example.com";
    r.CreatedUser.ID = "u-d";
    r.CreatedUser.Name = "Dan Disp";
    r.CreatedUser.PhoneNumber = "+13125550199";
    r.CreatedUser.Email = "dan@example.com";
    // App subjects print this status value and not the state passed in, which is why "Pending | To
    // Visit" is also expected for accepted or canceled rides.
    r.Status.Key = "pending";
    r.Status.Value = "Pending";
    r.TripType = {"to_visit", "To Visit"};
    r.Route.Origin.Name = "Home";
    r.Route.Origin.Address = "1 Main St, Chicago";
    r.Route.Destination.Name = "Lakeside Clinic";
    r.Route.Destination.Address = "200 Lake Dr";
    r.Visit.ExternalID = "V-77";
    // With one fixed offset for both times one of them would be an hour off: at -5 this pick-up
    // would read 03:05 PM.
    r.PickupTime = UTC(2026, 3, 7, 20, 5);  // 02:05 PM CST
    r.VisitDate = UTC(2026, 3, 9, 15, 30);  // 10:30 AM CDT
    return r;
}

RideRequest TheRecord() {
    RideRequest q;
    q.Driver.FirstName = "Joe";
    q.Vehicle.Color = "Blue";
    q.Vehicle.Make = "Toyota";
    q.Vehicle.Model = "Prius";
    q.Vehicle.LicensePlate = "ABC123";
    // 125 seconds read "2 minutes 5 seconds" and the 600 below "10 minutes", so the texts cover an
    // ETA with a rest and one without.
    q.Origin.ETASeconds = 125;
    q.Destination.ETASeconds = 600;
    // The times of the record differ from one another, from the ride's pick-up and from kNow, so
    // each expected text reveals which source it was taken from.
    q.Pickup.Time = UTC(2026, 3, 9, 14, 47);   // 09:47 AM CDT
    q.DropOff.Time = UTC(2026, 3, 9, 15, 21);  // 10:21 AM CDT
    q.ReturnTime = UTC(2026, 3, 9, 18, 0);     // 01:00 PM CDT
    return q;
}

// Stands for the moment of sending. The pick-up and drop-off e-mails print it as the actual time,
// while the app messages print the times of the record.
const Time kNow = UTC(2026, 3, 9, 15, 25);  // 10:25 AM CDT

// One expected notification. With dispatcher set the recipient is the ride's CreatedUser,
// otherwise its User.
struct Want {
    std::string type;
    bool dispatcher;
    std::string subject;
    std::string message;
};

void ExpectList(const std::vector<Notification>& got, const std::vector<Want>& want, const Ride& ride,
                const std::string& name) {
    // A wrong size ends this helper before anything is indexed. The calling test goes on with its
    // next case, since ASSERT returns from the helper alone.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& n = got[i];
        const auto& w = want[i];
        std::string at = name + " #" + std::to_string(i);
        EXPECT_EQ(n.Type, w.type) << at;
        EXPECT_EQ(n.Subject, w.subject) << at;
        EXPECT_EQ(n.Message, w.message) << at;
        EXPECT_EQ(n.MessageType, w.type == "app" ? "ride" : "") << at;
        const auto& to = w.dispatcher ? ride.CreatedUser : ride.User;
        // The two parties swap roles: whoever is not the recipient is expected as CreatedUser of
        // the notification.
        const auto& other = w.dispatcher ? ride.User : ride.CreatedUser;
        EXPECT_EQ(n.User.ID, to.ID) << at;
        EXPECT_EQ(n.CreatedUser.ID, other.ID) << at;
        // The app channel is addressed by user id, the others by phone or e-mail. Both optionals
        // are dereferenced, so a ride passed here needs them set.
        std::string wantTo = w.type == "app" ? to.ID : w.type == "sms" ? *to.PhoneNumber : *to.Email;
        EXPECT_EQ(n.To, wantTo) << at;
        EXPECT_EQ(n.Ride.UUID, ride.UUID) << at;
        // The builder leaves the UUID, the sender, the creation time and the read flag at their
        // defaults.
        EXPECT_EQ(n.UUID, "") << at;
        EXPECT_EQ(n.From, "") << at;
        EXPECT_TRUE(n.Created.IsZero()) << at;
        EXPECT_FALSE(n.Read) << at;
    }
}

// The six notifications of a state that tells both parties, the SMS being the e-mail with the
// reply hint.
std::vector<Want> Six(const std::string& mSubject, const std::string& mBody, const std::string& dSubject,
                      const std::string& dBody, const std::string& appSubject, const std::string& appBody,
                      bool hint = true) {
    // The list runs sms, email, app, with the member before the dispatcher in each pair. Even
    // positions are therefore the member's: 0 is the member's SMS, 2 the e-mail, 4 the app
    // message. Later tests index by this order.
    std::string h = hint ? H : "";
    return {
        {"sms", false, mSubject, mBody + h},     {"sms", true, dSubject, dBody + h},
        {"email", false, mSubject, mBody},       {"email", true, dSubject, dBody},
        {"app", false, appSubject, appBody},     {"app", true, appSubject, appBody},
    };
}

// Shared by the pending state and by those scheduled cases that use the stored pick-up time. The
// visit date in the text is the Monday, while the subjects carry the pick-up date, the Saturday.
const std::string kPendingMember =
    "A ride has been scheduled for your 10:30 AM visit to Lakeside Clinic on 03/09/2026.\n\n"
    "The driver will arrive at 1 Main St, Chicago by 02:05 PM.";
const std::string kPendingDispatcher =
    "A ride has been scheduled for Ann Lee's 10:30 AM visit to Lakeside Clinic on 03/09/2026.\n\n"
    "The driver will arrive at 1 Main St, Chicago by 02:05 PM.";

// The change runs on fresh copies of the ride and the record before the list is built, so cases
// cannot affect one another.
struct Case {
    std::string name;
    std::string state;
    std::function<void(Ride&, RideRequest&)> change;
    std::vector<Want> want;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto none = [](Ride&, RideRequest&) {};

    cases.push_back({"pending", "pending", none,
                     Six("Ride Pending for 03/07/2026 02:05 PM", kPendingMember,
                         "Ride Pending for Ann Lee on 03/07/2026 02:05 PM", kPendingDispatcher, "Pending | To Visit",
                         "Pickup: 02:05 PM |" + NBSP + "Home")});

    // Same bodies as pending. Apart from the subject, the difference is that the app subject shows
    // the trip type in lower case.
    cases.push_back({"scheduled, to the visit", "scheduled", none,
                     Six("Ride Scheduled for 03/07/2026 02:05 PM", kPendingMember,
                         "Ride Scheduled for Ann Lee on 03/07/2026 02:05 PM", kPendingDispatcher, "Pending | to visit",
                         "Pickup: 02:05 PM |" + NBSP + "Home")});

    {
        // On the way back the record's return time, 18:00 UTC or 01:00 PM CDT, replaces the stored
        // pick-up in the subject, the body and the app message.
        std::string m = "A ride has been scheduled for your 10:30 AM visit to Lakeside Clinic on 03/09/2026.\n\n"
                        "The driver will arrive at 1 Main St, Chicago by 01:00 PM.";
        std::string d = "A ride has been scheduled for Ann Lee's 10:30 AM visit to Lakeside Clinic on 03/09/2026.\n\n"
                        "The driver will arrive at 1 Main St, Chicago by 01:00 PM.";
        cases.push_back({"scheduled, from the visit with a return time", "scheduled",
                         [](Ride& r, RideRequest&) { r.TripType = {"from_visit", "From Visit"}; },
                         Six("Ride Scheduled for 03/09/2026 01:00 PM", m, "Ride Scheduled for Ann Lee on 03/09/2026 01:00 PM",
                             d, "Pending | from visit", "Pickup: 01:00 PM |" + NBSP + "Home")});
    }
    // Without a return time the stored pick-up is used again, which brings back the texts of the
    // pending case.
    cases.push_back({"scheduled, from the visit without a return time", "scheduled",
                     [](Ride& r, RideRequest& q) {
                         r.TripType = {"from_visit", "From Visit"};
                         q.ReturnTime.reset();
                     },
                     Six("Ride Scheduled for 03/07/2026 02:05 PM", kPendingMember,
                         "Ride Scheduled for Ann Lee on 03/07/2026 02:05 PM", kPendingDispatcher, "Pending | from visit",
                         "Pickup: 02:05 PM |" + NBSP + "Home")});
    // The trip type key is compared as a whole: "from_visit_call" is not "from_visit", so the
    // 01:00 PM of the record must not appear.
    cases.push_back({"scheduled, will call (the return time is not used)", "scheduled",
                     [](Ride& r, RideRequest&) { r.TripType = {"from_visit_call", "Will Call"}; },
                     Six("Ride Scheduled for 03/07/2026 02:05 PM", kPendingMember,
                         "Ride Scheduled for Ann Lee on 03/07/2026 02:05 PM", kPendingDispatcher, "Pending | will call",
                         "Pickup: 02:05 PM |" + NBSP + "Home")});

    // Two sources meet here: "arrive by" is the ride's pick-up time, while the app's ETA comes
    // from the record's origin leg of 125 seconds.
    cases.push_back(
        {"accepted", "accepted", none,
         Six("Your Ride is on the way !",
             "Your driver, Joe, is on the way to 1 Main St, Chicago and will arrive by 02:05 PM in a Blue Toyota Prius "
             "(ABC123).\n\nView Ride " + kURL,
             "Ride Accepted for Ann Lee",
             "A driver, Joe, is on the way to 1 Main St, Chicago and will arrive by 02:05 PM in a Blue Toyota Prius "
             "(ABC123).\n\nView Ride " + kURL,
             "Pending | To Visit", "ETA: 2 minutes 5 seconds at" + NBSP + "Home")});

    {
        auto six = Six("Your Ride is HERE !",
                       "Your ride has arrived at 1 Main St, Chicago.\n\nPlease look for Joe in a Blue Toyota Prius "
                       "(ABC123).\n\nView Ride " + kURL,
                       "Ride Arrived for Ann Lee",
                       "Vehicle has arrived at 1 Main St, Chicago.\n\nPlease tell member to look for Joe in a Blue Toyota "
                       "Prius (ABC123).\n\nView Ride " + kURL,
                       "", "Look for Blue Toyota Prius (ABC123)");
        // Arrived is the one state in this table where the app subject differs between the
        // parties, so the shared subject that Six fills in is replaced at positions 4 and 5.
        six[4].subject = "Your ride is HERE";
        six[5].subject = "Waiting for member";
        cases.push_back({"arrived", "arrived", none, six});
    }

    const std::string driverM =
        "Your scheduled ride has been CANCELLED by your assigned driver.\n\nWe will schedule a NEW ride for your "
        "10:30 AM visit and notify you when your NEW driver has been assigned.\n\nVISIT: V-77";
    const std::string driverD =
        "The member's scheduled ride has been CANCELLED by the assigned driver.\n\nWe will schedule a NEW ride for "
        "your 10:30 AM visit and notify you when your NEW driver has been assigned.\n\nVISIT: V-77";
    const std::string otherM =
        "Your scheduled ride has been CANCELLED by our transportation partner, Lyft, because of a technical problem "
        "with their system.\n\nWe will attempt to schedule a NEW ride for your 10:30 AM visit and notify you when "
        "your NEW ride has been scheduled.\n\nVISIT: V-77";
    const std::string otherD =
        "The member's scheduled ride has been CANCELLED by our transportation partner, Lyft, because of a technical "
        "problem with their system.\n\nWe will attempt to schedule a NEW ride for member's 10:30 AM visit and "
        "notify you when a NEW scheduled has been scheduled.\n\nVISIT: V-77";
    // Passing false drops the reply hint from the SMS: on a canceled ride there is nothing left to
    // cancel and no driver to contact.
    cases.push_back({"canceled by the driver", "canceled", [](Ride&, RideRequest& q) { q.CanceledBy = "driver"; },
                     Six("Your Ride has been Canceled", driverM, "Ride for Ann Lee Canceled", driverD,
                         "Pending | To Visit", "Canceled by Driver", false)});
    // This reason has its own texts, which promise no new ride and ask for other arrangements. The
    // dispatcher's version ends with the external visit id, the member's does not.
    cases.push_back(
        {"canceled, no drivers", "canceled", [](Ride&, RideRequest& q) { q.CanceledBy = "no_drivers_available"; },
         Six("Your Ride has been Canceled",
             "Your scheduled ride for your 10:30 AM visit to Lakeside Clinic on 03/09/2026 has been CANCELLED because "
             "no drivers are currently available in your area.\n\nYour medical provider will contact you shortly to "
             "arrange alternative transportation or reschedule your visit.",
             "Ride for Ann Lee Canceled",
             "The member's ride to a 10:30 AM visit to Lakeside Clinic on 03/09/2026 has been CANCELLED because no "
             "drivers are currently available near the pickup area.\n\nPlease contact member to arrange alternative "
             "transportation or reschedule member visit.\n\nVISIT: V-77",
             "Pending | To Visit", "No drivers available", false)});
    // The reason is matched exactly. A capitalised "Driver" and an empty reason get the same texts
    // as "passenger", not those of a cancellation by the driver.
    for (const char* by : {"passenger", "", "Driver"})
        cases.push_back({std::string("canceled by \"") + by + "\"", "canceled",
                         [by](Ride&, RideRequest& q) { q.CanceledBy = by; },
                         Six("Your Ride has been Canceled", otherM, "Ride for Ann Lee Canceled", otherD,
                             "Pending | To Visit", "Canceled by Member", false)});

    // Only the dispatcher is told, so the list has three entries. VISIT holds the visit time here,
    // where the other states put the external visit id. The bodies use the moment of sending,
    // 10:25 AM, and the app message the recorded pick-up, 09:47 AM.
    cases.push_back({"picked up", "pickedUp", none,
                     {
                         {"sms", true, "Ann Lee is in Transit",
                          "Member Ann Lee was picked up at 1 Main St, Chicago at 03/09/2026 10:25 AM.\n\nView Ride " + kURL +
                              "\n\nVISIT: 10:30 AM\n\nESTIMATED ARRIVAL: 10 minutes" + H},
                         {"email", true, "Ann Lee is in Transit",
                          "Member Ann Lee was picked up at 1 Main St, Chicago at 03/09/2026 10:25 AM.\n\nView Ride " + kURL +
                              "\n\nVISIT: 10:30 AM\n\nESTIMATED ARRIVAL: 10 minutes"},
                         {"app", true, "Pending | To Visit", "Actual Pickup Time: 09:47 AM"},
                     }});

    {
        // One body serves both SMS and e-mail, as the SMS carries no reply hint in this state. The
        // app message shows the recorded drop-off, 10:21 AM.
        std::string body = "Member Ann Lee was dropped off at Lakeside Clinic at ACTUAL 03/09/2026 10:25 AM.\n\nView Ride " +
                           kURL + "\n\nVISIT: V-77";
        cases.push_back({"dropped off", "droppedOff", none,
                         {
                             {"sms", true, "Ann Lee has arrived", body},
                             {"email", true, "Ann Lee has arrived", body},
                             {"app", true, "Pending | To Visit", "Arrival Time: 10:21 AM"},
                         }});
    }

    {
        // Six does not fit this state: the member's SMS has the reply hint in the middle, ahead of
        // the ready link, and the dispatcher's texts carry no link at all.
        std::string first = "A ride has been scheduled for your 10:30 AM visit to Lakeside Clinic on 03/09/2026.";
        std::string d = "A ride has been scheduled for Ann Lee's 10:30 AM visit to Lakeside Clinic on 03/09/2026.";
        // The app message names the ride's status and the destination address in place of a time,
        // as the hour of a will-call pick-up is still open.
        std::string app = "Pickup:" + NBSP + "Pending | 200 Lake Dr";
        cases.push_back(
            {"will call", "willCall", [](Ride& r, RideRequest&) { r.TripType = {"from_visit_call", "Will Call"}; },
             {
                 {"sms", false, "Ride Pending for Ann Lee",
                  first + H + "\nWhen you ready to go back to Lakeside Clinic, click on the following link:\n " + kReady +
                      "\n or reply this message with I AM READY"},
                 {"sms", true, "Ride Pending for Ann Lee", d + H},
                 {"email", false, "Ride Pending for Ann Lee",
                  first + "\nWhen you are ready to go back to Lakeside Clinic, click on the following link:\n " + kReady},
                 {"email", true, "Ride Pending for Ann Lee", d},
                 {"app", false, "Ride Scheduled will call", app},
                 {"app", true, "Ride Scheduled will call", app},
             }});
    }

    // State names are compared by exact spelling and case. Anything else yields an empty list, not
    // an error.
    for (const char* other : {"Pending", "ready", "", "picked_up", "willcall"})
        cases.push_back({std::string("unknown state \"") + other + "\"", other, none, {}});
    return cases;
}

TEST(BuildRideStateNotifications, EveryStateAndTripType) {
    for (const auto& c : Cases()) {
        // Ride and record are built anew for every case, because the change writes into them.
        Ride ride = TheRide();
        RideRequest rec = TheRecord();
        c.change(ride, rec);
        auto got = BuildRideStateNotifications(c.state, ride, rec, kNow, kURL, kReady, Chicago());
        ExpectList(got, c.want, ride, c.name);
    }
}

TEST(BuildRideStateNotifications, TheWholeRideTravelsWithEachNotification) {
    Ride ride = TheRide();
    auto got = BuildRideStateNotifications("pending", ride, TheRecord(), kNow, kURL, kReady, Chicago());
    ASSERT_EQ(got.size(), 6u);
    // Comparing the JSON text covers every field that the codec writes, without listing them here.
    auto want = jsoncodec::Marshal(ride).value;
    for (const auto& n : got) EXPECT_EQ(jsoncodec::Marshal(n.Ride).value, want);
}

TEST(BuildRideStateNotifications, PlaceholderTextInValuesIsKeptAsText) {
    Ride ride = TheRide();
    // If a value were ever used as part of a format string, its "%s" or "%d" would be replaced or
    // would consume an argument. Both must come out unchanged, in a subject and in a body.
    ride.User.Name = "100%s Ann";
    ride.Route.Destination.Name = "Clinic %d";
    auto got = BuildRideStateNotifications("pending", ride, TheRecord(), kNow, kURL, kReady, Chicago());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1].Subject, "Ride Pending for 100%s Ann on 03/07/2026 02:05 PM");
    EXPECT_EQ(got[3].Message,
              "A ride has been scheduled for 100%s Ann's 10:30 AM visit to Clinic %d on 03/09/2026.\n\n"
              "The driver will arrive at 1 Main St, Chicago by 02:05 PM.");
}

// A time or an ETA that a state needs and the ride or the record lacks reads "TBD".
TEST(BuildRideStateNotifications, MissingTimesAndETAsReadTBD) {
    // Each case checks a single notification of the list, the one at index, where the missing
    // value shows up.
    struct MissingCase {
        std::string name;
        std::string state;
        std::function<void(Ride&, RideRequest&)> change;
        size_t index;
        std::string subject;
        std::string message;
    };
    std::vector<MissingCase> cases = {
        {"pending without pick-up and visit times", "pending",
         [](Ride& r, RideRequest&) {
             r.PickupTime.reset();
             r.VisitDate.reset();
         },
         1, "Ride Pending for Ann Lee on TBD",
         "A ride has been scheduled for Ann Lee's TBD visit to Lakeside Clinic on TBD.\n\n"
         "The driver will arrive at 1 Main St, Chicago by TBD." + H},
        {"pending with zero times (not set)", "pending",
         [](Ride& r, RideRequest&) {
             // An optional that holds a zero Time has to read the same as an empty one; testing
             // has_value alone would print a date far in the past.
             r.PickupTime = Time{};
             r.VisitDate = Time{};
         },
         4, "Pending | To Visit", "Pickup: TBD |" + NBSP + "Home"},
        {"scheduled from the visit, neither return nor pick-up time", "scheduled",
         [](Ride& r, RideRequest& q) {
             // Both sources of the scheduled time are gone here: the return time is tried, then
             // the stored pick-up, and what remains is "TBD".
             r.TripType = {"from_visit", "From Visit"};
             r.PickupTime.reset();
             q.ReturnTime.reset();
         },
         0, "Ride Scheduled for TBD",
         "A ride has been scheduled for your 10:30 AM visit to Lakeside Clinic on 03/09/2026.\n\n"
         "The driver will arrive at 1 Main St, Chicago by TBD." + H},
        {"accepted without an ETA", "accepted", [](Ride&, RideRequest& q) { q.Origin.ETASeconds.reset(); }, 5,
         "Pending | To Visit", "ETA: TBD at" + NBSP + "Home"},
        {"accepted without a pick-up time", "accepted", [](Ride& r, RideRequest&) { r.PickupTime.reset(); }, 2,
         "Your Ride is on the way !",
         "Your driver, Joe, is on the way to 1 Main St, Chicago and will arrive by TBD in a Blue Toyota Prius "
         "(ABC123).\n\nView Ride " + kURL},
        {"canceled without a visit time", "canceled", [](Ride& r, RideRequest&) { r.VisitDate.reset(); }, 3,
         "Ride for Ann Lee Canceled",
         "The member's scheduled ride has been CANCELLED by our transportation partner, Lyft, because of a technical "
         "problem with their system.\n\nWe will attempt to schedule a NEW ride for member's TBD visit and notify you "
         "when a NEW scheduled has been scheduled.\n\nVISIT: V-77"},
        {"picked up without an ETA and a visit time", "pickedUp",
         [](Ride& r, RideRequest& q) {
             // One body lacks two values at once, and each gets its own "TBD" while the rest of
             // the text stays in place.
             q.Destination.ETASeconds.reset();
             r.VisitDate.reset();
         },
         1, "Ann Lee is in Transit",
         "Member Ann Lee was picked up at 1 Main St, Chicago at 03/09/2026 10:25 AM.\n\nView Ride " + kURL +
             "\n\nVISIT: TBD\n\nESTIMATED ARRIVAL: TBD"},
        {"picked up without the pick-up time", "pickedUp", [](Ride&, RideRequest& q) { q.Pickup.Time.reset(); }, 2,
         "Pending | To Visit", "Actual Pickup Time: TBD"},
        {"dropped off without the drop-off time", "droppedOff", [](Ride&, RideRequest& q) { q.DropOff.Time.reset(); }, 2,
         "Pending | To Visit", "Arrival Time: TBD"},
        {"will call without a visit time", "willCall", [](Ride& r, RideRequest&) { r.VisitDate.reset(); }, 3,
         "Ride Pending for Ann Lee", "A ride has been scheduled for Ann Lee's TBD visit to Lakeside Clinic on TBD."},
    };
    for (const auto& c : cases) {
        Ride ride = TheRide();
        RideRequest rec = TheRecord();
        c.change(ride, rec);
        auto got = BuildRideStateNotifications(c.state, ride, rec, kNow, kURL, kReady, Chicago());
        // Guards the indexing below; a list that is too short ends the test at this case.
        ASSERT_GT(got.size(), c.index) << c.name;
        EXPECT_EQ(got[c.index].Subject, c.subject) << c.name;
        EXPECT_EQ(got[c.index].Message, c.message) << c.name;
    }
}

// Division truncates toward zero, and seconds are added just for a positive rest. 125 gives 2 and
// 5; -90 gives -1 with a rest of -30, which is left out; -30 gives plain "0 minutes". Minutes are
// not carried into hours, and "minutes" is used for 1 as well.
TEST(SecondsToMinutes, WholeMinutesAndAPositiveRest) {
    struct {
        int64_t in;
        const char* want;
    } cases[] = {
        {0, "0 minutes"},          {59, "0 minutes 59 seconds"}, {60, "1 minutes"},
        {125, "2 minutes 5 seconds"}, {-90, "-1 minutes"},       {-30, "0 minutes"},
        {3600, "60 minutes"},
    };
    for (const auto& c : cases) EXPECT_EQ(secondsToMinutes(c.in), c.want) << c.in;
}

TEST(TimeLayouts, ChicagoOnBothSidesOfTheClockChanges) {
    // One minute of real time separates 07:59 and 08:00 UTC, yet the clock jumps from 01:59 to
    // 03:00 as the offset goes from -6 to -5. In autumn 06:30 UTC at -5 and 07:30 UTC at -6 both
    // read 01:30 AM, so those two texts are the same.
    struct {
        Time t;
        const char* dateTime;
        const char* clock;
        const char* date;
    } cases[] = {
        // Spring forward: 2026-03-08 02:00 CST becomes 03:00 CDT.
        {UTC(2026, 3, 8, 7, 59), "03/08/2026 01:59 AM", "01:59 AM", "03/08/2026"},
        {UTC(2026, 3, 8, 8, 0), "03/08/2026 03:00 AM", "03:00 AM", "03/08/2026"},
        // Fall back: 01:30 comes twice on 2026-11-01.
        {UTC(2026, 11, 1, 6, 30), "11/01/2026 01:30 AM", "01:30 AM", "11/01/2026"},
        {UTC(2026, 11, 1, 7, 30), "11/01/2026 01:30 AM", "01:30 AM", "11/01/2026"},
        {UTC(2026, 11, 1, 8, 30), "11/01/2026 02:30 AM", "02:30 AM", "11/01/2026"},
        // Midnight and noon on the 12-hour clock; the UTC date is a day ahead.
        {UTC(2026, 7, 4, 5, 0), "07/04/2026 12:00 AM", "12:00 AM", "07/04/2026"},
        {UTC(2026, 7, 4, 17, 0), "07/04/2026 12:00 PM", "12:00 PM", "07/04/2026"},
        {UTC(2027, 1, 1, 3, 4), "12/31/2026 09:04 PM", "09:04 PM", "12/31/2026"},
        // A time that carries another offset is shown in Chicago all the same.
        {Time::FromCivil(2026, 3, 9, 17, 30, 0, 0, 2 * 3600), "03/09/2026 10:30 AM", "10:30 AM", "03/09/2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeText(Chicago(), c.t), c.dateTime) << c.t.RFC3339();
        EXPECT_EQ(ClockText(Chicago(), c.t), c.clock) << c.t.RFC3339();
        EXPECT_EQ(DateText(Chicago(), c.t), c.date) << c.t.RFC3339();
    }
    // An absent time and a zero one give "TBD" in each layout.
    EXPECT_EQ(DateTimeText(Chicago(), std::nullopt), "TBD");
    EXPECT_EQ(ClockText(Chicago(), Time{}), "TBD");
    EXPECT_EQ(DateText(Chicago(), std::nullopt), "TBD");
}

// An unknown channel, which includes "SMS" in capitals, still yields a complete notification; just
// its To stays empty. The parties do not depend on the channel.
TEST(GetNotification, RecipientAndAddressByChannel) {
    Ride ride = TheRide();
    struct {
        const char* channel;
        bool dispatcher;
        std::string to;
    } cases[] = {
        {"sms", false, "+13125550100"}, {"email", false, "ann@example.com"}, {"app", false, "u-m"},
        {"sms", true, "+13125550199"},  {"email", true, "dan@example.com"},  {"app", true, "u-d"},
        {"fax", false, ""},             {"", true, ""},                      {"SMS", false, ""},
    };
    for (const auto& c : cases) {
        auto n = GetNotification(ride, c.channel, "subj", "body", c.dispatcher, "message");
        std::string at = std::string(c.channel) + (c.dispatcher ? " dispatcher" : " member");
        EXPECT_EQ(n.To, c.to) << at;
        EXPECT_EQ(n.Type, c.channel) << at;
        EXPECT_EQ(n.Subject, "subj") << at;
        EXPECT_EQ(n.Message, "body") << at;
        EXPECT_EQ(n.MessageType, "message") << at;
        EXPECT_EQ(n.User.ID, c.dispatcher ? "u-d" : "u-m") << at;
        EXPECT_EQ(n.CreatedUser.ID, c.dispatcher ? "u-m" : "u-d") << at;
        EXPECT_EQ(n.UUID, "") << at;
        EXPECT_EQ(n.From, "") << at;
    }
}

TEST(GetNotification, ARecipientWithoutPhoneOrAddressGetsAnEmptyTo) {
    Ride ride = TheRide();
    // Covers both forms of a missing address: an unset optional and an empty string. Reading the
    // unset one without a check would be undefined behaviour.
    ride.User.Email.reset();
    ride.CreatedUser.PhoneNumber = "";
    EXPECT_EQ(GetNotification(ride, "email", "", "", false, "").To, "");
    EXPECT_EQ(GetNotification(ride, "sms", "", "", true, "").To, "");
    // Six are still handed over; the delivery skips the one without an address.
    auto got = BuildRideStateNotifications("pending", ride, TheRecord(), kNow, kURL, kReady, Chicago());
    ASSERT_EQ(got.size(), 6u);
    // Position 2 is the member's e-mail and 1 the dispatcher's SMS; position 0 shows that the
    // member's other channels are not affected.
    EXPECT_EQ(got[2].To, "");
    EXPECT_EQ(got[1].To, "");
    EXPECT_EQ(got[0].To, "+13125550100");
}

// ---- SendNotification with a shortener on loopback and a recording delivery ----

class SendNotificationTest : public ::testing::Test {
protected:
    // The settings are filled in through a mutable pointer and then held as const. The shortener
    // address points at the loopback server, and the portal URL ends in a slash, so the ride path
    // is appended without adding one.
    void SetUp() override {
        auto c = std::make_shared<config::Config>();
        c->Notification.PortalURL = "https://portal.example/";
        c->GoogleShortener.APIURL = peer.URL();
        c->GoogleShortener.APIKey = "secret-key";
        cfg = c;
        shortenTo({{"https://portal.example/#/ride/r-1/u-m", kURL},
                   {"https://portal.example/#/ride/r-1/u-m/ready", kReady}});
    }

    // Answers each long link with its short one.
    void shortenTo(std::map<std::string, std::string> links) {
        // The handler captures the map by value because it runs long after this function has
        // returned. Registering the same path again replaces the answer, which later tests rely
        // on.
        peer.On("POST", "/urlshortener/v1/url", [links](const support::FakeRequest& r) {
            auto body = nlohmann::json::parse(r.body);
            auto it = links.find(body.value("longUrl", ""));
            // A link that was not announced gets a 400, so a wrongly built long link shows up as a
            // failed shortening instead of passing unnoticed.
            if (it == links.end()) return FakeReply{.status = 400};
            return FakeReply{.status = 200, .body = nlohmann::json({{"id", it->second}}).dump()};
        });
    }

    // Builds the class under test around this fixture. An empty zone loader leaves the class with
    // its default, and the delivery captures this, so the object must not outlive the test.
    rideStateMessages messages(errors::Err sendErr = nullptr, ZoneLoader zone = {}) {
        return rideStateMessages(
            cfg, std::make_shared<shortener::urlService>(cfg),
            [this, sendErr](const std::vector<Notification>& list) {
                // The delivery can be called from several threads at once, as in the test with
                // many tasks.
                std::lock_guard<std::mutex> lock(mu);
                // The list is recorded before sendErr is returned, so a failing delivery leaves
                // its trace as well.
                handed.push_back(list);
                return errors::Res<std::vector<Notification>>{list, sendErr};
            },
            [] { return kNow; }, std::move(zone));
    }

    // Returns the long links in the order in which the server logged them, so tests can check the
    // sequence as well as the set.
    std::vector<std::string> longLinksAsked() {
        std::vector<std::string> out;
        for (const auto& r : peer.Requests("POST", "/urlshortener/v1/url"))
            out.push_back(nlohmann::json::parse(r.body).value("longUrl", ""));
        return out;
    }

    support::FakeServer peer;
    std::shared_ptr<const config::Config> cfg;
    std::mutex mu;
    // One entry per delivery call, guarded by mu while tasks are running. An entry may itself be
    // an empty list, which is not the same as no call.
    std::vector<std::vector<Notification>> handed;
};

TEST_F(SendNotificationTest, HandsTheStatesListWithTheShortLinkToTheDelivery) {
    diag::Capture cap;
    Ride ride = TheRide();
    EXPECT_EQ(messages().SendNotification("accepted", ride, TheRecord()), nullptr);
    ASSERT_EQ(handed.size(), 1u);
    // The ready link is passed empty because the accepted state does not use one, which also
    // matches the single shortening request expected below.
    auto want = BuildRideStateNotifications("accepted", ride, TheRecord(), kNow, kURL, "", Chicago());
    ASSERT_EQ(handed[0].size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(handed[0][i].Subject, want[i].Subject);
        EXPECT_EQ(handed[0][i].Message, want[i].Message);
        EXPECT_EQ(handed[0][i].To, want[i].To);
    }
    EXPECT_EQ(longLinksAsked(), (std::vector<std::string>{"https://portal.example/#/ride/r-1/u-m"}));
    // A successful run prints no diagnostics.
    EXPECT_EQ(cap.Text(), "");
}

TEST_F(SendNotificationTest, TheClockGivesTheActualTime) {
    Ride ride = TheRide();
    ASSERT_EQ(messages().SendNotification("droppedOff", ride, TheRecord()), nullptr);
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(handed[0].size(), 3u);
    // The sending class takes the actual time from its injected clock, which returns kNow, and not
    // from the drop-off time of the record.
    EXPECT_NE(handed[0][0].Message.find("at ACTUAL 03/09/2026 10:25 AM."), std::string::npos) << handed[0][0].Message;
}

TEST_F(SendNotificationTest, WillCallAsksForTheRideLinkThenTheReadyLink) {
    Ride ride = TheRide();
    ASSERT_EQ(messages().SendNotification("willCall", ride, TheRecord()), nullptr);
    // The ready link is requested for this state alone, after the ride link. The ride link is
    // asked for although no will-call text contains it.
    EXPECT_EQ(longLinksAsked(), (std::vector<std::string>{"https://portal.example/#/ride/r-1/u-m",
                                                          "https://portal.example/#/ride/r-1/u-m/ready"}));
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(handed[0].size(), 6u);
    EXPECT_NE(handed[0][0].Message.find("click on the following link:\n " + kReady + "\n or reply"), std::string::npos);
    EXPECT_NE(handed[0][2].Message.find("click on the following link:\n " + kReady), std::string::npos);
}

TEST_F(SendNotificationTest, AFailingOrEmptyShortenerLeavesTheLongLinkInTheTexts) {
    // Two ways to fail: an HTTP error status, and a 200 whose body has no id. Both have to lead to
    // the long link.
    struct {
        const char* name;
        FakeReply reply;
        std::string printed;
    } cases[] = {
        {"service error", {.status = 500}, "url shortener: 500 Internal Server Error"},
        {"no short link in the answer", {.status = 200, .body = "{}"}, "url shortener: the answer carries no short link"},
    };
    for (const auto& c : cases) {
        peer.On("POST", "/urlshortener/v1/url", c.reply);
        handed.clear();
        diag::Capture cap;
        Ride ride = TheRide();
        ASSERT_EQ(messages().SendNotification("willCall", ride, TheRecord()), nullptr) << c.name;
        // Both links of a will-call fail, and two lines are expected in this order, one with the
        // prefix and one bare. The send still succeeds, since a long link works as well as a short
        // one.
        EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Error to short url:  " + c.printed, c.printed})) << c.name;
        ASSERT_EQ(handed.size(), 1u) << c.name;
        ASSERT_EQ(handed[0].size(), 6u) << c.name;
        EXPECT_TRUE(handed[0][0].Message.ends_with(
            "click on the following link:\n https://portal.example/#/ride/r-1/u-m/ready\n or reply this message with I AM "
            "READY"))
            << c.name << ": " << handed[0][0].Message;
        EXPECT_TRUE(handed[0][2].Message.ends_with("click on the following link:\n https://portal.example/#/ride/r-1/u-m/ready"))
            << c.name;

        // Deliveries accumulate within the fixture, so the list is emptied before the second send
        // of the same case.
        handed.clear();
        ASSERT_EQ(messages().SendNotification("arrived", ride, TheRecord()), nullptr) << c.name;
        ASSERT_EQ(handed.size(), 1u) << c.name;
        EXPECT_TRUE(handed[0][2].Message.ends_with("View Ride https://portal.example/#/ride/r-1/u-m")) << c.name;
        // In the SMS the reply hint follows the link, hence the different ending from the e-mail.
        EXPECT_TRUE(handed[0][0].Message.ends_with("View Ride https://portal.example/#/ride/r-1/u-m" + H)) << c.name;
    }
}

TEST_F(SendNotificationTest, TheLinkBuildersGiveTheLongLinkWithTheError) {
    peer.On("POST", "/urlshortener/v1/url", FakeReply{.status = 403});
    auto m = messages();
    auto ride = m.getURLShortened(TheRide());
    // Error and value are both set: the caller can report the failure and still use the long link.
    EXPECT_NE(ride.err, nullptr);
    EXPECT_EQ(ride.value, "https://portal.example/#/ride/r-1/u-m");
    auto ready = m.getReadyURLShortened(TheRide());
    EXPECT_NE(ready.err, nullptr);
    EXPECT_EQ(ready.value, "https://portal.example/#/ride/r-1/u-m/ready");
    // With no shortener client the builder has to give the same pair, an error and the long link,
    // without touching the null pointer. The delivery can be null too, as nothing is sent.
    rideStateMessages withoutClient(cfg, nullptr, nullptr);
    auto none = withoutClient.getURLShortened(TheRide());
    EXPECT_NE(none.err, nullptr);
    EXPECT_EQ(none.value, "https://portal.example/#/ride/r-1/u-m");
}

TEST_F(SendNotificationTest, AnUnknownStateSendsAnEmptyListAfterAskingForTheLink) {
    for (const char* state : {"Pending", "ready"}) {
        handed.clear();
        // The request log is kept across sends, so it is cleared for the count below to refer to
        // this state alone.
        peer.ClearLog();
        EXPECT_EQ(messages().SendNotification(state, TheRide(), TheRecord()), nullptr) << state;
        // The link is requested before the state is looked at, so even an unknown state costs one
        // request. The delivery is then called once, with an empty list.
        EXPECT_EQ(longLinksAsked().size(), 1u) << state;
        ASSERT_EQ(handed.size(), 1u) << state;
        EXPECT_TRUE(handed[0].empty()) << state;
    }
}

TEST_F(SendNotificationTest, ADeliveryErrorIsPrintedAndReturned) {
    diag::Capture cap;
    auto sendErr = errors::New("insert failed");
    auto err = messages(sendErr).SendNotification("pending", TheRide(), TheRecord());
    ASSERT_NE(err, nullptr);
    // The returned error wraps the delivery's own; unwrapped, it is the same object.
    EXPECT_EQ(errors::GetOriginalError(err), sendErr);
    EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Error to notify"}));
}

TEST_F(SendNotificationTest, WithoutTheZoneNothingIsSent) {
    auto zoneErr = errors::New("unknown time zone America/Chicago: no tz database");
    // The injected loader fails, which stands for a system without a time zone database. No text
    // can be given in Chicago time then, so the error is returned and the delivery is not called
    // at all.
    auto err = messages(nullptr, [zoneErr] { return errors::Res<instant::Zone>{instant::Zone{}, zoneErr}; })
                   .SendNotification("pending", TheRide(), TheRecord());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::GetOriginalError(err), zoneErr);
    EXPECT_TRUE(handed.empty());
}

TEST_F(SendNotificationTest, ManyTasksAtOnceEachWithItsOwnRide) {
    tasks::Runner runner(4);
    // One object serves all 16 tasks, so this also checks that it keeps no state per ride. It is
    // captured by reference and has to live until WaitIdle returns.
    auto m = messages();
    std::atomic<int> failed{0};
    for (int i = 0; i < 16; ++i) {
        Ride ride = TheRide();
        ride.User.Name = "Member " + std::to_string(i);
        // Ride and record are handed over as arguments of the task, as the loop's own ride is gone
        // by the time the task may run.
        runner.Go(
            [&m, &failed](Ride r, RideRequest q) {
                if (m.SendNotification("pickedUp", r, q)) ++failed;
            },
            ride, TheRecord());
    }
    // Has to come before the checks: they read handed without taking the lock, which is fine once
    // no task is running.
    runner.WaitIdle();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(handed.size(), 16u);
    std::set<std::string> subjects;
    for (const auto& list : handed) {
        ASSERT_EQ(list.size(), 3u);
        // All notifications of one list have to name the same member; a mix would mean that two
        // tasks shared data.
        for (const auto& n : list) EXPECT_EQ(n.Ride.User.Name, list[0].Ride.User.Name);
        EXPECT_EQ(list[0].Subject, list[0].Ride.User.Name + " is in Transit");
        subjects.insert(list[0].Subject);
    }
    // Sixteen lists with sixteen different subjects: each ride was delivered once, with none lost
    // and none sent twice.
    EXPECT_EQ(subjects.size(), 16u);
}

}  // namespace
}  // namespace applicationservice
