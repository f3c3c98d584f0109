/*
 * Wraps OpenSSL's MACs, digests and random generator, and does hexadecimal and Base64 conversion
 * itself. The public functions are thin: both HMAC variants share one helper, and the two Base64
 * alphabets share one encoder and one decoder, differing in the table passed in. Failures come
 * back as an error beside an empty value, with OpenSSL's own reason added where one of its calls
 * failed. Nothing here keeps changeable state between calls.
 */
#include "infra/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace crypto {

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue and empties the rest, so that a later
// failure does not report a stale reason. Call it right after the failing call.
errors::Err opensslError(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
    return errors::Errorf("%s: %s", what, buf);
}

// A pointer that is never null, for OpenSSL calls that refuse a null buffer of length 0.
const unsigned char* bytes(std::string_view s) {
    static const unsigned char kNone = 0;
    return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

errors::Res<std::string> hmac(const EVP_MD* md, std::string_view key, std::string_view data, const char* name) {
    // HMAC takes the key length as an int, so a larger size would be cut by the cast below. The
    // data length is a size_t and needs no such check.
    if (key.size() > INT_MAX) return {{}, errors::New(std::string(name) + ": key too long")};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(md, bytes(key), static_cast<int>(key.size()), bytes(data), data.size(), out, &len) == nullptr) {
        return {{}, opensslError(name)};
    }
    return {std::string(reinterpret_cast<const char*>(out), len), nullptr};
}

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<int8_t, 256>;

// Inverts an alphabet: each character's byte value leads to its index from 0 to 63, and other
// bytes lead to -1. Being constexpr, both tables are built at compile time.
constexpr Table makeTable(std::string_view alphabet) {
    Table t{};
    for (auto& v : t) v = -1;
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kURLTable = makeTable(kURL);

// Packs three bytes into 24 bits and cuts them into four indices of 6 bits. "Man" is 0x4D616E,
// which splits into 19, 22, 5 and 46 and gives "TWFu".
std::string encode(std::string_view data, std::string_view alphabet, bool padded) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest == 0) return out;
    // One or two bytes are left, and the missing ones count as zero bits. "M" gives indices 19 and
    // 16, so "TQ" and two pads; "Ma" gives "TWE" and one.
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (padded) out.append(rest == 1 ? "==" : "=");
    return out;
}

errors::Err illegal(size_t offset) { return errors::Errorf("illegal base64 data at input byte %zu", offset); }

errors::Res<std::string> decode(std::string_view text, const Table& table, Padding padding) {
    // The characters that count, with their offsets in the text (line breaks skipped).
    std::string chars;
    // Dropping line breaks shifts the positions, so each kept character remembers where it stood;
    // errors can then name the offset in the caller's text.
    std::vector<size_t> offsets;
    chars.reserve(text.size());
    offsets.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') continue;
        chars.push_back(text[i]);
        offsets.push_back(i);
    }
    size_t body = chars.find('=');
    if (body == std::string::npos) body = chars.size();
    const size_t pads = chars.size() - body;
    // Once the first '=' has appeared, nothing but '=' may follow.
    for (size_t i = body; i < chars.size(); ++i) {
        if (chars[i] != '=') return {{}, illegal(offsets[i])};
    }
    for (size_t i = 0; i < body; ++i) {
        if (table[static_cast<unsigned char>(chars[i])] < 0) return {{}, illegal(offsets[i])};
    }
    const size_t rest = body % 4;
    // A single left-over character carries 6 bits, too few for a byte, so no valid text ends that
    // way. Here body is at least 1, which keeps the index in range.
    if (rest == 1) return {{}, illegal(offsets[body - 1])};
    const size_t wantPads = rest == 0 ? 0 : 4 - rest;
    if (pads > 0) {
        // Padding, where it is allowed at all, completes the last group exactly.
        if (padding == Padding::Refused || pads != wantPads) return {{}, illegal(offsets[body])};
    } else if (padding == Padding::Required && wantPads > 0) {
        // Missing padding has no offending byte, so the offset is one past the end: "TWE" reports
        // 3.
        return {{}, illegal(text.size())};
    }
    std::string out;
    out.reserve(body / 4 * 3 + 2);
    // Bits collect at the low end and a byte is taken once 8 are there. For "TWE" the count goes
    // 6, 12, 4, 10, 2, giving "M" and "a". Old bits stay above and fall off the unsigned value in
    // time; the mask hides them.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        acc = acc << 6 | static_cast<uint32_t>(table[static_cast<unsigned char>(chars[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return {std::move(out), nullptr};
}

}  // namespace

errors::Res<std::string> HMACSHA1(std::string_view key, std::string_view data) {
    return hmac(EVP_sha1(), key, data, "HMAC-SHA1");
}

errors::Res<std::string> HMACSHA256(std::string_view key, std::string_view data) {
    return hmac(EVP_sha256(), key, data, "HMAC-SHA256");
}

errors::Res<std::string> SHA256(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes(data), data.size(), out, &len, EVP_sha256(), nullptr) != 1) {
        return {{}, opensslError("SHA-256")};
    }
    return {std::string(reinterpret_cast<const char*>(out), len), nullptr};
}

errors::Res<std::string> SHA256Hex(std::string_view data) {
    auto digest = SHA256(data);
    if (digest.err) return digest;
    return {Hex(digest.value), nullptr};
}

std::string Hex(std::string_view in) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(in.size() * 2);
    // The loop variable is unsigned so that bytes from 0x80 up do not become negative indices:
    // 0xAF gives 'a' and 'f'.
    for (unsigned char c : in) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

std::string EncodeBase64(std::string_view data) { return encode(data, kStd, true); }

std::string EncodeBase64URL(std::string_view data, bool padded) { return encode(data, kURL, padded); }

errors::Res<std::string> DecodeBase64(std::string_view text, Padding padding) {
    return decode(text, kStdTable, padding);
}

errors::Res<std::string> DecodeBase64URL(std::string_view text, Padding padding) {
    return decode(text, kURLTable, padding);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Empty views may hold null pointers, so they are settled before the comparison.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

errors::Res<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    if (n == 0) return {std::move(out), nullptr};
    if (n > INT_MAX) return {{}, errors::New("random bytes: too many asked for")};
    // RAND_bytes reports success as exactly 1; both 0 and -1 mean failure, so a plain test for
    // non-zero would let an error through.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        return {{}, opensslError("random bytes")};
    }
    return {std::move(out), nullptr};
}

errors::Res<std::string> RandomToken(size_t n) {
    auto raw = RandomBytes(n);
    if (raw.err) return raw;
    return {EncodeBase64URL(raw.value, false), nullptr};
}

}  // namespace crypto
