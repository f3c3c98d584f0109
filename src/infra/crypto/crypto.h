// Message authentication, digests, Base64 and secure random values, over OpenSSL.
//
// Digests and MACs work on bytes and return raw bytes (std::string as a byte string); Hex and the
// Base64 encoders turn them into text. Every function is safe to call from any thread.
//
//   auto mac = crypto::HMACSHA256(secret, body);             // 32 raw bytes
//   if (!mac.err && crypto::ConstantTimeEqual(crypto::Hex(mac.value), header)) ...
//   auto key = crypto::DecodeBase64URL(setting);             // padding required
//   auto token = crypto::RandomToken(32);                     // 43 URL-safe characters
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "infra/errors/errors.h"

namespace crypto {

// HMAC (RFC 2104) of data under key; any key length, the empty key included. Errors only when
// OpenSSL fails (out of memory).
errors::Res<std::string> HMACSHA1(std::string_view key, std::string_view data);    // 20 bytes
errors::Res<std::string> HMACSHA256(std::string_view key, std::string_view data);  // 32 bytes

// SHA-256 of data: 32 raw bytes, or 64 lower-case hexadecimal digits.
errors::Res<std::string> SHA256(std::string_view data);
errors::Res<std::string> SHA256Hex(std::string_view data);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string Hex(std::string_view bytes);

// How a Base64 decoder treats "=" padding.
enum class Padding {
    Required,  // the text's length is a multiple of four, the last group padded as needed
    Optional,  // padded or unpadded; padding that is present must complete the last group
    Refused,   // no "=" at all
};

// Standard Base64 (RFC 4648 section 4, "+" and "/"), padded.
std::string EncodeBase64(std::string_view data);
// URL-safe Base64 (RFC 4648 section 5, "-" and "_"), padded or not.
std::string EncodeBase64URL(std::string_view data, bool padded = true);

// Strict decoders: only the alphabet's characters and padding as asked; line breaks (CR, LF) are
// skipped, as in line-wrapped text; anything else, blanks included, is an error. The bits left
// over in the last character are not checked. The error names the offending byte's offset in
// the text ("illegal base64 data at input byte 4") and never repeats the text, which may be a key.
errors::Res<std::string> DecodeBase64(std::string_view text, Padding padding = Padding::Required);
errors::Res<std::string> DecodeBase64URL(std::string_view text, Padding padding = Padding::Required);

// Equality of two byte strings in time that depends only on their lengths, for comparing a
// received MAC or token with the expected one.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// n bytes from OpenSSL's cryptographically secure generator.
errors::Res<std::string> RandomBytes(size_t n);
// n secure random bytes as unpadded URL-safe Base64 (ceil(4n/3) characters), for tokens that go
// into links and headers.
errors::Res<std::string> RandomToken(size_t n);

}  // namespace crypto
