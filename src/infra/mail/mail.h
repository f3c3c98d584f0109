// The mail sender: one plain-text message over SMTP, each on a connection of its own.
//
// Port 465 means implicit TLS (smtps). On any other port the connection must be upgraded with
// STARTTLS before anything else is said, so that the password never crosses the network in the
// clear; only a server on this machine (loopback) may go without. Certificates are verified.
//
// Header values are made from stored data (names, addresses, subjects): carriage returns and line
// feeds are taken out of every one, so no header can be added through them; a subject, and the
// display name of a From or To address, that is not plain ASCII is written as RFC 2047 encoded
// words. Recipients go to the server only as the
// envelope's RCPT; an address holding CR, LF, "<" or ">" is refused. The body travels as
// Base64-encoded UTF-8 text.
#pragma once

#include <string>

#include "infra/errors/errors.h"

namespace mail {

struct Settings {
    std::string Server;
    int64_t Port = 0;
    std::string User;
    std::string Pass;
};

struct Message {
    std::string From;  // "name@host" or "Display Name <name@host>"
    std::string To;    // one address
    std::string Subject;
    std::string Body;  // text/plain
};

enum class Security { Implicit, Required, Optional };

// Implicit TLS on port 465; otherwise STARTTLS, required unless the server is on loopback.
Security SecurityFor(const std::string& server, int64_t port);
// "smtps://server:465" or "smtp://server:port" (an IPv6 literal in brackets).
std::string URLFor(const std::string& server, int64_t port);
bool IsLoopback(const std::string& server);

// The address inside "<...>" of a "Display <addr>" form, otherwise the text itself; an error when
// it holds CR, LF, "<" or ">" or is empty.
errors::Res<std::string> EnvelopeAddress(const std::string& address);
// The text without any CR or LF.
std::string HeaderValue(const std::string& text);
// The subject as it is written in its header: as it is when it is printable ASCII, otherwise as
// RFC 2047 Base64 encoded words of UTF-8 (whole characters per word).
std::string EncodeSubject(const std::string& subject);
// The whole message as it goes after DATA (headers, blank line, body), lines ending in CRLF.
std::string Compose(const Message& m);

// The address as it is written in the From or To header: as it is, unless it is of the form
// "Display Name <addr>" with a name that is not printable ASCII; that name (without the quotes
// of a quoted one) is then written as RFC 2047 Base64 encoded words of UTF-8.
std::string EncodeAddress(const std::string& address);
// Sends the message; the error names libcurl's reason and the server's last answer.
errors::Err Send(const Settings& settings, const Message& m);

}  // namespace mail
