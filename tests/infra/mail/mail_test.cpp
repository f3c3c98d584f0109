/*
 * Checks mail sending in two layers. The first tests call the text functions directly: the choice
 * of security and URL, the encoding of headers and the extraction of addresses. The later ones
 * pass whole messages through mail::Send to an SmtpSink, a server inside the test that records
 * commands, envelope, login and data, and compare what arrived. The last ones cover connections
 * that must fail, including one where the password must not leave the client.
 */
#include "infra/mail/mail.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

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
    // The breaks are removed, not replaced by a space, so the two parts join as "AnnBcc:". What
    // follows can then no longer start a header line of its own.
    EXPECT_EQ(mail::HeaderValue("Ride for Ann\r\nBcc: evil@x.test"), "Ride for AnnBcc: evil@x.test");
    EXPECT_EQ(mail::EncodeSubject("Your ride is booked"), "Your ride is booked");
    // One non-ASCII character is enough to encode the whole subject, its ASCII part included.
    EXPECT_EQ(mail::EncodeSubject("Ride for José"), "=?UTF-8?B?UmlkZSBmb3IgSm9zw6k=?=");
    // Long texts become several words, each whole characters and at most 75 characters long.
    std::string longSubject;
    // 30 characters of two bytes are 60 bytes. A word of 75 leaves 63 after the 12 of its frame,
    // which holds 60 base64 characters or 45 bytes, so 22 whole characters fit and two words are
    // needed.
    for (int i = 0; i < 30; ++i) longSubject += "é";
    std::string enc = mail::EncodeSubject(longSubject);
    size_t start = 0, words = 0;
    while (start < enc.size()) {
        // Words are separated by a line break and a space, which continues a header line; adding 3
        // to end skips that separator.
        size_t end = enc.find("\r\n ", start);
        std::string word = enc.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
        // The prefix "=?UTF-8?B?" has 10 characters and the closing "?=" has 2, so this cuts out
        // the base64 text.
        std::string raw = support::DecodeBase64(word.substr(10, word.size() - 12));
        // Each character is two bytes long, so an odd length would mean that a word ends in the
        // middle of one.
        EXPECT_EQ(raw.size() % 2, 0u) << "a character was split";
        ++words;
        if (end == std::string::npos) break;
        start = end + 3;
    }
    EXPECT_EQ(words, 2u);
}

// The display form yields the part between the angle brackets. Line breaks, a stray or second
// bracket and an empty address are errors. For refused rows only the error is checked, not the
// returned text.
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

// Only the display name is encoded; the address in brackets stays readable, and pure ASCII input
// comes back unchanged. Some literals are split, as in "\xB1" "ez", because a hex escape would
// otherwise take the following e as another digit.
TEST(MailAddresses, NonASCIIDisplayNamesAreEncodedWords) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ann@example.com", "ann@example.com"},
        {"Rides Portal <noreply@example.com>", "Rides Portal <noreply@example.com>"},
        {"Jos\xC3\xA9 Nu\xC3\xB1" "ez <jose@example.com>", "=?UTF-8?B?Sm9zw6kgTnXDsWV6?= <jose@example.com>"},
        // A quoted name is encoded without its quotes.
        {"\"Jos\xC3\xA9 \\\"Pepe\\\"\" <jose@example.com>", "=?UTF-8?B?Sm9zw6kgIlBlcGUi?= <jose@example.com>"},
        {"Jos\xC3\xA9\r\n <jose@example.com>", "=?UTF-8?B?Sm9zw6k=?= <jose@example.com>"},
        // No display form: left as it is (the envelope refuses what is no address).
        {"jos\xC3\xA9@example.com", "jos\xC3\xA9@example.com"},
        {"Jos\xC3\xA9 <a@x.test> <b@x.test>", "Jos\xC3\xA9 <a@x.test> <b@x.test>"},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::EncodeAddress(c.in), c.out) << c.in;
    // A long name becomes several words of whole characters.
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xC3\xA9";
    std::string enc = mail::EncodeAddress(name + " <a@x.test>");
    EXPECT_EQ(enc.find("=?UTF-8?B?"), 0u);
    EXPECT_NE(enc.find("?=\r\n =?UTF-8?B?"), std::string::npos) << enc;
    // These 13 characters show that the address follows the last encoded word directly, with one
    // space and no line break.
    EXPECT_EQ(enc.substr(enc.size() - 13), "?= <a@x.test>");
}

// Runs the system's python3 with the script and its arguments; false when it cannot run or fails.
bool runPython(const std::string& script, const std::string& args, std::string& out) {
    // The script stands in single quotes for the shell, so it must not contain any itself. The
    // arguments are not quoted and are split at spaces. Standard error is joined to the output so
    // that a failed run can explain itself.
    std::string cmd = "/usr/bin/python3 -c '" + script + "' " + args + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the status of the shell; a missing interpreter or a Python exception makes it
    // nonzero and the result false.
    return pclose(p) == 0;
}

// GoogleTest builds a new fixture for each test, so recorded messages and refused recipients do
// not carry over.
class MailSinkTest : public ::testing::Test {
protected:
    mail::Settings settings() const { return {"127.0.0.1", sink.Port(), "mailer", "s3cret"}; }
    support::SmtpSink sink;
};

TEST_F(MailSinkTest, SendsOneMessageWithItsHeadersAndBody) {
    // The single dot on a line would end the message in SMTP unless the sender doubles it, so the
    // body check below also covers that.
    mail::Message m{"Rides <noreply@rides.test>", "ann@example.com", "Ride for José", "Line one\nLine two\n.\n"};
    ASSERT_EQ(mail::Send(settings(), m), nullptr);
    auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    // The envelope has the bare address, while the From header keeps the display name.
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
    // Date and Message-ID differ from run to run, so only their presence is checked.
    EXPECT_FALSE(support::SmtpSink::Header(d, "Date").empty());
    EXPECT_FALSE(support::SmtpSink::Header(d, "Message-ID").empty());
    EXPECT_EQ(support::SmtpSink::DecodedBody(d), "Line one\nLine two\n.\n");
}

// The message as a standard MIME parser reads it: Python's e-mail package, with its modern policy.
TEST_F(MailSinkTest, ANonASCIIDisplayNameReadsBackInAMIMEParser) {
    std::string out;
    // A harmless import serves as a probe: without a working python3 the test is skipped, not
    // failed.
    if (!runPython("import email.policy", "", out)) GTEST_SKIP() << "python3 cannot run: " << out;
    mail::Message m{"Jos\xC3\xA9 de la Pe\xC3\xB1" "a <noreply@rides.test>", "\"Zo\xC3\xAB M\xC3\xBCller\" <zoe@example.com>",
                    "Ride for Jos\xC3\xA9", "body"};
    ASSERT_EQ(mail::Send(settings(), m), nullptr);
    auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    // An array and not a pointer to a literal, as mkstemp writes the final name over the X's.
    char path[] = "/tmp/mail-test-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, got[0].data.data(), got[0].data.size()), static_cast<ssize_t>(got[0].data.size()));
    ::close(fd);
    // Prints one line for each header: name, display name, address and number of parser defects.
    // Subject has no addresses, so its whole text takes the second place and the third stays
    // empty.
    const std::string script =
        "import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
        "for h in (\"From\", \"To\", \"Subject\"):\n"
        "    v = m[h]\n"
        "    a = v.addresses[0] if h != \"Subject\" else None\n"
        "    print(h, a.display_name if a else str(v), a.addr_spec if a else \"\", len(v.defects), sep=\"|\")\n";
    // The result is kept and checked after unlink, so the temporary file is removed even when the
    // script fails.
    bool ran = runPython(script, path, out);
    ::unlink(path);
    ASSERT_TRUE(ran) << out;
    EXPECT_EQ(out,
              "From|Jos\xC3\xA9 de la Pe\xC3\xB1" "a|noreply@rides.test|0\n"
              "To|Zo\xC3\xAB M\xC3\xBCller|zoe@example.com|0\n"
              "Subject|Ride for Jos\xC3\xA9||0\n");
    EXPECT_EQ(got[0].from, "noreply@rides.test");
    EXPECT_EQ(got[0].rcpt, std::vector<std::string>{"zoe@example.com"});
}

// Left in place, the first break would start a Bcc header and the double one would end the headers
// and begin the body. With the breaks removed, everything stays one subject, and neither the
// recipients nor the body change.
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
    // The address is checked before any dialogue starts, so the sink has seen no command at all.
    EXPECT_TRUE(sink.Commands().empty());
}

TEST_F(MailSinkTest, RefusedRecipientIsAnError) {
    sink.RefuseRecipient("gone@example.com");
    auto err = mail::Send(settings(), {"noreply@rides.test", "gone@example.com", "s", "b"});
    ASSERT_NE(err, nullptr);
    // The server's reply code must reach the error text, so the caller can see why the recipient
    // was refused.
    EXPECT_NE(err->Text().find("550"), std::string::npos) << err->Text();
    EXPECT_TRUE(sink.Messages().empty());
}

TEST(MailConnect, NobodyListeningIsAnError) {
    int port;
    {
        // The sink is destroyed at the end of this block, which leaves a port number that nothing
        // listens on any more.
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
        // An interface may have no address at all, so the null check must come before the family
        // is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char buf[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) found = buf;
    }
    // found holds its own copy of the text, so the list can be freed before returning.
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
    // Neither the login nor the sender may have been sent before the failure, so both commands
    // must be absent.
    for (const auto& c : sink.Commands()) {
        EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
        EXPECT_EQ(c.find("MAIL"), std::string::npos) << c;
    }
}

}  // namespace
