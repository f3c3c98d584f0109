/*
 * Drives the SMS service against a local fake server that answers like the Twilio API. A send
 * takes the area code from the recipient, looks for an owned number there, otherwise buys the
 * first one on sale, and then posts the message. The fixture's handlers share the owned and
 * on-sale lists, so a number bought by one send is found by the next. Tests judge the returned
 * error, the requests the server recorded and the text caught by diag::Capture. Area code and
 * record tests need no server.
 */
#include "application/notificationservice/notificationservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "domain/domain.h"
#include "infra/diag/diag.h"
#include "mocks/domain/contract/cachemanager_mock.h"
#include "support/fakeserver.h"

namespace {

using notificationservice::Number;
using support::FakeReply;
using support::FakeRequest;

// The account in the path must match the one SetUp puts in the config, or requests miss the
// handlers.
const std::string kAccounts = "/2010-04-01/Accounts/AC1";
const std::string kOwned = kAccounts + "/IncomingPhoneNumbers.json";
const std::string kAvailable = kAccounts + "/AvailablePhoneNumbers/US/Local.json";
const std::string kMessages = kAccounts + "/Messages.json";
// Basic authentication is the Base64 form of account, colon and token. It has to agree with "AC1"
// and "tok" in SetUp, or the handlers answer 401.
const std::string kBasic = "Basic " + httpclient::Base64("AC1:tok");

// A stateful SMS service: owned numbers by area code, numbers on sale by area code, purchases
// that move a number to the owned list.
class TwilioTest : public ::testing::Test {
protected:
    // Runs before each test, so lists, replies and recorded requests never leak from one test to
    // the next. The config is filled through a mutable pointer first, as cfg only gives const
    // access.
    void SetUp() override {
        auto c = std::make_shared<config::Config>();
        c->Twilio.Account = "AC1";
        c->Twilio.Token = "tok";
        c->Twilio.TwiMLSID = "AP9";
        c->Twilio.APIURL = peer.URL();
        cfg = c;
        cache = std::make_shared<contract::MockCacheManager>();
        svc = std::make_unique<notificationservice::twilioService>(nullptr, nullptr, cfg, cache);

        peer.On("GET", kOwned, [this](const FakeRequest& r) {
            if (r.Header("Authorization") != kBasic) return FakeReply{.status = 401};
            std::lock_guard lock(mu);
            // at(0) throws if the parameter is missing, so a request without it can't pass as an
            // empty search.
            std::string ac = r.Query()["PhoneNumber"].at(0);
            nlohmann::json list = nlohmann::json::array();
            for (const auto& n : owned) {
                // rfind with position 0 is a starts-with test. For "312" it accepts "+13125550001"
                // and refuses "+17735550001".
                if (n.rfind("+1" + ac, 0) == 0) list.push_back({{"phone_number", n}, {"sid", "PN" + n}});
            }
            return FakeReply{.body = nlohmann::json{{"incoming_phone_numbers", list}, {"page", 0}}.dump()};
        });
        peer.On("GET", kAvailable, [this](const FakeRequest& r) {
            if (r.Header("Authorization") != kBasic) return FakeReply{.status = 401};
            std::lock_guard lock(mu);
            std::string ac = r.Query()["AreaCode"].at(0);
            nlohmann::json list = nlohmann::json::array();
            for (const auto& n : onSale) {
                if (n.rfind("+1" + ac, 0) == 0) {
                    // substr(5) skips "+1" and the three digits of the area code, so
                    // "+13125550007" gets the friendly name "(312) 5550007". The purchase test
                    // expects exactly this text in the order.
                    list.push_back({{"phone_number", n}, {"friendly_name", "(" + ac + ") " + n.substr(5)},
                                    {"capabilities", {{"voice", true}, {"SMS", true}}}, {"lata", "358"}});
                }
            }
            return FakeReply{.body = nlohmann::json{{"available_phone_numbers", list}}.dump()};
        });
        // Same path as the owned list, told apart by the method: GET lists, POST buys.
        peer.On("POST", kOwned, [this](const FakeRequest& r) {
            if (r.Header("Authorization") != kBasic) return FakeReply{.status = 401};
            // Returns before the lists are touched, so a refused purchase leaves the number on
            // sale and not owned.
            if (purchaseReply) return *purchaseReply;
            std::lock_guard lock(mu);
            std::string n = r.Form()["PhoneNumber"].at(0);
            // Moving the number between the lists is what lets a later lookup find it without a
            // new purchase.
            owned.push_back(n);
            std::erase(onSale, n);
            // The reply leaves out the friendly name and sends lata as null on purpose, so a test
            // can see what happens to values the listing already had.
            return FakeReply{.status = 201,
                             .body = nlohmann::json{{"sid", "PN" + n}, {"phone_number", n}, {"lata", nullptr},
                                                    {"capabilities", {{"mms", true}}}}.dump()};
        });
        peer.On("POST", kMessages, [this](const FakeRequest& r) {
            if (r.Header("Authorization") != kBasic) return FakeReply{.status = 401, .reason = "Unauthorized"};
            return messageReply;
        });
    }

    support::FakeServer peer;
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<contract::MockCacheManager> cache;
    std::unique_ptr<notificationservice::twilioService> svc;
    std::mutex mu;
    std::vector<std::string> owned;
    std::vector<std::string> onSale;
    // Empty means that purchases succeed; a test sets it to force another answer.
    std::optional<FakeReply> purchaseReply;
    FakeReply messageReply{.status = 201, .body = R"({"sid":"SM1","status":"queued"})"};
};

// Each "+1" is removed wherever it stands, and the first three characters left are the code.
// "2+1125" becomes "2125" and gives "212". "+112" leaves just "12", which is too short, so the
// result is an error with an empty value.
TEST(AreaCode, TakesThreeCharactersAfterEveryPlusOne) {
    struct Case {
        std::string in, want;
        bool fails;
    } cases[] = {
        {"+13125550000", "312", false},
        {"3125550000", "312", false},
        {"+1+1773", "773", false},
        {"2+1125", "212", false},
        {"+112", "", true},
        {"+1", "", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        auto res = notificationservice::AreaCode(c.in);
        EXPECT_EQ(res.err != nullptr, c.fails) << c.in;
        EXPECT_EQ(res.value, c.want) << c.in;
    }
}

// The 773 number comes first to show that the area code decides, and of the two 312 numbers the
// first is used. The from argument "+18005550000" does not appear in the message that is sent.
TEST_F(TwilioTest, SendsFromAnOwnedNumberOfTheAreaCode) {
    owned = {"+17735550001", "+13125550001", "+13125550002"};
    onSale = {"+13125559999"};
    ASSERT_EQ(svc->SendSMS("+18005550000", "+13125551234", "Your ride is here & waiting"), nullptr);
    auto sent = peer.Requests("POST", kMessages);
    ASSERT_EQ(sent.size(), 1u);
    // Form keys are in alphabetical order and values are URL-encoded: a blank becomes "+", "&"
    // becomes %26 and the plus sign of a number %2B.
    EXPECT_EQ(sent[0].body, "Body=Your+ride+is+here+%26+waiting&From=%2B13125550001&To=%2B13125551234");
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].Header("Accept"), "application/json");
    EXPECT_EQ(sent[0].Header("Authorization"), kBasic);
    auto lookups = peer.Requests("GET", kOwned);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].target, kOwned + "?PhoneNumber=312");
    EXPECT_EQ(lookups[0].body, "");
    // With an owned number at hand, the service must neither look at numbers on sale nor buy one,
    // though a matching one is on offer.
    EXPECT_TRUE(peer.Requests("GET", kAvailable).empty());
    EXPECT_TRUE(peer.Requests("POST", kOwned).empty());
}

TEST_F(TwilioTest, BuysTheFirstAvailableNumberThenReusesIt) {
    onSale = {"+13125550007", "+13125550008"};
    ASSERT_EQ(svc->SendSMS("x", "+13125551234", "one"), nullptr);
    auto bought = peer.Requests("POST", kOwned);
    ASSERT_EQ(bought.size(), 1u);
    // The friendly name comes from the listing, and the application SID is the TwiMLSID from the
    // config.
    EXPECT_EQ(bought[0].body, "AreaCode=312&FriendlyName=%28312%29+5550007&PhoneNumber=%2B13125550007&SmsApplicationSid=AP9");
    EXPECT_EQ(bought[0].Header("Accept"), "application/json");
    EXPECT_EQ(bought[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(peer.Requests("GET", kAvailable).at(0).target, kAvailable + "?AreaCode=312");
    EXPECT_EQ(peer.Requests("POST", kMessages).at(0).Form()["From"], std::vector<std::string>{"+13125550007"});

    // Clears only the recorded requests. The fake's owned list keeps the bought number, which the
    // second send has to find.
    peer.ClearLog();
    ASSERT_EQ(svc->SendSMS("x", "+13125554321", "two"), nullptr);
    EXPECT_TRUE(peer.Requests("POST", kOwned).empty());
    EXPECT_TRUE(peer.Requests("GET", kAvailable).empty());
    EXPECT_EQ(peer.Requests("POST", kMessages).at(0).Form()["From"], std::vector<std::string>{"+13125550007"});
}

// The reply is decoded onto the record passed in rather than into a blank one. Keys missing from
// the reply keep their listed values, and capabilities are merged one by one: voice and SMS stay
// true although the reply names only mms.
TEST_F(TwilioTest, PurchaseReplyIsReadOverTheListedRecord) {
    Number listed;
    listed.PhoneNumber = "+13125550007";
    listed.FriendlyName = "(312) 555-0007";
    listed.Lata = "358";
    listed.SmsURL = "https://old";
    listed.Capabilities.Voice = true;
    listed.Capabilities.SMS = true;
    onSale = {listed.PhoneNumber};
    auto res = svc->SaveNewNumber(listed);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.SID, std::optional<std::string>("PN+13125550007"));
    EXPECT_EQ(res.value.FriendlyName, "(312) 555-0007");
    EXPECT_EQ(res.value.Lata, "358");  // null keeps a text
    EXPECT_EQ(res.value.SmsURL, std::optional<std::string>("https://old"));
    EXPECT_TRUE(res.value.Capabilities.Voice);
    EXPECT_TRUE(res.value.Capabilities.SMS);
    EXPECT_TRUE(res.value.Capabilities.MMS);  // "mms" matches "MMS"
}

// With both lists empty the send ends before a message is posted. The error is returned without
// being printed, unlike a refused purchase.
TEST_F(TwilioTest, NoNumberAnywhere) {
    diag::Capture out;
    EXPECT_EQ(errors::Text(svc->SendSMS("x", "+13125551234", "m")), "No new number available");
    EXPECT_TRUE(peer.Requests("POST", kMessages).empty());
    EXPECT_EQ(out.Text(), "");
}

// Arguments are checked as from, to, message, and the first empty one names the error: with all
// three empty it is from. No request may go out before the checks pass.
TEST_F(TwilioTest, ArgumentsAreCheckedInOrder) {
    struct Case {
        std::string from, to, message, want;
    } cases[] = {
        {"", "", "", "TwilioService.SendSMS: from parameter is mandatory"},
        {"", "+13125551234", "m", "TwilioService.SendSMS: from parameter is mandatory"},
        {"f", "", "", "TwilioService.SendSMS: to parameter is mandatory"},
        {"f", "+13125551234", "", "TwilioService.SendSMS: message parameter is mandatory"},
    };
    for (const auto& c : cases) EXPECT_EQ(errors::Text(svc->SendSMS(c.from, c.to, c.message)), c.want);
    EXPECT_TRUE(peer.Requests().empty());
}

// An error status gives the status line as the error and prints it. A 201 whose body is not a JSON
// object also fails but prints nothing, while the body "null" counts as success. The error body of
// the 401 case does not show up in the error text.
TEST_F(TwilioTest, SendReplies) {
    owned = {"+13125550001"};
    struct Case {
        FakeReply reply;
        std::string want;  // "" success, "*" any error
        std::string printed;
    } cases[] = {
        {{.status = 201, .body = R"({"sid":"SM1"})"}, "", ""},
        {{.status = 200, .body = "null"}, "", ""},
        {{.status = 401, .reason = "Unauthorized", .body = R"({"code":20003})"}, "401 Unauthorized",
         "Error on Twilio Response:  401 Unauthorized\n"},
        {{.status = 400}, "400 Bad Request", "Error on Twilio Response:  400 Bad Request\n"},
        {{.status = 201, .body = "queued"}, "*", ""},
        {{.status = 201, .body = "[1]"}, "*", ""},
    };
    for (const auto& c : cases) {
        messageReply = c.reply;
        // Created anew for each case, so the text compared at the end belongs to this send alone.
        diag::Capture out;
        auto err = svc->SendSMS("f", "+13125551234", "m");
        if (c.want.empty()) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
        } else {
            ASSERT_NE(err, nullptr) << c.reply.body;
            if (c.want != "*") {
                EXPECT_EQ(err->Text(), c.want);
            }
            // The server did answer in these cases, so none of them may look like a network
            // failure to a caller that tells the two apart.
            EXPECT_EQ(errors::As<httpclient::NetworkError>(err), nullptr);
        }
        EXPECT_EQ(out.Text(), c.printed);
    }
}

// The server hangs up without a reply, which gives a NetworkError naming method, URL and cause.
// The printed line starts with "Error Twilio:", not with the "Error on Twilio Response:" used for
// error statuses.
TEST_F(TwilioTest, DroppedConnectionIsPrintedAndReturned) {
    owned = {"+13125550001"};
    messageReply = FakeReply{.drop = true};
    diag::Capture out;
    auto err = svc->SendSMS("f", "+13125551234", "m");
    ASSERT_NE(err, nullptr);
    EXPECT_NE(errors::As<httpclient::NetworkError>(err), nullptr);
    EXPECT_EQ(err->Text(), "Post \"" + peer.URL() + kMessages + "\": EOF");
    EXPECT_EQ(out.Text(), "Error Twilio:  " + err->Text() + "\n");
}

// A refused purchase stops the send: the status is printed and returned, and no message is posted.
TEST_F(TwilioTest, FailedPurchaseIsPrinted) {
    onSale = {"+13125550007"};
    purchaseReply = FakeReply{.status = 400, .body = R"({"message":"no"})"};
    diag::Capture out;
    EXPECT_EQ(errors::Text(svc->SendSMS("f", "+13125551234", "m")), "400 Bad Request");
    EXPECT_EQ(out.Text(), "Error on GetValidNumber:  400 Bad Request\n");
    EXPECT_TRUE(peer.Requests("POST", kMessages).empty());
}

TEST_F(TwilioTest, ListErrors) {
    // An empty recipient lists nothing without a call.
    auto empty = svc->GetAvaliableNumbers("");
    EXPECT_EQ(empty.err, nullptr);
    EXPECT_TRUE(peer.Requests().empty());
    // Too short for an area code: an error, no call.
    EXPECT_NE(svc->GetAvaliableNewNumbers("+112").err, nullptr);
    EXPECT_TRUE(peer.Requests().empty());

    // Takes the place of the handler that SetUp registered for the same method and path. The
    // reason "Busy" must appear in the error as the server sent it.
    peer.On("GET", kOwned, FakeReply{.status = 503, .reason = "Busy"});
    auto res = svc->GetAvaliableNumbers("+13125551234");
    EXPECT_EQ(errors::Text(res.err), "503 Busy");
    EXPECT_EQ(errors::Text(svc->GetNumber("from", "+13125551234").err), "503 Busy");
    // On failure GetNumber still returns its from argument as the value, so a caller has to look
    // at the error before using the number.
    EXPECT_EQ(svc->GetNumber("from", "+13125551234").value, "from");

    // A text where the page number belongs makes decoding fail although the request succeeded, and
    // the list has to come back empty.
    peer.On("GET", kOwned, FakeReply{.body = R"({"page":"one"})"});
    res = svc->GetAvaliableNumbers("+13125551234");
    EXPECT_NE(res.err, nullptr);
    EXPECT_TRUE(res.value.IncomingPhones.empty());
}

TEST_F(TwilioTest, WrongCredentialsGiveTheStatusLine) {
    // Copies the config because cfg is const. Only the token changes, so the server address stays
    // valid and the 401 can only come from the credentials.
    auto c = std::make_shared<config::Config>(*cfg);
    c->Twilio.Token = "wrong";
    notificationservice::twilioService other(nullptr, nullptr, c, cache);
    EXPECT_EQ(errors::Text(other.GetAvaliableNumbers("+13125551234").err), "401 Unauthorized");
}

// The cache key is "proxy" followed directly by the number. The cache hands its stored text to a
// decoder supplied by the service, so the mock calls that decoder just as a hit would.
TEST_F(TwilioTest, ProxyNumberFromTheCache) {
    using ::testing::_;
    EXPECT_CALL(*cache, GetStruct("proxy+13125551234", _))
        .WillOnce([](const std::string&, const contract::CacheManager::Decoder& decode) {
            return decode(R"({"from":"a","proxy":"p","details":{"phone_number":"+1312"}})");
        });
    auto res = svc->GetProxyNumber("+13125551234");
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Proxy, "p");
    // The number record is read from the JSON key "details", not from a key named after the
    // member.
    EXPECT_EQ(res.value.Number.PhoneNumber, "+1312");

    // A miss must come back as the same error, so that callers can recognise it by comparison,
    // along with an empty record.
    EXPECT_CALL(*cache, GetStruct("proxyx", _)).WillOnce(::testing::Return(domain::ErrCacheMiss()));
    auto miss = svc->GetProxyNumber("x");
    EXPECT_EQ(miss.err, domain::ErrCacheMiss());
    EXPECT_EQ(miss.value.Proxy, "");
}

// Empty texts and a zero page are left out, but capabilities is written even when empty. SID is
// optional: set to "" it is still written, unset it is not, as the empty proxy record shows.
TEST(TwilioRecords, WrittenForms) {
    Number n;
    n.PhoneNumber = "+13125550001";
    n.SID = "";
    EXPECT_EQ(jsoncodec::Marshal(n).value, R"({"sid":"","phone_number":"+13125550001","capabilities":{}})");
    notificationservice::ListNumbers l;
    l.Page = 1;
    EXPECT_EQ(jsoncodec::Marshal(l).value, R"({"page":1})");
    EXPECT_EQ(jsoncodec::Marshal(notificationservice::ProxyNumber{}).value, R"({"details":{"capabilities":{}}})");
}

TEST(TwilioRecords, WebhookBindsByMemberName) {
    // A form binds by member name, not by JSON key.
    std::map<std::string, std::string> form{{"Body", "hi"}, {"From", "+1312"}, {"To", "+1773"},
                                            {"MessageSid", "SM1"}, {"AccountSid", "AC1"}, {"SmsStatus", "received"}};
    notificationservice::TwilioWebhook hook;
    // Goes through the record's field list, and for each field whose name is a key of the form
    // stores the value through the member pointer. Both branches are void so that the types of the
    // conditional agree.
    std::apply(
        [&](const auto&... field) {
            ((form.count(field.name) ? void(hook.*(field.member) = form[field.name]) : void()), ...);
        },
        jsoncodec::FieldsOf<notificationservice::TwilioWebhook>());
    EXPECT_EQ(hook.Body, "hi");
    EXPECT_EQ(hook.From, "+1312");
    EXPECT_EQ(hook.To, "+1773");
    // Names are compared exactly: the form has "MessageSid" but the member is MessageSID, so the
    // value is not taken. The same goes for AccountSid and SmsStatus.
    EXPECT_EQ(hook.MessageSID, "");
    EXPECT_EQ(hook.AccountSID, "");
    EXPECT_EQ(hook.SMSStatus, "");
    // The keys follow the order of the field list, not the alphabet, and the three empty members
    // are left out.
    EXPECT_EQ(jsoncodec::Marshal(hook).value, R"({"Body":"hi","To":"+1773","From":"+1312"})");
}

}  // namespace
