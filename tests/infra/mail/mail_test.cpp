#include "infra/mail/mail.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "support/smtpsink.h"

namespace {

using mail::Security;

TEST(MailSecurity, ImplicitOnlyOn465AndStartTLSRequiredOffLoopback) {
    struct Case {
        std::string server;
        int64_t port;
        Security security;
        std::string url;
    } cases[] = {
        {"smtp.example.com", 465, Security::Implicit, "smtps://smtp.example.com:465"},
        {"smtp.example.com", 587, Security::Required, "smtp://smtp.example.com:587"},
        {"smtp.example.com", 25, Security::Required, "smtp://smtp.example.com:25"},
        {"10.1.2.3", 2525, Security::Required, "smtp://10.1.2.3:2525"},
        {"127.0.0.1", 2525, Security::Optional, "smtp://127.0.0.1:2525"},
        {"127.8.9.1", 25, Security::Optional, "smtp://127.8.9.1:25"},
        {"localhost", 25, Security::Optional, "smtp://localhost:25"},
        {"::1", 25, Security::Optional, "smtp://[::1]:25"},
        {"127.0.0.1", 465, Security::Implicit, "smtps://127.0.0.1:465"},
        {"4650", 4650, Security::Required, "smtp://4650:4650"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mail::SecurityFor(c.server, c.port), c.security) << c.server << ":" << c.port;
        EXPECT_EQ(mail::URLFor(c.server, c.port), c.url);
    }
}

TEST(MailHeaders, LineBreaksAreTakenOutAndNonASCIISubjectsEncoded) {
    EXPECT_EQ(mail::HeaderValue("Ride for Ann\r\nBcc: evil@x.test"), "Ride for AnnBcc: evil@x.test");
    EXPECT_EQ(mail::EncodeSubject("Your ride is booked"), "Your ride is booked");
    EXPECT_EQ(mail::EncodeSubject("Ride for José"), "=?UTF-8?B?UmlkZSBmb3IgSm9zw6k=?=");
    // Long texts become several words, each whole characters and at most 75 characters long.
    std::string longSubject;
    for (int i = 0; i < 30; ++i) longSubject += "é";
    std::string enc = mail::EncodeSubject(longSubject);
    size_t start = 0, words = 0;
    while (start < enc.size()) {
        size_t end = enc.find("\r\n ", start);
        std::string word = enc.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
        std::string raw = support::DecodeBase64(word.substr(10, word.size() - 12));
        EXPECT_EQ(raw.size() % 2, 0u) << "a character was split";
        ++words;
        if (end == std::string::npos) break;
        start = end + 3;
    }
    EXPECT_EQ(words, 2u);
}

TEST(MailAddresses, EnvelopeAddressIsCheckedAndTakenFromTheDisplayForm) {
    struct Case {
        std::string in;
        std::string out;
        bool ok;
    } cases[] = {
        {"ann@example.com", "ann@example.com", true},
        {"Rides Portal <noreply@example.com>", "noreply@example.com", true},
        {"ann@example.com\r\nRCPT TO:<evil@x.test>", "", false},
        {"ann@example.com>", "", false},
        {"<>", "", false},
        {"Ann <a@x.test> <b@x.test>", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        auto [addr, err] = mail::EnvelopeAddress(c.in);
        EXPECT_EQ(err == nullptr, c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(addr, c.out);
        }
    }
}

class MailSinkTest : public ::testing::Test {
protected:
    mail::Settings settings() const { return {"127.0.0.1", sink.Port(), "mailer", "s3cret"}; }
    support::SmtpSink sink;
};

TEST_F(MailSinkTest, SendsOneMessageWithItsHeadersAndBody) {
    mail::Message m{"Rides <noreply@rides.test>", "ann@example.com", "Ride for José", "Line one\nLine two\n.\n"};
    ASSERT_EQ(mail::Send(settings(), m), nullptr);
    auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, "noreply@rides.test");
    EXPECT_EQ(got[0].rcpt, std::vector<std::string>{"ann@example.com"});
    EXPECT_TRUE(got[0].authenticated);
    EXPECT_EQ(got[0].authUser, "mailer");
    EXPECT_EQ(got[0].authPass, "s3cret");
    const auto& d = got[0].data;
    EXPECT_EQ(support::SmtpSink::Header(d, "From"), "Rides <noreply@rides.test>");
    EXPECT_EQ(support::SmtpSink::Header(d, "To"), "ann@example.com");
    EXPECT_EQ(support::SmtpSink::Header(d, "Subject"), "=?UTF-8?B?UmlkZSBmb3IgSm9zw6k=?=");
    EXPECT_EQ(support::SmtpSink::Header(d, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_FALSE(support::SmtpSink::Header(d, "Date").empty());
    EXPECT_FALSE(support::SmtpSink::Header(d, "Message-ID").empty());
    EXPECT_EQ(support::SmtpSink::DecodedBody(d), "Line one\nLine two\n.\n");
}

TEST_F(MailSinkTest, InjectedHeaderInASubjectStaysInTheSubject) {
    mail::Message m{"noreply@rides.test", "ann@example.com", "Ride for Ann\r\nBcc: evil@x.test\r\n\r\nforged",
                    "body"};
    ASSERT_EQ(mail::Send(settings(), m), nullptr);
    auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcpt, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(support::SmtpSink::Header(got[0].data, "Bcc"), "");
    EXPECT_EQ(support::SmtpSink::Header(got[0].data, "Subject"), "Ride for AnnBcc: evil@x.testforged");
    EXPECT_EQ(support::SmtpSink::DecodedBody(got[0].data), "body");
}

TEST_F(MailSinkTest, AddressWithALineBreakIsRefusedBeforeConnecting) {
    mail::Message m{"noreply@rides.test", "ann@example.com\r\nRCPT TO:<evil@x.test>", "s", "b"};
    EXPECT_NE(mail::Send(settings(), m), nullptr);
    EXPECT_TRUE(sink.Commands().empty());
}

TEST_F(MailSinkTest, RefusedRecipientIsAnError) {
    sink.RefuseRecipient("gone@example.com");
    auto err = mail::Send(settings(), {"noreply@rides.test", "gone@example.com", "s", "b"});
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->Text().find("550"), std::string::npos) << err->Text();
    EXPECT_TRUE(sink.Messages().empty());
}

TEST(MailConnect, NobodyListeningIsAnError) {
    int port;
    {
        support::SmtpSink gone;
        port = gone.Port();
    }
    EXPECT_NE(mail::Send({"127.0.0.1", port, "", ""}, {"a@rides.test", "b@rides.test", "s", "b"}), nullptr);
}

// An IPv4 address of this machine that is not loopback, or empty text.
std::string localAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (auto* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char buf[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) found = buf;
    }
    freeifaddrs(list);
    return found;
}

TEST(MailConnect, ServerOffLoopbackWithoutStartTLSGetsNoPassword) {
    std::string address = localAddress();
    if (address.empty()) GTEST_SKIP() << "no address of this machine off loopback";
    support::SmtpSink sink(true);
    auto err = mail::Send({address, sink.Port(), "mailer", "s3cret"}, {"a@rides.test", "b@rides.test", "s", "b"});
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->Text().find("STARTTLS"), std::string::npos) << err->Text();
    EXPECT_TRUE(sink.Messages().empty());
    for (const auto& c : sink.Commands()) {
        EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
        EXPECT_EQ(c.find("MAIL"), std::string::npos) << c;
    }
}

}  // namespace
