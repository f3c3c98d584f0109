// A small SMTP server on this machine that records what clients send, for tests of the mail
// sender. It speaks plain SMTP only (no STARTTLS), accepts AUTH PLAIN and AUTH LOGIN with any
// credentials, and can refuse chosen recipients. Connections are served one after the other on
// a background thread until the sink goes away.
//
//   support::SmtpSink sink;                 // 127.0.0.1, a free port
//   ... mail::Send({"127.0.0.1", sink.Port(), "user", "pass"}, message) ...
//   EXPECT_EQ(sink.Messages().at(0).rcpt, std::vector<std::string>{"a@b.test"});
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace support {

struct SmtpMessage {
    std::string from;               // MAIL FROM address, without the angle brackets
    std::vector<std::string> rcpt;  // accepted RCPT TO addresses
    std::string data;               // what came after DATA, dot-unstuffed, lines ending in CRLF
    std::string authUser;
    std::string authPass;
    bool authenticated = false;
};

class SmtpSink {
public:
    // Listens on 127.0.0.1, or on every address of the machine when anyAddress is set.
    explicit SmtpSink(bool anyAddress = false);
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int Port() const { return port_; }
    // RCPT TO this address is answered 550.
    void RefuseRecipient(const std::string& address);
    // The messages accepted so far, in order.
    std::vector<SmtpMessage> Messages() const;
    // Every command line received so far (AUTH arguments included), in order.
    std::vector<std::string> Commands() const;
    // The body of a message whose transfer encoding is Base64, decoded.
    static std::string DecodedBody(const std::string& data);
    // The value of a header of the message (unfolded), or empty text.
    static std::string Header(const std::string& data, const std::string& name);

private:
    void serve();
    void session(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    std::set<std::string> refused_;
    std::vector<SmtpMessage> messages_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

// Base64 (standard alphabet) decoded; invalid input gives what decodes.
std::string DecodeBase64(const std::string& text);

}  // namespace support
