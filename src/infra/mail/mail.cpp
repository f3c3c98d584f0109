/*
 * Turns one message into SMTP headers and a Base64 body and hands it to libcurl for delivery. Send
 * first takes the bare sender and recipient out of the address texts, then composes the payload,
 * picks the TLS demand from server and port, and lets libcurl pull the payload through a read
 * callback. Header text loses its line breaks before it is encoded, since the encoder adds line
 * folds of its own. The one-time start of libcurl is shared by all sends and has to come before a
 * handle is made.
 */
#include "infra/mail/mail.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "infra/httpclient/httpclient.h"

namespace mail {

namespace {

const char* const kHex = "0123456789abcdef";

bool plainASCII(const std::string& s) {
    for (unsigned char c : s) {
        // Control characters such as a tab count as not plain, so a text holding one gets encoded;
        // an empty text is plain.
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// The length of the UTF-8 sequence that starts with c (1 for a byte that starts none).
size_t sequenceLength(unsigned char c) {
    // 0xc0, 0xc1 and everything from 0xf5 up start no valid sequence and count as one byte, like a
    // stray continuation byte.
    if (c >= 0xf0 && c <= 0xf4) return 4;
    if (c >= 0xe0) return c <= 0xef ? 3 : 1;
    if (c >= 0xc2 && c <= 0xdf) return 2;
    return 1;
}

std::string dateHeader() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // Fixed English names, because a mail date must not follow the process locale as strftime
    // would.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string messageID(const std::string& from) {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
    }
    std::string id;
    for (unsigned char b : raw) {
        id += kHex[b >> 4];
        id += kHex[b & 0xf];
    }
    std::string host = "localhost";
    if (auto at = from.rfind('@'); at != std::string::npos) {
        std::string rest = from.substr(at + 1);
        if (!rest.empty() && rest.back() == '>') rest.pop_back();
        bool ok = !rest.empty();
        for (char c : rest) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) ok = false;
        }
        if (ok) host = rest;
    }
    return "<" + id + "@" + host + ">";
}

struct Upload {
    const std::string* data;
    size_t pos = 0;
};

size_t readPayload(char* buffer, size_t size, size_t count, void* userp) {
    auto* up = static_cast<Upload*>(userp);
    size_t room = size * count;
    // pos never passes the size, so this cannot wrap. Once all is read n is 0, and a return of 0
    // tells libcurl that the upload is complete.
    size_t left = up->data->size() - up->pos;
    size_t n = left < room ? left : room;
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

void globalInit() {
    // Several threads may send at once; call_once lets one run the init and holds the others until
    // it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool IsLoopback(const std::string& server) {
    if (server == "localhost") return true;
    in_addr v4{};
    // Every IPv4 address whose first byte is 127 counts; ntohl puts that byte on top whatever the
    // machine's byte order. Names are not resolved: one other than localhost gives false and so
    // the stricter TLS demand.
    if (inet_pton(AF_INET, server.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::string s = server;
    // inet_pton takes no brackets, so "[::1]" is tried as "::1".
    if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

Security SecurityFor(const std::string& server, int64_t port) {
    // The port is tested first, so a loopback server on 465 gets Implicit as well.
    if (port == 465) return Security::Implicit;
    return IsLoopback(server) ? Security::Optional : Security::Required;
}

std::string URLFor(const std::string& server, int64_t port) {
    std::string host = server;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return std::string(port == 465 ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
}

errors::Res<std::string> EnvelopeAddress(const std::string& address) {
    // The whole text is checked while the display name is still part of it. The error text goes
    // through HeaderValue to stay on one line.
    if (address.find_first_of("\r\n") != std::string::npos) {
        return {"", errors::New("mail: address holds a line break: " + HeaderValue(address))};
    }
    std::string a = address;
    // "Display Name <addr>": one pair of angle brackets, closing the text.
    auto open = a.find('<');
    if (open != std::string::npos && a.back() == '>' && a.find('<', open + 1) == std::string::npos &&
        a.find('>') == a.size() - 1) {
        a = a.substr(open + 1, a.size() - open - 2);
    }
    while (!a.empty() && a.front() == ' ') a.erase(a.begin());
    while (!a.empty() && a.back() == ' ') a.pop_back();
    if (a.empty()) return {"", errors::New("mail: empty address")};
    // Send puts the result between angle brackets of its own, so one left over here, as in
    // "a<b>c", would garble the envelope.
    if (a.find_first_of("\r\n<>") != std::string::npos) {
        return {"", errors::New("mail: address holds a line break or an angle bracket: " + HeaderValue(a))};
    }
    return {a, nullptr};
}

std::string HeaderValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

namespace {

// The text as RFC 2047 Base64 encoded words of UTF-8, whole characters per word, the words on
// lines of their own. At most 45 bytes per word keeps each encoded word within 75 characters.
std::string encodedWords(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t end = i;
        while (end < s.size()) {
            size_t len = sequenceLength(static_cast<unsigned char>(s[end]));
            // A sequence cut off by the end of the text is shortened to what is there, which keeps
            // end within the string.
            if (end + len > s.size()) len = s.size() - end;
            // 45 bytes give 60 Base64 characters, 72 with the 12 around them. With 44 bytes taken,
            // a two-byte character moves whole to the next word. A sequence has at most 4 bytes,
            // so each word takes at least one and the outer loop ends.
            if (end + len - i > 45) break;
            end += len;
        }
        // CRLF and a space continue the same header; readers drop the white space between
        // neighbouring encoded words.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + httpclient::Base64(std::string_view(s).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace

std::string EncodeSubject(const std::string& subject) {
    // Line breaks go first, so the only ones in the result are the folds between encoded words.
    std::string s = HeaderValue(subject);
    if (plainASCII(s)) return s;
    return encodedWords(s);
}

std::string EncodeAddress(const std::string& address) {
    std::string a = HeaderValue(address);
    // "Display Name <addr>" as EnvelopeAddress reads it: one pair of angle brackets, closing the text.
    auto open = a.find('<');
    if (open == std::string::npos || a.back() != '>' || a.find('<', open + 1) != std::string::npos ||
        a.find('>') != a.size() - 1) {
        return a;
    }
    std::string name = trimmed(a.substr(0, open));
    if (plainASCII(name)) return a;
    // A quoted name loses its quotes: an encoded word inside a quoted string is not decoded.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            // The backslash is dropped and the character after it kept; the bound stops the
            // closing quote from being taken as an escaped character.
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            inner += name[i];
        }
        name = inner;
    }
    return encodedWords(name) + " " + a.substr(open);
}

std::string Compose(const Message& m) {
    std::string out;
    out += "Date: " + dateHeader() + "\r\n";
    out += "From: " + EncodeAddress(m.From) + "\r\n";
    out += "To: " + EncodeAddress(m.To) + "\r\n";
    out += "Subject: " + EncodeSubject(m.Subject) + "\r\n";
    out += "Message-ID: " + messageID(HeaderValue(m.From)) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "\r\n";
    std::string body = httpclient::Base64(m.Body);
    // Lines hold at most 76 characters, the MIME limit: 100 characters give lines of 76 and 24, an
    // empty body gives none.
    for (size_t i = 0; i < body.size(); i += 76) out += body.substr(i, 76) + "\r\n";
    return out;
}

errors::Err Send(const Settings& settings, const Message& m) {
    // Both addresses are settled before libcurl is touched, so these early returns have nothing to
    // free.
    auto [from, fromErr] = EnvelopeAddress(m.From);
    if (fromErr) return WRAP(fromErr, "From");
    auto [to, toErr] = EnvelopeAddress(m.To);
    if (toErr) return WRAP(toErr, "To");
    globalInit();
    CURL* c = curl_easy_init();
    if (c == nullptr) return WRAP(errors::New("mail: cannot make a connection handle"));
    const std::string url = URLFor(settings.Server, settings.Port);
    const std::string payload = Compose(m);
    const std::string mailFrom = "<" + from + ">";
    // libcurl keeps pointers to upload, rcpt and errbuf, so they must live until the transfer
    // ends, and so must payload, which upload points to.
    Upload upload{&payload};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Timeouts must work without signals, as libcurl asks of programs with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    switch (SecurityFor(settings.Server, settings.Port)) {
        case Security::Implicit:
        case Security::Required:
            // ALL makes the transfer fail when TLS cannot be had, where TRY goes on without it.
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            break;
        case Security::Optional:
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
            break;
    }
    if (!settings.User.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings.User.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Pass.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);

    CURLcode rc = curl_easy_perform(c);
    long answer = 0;
    // Read before the cleanup frees the handle; answer stays 0 when no server reply came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (answer != 0) text += " (server answered " + std::to_string(answer) + ")";
        return WRAP(errors::New("mail: " + text), url);
    }
    return nullptr;
}

}  // namespace mail
