/*
 * Checks the crypto functions against fixed expected values: HMAC and SHA-256 digests, Base64
 * encoding and decoding in both alphabets, comparison of byte strings, and random bytes and
 * tokens. Calls expected to succeed mostly go through one helper that reports the error and
 * unwraps the value, while the decoder tests look at the result's error themselves. Binary results
 * are turned into hex or compared as strings with escaped bytes. The tests share no state and can
 * run in any order.
 */
#include "infra/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Uses EXPECT because an ASSERT cannot return from a function that yields a value. After a failure
// the caller goes on with whatever value the result holds, so its own check may fail as well.
std::string Must(errors::Res<std::string> r) {
    EXPECT_EQ(r.err, nullptr) << errors::Text(r.err);
    return r.value;
}

// RFC 2202 and RFC 4231 test vectors, and the empty key.
TEST(HMAC, PublishedVectors) {
    struct Case {
        std::string key, data, sha1, sha256;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    // Both digests are raw bytes, so Hex makes them comparable with the lower-case text in the
    // table.
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::Hex(Must(crypto::HMACSHA1(c.key, c.data))), c.sha1) << c.data;
        EXPECT_EQ(crypto::Hex(Must(crypto::HMACSHA256(c.key, c.data))), c.sha256) << c.data;
    }
    // A key longer than the block is hashed first (RFC 4231 case 6).
    EXPECT_EQ(crypto::Hex(Must(crypto::HMACSHA256(std::string(131, '\xaa'),
                                                  "Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SHA256, HexDigests) {
    EXPECT_EQ(Must(crypto::SHA256Hex("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Must(crypto::SHA256Hex("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA256 returns the 32 raw bytes, not the 64 hex characters that SHA256Hex gives.
    EXPECT_EQ(Must(crypto::SHA256("abc")).size(), 32u);
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise make an empty string. 0x80 and 0xff would come out wrong if a signed char were
    // widened with its sign.
    EXPECT_EQ(crypto::Hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(Base64, EncodesBothAlphabets) {
    // The expected columns are the standard alphabet, the URL alphabet with padding, and the URL
    // alphabet without it.
    struct Case {
        std::string in, std, url, raw;
    } cases[] = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"\xfb\xff\xbf", "+/+/", "-_-_", "-_-_"},
        {"\xfb\xff", "+/8=", "-_8=", "-_8"},
    };
    // Inputs of one, two and three bytes cover two, one and no '='. The bytes fb ff bf split into
    // the 6-bit values 62, 63, 62, 63, the two places where the alphabets differ: "+/+/" against
    // "-_-_".
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::EncodeBase64(c.in), c.std);
        EXPECT_EQ(crypto::EncodeBase64URL(c.in), c.url);
        EXPECT_EQ(crypto::EncodeBase64URL(c.in, false), c.raw);
    }
}

// The login passwords: standard alphabet, padding required, line breaks skipped.
TEST(Base64, StandardDecoderWithPadding) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // The refused inputs cover missing or short padding, text after the padding, '=' before the
    // end of a group, the URL alphabet, a trailing space and bytes outside ASCII. Of white space,
    // the cases accept only CR and LF.
    std::vector<Case> cases = {
        {"ZGNnlv8xUMOtu52hME==", true, "demo-password"},
        {"YWI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"YW\r\nJj", true, "abc"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"", true, ""},
        {"YWI", false, ""},
        {"YQ", false, ""},
        {"YQ=", false, ""},
        {"Y===", false, ""},
        {"YQ==YWJj", false, ""},
        {"YW=j", false, ""},
        {"-_-_", false, ""},
        {"YWJj ", false, ""},
        {"YWJ\xc3\xa9", false, ""},
    };
    for (const auto& c : cases) {
        auto res = crypto::DecodeBase64(c.in);
        EXPECT_EQ(res.err == nullptr, c.ok) << c.in;
        // For refused input only the error counts; the value is not looked at.
        if (c.ok) {
            EXPECT_EQ(res.value, c.out) << c.in;
        }
    }
}

TEST(Base64, URLDecoderPaddingRules) {
    struct Case {
        std::string in;
        crypto::Padding padding;
        bool ok;
        std::string out;
    };
    using crypto::Padding;
    // Two bytes encode to three characters and one '='. Required wants exactly that '=', Refused
    // wants none, and Optional takes either form but not a wrong count such as "-_8==" or "Zg=". A
    // lone "Z" fails because one character carries 6 bits, less than a byte. The last case is 20
    // bytes, which give 28 characters with the padding.
    std::vector<Case> cases = {
        {"-_8=", Padding::Required, true, "\xfb\xff"},
        {"-_8", Padding::Required, false, ""},
        {"+/8=", Padding::Required, false, ""},
        {"-_8", Padding::Optional, true, "\xfb\xff"},
        {"-_8=", Padding::Optional, true, "\xfb\xff"},
        {"-_8==", Padding::Optional, false, ""},
        {"Zg=", Padding::Optional, false, ""},
        {"-_8", Padding::Refused, true, "\xfb\xff"},
        {"-_8=", Padding::Refused, false, ""},
        {"Z", Padding::Refused, false, ""},
        {"vNIXE0xscrmjlyV-12Nj_BvUPaw=", Padding::Required, true,
         std::string("\xbc\xd2\x17\x13\x4c\x6c\x72\xb9\xa3\x97\x25\x7e\xd7\x63\x63\xfc\x1b\xd4\x3d\xac", 20)},
    };
    for (const auto& c : cases) {
        auto res = crypto::DecodeBase64URL(c.in, c.padding);
        EXPECT_EQ(res.err == nullptr, c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(res.value, c.out) << c.in;
        }
    }
}

// The error names where the text went wrong and never repeats the text (it may be a key).
TEST(Base64, ErrorNamesTheOffsetOnly) {
    auto res = crypto::DecodeBase64URL("c2VjcmV0*2tleQ==");
    // Stops here on a null error, since the next line dereferences it.
    ASSERT_NE(res.err, nullptr);
    // Offsets count from zero: "c2VjcmV0" fills 0 to 7, so the '*' is at 8.
    EXPECT_EQ(res.err->Text(), "illegal base64 data at input byte 8");
    // A skipped line break still counts towards the offset: Y is 0, W is 1, the LF is 2, J is 3
    // and '*' is 4.
    auto lf = crypto::DecodeBase64("YW\nJ*");
    ASSERT_NE(lf.err, nullptr);
    EXPECT_EQ(lf.err->Text(), "illegal base64 data at input byte 4");
}

// Only the answers are checked here, not the timing. The strings with a zero byte inside differ
// after it, so a comparison that stopped at the first zero would wrongly call them equal.
TEST(ConstantTimeEqual, ComparesBytesAndLengths) {
    EXPECT_TRUE(crypto::ConstantTimeEqual("", ""));
    EXPECT_TRUE(crypto::ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(crypto::ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(crypto::ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(crypto::ConstantTimeEqual("", "a"));
}

TEST(Random, BytesAndTokens) {
    // Asking for no bytes is a success with an empty value, not an error.
    EXPECT_EQ(Must(crypto::RandomBytes(0)), "");
    EXPECT_EQ(Must(crypto::RandomBytes(48)).size(), 48u);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto t = Must(crypto::RandomToken(32));
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without
        // padding.
        EXPECT_EQ(t.size(), 43u);
        EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        // Decoding with padding refused shows that the token is well-formed and carries all 32
        // bytes.
        EXPECT_EQ(Must(crypto::DecodeBase64URL(t, crypto::Padding::Refused)).size(), 32u);
        seen.insert(t);
    }
    // A repeat among 50 random 256-bit values is practically impossible, so a smaller set means
    // the tokens are not random.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
