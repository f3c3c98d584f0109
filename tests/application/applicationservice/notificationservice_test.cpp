// Notification delivery against the SMS fake, an SMTP sink on loopback and the test Redis (the
// in-app master through the test Sentinel); the notifications are stored through repository mocks.
#include "application/applicationservice/notificationservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "infra/cache/servers.h"
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "mocks/domain/contract/datamanager_mock.h"
#include "support/fakeserver.h"
#include "support/smtpsink.h"

namespace applicationservice {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using support::FakeReply;
using support::FakeRequest;

// The account in this path must equal Twilio.Account in testConfig, "AC1". Both fake routes are
// registered under it, so a different account would leave the SMS client without a matching route.
const std::string kAccounts = "/2010-04-01/Accounts/AC1";
// RideStateMessagesAreDeliveredHere also gives this number to the ride's creator, so there a text
// to it may be either a message or a copy.
const std::string kCopyPhone = "+13125550199";
const std::string kCopyEmail = "monitor@rides.test";

// One text the SMS fake accepted. Refused sends are not recorded, so the length of the list is the
// number of successful deliveries, copies included.
struct Sms {
    std::string to;
    std::string body;
};

// The configuration of the tests: the SMS fake, the SMTP sink and the test Sentinel.
std::shared_ptr<config::Config> testConfig(const cache::servers::Env& env, const std::string& smsURL, int smtpPort) {
    auto c = std::make_shared<config::Config>();
    // Server and port name the Sentinel, not Redis itself. The master name is left at the default
    // of config::Config, which PubSubMasterNameHasItsDefault pins.
    c->Cache.Server = env.host;
    c->Cache.Port = env.sentinelPort;
    c->Cache.Pass = env.pass;
    c->Twilio.Account = "AC1";
    c->Twilio.Token = "tok";
    c->Twilio.Sender = "+15550000000";
    c->Twilio.APIURL = smsURL;
    // The sender has a display name, but the tests expect the SMTP envelope to hold only the
    // address between the angle brackets.
    c->Email = {"127.0.0.1", smtpPort, "mailer", "pw", "Rides <noreply@rides.test>"};
    c->Notification.CopyPhone = kCopyPhone;
    c->Notification.CopyEmail = kCopyEmail;
    return c;
}

// Wires a real notificationService to local endpoints: texts end in sent, mails in sink, and
// stored notifications in the repository mock of dm. A test sets its refusals and config changes
// first, sends through svc, then reads Sent() and sink.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = cache::servers::TestEnv();
        // A skip in SetUp leaves SetUp at once and the test body does not run, so the null cfg and
        // svc are not dereferenced.
        if (!env) GTEST_SKIP() << "TEST_REDIS_* and TEST_SENTINEL_PORT are not set";
        env_ = *env;
        // Every area code has one owned number; a send to a refused number fails.
        peer.On("GET", kAccounts + "/IncomingPhoneNumbers.json", [](const FakeRequest& r) {
            // The query value is used as the area code: 312 gives the owned number +13120000000.
            // at(0) throws when the parameter has no value.
            std::string ac = r.Query()["PhoneNumber"].at(0);
            nlohmann::json list = nlohmann::json::array({{{"phone_number", "+1" + ac + "0000000"}}});
            return FakeReply{.body = nlohmann::json{{"incoming_phone_numbers", list}}.dump()};
        });
        peer.On("POST", kAccounts + "/Messages.json", [this](const FakeRequest& r) {
            auto form = r.Form();
            // The fake's handler and the test body share refused and sent, so both sides take mu
            // before touching them.
            std::lock_guard lock(mu);
            std::string to = form["To"].at(0);
            // The number must match exactly. Returning before push_back keeps refused texts out of
            // sent.
            if (refused.count(to)) return FakeReply{.status = 400, .reason = "Bad Request"};
            sent.push_back({to, form["Body"].at(0)});
            return FakeReply{.status = 201, .body = R"({"sid":"SM1"})"};
        });
        // The fixture and the service share this one config object. Later edits, such as a new
        // Email.Port or a cleared CopyPhone, take effect on the next send without another build().
        cfg = testConfig(env_, peer.URL(), sink.Port());
        build();
    }

    // May be called again after a config change, replacing sms and svc. The assertion leaves only
    // build(), and svc is assigned after it, so a failed rebuild keeps the earlier service.
    void build() {
        sms = notificationservice::NewService(domain, mapper, cfg, std::make_shared<NiceMock<contract::MockCacheManager>>());
        auto [s, err] = newNotificationService(domain, mapper, sms, cfg);
        ASSERT_EQ(err, nullptr) << errors::Text(err);
        svc = s;
    }

    // Returns a copy made under the lock, so a test can index the result without holding mu.
    std::vector<Sms> Sent() {
        std::lock_guard lock(mu);
        return sent;
    }

    // The store gives each notification a UUID and a creation time.
    void storeAll() {
        // As the default action of the mock, this also answers calls matched by an EXPECT_CALL
        // that gives no action of its own. The first notification becomes ID 1, UUID "n-1",
        // created at 1767225601.25 seconds, which is 2026-01-01T00:00:01.25Z.
        ON_CALL(*dm->notification, Create(_)).WillByDefault([this](const entity::Notification& n) {
            entity::Notification stored = n;
            stored.ID = ++stores;
            stored.UUID = "n-" + std::to_string(stores);
            stored.Created = instant::Time::Unix(1767225600 + stores, 250000000);
            return errors::Res<entity::Notification>{stored, nullptr};
        });
    }

    // Subject and message type are fixed so that tests can look for them in mail headers and in
    // the in-app payload. For type "app" the recipient is the user's channel, not a phone number
    // or address.
    static viewmodel::Notification Note(const std::string& type, const std::string& to, const std::string& text) {
        viewmodel::Notification n;
        n.Type = type;
        n.To = to;
        n.Subject = "Ride for Ann";
        n.Message = text;
        n.MessageType = "ride";
        return n;
    }

    cache::servers::Env env_;
    support::FakeServer peer;
    support::SmtpSink sink;
    std::mutex mu;
    // Phone numbers the SMS fake answers with status 400. Mail refusals are set on the sink
    // instead.
    std::set<std::string> refused;
    std::vector<Sms> sent;
    // Counts the Create calls answered by storeAll and is the source of their IDs, UUIDs and
    // times. Copies do not raise it.
    int stores = 0;
    // Must be declared before domain, whose initializer uses it: members are initialised in the
    // order of declaration.
    std::shared_ptr<NiceMock<contract::MockDataManager>> dm = std::make_shared<NiceMock<contract::MockDataManager>>();
    std::shared_ptr<service::Service> domain = std::make_shared<service::Service>(dm, nullptr);
    std::shared_ptr<const entitymapping::Mapper> mapper = std::make_shared<entitymapping::Mapper>();
    std::shared_ptr<config::Config> cfg;
    std::shared_ptr<notificationservice::Service> sms;
    std::shared_ptr<notificationService> svc;
};

TEST_F(NotificationTest, EachChannelSendsItsMessageAndItsCopy) {
    storeAll();
    auto [list, err] = svc->SendNotifications(
        {Note("sms", "+17735550100", "Your ride is booked"), Note("email", "ann@example.com", "Your ride is booked")});
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    ASSERT_EQ(list.size(), 2u);
    // Consecutive UUIDs show one store per notification. If the SMS copy were stored too, the
    // e-mail would come back as "n-3".
    EXPECT_EQ(list[0].UUID, "n-1");
    EXPECT_EQ(list[1].UUID, "n-2");
    auto texts = Sent();
    ASSERT_EQ(texts.size(), 2u);
    // The order is fixed: the message first, then its copy with the same body.
    EXPECT_EQ(texts[0].to, "+17735550100");
    EXPECT_EQ(texts[1].to, kCopyPhone);
    EXPECT_EQ(texts[1].body, "Your ride is booked");
    auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{kCopyEmail});
    for (const auto& m : mails) {
        EXPECT_EQ(m.from, "noreply@rides.test");
        EXPECT_EQ(support::SmtpSink::Header(m.data, "Subject"), "Ride for Ann");
        EXPECT_EQ(support::SmtpSink::DecodedBody(m.data), "Your ride is booked");
    }
    // The copy is addressed to the monitor in its To header as well as in the envelope; the
    // original recipient does not appear there.
    EXPECT_EQ(support::SmtpSink::Header(mails[1].data, "To"), kCopyEmail);
}

// For stored notifications the copy goes even when the message itself failed.
TEST_F(NotificationTest, StoredNotificationsCopyEvenAfterAFailedSend) {
    storeAll();
    refused.insert("+17735550100");
    sink.RefuseRecipient("gone@example.com");
    // The capture has to be open before the send, since the log lines are the only sign of the
    // failed deliveries.
    diag::Capture out;
    auto [list, err] = svc->SendNotifications(
        {Note("sms", "+17735550100", "text"), Note("email", "gone@example.com", "mail")});
    // Delivery failures do not reach the caller here: both notifications are returned and the
    // error stays null.
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(list.size(), 2u);
    auto texts = Sent();
    // The refused message left no entry, so the one text is the copy. The same holds for the mail
    // below.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].to, kCopyPhone);
    auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{kCopyEmail});
    auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 3u) << out.Text();  // the SMS client's own line, then ours
    EXPECT_EQ(lines[1].rfind("Error to send SMS:  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Error to send Email:  ", 0), 0u) << lines[2];
}

// Sent without storing, the copy goes only after the message was sent, and can be left out.
TEST_F(NotificationTest, UnstoredSendsCopyOnlyAfterSuccess) {
    // Set before any send, so that a single store in any of the cases fails the test.
    EXPECT_CALL(*dm->notification, Create(_)).Times(0);
    // The last two columns count deliveries with the copy included: a text sent with its copy
    // gives 2 texts and 0 mails, and an e-mail without a copy gives 0 and 1.
    struct Case {
        std::string name;
        viewmodel::Notification n;
        bool withCopy;
        bool refuse;
        bool ok;
        size_t texts, mails;
    } cases[] = {
        {"sms sent", Note("sms", "+17735550100", "hi"), true, false, true, 2, 0},
        {"sms refused", Note("sms", "+17735550100", "hi"), true, true, false, 0, 0},
        {"email sent", Note("email", "ann@example.com", "hi"), true, false, true, 0, 2},
        {"email refused", Note("email", "gone@example.com", "hi"), true, true, false, 0, 0},
        {"email without copy", Note("email", "ann@example.com", "token"), false, false, true, 0, 1},
        {"other channel", Note("app", "u-1", "hi"), true, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case starts the mail count at zero. The service finds it through the
        // shared config, so no rebuild is needed.
        support::SmtpSink caseSink;
        cfg->Email.Port = caseSink.Port();
        {
            // The block ends before the send. The SMS fake's handler takes the same mutex, so
            // holding it during the send would block the reply the service waits for.
            std::lock_guard lock(mu);
            sent.clear();
            refused.clear();
            if (c.refuse) refused.insert(c.n.To);
        }
        if (c.refuse) caseSink.RefuseRecipient(c.n.To);
        diag::Capture out;
        auto [n, err] = svc->SendNotificationWithoutWritingToDatabase(c.n, c.withCopy);
        EXPECT_EQ(err == nullptr, c.ok) << errors::Text(err);
        // A failed send returns an empty notification beside the error, so the caller cannot read
        // the input back from the result.
        EXPECT_EQ(n.To, c.ok ? c.n.To : "");
        EXPECT_EQ(Sent().size(), c.texts);
        EXPECT_EQ(caseSink.Messages().size(), c.mails);
    }
}

// Without the second argument a copy is sent. Its failure is returned as an error although the
// recipient already has the text, so an error here does not mean that nothing was delivered.
TEST_F(NotificationTest, UnstoredSendReportsAFailedCopy) {
    refused.insert(kCopyPhone);
    diag::Capture out;
    auto [n, err] = svc->SendNotificationWithoutWritingToDatabase(Note("sms", "+17735550100", "hi"));
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(Sent().size(), 1u);  // the message itself went
}

TEST_F(NotificationTest, EmptyCopySettingsMeanNoCopy) {
    // Cleared after the service was built, which works because the copy settings are read from the
    // shared config at the time of the send.
    cfg->Notification.CopyPhone.clear();
    cfg->Notification.CopyEmail.clear();
    auto [a, errA] = svc->SendNotificationWithoutWritingToDatabase(Note("sms", "+17735550100", "hi"));
    auto [b, errB] = svc->SendNotificationWithoutWritingToDatabase(Note("email", "ann@example.com", "hi"));
    EXPECT_EQ(errA, nullptr);
    EXPECT_EQ(errB, nullptr);
    // One text and one mail: the messages alone. An empty setting is no error, it only drops the
    // copy.
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST_F(NotificationTest, StoreFailureStopsTheList) {
    int calls = 0;
    // Three notifications are passed in but exactly two stores are expected, which proves that the
    // third is not tried after the second fails.
    EXPECT_CALL(*dm->notification, Create(_)).Times(2).WillRepeatedly([&](const entity::Notification& n) {
        if (++calls == 2) return errors::Res<entity::Notification>{{}, errors::New("no ride with that uuid")};
        entity::Notification stored = n;
        stored.UUID = "n-1";
        return errors::Res<entity::Notification>{stored, nullptr};
    });
    auto [list, err] = svc->SendNotifications({Note("sms", "+17735550100", "one"), Note("sms", "+17735550101", "two"),
                                               Note("sms", "+17735550102", "three")});
    ASSERT_NE(err, nullptr);
    // Searches for the store's text instead of comparing the whole, so context added around it
    // does not matter.
    EXPECT_NE(err->Text().find("no ride with that uuid"), std::string::npos);
    // The list is empty although the first notification was already stored and sent; the work done
    // before the failure is not undone.
    EXPECT_TRUE(list.empty());
    auto texts = Sent();
    ASSERT_EQ(texts.size(), 2u);  // the first and its copy
    EXPECT_EQ(texts[0].body, "one");
}

TEST_F(NotificationTest, EmptyRecipientsAndOtherChannels) {
    storeAll();
    // Gives no action, so the call falls back to storeAll. Of the two notifications below only the
    // one with a recipient is stored.
    EXPECT_CALL(*dm->notification, Create(_)).Times(1);
    auto [empty, errEmpty] = svc->SendNotifications({});
    EXPECT_EQ(errEmpty, nullptr);
    EXPECT_TRUE(empty.empty());
    // The empty recipient is dropped before storing and is missing from the result. The unknown
    // type "fax" is stored and returned but delivered nowhere.
    auto [list, err] = svc->SendNotifications({Note("sms", "", "x"), Note("fax", "+17735550100", "x")});
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Type, "fax");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(sink.Messages().empty());
}

// The in-app message goes out on the recipient's channel with the stored UUID and creation time.
TEST_F(NotificationTest, AppNotificationIsPublishedWithTheStoredIdentity) {
    storeAll();
    // Asks the Sentinel for the current master, so the subscriber listens on the same Redis the
    // service publishes to. The literal name has to equal the config default.
    auto [conn, dialErr] = cache::DialMaster({env_.host, env_.sentinelPort, "iifzdl66", env_.pass, 0, {}});
    ASSERT_EQ(dialErr, nullptr) << errors::Text(dialErr);
    cache::Subscriber sub(std::move(conn));
    // The process id keeps parallel runs against one Redis from receiving each other's messages.
    std::string user = "user-app-" + std::to_string(::getpid());
    // Subscribing comes before sending because Redis pub/sub keeps nothing for later subscribers.
    ASSERT_EQ(sub.Subscribe({user}), nullptr);
    auto n = Note("app", user, "Your driver is near");
    // The input identity differs from what storeAll assigns, so "nid" and "date" below can only
    // match if the stored values were published.
    n.UUID = "input-uuid";
    n.Created = instant::Time::Unix(1, 0);
    n.Ride.UUID = "ride-1";
    auto [list, err] = svc->SendNotifications({n});
    ASSERT_EQ(err, nullptr);
    auto [msg, recvErr] = sub.Receive();
    ASSERT_EQ(recvErr, nullptr);
    EXPECT_EQ(msg.channel, user);
    auto got = nlohmann::json::parse(msg.payload);
    EXPECT_EQ(got["id"], user);
    EXPECT_EQ(got["nid"], "n-1");
    EXPECT_EQ(got["date"], "2026-01-01T00:00:01.25Z");
    EXPECT_EQ(got["readed"], false);
    EXPECT_EQ(got["content"]["type"], "ride");
    EXPECT_EQ(got["content"]["subject"], "Ride for Ann");
    EXPECT_EQ(got["content"]["body"], "Your driver is near");
    EXPECT_EQ(got["content"]["payload"]["ride_uuid"], "ride-1");
    // With no redirect set, the key is left out altogether and not sent as null.
    EXPECT_FALSE(got["content"].contains("redirect"));
}

// Unread notifications carry their ride as the user may see it now; read ones as listed.
TEST_F(NotificationTest, ListByReadStatusReloadsTheRidesOfUnreadOnes) {
    // The listed and the reloaded ride share ID 7 and differ in UUID, so the UUID in the result
    // tells which of them was used.
    entity::Notification listed;
    listed.UUID = "n-1";
    listed.Ride.ID = 7;
    listed.Ride.UUID = "as-listed";
    entity::User ann;
    ann.ID = 3;
    ann.UUID = "ann";
    entity::Ride fresh;
    fresh.ID = 7;
    fresh.UUID = "as-seen";
    ON_CALL(*dm->notification, GetByUserUUIDAndReadStatus("ann", "app", _))
        .WillByDefault(Return(errors::Res<std::vector<entity::Notification>>{{listed}, nullptr}));
    EXPECT_CALL(*dm->users, GetByUUID("ann", "")).WillRepeatedly(Return(errors::Res<entity::User>{ann, nullptr}));
    // Loading with user ID 3 makes the ride the one Ann may see. The two actions allow exactly two
    // calls: the read listing makes none, the first unread one succeeds and the second fails.
    EXPECT_CALL(*dm->rides, GetByID(7, ::testing::Field(&entity::User::ID, 3)))
        .WillOnce(Return(errors::Res<entity::Ride>{fresh, nullptr}))
        .WillOnce(Return(errors::Res<entity::Ride>{{}, errors::New("ride not visible")}));
    viewmodel::User user;
    // The view model's ID carries the UUID "ann", not the numeric 3, which comes from the user
    // lookup.
    user.ID = "ann";
    auto [read, readErr] = svc->GetByUserUUIDAndReadStatus(user, "app", true);
    ASSERT_EQ(readErr, nullptr);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Ride.UUID, "as-listed");
    auto [unread, unreadErr] = svc->GetByUserUUIDAndReadStatus(user, "app", false);
    ASSERT_EQ(unreadErr, nullptr);
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].Ride.UUID, "as-seen");
    auto [none, err] = svc->GetByUserUUIDAndReadStatus(user, "app", false);
    // One ride that cannot be loaded fails the whole listing; no partial list is returned.
    EXPECT_NE(err, nullptr);
    EXPECT_TRUE(none.empty());
}

// Needs no fixture, so it runs without the Redis settings too. The null collaborators are fine
// because creation ends with the connection error and no service.
TEST(NotificationStart, UnreachableSentinelStopsTheStart) {
    auto cfg = std::make_shared<config::Config>();
    cfg->Cache.Server = "127.0.0.1";
    cfg->Cache.Port = cache::servers::FreePort();
    auto [svc, err] = newNotificationService(nullptr, nullptr, nullptr, cfg);
    EXPECT_EQ(svc, nullptr);
    EXPECT_NE(err, nullptr);
}

// The in-app test dials this same name by hand, so a changed default has to be changed there as
// well.
TEST(NotificationStart, PubSubMasterNameHasItsDefault) { EXPECT_EQ(config::Config{}.Cache.PubSubMaster, "iifzdl66"); }

}  // namespace
}  // namespace applicationservice

namespace applicationservice {
namespace {

// The ride-state messages go through this service's own delivery: stored, sent by SMS and e-mail
// with their copies, and carrying the short link.
TEST_F(NotificationTest, RideStateMessagesAreDeliveredHere) {
    storeAll();
    // The shortener shares the fake server with the SMS routes and returns the same link for every
    // request.
    peer.On("POST", "/urlshortener/v1/url", [](const FakeRequest&) {
        return FakeReply{.body = R"({"kind":"urlshortener#url","id":"https://sho.rt/r1"})"};
    });
    cfg->GoogleShortener.APIURL = peer.URL();
    cfg->Notification.PortalURL = "https://portal.test/";
    // Builds the service anew, so that it starts with the shortener and portal settings made just
    // above.
    build();
    viewmodel::Ride r;
    r.UUID = "r-1";
    r.User.ID = "u-m";
    r.User.Name = "Ann Lee";
    r.User.Email = "ann@example.com";
    r.User.PhoneNumber = "+13125550100";
    r.CreatedUser.ID = "u-d";
    r.CreatedUser.Name = "Dan Disp";
    r.CreatedUser.Email = "dan@example.com";
    r.CreatedUser.PhoneNumber = "+13125550199";
    r.Status = {"accepted", "Accepted"};
    r.TripType = {"to_visit", "To Visit"};
    r.PickupTime = instant::Time::FromCivil(2026, 3, 7, 20, 5, 0);
    r.VisitDate = instant::Time::FromCivil(2026, 3, 9, 15, 30, 0);
    viewmodel::RideRequest q;
    ASSERT_EQ(svc->SendNotification("accepted", r, q), nullptr);
    // Counts stored notifications only. The four mails below include two copies, which are not
    // stored.
    EXPECT_EQ(stores, 6);
    auto texts = Sent();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].to, "+13125550100");
    auto mails = sink.Messages();
    ASSERT_EQ(mails.size(), 4u);  // two e-mails and their copies
    EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"ann@example.com"});
    // The body is searched for the short link alone, so the wording around it may change without
    // breaking this.
    EXPECT_NE(support::SmtpSink::DecodedBody(mails[0].data).find("https://sho.rt/r1"), std::string::npos)
        << support::SmtpSink::DecodedBody(mails[0].data);
}

}  // namespace
}  // namespace applicationservice
