/*
 * These tests drive the notification repository against a real database: creating, listing,
 * marking as read and looking up the latest message to a phone number. Setup empties the tables
 * and inserts users, logins and rides with fixed ids, so expected values can be written out. Tests
 * build a notification with a helper, store it with Create and compare what Create or a later read
 * returns. Marking works by UUID and is checked through separate reads, not through the call's own
 * result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/datamysql/notification.h"
#include "data/datamysql/sqlerrors.h"
#include "infra/diag/diag.h"
#include "support/database.h"

namespace datamysql {
namespace {

class NotificationRepoTest : public support::DatabaseTest {
protected:
    // The base SetUp may skip or fail, and then there is no database to prepare, hence the early
    // return.
    void SetUp() override {
        support::DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The rows below use fixed ids, which would collide with those of an earlier test if the
        // tables were not emptied.
        ASSERT_EQ(DB().Truncate({"tab_notification", "tab_user", "tab_login", "tab_ride"}), nullptr);
        // A member, a staff user, a staff user without a phone number, and a user without a login.
        ASSERT_EQ(DB().RunScript(
                      "INSERT INTO tab_user (user_id, user_uuid, `name`) VALUES"
                      " (1, 'u-member', 'Member'), (2, 'u-staff', 'Staff'), (3, 'u-nophone', 'No Phone'),"
                      " (4, 'u-nologin', 'No Login');"
                      "INSERT INTO tab_login (login_uuid, user_id, email, phone_number) VALUES"
                      " ('l-1', 1, 'member@example.org', '+15550001'), ('l-2', 2, 'staff@example.org', '+15550002'),"
                      " ('l-3', 3, 'nophone@example.org', NULL);"
                      "INSERT INTO tab_ride (ride_id, ride_uuid, user_id) VALUES (10, 'r-10', 1), (11, 'r-11', 1);"),
                  nullptr);
        repo_ = std::make_shared<notificationRepo>(Pool());
    }

    // UUID, From and To hold values that Create must not store: it makes its own UUID and takes
    // the addresses from the logins of the two users. The users are named by UUID only, and from
    // is the creator, not the recipient.
    static entity::Notification notification(const std::string& channel, const std::string& from,
                                             const std::string& to, const std::string& kind = "ride_booked") {
        entity::Notification n;
        n.UUID = "caller-uuid";
        n.From = "caller-from";
        n.To = "caller-to";
        n.Type = channel;
        n.Subject = "Your ride";
        n.Message = "Your ride is booked";
        n.MessageType = kind;
        n.Ride.UUID = "r-10";
        n.User.UUID = to;
        n.CreatedUser.UUID = from;
        return n;
    }

    // Stays at -1 if the query fails, so a failure cannot look like an empty table in the tests
    // that expect 0.
    int64_t count() {
        int64_t n = -1;
        EXPECT_EQ(Pool()->QueryRow("SELECT COUNT(*) FROM tab_notification").Scan({&n}), nullptr);
        return n;
    }

    std::shared_ptr<notificationRepo> repo_;
};

// The address depends on the channel: app gives the user's UUID, sms the phone number and email
// the mail address. For sms from u-staff to u-member, the result is +15550002 to +15550001.
TEST_F(NotificationRepoTest, CreateReadsBackTheAddressesOfTheChannel) {
    struct Case {
        const char* channel;
        const char* from;
        const char* to;
        const char* wantFrom;
        const char* wantTo;
    };
    const std::vector<Case> cases = {
        {"app", "u-staff", "u-member", "u-staff", "u-member"},
        {"sms", "u-staff", "u-member", "+15550002", "+15550001"},
        {"email", "u-staff", "u-member", "staff@example.org", "member@example.org"},
        // Logins without what the channel needs, and a channel that has no address: empty, but
        // the notification is stored and read back.
        {"sms", "u-nophone", "u-member", "", "+15550001"},
        {"sms", "u-staff", "u-nophone", "+15550002", ""},
        {"phone", "u-staff", "u-member", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " from " + c.from + " to " + c.to);
        auto got = repo_->Create(notification(c.channel, c.from, c.to));
        ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
        const auto& n = got.value;
        EXPECT_GT(n.ID, 0);
        // 36 characters is the length of a UUID written with hyphens.
        EXPECT_EQ(n.UUID.size(), 36u);
        EXPECT_NE(n.UUID, "caller-uuid");
        EXPECT_EQ(n.From, c.wantFrom);
        EXPECT_EQ(n.To, c.wantTo);
        EXPECT_EQ(n.Type, c.channel);
        // The channel was given by name only, so a positive id shows that it was looked up.
        EXPECT_GT(n.TypeID, 0);
        EXPECT_EQ(n.Subject, "Your ride");
        EXPECT_EQ(n.Message, "Your ride is booked");
        EXPECT_EQ(n.MessageType, "ride_booked");
        // The caller gave only the ride's UUID r-10, which belongs to ride 10.
        EXPECT_EQ(n.Ride.ID, 10);
        EXPECT_EQ(n.User.UUID, c.to);
        EXPECT_GT(n.User.ID, 0);
        // The helper sets no user names, so a name here can only come from the database.
        EXPECT_FALSE(n.User.Name.empty());
        EXPECT_EQ(n.CreatedUser.UUID, c.from);
        EXPECT_GT(n.CreatedUser.ID, 0);
        EXPECT_FALSE(n.CreatedUser.Name.empty());
        EXPECT_FALSE(n.Read);
        EXPECT_FALSE(n.Created.IsZero());
    }
    // The lists read the same rows.
    auto member = repo_->GetByUserUUID("u-member", "sms");
    ASSERT_EQ(member.err, nullptr) << errors::Text(member.err);
    // Of the cases above, two were sms to u-member: the one from u-staff and the one from
    // u-nophone. The missing sender number must not drop the second from the list.
    ASSERT_EQ(member.value.size(), 2u);
    auto nophone = repo_->GetByUserUUID("u-nophone", "sms");
    ASSERT_EQ(nophone.err, nullptr) << errors::Text(nophone.err);
    // Only one sms went to u-nophone, and it is listed although the recipient has no number.
    ASSERT_EQ(nophone.value.size(), 1u);
    EXPECT_EQ(nophone.value[0].To, "");
}

TEST_F(NotificationRepoTest, EmptyTextsAreStoredAsTheyAre) {
    auto n = notification("app", "u-staff", "u-member", "");
    n.Subject.clear();
    n.Message.clear();
    auto got = repo_->Create(n);
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.Subject, "");
    EXPECT_EQ(got.value.Message, "");
    EXPECT_EQ(got.value.MessageType, "");
    auto list = repo_->GetByUserUUID("u-member", "app");
    ASSERT_EQ(list.err, nullptr) << errors::Text(list.err);
    EXPECT_EQ(list.value.size(), 1u);
}

TEST_F(NotificationRepoTest, UnknownReferenceWritesNothing) {
    // Each case spoils a single reference and leaves the other three valid, so a failure points at
    // that lookup.
    struct Case {
        const char* name;
        const char* channel;
        const char* ride;
        const char* to;
        const char* from;
    };
    const std::vector<Case> cases = {
        {"ride", "sms", "r-unknown", "u-member", "u-staff"},
        {"recipient", "sms", "r-10", "u-unknown", "u-staff"},
        {"creator", "sms", "r-10", "u-member", "u-unknown"},
        {"channel", "fax", "r-10", "u-member", "u-staff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = notification(c.channel, c.from, c.to);
        n.Ride.UUID = c.ride;
        // A new capture for each case, set up before Create, so that the lines hold this call's
        // output alone.
        diag::Capture out;
        auto got = repo_->Create(n);
        EXPECT_EQ(got.err, ErrNoRows());  // as the driver gives it
        EXPECT_EQ(out.Lines(), (std::vector<std::string>{"Error to get base data:  sql: no rows in result set"}));
        // Checked after each case, so a row written despite the error shows up under the case that
        // caused it.
        EXPECT_EQ(count(), 0);
    }
}

TEST_F(NotificationRepoTest, ReadStatusMovesANotificationOutOfTheUnreadList) {
    auto first = repo_->Create(notification("app", "u-staff", "u-member"));
    auto second = repo_->Create(notification("app", "u-staff", "u-member"));
    // An unread sms to the same user, which must stay out of the app lists below.
    auto sms = repo_->Create(notification("sms", "u-staff", "u-member"));
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    ASSERT_EQ(second.err, nullptr) << errors::Text(second.err);
    ASSERT_EQ(sms.err, nullptr) << errors::Text(sms.err);

    // Sorted because this test is about which notifications are listed, not their order. The
    // sorted helper below does the same for the expected values.
    auto uuids = [&](bool read) {
        auto list = repo_->GetByUserUUIDAndReadStatus("u-member", "app", read);
        EXPECT_EQ(list.err, nullptr) << errors::Text(list.err);
        std::vector<std::string> out;
        for (const auto& n : list.value) out.push_back(n.UUID);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(uuids(false), sorted({first.value.UUID, second.value.UUID}));
    EXPECT_TRUE(uuids(true).empty());

    ASSERT_EQ(repo_->ReadStatus(first.value.UUID, true), nullptr);
    EXPECT_EQ(uuids(false), (std::vector<std::string>{second.value.UUID}));
    EXPECT_EQ(uuids(true), (std::vector<std::string>{first.value.UUID}));
    // Reading by id confirms the stored flag independently of the lists.
    auto again = repo_->GetByID(first.value.ID);
    ASSERT_EQ(again.err, nullptr);
    EXPECT_TRUE(again.value.Read);

    // The flag can be taken back, and the notification returns to the unread list.
    ASSERT_EQ(repo_->ReadStatus(first.value.UUID, false), nullptr);
    EXPECT_EQ(uuids(false), sorted({first.value.UUID, second.value.UUID}));
    // An unknown UUID matches no row, which counts as success.
    EXPECT_EQ(repo_->ReadStatus("no-such-uuid", true), nullptr);
}

TEST_F(NotificationRepoTest, ReadStatusOfRecipientChangesOnlyTheRecipientsOwn) {
    auto mine = repo_->Create(notification("app", "u-staff", "u-member"));
    ASSERT_EQ(mine.err, nullptr) << errors::Text(mine.err);
    // Reads the row again each time, since the tested call returns only an error and does not say
    // whether anything changed.
    auto readFlag = [&] {
        auto n = repo_->GetByID(mine.value.ID);
        EXPECT_EQ(n.err, nullptr) << errors::Text(n.err);
        return n.value.Read;
    };
    // The sender, another user and an unknown user change nothing, and that is no error.
    for (const char* other : {"u-staff", "no-such-user", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(repo_->ReadStatusOfRecipient(mine.value.UUID, other, true), nullptr);
        EXPECT_FALSE(readFlag());
    }
    // Same notification and flag as in the loop, now with the right recipient. This shows that the
    // user alone made the earlier calls ineffective.
    ASSERT_EQ(repo_->ReadStatusOfRecipient(mine.value.UUID, "u-member", true), nullptr);
    EXPECT_TRUE(readFlag());
    EXPECT_EQ(repo_->ReadStatusOfRecipient("no-such-uuid", "u-member", true), nullptr);
}

TEST_F(NotificationRepoTest, LastNotificationToAPhoneNumberIsTheNewest) {
    auto older = repo_->Create(notification("sms", "u-staff", "u-member"));
    auto n = notification("sms", "u-staff", "u-member");
    // Another ride than the older one, so the result can be told apart by its ride as well as by
    // its id.
    n.Ride.UUID = "r-11";
    auto newer = repo_->Create(n);
    // Created last of all, but of another kind. It would be returned if the lookup ignored the
    // message type.
    auto otherKind = repo_->Create(notification("sms", "u-staff", "u-member", "ride_canceled"));
    ASSERT_EQ(older.err, nullptr) << errors::Text(older.err);
    ASSERT_EQ(newer.err, nullptr) << errors::Text(newer.err);
    ASSERT_EQ(otherKind.err, nullptr) << errors::Text(otherKind.err);

    auto last = repo_->GetLastNotificationFromPhoneNumber("ride_booked", "+15550001", "sms");
    ASSERT_EQ(last.err, nullptr) << errors::Text(last.err);
    EXPECT_EQ(last.value.ID, newer.value.ID);
    EXPECT_EQ(last.value.Ride.ID, 11);

    // Each lookup misses on one condition only: the phone number, the channel, then the message
    // type.
    for (auto none : {repo_->GetLastNotificationFromPhoneNumber("ride_booked", "+15559999", "sms"),
                      repo_->GetLastNotificationFromPhoneNumber("ride_booked", "+15550001", "email"),
                      repo_->GetLastNotificationFromPhoneNumber("other", "+15550001", "sms")}) {
        ASSERT_NE(none.err, nullptr);
        // The error is wrapped here, so comparing it directly with ErrNoRows fails and callers
        // must unwrap it first. Create, in contrast, returns the bare error.
        EXPECT_NE(none.err, ErrNoRows());
        EXPECT_EQ(errors::GetOriginalError(none.err), ErrNoRows());
        EXPECT_EQ(none.value.ID, 0);
    }
}

TEST_F(NotificationRepoTest, UserWithoutNotificationsGetsAnEmptyList) {
    ASSERT_EQ(repo_->Create(notification("app", "u-staff", "u-member")).err, nullptr);
    // The one stored notification is an app message to u-member. Its sender u-staff must not see
    // it as received, and u-member has none for sms. An empty list is no error, unlike the phone
    // number lookup that finds nothing.
    for (auto list : {repo_->GetByUserUUID("u-staff", "app"), repo_->GetByUserUUID("u-member", "sms"),
                      repo_->GetByUserUUIDAndReadStatus("u-staff", "app", false)}) {
        EXPECT_EQ(list.err, nullptr) << errors::Text(list.err);
        EXPECT_TRUE(list.value.empty());
    }
}

// Goes through the data manager instead of a repository built by the test; the recipient's mail
// address shows that Create works the same way there.
TEST_F(NotificationRepoTest, DataManagerHoldsTheRepository) {
    auto got = Data()->Notification()->Create(notification("email", "u-staff", "u-member"));
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_EQ(got.value.To, "member@example.org");
}

}  // namespace
}  // namespace datamysql
