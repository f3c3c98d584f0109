/*
 * Checks that a user record survives the trip through a signed token, and what the caller gets
 * when it does not. GenerateToken puts the record's JSON under "data" and signs it with the key
 * file named in the config; GetUserDetail verifies the header's token and decodes that member back
 * into a record. Records are compared through their JSON text, so the tests also rest on the JSON
 * codec. Errors must leave the returned user empty.
 */
#include <gtest/gtest.h>

#include "infra/auth/auth.h"
#include "infra/auth/keyfiles.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace auth {
namespace {

const instant::Time kNow = instant::Time::Unix(1700000000);

config::Config configWith(const std::string& certPath) {
    config::Config cfg;
    cfg.HTTP.Auth.CertificatePath = certPath;
    return cfg;
}

// A record filled to strain the encoding: nested organizations, characters that JSON writers may
// escape, letters outside ASCII, and a time with a fraction and an offset.
viewmodel::User staffUser() {
    viewmodel::Organization child;
    child.UUID = "00000000-0000-4000-8000-000000000002";
    child.Name = "Child & Co <north>";
    viewmodel::Organization home;
    home.UUID = "00000000-0000-4000-8000-000000000001";
    home.Name = "Home";
    home.Type.Key = "plan";
    home.ChildOrgs = {child};
    viewmodel::Profile planad;
    planad.Key = "PLANAD";
    planad.Name = "Plan admin";
    planad.Organization = home;
    viewmodel::Profile sp;
    sp.Key = "SP";
    sp.Organization = child;

    viewmodel::User u;
    u.ID = "3f2b8c1e-9d4a-4b7e-a1c2-0123456789ab";
    u.Name = "Zo\xc3\xab Smith";
    u.First = "Zo\xc3\xab";
    u.Last = "Smith";
    u.Email = "zoe@example.org";
    // Set but empty, whereas Gender is left unset. The round trip has to keep these two states
    // apart.
    u.PhoneNumber = "";
    u.Active = true;
    u.Test = true;
    // Half a second past 07:08:09, five hours behind UTC, so a codec that dropped the fraction or
    // the offset would be noticed.
    u.Created = instant::Time::FromCivil(2023, 5, 6, 7, 8, 9, 500000000, -5 * 3600);
    u.Profiles = {planad, sp};
    u.Organizations = {home};
    return u;
}

std::string marshal(const viewmodel::User& u) {
    auto text = jsoncodec::Marshal(u);
    EXPECT_EQ(text.err, nullptr);
    return text.value;
}

TEST(UserToken, RoundTripFieldForField) {
    auto cfg = configWith(authtest::SharedKeys().pkcs1);
    viewmodel::User user = staffUser();
    auto tok = GenerateToken(cfg, user, kNow);
    ASSERT_EQ(tok.err, nullptr) << errors::Text(tok.err);

    // "data" is the record's own JSON form, members in its order.
    auto claims = Base64URLDecode(tok.value.substr(tok.value.find('.') + 1,
                                                   tok.value.rfind('.') - tok.value.find('.') - 1));
    // Compared as text and not as parsed JSON, so the order of members and the way characters are
    // escaped count as well.
    EXPECT_EQ(claims.value, "{\"data\":" + marshal(user) +
                                ",\"exp\":1700086400,\"iat\":1700000000,\"iss\":\"TOV\",\"sub\":\"ZELK\"}");

    auto back = GetUserDetail(HeaderList{{"Token", "Bearer " + tok.value}}, cfg, kNow);
    ASSERT_EQ(back.err, nullptr) << errors::Text(back.err);
    // Comparing the JSON forms covers every field that is written, without naming each one here.
    EXPECT_EQ(marshal(back.value), marshal(user));
    ASSERT_EQ(back.value.Profiles.size(), 2u);
    EXPECT_EQ(back.value.Profiles[0].Organization.ChildOrgs.at(0).Name, "Child & Co <north>");
    EXPECT_EQ(back.value.Created, user.Created);
    ASSERT_TRUE(back.value.PhoneNumber.has_value());  // present and empty stays so
    EXPECT_FALSE(back.value.Gender.has_value());
}

TEST(UserToken, Table) {
    auto cfg = configWith(authtest::SharedKeys().pkcs8);
    auto key = GetCertPrivateKey(cfg.HTTP.Auth.CertificatePath).value;
    // Signs claims as given, past GenerateToken, so that data can be absent, null or of the wrong
    // shape and still carry a valid signature.
    auto sign = [&](const std::string& claims) { return SignToken(claims, RS256, key).value; };
    struct Row {
        const char* name;
        std::string token;
        std::string wantErr;  // "" = no error
        // Empty both for failures and for valid tokens without data. Such tokens give an empty
        // user and no error, so callers cannot take a null err as proof of a user.
        std::string wantID;
    } rows[] = {
        {"no data", sign(R"({"iss":"TOV"})"), "", ""},
        {"null data", sign(R"({"data":null})"), "", ""},
        {"keys in other cases", sign(R"({"data":{"UserUUID":"u-1","NAME":"A","unknown":1}})"), "", "u-1"},
        {"data of the wrong type", sign(R"({"data":{"useruuid":"u-2","name":5}})"), "json: cannot unmarshal", ""},
        {"data not an object", sign(R"({"data":[1]})"), "json: cannot unmarshal", ""},
        {"expired", sign(R"({"data":{"useruuid":"u-3"},"exp":1})"), "Token is expired", ""},
        {"HS256", Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                      Base64URLEncode(R"({"data":{"useruuid":"u-4"}})") + ".c2ln",
         "Unexpected signing method: HS256", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = GetUserDetail(HeaderList{{"Token", "Bearer " + r.token}}, cfg, kNow);
        if (r.wantErr.empty()) {
            EXPECT_EQ(got.err, nullptr) << errors::Text(got.err);
        } else {
            ASSERT_NE(got.err, nullptr);
            EXPECT_EQ(got.err->Text().find(r.wantErr), 0u) << got.err->Text();
            EXPECT_EQ(errors::As<errors::WrappedError>(got.err), nullptr);
        }
        EXPECT_EQ(got.value.ID, r.wantID);
        if (!r.wantErr.empty()) {
            // In the row with a number for a name, the valid useruuid comes first in the text.
            // Even so "u-2" must not show up: a record decoded only in part is not handed out.
            EXPECT_EQ(marshal(got.value), marshal(viewmodel::User{}));
        }
    }
}

TEST(UserToken, KeyFileErrorsEndBothCalls) {
    auto cfg = configWith("/nonexistent/key.pem");
    auto tok = GenerateToken(cfg, staffUser(), kNow);
    ASSERT_NE(tok.err, nullptr);
    EXPECT_TRUE(tok.value.empty());
    // The token is malformed too, yet the expected error is that of the key file, so the key has
    // to be loaded before the token is looked at.
    auto user = GetUserDetail(HeaderList{{"Token", "Bearer x.y.z"}}, cfg, kNow);
    ASSERT_NE(user.err, nullptr);
    auto* outer = errors::As<errors::WrappedError>(user.err);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->Path(), "auth.GetCertPublicKey");
}

}  // namespace
}  // namespace auth
