/*
 * Plays the server side of SMTP over blocking sockets and keeps what clients send. The constructor
 * binds a free port and starts a thread on which serve accepts clients and session talks to one at
 * a time through a LineConn. Command lines and finished messages go into members that tests read
 * from other threads, so mu_ guards them along with the refused addresses. The static helpers then
 * take a recorded message apart into headers and decoded body.
 */
#include "support/smtpsink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace support {

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The address between the angle brackets of "MAIL FROM:<a>" and "RCPT TO:<a>".
std::string bracketed(const std::string& line) {
    // Searches for the first '<' and the last '>', so parameters after the address are ignored.
    // "MAIL FROM:<>" gives empty text, the same as a line without brackets.
    auto open = line.find('<');
    auto close = line.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return line.substr(open + 1, close - open - 1);
}

// Splits a socket's byte stream into CRLF lines. It does not own the descriptor; serve closes it
// after the session.
class LineConn {
public:
    explicit LineConn(int fd) : fd_(fd) {}
    bool ReadLine(std::string& line) {
        for (;;) {
            // One recv may bring several lines or part of one. Whatever follows the first CRLF
            // stays in buf_ for the next call, so commands sent in one go are still read one by
            // one.
            auto pos = buf_.find("\r\n");
            if (pos != std::string::npos) {
                line = buf_.substr(0, pos);
                buf_.erase(0, pos + 2);
                return true;
            }
            char tmp[4096];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            // Zero means the peer closed and a negative value is an error; an unfinished line is
            // discarded in both cases.
            if (n <= 0) return false;
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }
    bool Write(const std::string& text) {
        std::string out = text + "\r\n";
        size_t done = 0;
        while (done < out.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would kill the test process.
            ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::string buf_;
};

}  // namespace

std::string DecodeBase64(const std::string& text) {
    std::string clean;
    for (char c : text) {
        // Drops the line breaks of a wrapped mail body, along with any other character outside the
        // alphabet.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
    }
    if (clean.empty()) return "";
    // Each 4 characters decode to 3 bytes; the extra 3 are spare room.
    std::string out(clean.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    // The decoder rejects, for example, a length that is not a multiple of 4, and the result is
    // then empty.
    if (n < 0) return "";
    out.resize(static_cast<size_t>(n));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is cut per trailing '='.
    // "YQ==" comes back as 3 bytes, and removing 2 leaves "a".
    size_t pad = 0;
    for (auto it = clean.rbegin(); it != clean.rend() && *it == '='; ++it) ++pad;
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

SmtpSink::SmtpSink(bool anyAddress) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 16);
    // The bind asked for port 0, so the port actually assigned is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// On Linux, shutting down the listening socket wakes the blocked accept, which lets serve return.
// The descriptor is closed only after the join, so its number cannot be reused while the thread
// still needs it. The join also waits for a running session, so clients should have disconnected
// by then.
SmtpSink::~SmtpSink() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

void SmtpSink::RefuseRecipient(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu_);
    refused_.insert(address);
}

std::vector<SmtpMessage> SmtpSink::Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

std::vector<std::string> SmtpSink::Commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

void SmtpSink::serve() {
    for (;;) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        // A failed accept ends the thread; this is also how the destructor stops it.
        if (fd < 0) return;
        session(fd);
        ::close(fd);
    }
}

void SmtpSink::session(int fd) {
    LineConn c(fd);
    if (!c.Write("220 sink.test ESMTP")) return;
    SmtpMessage current;
    // Credentials belong to the connection, so they carry over to each message sent on it, while
    // current starts afresh at MAIL.
    std::string user, pass;
    bool authed = false;
    std::string line;
    // Takes the lock per line, so Commands() can be called while a session is running. Lines of
    // message content are not passed to it.
    auto record = [this](const std::string& l) {
        std::lock_guard<std::mutex> lock(mu_);
        commands_.push_back(l);
    };
    while (c.ReadLine(line)) {
        record(line);
        // The verb is what precedes the first space, in any letter case; without a space it is the
        // whole line.
        std::string cmd = upper(line.substr(0, line.find(' ')));
        if (cmd == "EHLO" || cmd == "HELO") {
            // In a multi-line reply a hyphen follows the code on all lines but the last, which has
            // a space.
            c.Write("250-sink.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME");
        } else if (cmd == "AUTH") {
            // "AUTH " takes 5 characters. A bare AUTH leaves the mechanism empty and is answered
            // 504 below.
            std::string rest = line.size() > 5 ? line.substr(5) : "";
            std::string mech = upper(rest.substr(0, rest.find(' ')));
            std::string arg = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
            if (mech == "PLAIN") {
                // Clients may send the credentials on the AUTH line itself or wait for the 334
                // prompt.
                if (arg.empty()) {
                    c.Write("334 ");
                    if (!c.ReadLine(arg)) return;
                    record(arg);
                }
                std::string raw = DecodeBase64(arg);
                // PLAIN carries three fields parted by NUL: an authorization identity, the user
                // and the password. For NUL "user" NUL "pass", a is 0 and b is 5, so user is the 4
                // characters from 1 and pass starts at 6. The first field is ignored.
                auto a = raw.find('\0');
                auto b = a == std::string::npos ? a : raw.find('\0', a + 1);
                if (b == std::string::npos) {
                    c.Write("501 bad credentials");
                    continue;
                }
                user = raw.substr(a + 1, b - a - 1);
                pass = raw.substr(b + 1);
            } else if (mech == "LOGIN") {
                // A user name already given on the AUTH line skips the first prompt; the password
                // is still asked for.
                if (arg.empty()) {
                    c.Write("334 VXNlcm5hbWU6");
                    if (!c.ReadLine(arg)) return;
                    record(arg);
                }
                user = DecodeBase64(arg);
                c.Write("334 UGFzc3dvcmQ6");
                std::string p;
                if (!c.ReadLine(p)) return;
                record(p);
                pass = DecodeBase64(p);
            } else {
                c.Write("504 unknown mechanism");
                continue;
            }
            // No credentials are compared with anything; a test checks them in the recorded
            // message.
            authed = true;
            c.Write("235 authenticated");
        } else if (cmd == "MAIL") {
            current = SmtpMessage{};
            current.from = bracketed(line);
            c.Write("250 ok");
        } else if (cmd == "RCPT") {
            std::string to = bracketed(line);
            bool refuse;
            {
                std::lock_guard<std::mutex> lock(mu_);
                // The match is exact, letter case included.
                refuse = refused_.count(to) > 0;
            }
            if (refuse) {
                c.Write("550 no such user");
            } else {
                current.rcpt.push_back(to);
                c.Write("250 ok");
            }
        } else if (cmd == "DATA") {
            // Refused recipients were never added, so a message whose recipients were all refused
            // ends here.
            if (current.rcpt.empty()) {
                c.Write("554 no valid recipients");
                continue;
            }
            c.Write("354 go ahead");
            std::string data;
            for (;;) {
                // A connection lost before the closing dot leaves no message behind.
                if (!c.ReadLine(line)) return;
                if (line == ".") break;
                // Clients double a leading dot so that content cannot look like the end marker:
                // "..x" is stored as ".x".
                if (!line.empty() && line[0] == '.') line.erase(0, 1);
                data += line + "\r\n";
            }
            current.data = data;
            current.authUser = user;
            current.authPass = pass;
            current.authenticated = authed;
            {
                // Stored before the 250 goes out, so a client that has seen the reply will find
                // its message in Messages().
                std::lock_guard<std::mutex> lock(mu_);
                messages_.push_back(current);
            }
            c.Write("250 queued");
        } else if (cmd == "QUIT") {
            c.Write("221 bye");
            return;
        } else if (cmd == "RSET" || cmd == "NOOP") {
            c.Write("250 ok");
        } else {
            c.Write("502 not implemented");
        }
    }
}

std::string SmtpSink::Header(const std::string& data, const std::string& name) {
    // Looks only above the first blank line, so body text cannot pass for a header; data without a
    // blank line is searched whole.
    std::string head = data.substr(0, data.find("\r\n\r\n"));
    // Unfold continuation lines.
    std::string unfolded;
    for (size_t i = 0; i < head.size(); ++i) {
        // A line break followed by a space or tab continues the header. These three characters
        // become one space, so a value "a", CRLF, " b" reads "a b".
        if (head.compare(i, 3, "\r\n ") == 0 || head.compare(i, 3, "\r\n\t") == 0) {
            i += 2;
            unfolded += ' ';
            continue;
        }
        unfolded += head[i];
    }
    // The added line breaks let the first header match a key that starts with CRLF and give the
    // last one an end. Because of that CRLF, "Subject" does not match inside "X-Subject".
    unfolded = "\r\n" + unfolded + "\r\n";
    std::string key = "\r\n" + upper(name) + ":";
    // Upper-casing keeps the length, so positions found in up also hold in unfolded, from which
    // the value is taken in its own letter case.
    std::string up = upper(unfolded);
    auto pos = up.find(key);
    if (pos == std::string::npos) return "";
    auto start = pos + key.size();
    auto end = unfolded.find("\r\n", start);
    std::string v = unfolded.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return v;
}

std::string SmtpSink::DecodedBody(const std::string& data) {
    auto pos = data.find("\r\n\r\n");
    if (pos == std::string::npos) return "";
    // Skips the 4 characters of the blank line's CRLF CRLF; the decoder itself removes the line
    // breaks within the body.
    return DecodeBase64(data.substr(pos + 4));
}

}  // namespace support
