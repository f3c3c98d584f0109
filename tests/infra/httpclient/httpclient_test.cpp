#include "infra/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "support/fakeserver.h"

namespace {

using httpclient::Request;

TEST(Escaping, QueryEscape) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"abcXYZ019-_.~", "abcXYZ019-_.~"},
        {"a b", "a+b"},
        {"+1312", "%2B1312"},
        {"a/b?c#d&e=f", "a%2Fb%3Fc%23d%26e%3Df"},
        {"100%", "100%25"},
        {"\xc3\xa9", "%C3%A9"},
        {"*'()!", "%2A%27%28%29%21"},
    };
    for (const auto& c : cases) EXPECT_EQ(httpclient::QueryEscape(c.in), c.want) << c.in;
}

TEST(Escaping, PathEscapeKeepsOneSegment) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"1234567890", "1234567890"},
        {"abc-DEF_1.~", "abc-DEF_1.~"},
        {"../admin", "..%2Fadmin"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {".a", ".a"},
        {"x?y#z", "x%3Fy%23z"},
        {"a b", "a%20b"},
    };
    for (const auto& c : cases) EXPECT_EQ(httpclient::PathEscape(c.in), c.want) << c.in;
}

TEST(Escaping, EncodeSortsKeys) {
    struct Case {
        std::map<std::string, std::vector<std::string>> in;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{{"To", {"+13125550000"}}, {"From", {"+13125551111"}}, {"Body", {"Hi there & bye"}}},
         "Body=Hi+there+%26+bye&From=%2B13125551111&To=%2B13125550000"},
        {{{"b", {"2", "3"}}, {"a", {""}}}, "a=&b=2&b=3"},
        {{{"a key", {"v"}}}, "a+key=v"},
    };
    for (const auto& c : cases) EXPECT_EQ(httpclient::Encode(c.in), c.want);
}

TEST(Texts, RedactURLAndNetworkError) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"https://api.example.com/v1", "https://api.example.com/v1"},
        {"https://user:secret@api.example.com/v1", "https://user:xxxxx@api.example.com/v1"},
        {"https://user@api.example.com/v1", "https://user@api.example.com/v1"},
        {"http://u:p@h/x?y=a@b", "http://u:xxxxx@h/x?y=a@b"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(httpclient::RedactURL(c.in), c.want);
    EXPECT_EQ(httpclient::NetworkError("POST", "http://u:pw@h/a", "EOF").Text(), "Post \"http://u:xxxxx@h/a\": EOF");
    EXPECT_EQ(httpclient::NetworkError("get", "http://h/a", "x").Text(), "Get \"http://h/a\": x");
}

TEST(Texts, HeaderKeysBase64AndStatusText) {
    EXPECT_EQ(httpclient::CanonicalHeaderKey("cache-control"), "Cache-Control");
    EXPECT_EQ(httpclient::CanonicalHeaderKey("CONTENT-type"), "Content-Type");
    EXPECT_EQ(httpclient::Base64(""), "");
    EXPECT_EQ(httpclient::Base64("a"), "YQ==");
    EXPECT_EQ(httpclient::BasicAuthorization("id", "secret"), "Basic aWQ6c2VjcmV0");
    EXPECT_EQ(httpclient::StatusText(401), "Unauthorized");
    EXPECT_EQ(httpclient::StatusText(299), "");
}

class ClientTest : public ::testing::Test {
protected:
    support::FakeServer peer;
};

TEST_F(ClientTest, SendsMethodHeadersAuthAndBody) {
    peer.On("PUT", "/a/b", support::FakeReply{.status = 201, .headers = {{"X-Id", "7"}}, .body = "done"});
    Request req{.Method = "PUT", .URL = peer.URL() + "/a/b?x=1+2"};
    req.JSON(R"({"k":1})").Add("cache-control", "no-cache").SetBasicAuth("id", "secret");
    auto res = httpclient::Do(req);
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.StatusCode, 201);
    EXPECT_EQ(res.value.Status, "201 Created");
    EXPECT_EQ(res.value.Body, "done");
    EXPECT_EQ(res.value.Get("x-id"), "7");

    auto log = peer.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target, "/a/b?x=1+2");
    EXPECT_EQ(log[0].body, R"({"k":1})");
    EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(log[0].Header("Authorization"), "Basic aWQ6c2VjcmV0");
    EXPECT_FALSE(log[0].HasHeader("Expect"));
}

TEST_F(ClientTest, EmptyPostCarriesNoContentType) {
    peer.On("POST", "/c", support::FakeReply{.status = 204});
    auto res = httpclient::Do(Request{.Method = "POST", .URL = peer.URL() + "/c"});
    ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
    EXPECT_EQ(res.value.Status, "204 No Content");
    auto log = peer.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].HasHeader("Content-Type"));
    EXPECT_FALSE(log[0].HasHeader("Authorization"));
    EXPECT_EQ(log[0].Header("Content-Length"), "0");
}

TEST_F(ClientTest, FormAndXMLBodies) {
    peer.On("POST", "/f", support::FakeReply{});
    Request form{.Method = "POST", .URL = peer.URL() + "/f"};
    form.Form({{"To", {"+1 312"}}, {"Body", {"x"}}});
    ASSERT_EQ(httpclient::Do(form).err, nullptr);
    Request xml{.Method = "POST", .URL = peer.URL() + "/f"};
    xml.XML("<a/>");
    ASSERT_EQ(httpclient::Do(xml).err, nullptr);
    auto log = peer.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, "Body=x&To=%2B1+312");
    EXPECT_EQ(log[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[1].body, "<a/>");
    EXPECT_EQ(log[1].Header("Content-Type"), "application/xml");
}

TEST_F(ClientTest, StatusLineKeepsPeerReasonOrFallsBack) {
    struct Case {
        support::FakeReply reply;
        int code;
        std::string status;
    } cases[] = {
        {{.status = 401, .reason = "Unauthorized"}, 401, "401 Unauthorized"},
        {{.status = 400, .reason = "Very Bad"}, 400, "400 Very Bad"},
        {{.raw = "HTTP/1.1 401\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 401, "401 Unauthorized"},
        {{.raw = "HTTP/1.1 503 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 503, "503 Service Unavailable"},
        {{.raw = "HTTP/1.1 299\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 299, "299"},
    };
    for (const auto& c : cases) {
        peer.On("GET", "/s", c.reply);
        auto res = httpclient::Do(Request{.URL = peer.URL() + "/s"});
        ASSERT_EQ(res.err, nullptr) << errors::Text(res.err);
        EXPECT_EQ(res.value.StatusCode, c.code);
        EXPECT_EQ(res.value.Status, c.status);
    }
}

// A port on loopback with nothing listening.
unsigned short ClosedPort() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

TEST_F(ClientTest, TransportFailuresAreNetworkErrors) {
    peer.On("POST", "/drop", support::FakeReply{.drop = true});
    std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
    struct Case {
        Request req;
        std::string want;  // text, or its prefix when it ends in "*"
    } cases[] = {
        {{.Method = "POST", .URL = peer.URL() + "/drop"}, "Post \"" + peer.URL() + "/drop\": EOF"},
        {{.Method = "GET", .URL = refused},
         "Get \"" + refused + "\": dial tcp 127.0.0.1:" + refused.substr(17, refused.find('/', 17) - 17) +
             ": connect: connection refused"},
        {{.Method = "PUT", .URL = "ftp://u:pw@127.0.0.1/x"}, "Put \"ftp://u:xxxxx@127.0.0.1/x\": *"},
        {{.Method = "GET", .URL = "http://"}, "Get \"http://\": *"},
    };
    for (const auto& c : cases) {
        auto res = httpclient::Do(c.req);
        ASSERT_NE(res.err, nullptr) << c.req.URL;
        ASSERT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr) << res.err->Text();
        if (c.want.back() == '*') {
            EXPECT_EQ(res.err->Text().substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1));
            EXPECT_GT(res.err->Text().size(), c.want.size() - 1);
        } else {
            EXPECT_EQ(res.err->Text(), c.want);
        }
    }
}

TEST_F(ClientTest, ErrorStatusIsNoTransportError) {
    peer.On("GET", "/e", support::FakeReply{.status = 500, .body = "oops"});
    auto res = httpclient::Do(Request{.URL = peer.URL() + "/e"});
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Status, "500 Internal Server Error");
    EXPECT_EQ(res.value.Body, "oops");
}

}  // namespace
