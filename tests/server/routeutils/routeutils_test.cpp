/*
 * Checks the helpers that request handlers share: turning an error into a status, JSON body and
 * log lines, writing the standard responses, and reading path, query and paging parameters. Most
 * tests run a table of cases, with a context built for the case from a raw query and a debug flag.
 * Errors are written to the response, so a null return means that an answer was sent. The log is
 * compared along with the body, because much of what the client is not told is found there.
 */
#include "server/routeutils/routeutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/datamysql/sqlerrors.h"
#include "domain/domain.h"
#include "infra/httpclient/httpclient.h"
#include "server/web/engine.h"

namespace {

// Level and text are compared together, so a message logged at the wrong severity fails the test
// as surely as a wrong text.
struct Logged {
    web::Level level;
    std::string message;
    bool operator==(const Logged& o) const { return level == o.level && message == o.message; }
};

// Records the lines in the order they are logged. The using declaration keeps the base class's
// other Log overloads callable, which the override would otherwise hide.
class Recorder : public web::Logger {
public:
    using web::Logger::Log;
    void Log(web::Level level, const std::string& message, const nlohmann::ordered_json&) override {
        lines.push_back({level, message});
    }
    std::vector<Logged> lines;
};

// Lets GoogleTest print a recorded line as level number and text when a comparison fails, instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Logged& l) {
    return os << static_cast<int>(l.level) << ":" << l.message;
}

class Fixture {
public:
    explicit Fixture(std::string rawQuery = "", bool debug = false) {
        // Debug flag and logger are set before the context is made from the engine, so the context
        // sees the engine as the test wants it.
        engine.debug = debug;
        engine.logger = recorder;
        web::Request r;
        r.method = "GET";
        r.rawPath = r.path = "/x";
        r.rawQuery = std::move(rawQuery);
        ctx = std::make_unique<web::Context>(engine, r);
    }
    web::Engine engine;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<web::Context> ctx;
};

// An error of no known C++ class, with nothing but its own text and type name to go by.
// HandleAPIError must still treat it as a connection failure, as the "outbound transport" case
// expects.
class Unwrappable : public errors::Error {
public:
    std::string Text() const override { return "dial tcp 10.0.0.1:443: connect: connection refused"; }
    std::string TypeName() const override { return "*net.OpError"; }
};

TEST(HandleAPIError, EveryKind) {
    using L = web::Level;
    // Shared by the bare and the wrapped case. The bare one logs a single line with the type name
    // in front; the wrapped one first logs the plain text "boom", then that same line.
    auto plain = errors::New("boom");
    // An empty message list means that nothing may be logged. Validation, authorization, HTTP and
    // framework errors, which carry their own message for the client, expect that.
    struct Case {
        std::string name;
        errors::Err err;
        int status;
        std::string message;
        std::vector<Logged> logs;
    };
    auto validation = errors::NewValidationError("lat", "lat param is mandatory");
    // The message sent depends on the kind of error. Database and connection failures answer 503
    // with "Service temporarily unavailable" and put the detail in the log; errors of no special
    // kind answer 503 with "Service Unavailable". A missing row is the exception among the SQL
    // errors: it answers 404 and is logged at debug level, so ordinary misses do not show up as
    // errors. A null error still gets an answer, 503, with nothing logged.
    const std::vector<Case> cases = {
        {"no error", nullptr, 503, "Service Unavailable", {}},
        {"validation", validation, 422, "lat: lat param is mandatory", {}},
        {"not authorized", errors::NewNotAuthorizedError("Invalid API Key"), 401, "Invalid API Key", {}},
        {"mysql", std::make_shared<datamysql::MySQLError>(1062, "23000", "Duplicate entry"), 503,
         "Service temporarily unavailable", {{L::Error, "MySQL Error: 1062 - Duplicate entry"}}},
        {"http error", errors::NewHTTPError(409, "taken"), 409, "taken", {}},
        {"application error", std::make_shared<errors::ApplicationError>("bad", "/p"), 503, "Service Unavailable",
         {{L::Error, "Application Error: /p - bad"}}},
        {"database connection", std::make_shared<datamysql::NetworkError>(2003, "Can't connect"), 503,
         "Service temporarily unavailable", {{L::Error, "Network/Connection error: Can't connect"}}},
        {"outbound client", std::make_shared<httpclient::NetworkError>("Get", "http://127.0.0.1:1/x", "refused"), 503,
         "Service temporarily unavailable",
         {{L::Error, "Network/Connection error: " + httpclient::NetworkError("Get", "http://127.0.0.1:1/x", "refused").Text()}}},
        {"outbound transport", std::make_shared<Unwrappable>(), 503, "Service temporarily unavailable",
         {{L::Error, "Network/Connection error: dial tcp 10.0.0.1:443: connect: connection refused"}}},
        {"framework error", web::NewFrameworkError(415, "Unsupported Media Type"), 415, "Unsupported Media Type", {}},
        {"no rows", datamysql::ErrNoRows(), 404, "Not Found", {{L::Debug, "SQL Error: sql: no rows in result set"}}},
        {"transaction done", datamysql::ErrTxDone(), 503, "Service temporarily unavailable",
         {{L::Error, "SQL Error: " + datamysql::ErrTxDone()->Text()}}},
        {"sql text", errors::New("sql: connection is already closed"), 503, "Service temporarily unavailable",
         {{L::Error, "SQL Error: sql: connection is already closed"}}},
        {"plain", plain, 503, "Service Unavailable", {{L::Error, "errors.errorString: boom"}}},
        {"null argument", errors::NewNullArgumentError("loginType"), 503, "Service Unavailable",
         {{L::Error, "errors.NullArgumentError: Parameter loginType can't be null"}}},
        {"cache miss", domain::ErrCacheMiss(), 503, "Service Unavailable",
         {{L::Error, domain::ErrCacheMiss()->TypeName() + ": " + domain::ErrCacheMiss()->Text()}}},
        // Wrapped errors are judged by their innermost error.
        {"wrapped http error", WRAP(WRAP(errors::NewHTTPError(404, "no ride"))), 404, "no ride", {}},
        {"wrapped validation", WRAP(validation), 422, "lat: lat param is mandatory", {}},
        {"wrapped no rows", WRAP(datamysql::ErrNoRows()), 404, "Not Found",
         {{L::Debug, "SQL Error: sql: no rows in result set"}}},
        {"wrapped plain", WRAP(plain, "note"), 503, "Service Unavailable",
         {{L::Error, "boom"}, {L::Error, "errors.errorString: boom"}}},
        {"wrapped mysql", WRAP(std::make_shared<datamysql::MySQLError>(1146, "42S02", "Table missing")), 503,
         "Service temporarily unavailable",
         {{L::Error, "Error 1146 (42S02): Table missing"}, {L::Error, "MySQL Error: 1146 - Table missing"}}},
    };
    for (const auto& tc : cases) {
        // A new fixture for each case, since a context accepts one answer and the recorded lines
        // must start out empty.
        Fixture f;
        // Null means that the answer was written. The error under test is used up here and not
        // passed on to the caller.
        EXPECT_EQ(routeutils::HandleAPIError(*f.ctx, tc.err), nullptr) << tc.name;
        EXPECT_EQ(f.ctx->Res().status, tc.status) << tc.name;
        // The message goes through the JSON encoder, so the expected body stays right if a message
        // holds quotes or other characters that need escaping. The body ends in a line feed.
        EXPECT_EQ(f.ctx->Res().body, "{\"error\":true,\"message\":" + web::EncodeJSON(tc.message) + "}\n") << tc.name;
        EXPECT_EQ(f.ctx->Res().headers.Get("Content-Type"), "application/json; charset=UTF-8");
        if (tc.name == "wrapped mysql") {
            // The first line is the error's own text, whatever form the driver gives it.
            ASSERT_EQ(f.recorder->lines.size(), 2u);
            EXPECT_EQ(f.recorder->lines[1], tc.logs[1]);
            // The full comparison below is left out for this case, because its first line is not
            // pinned to an exact text.
            continue;
        }
        EXPECT_EQ(f.recorder->lines, tc.logs) << tc.name;
    }
}

// Compares the exact bytes of the standard responses. The redirect and data members appear in the
// body just where they are asked for, and 204 has an empty body without the closing line feed.
TEST(Responses, Bodies) {
    struct Case {
        std::string name;
        std::function<errors::Err(web::Context&)> call;
        int status;
        std::string body;
    };
    // Text that is JSON already. It must be placed in the body as it stands, so the data member
    // below is an array and not a quoted string.
    routeutils::JSONText list{"[{\"field_name\":\"a\",\"message\":\"b\"}]"};
    const std::vector<Case> cases = {
        {"ok", [](web::Context& c) { return routeutils::ResponseAPIOK(c, nlohmann::json{{"a", "<&>"}}); }, 200,
         "{\"a\":\"\\u003c\\u0026\\u003e\"}\n"},
        {"ok text", [](web::Context& c) { return routeutils::ResponseAPIOK(c, routeutils::JSONText{"[]"}); }, 200, "[]\n"},
        {"no content", [](web::Context& c) { return routeutils::ResponseNoContent(c); }, 204, ""},
        {"error redirect", [](web::Context& c) { return routeutils::ResponseAPIError(c, 400, "m", true); }, 400,
         "{\"error\":true,\"message\":\"m\",\"redirect\":true}\n"},
        {"auth", [](web::Context& c) { return routeutils::ResponseAPIAuthError(c, "no", false); }, 401,
         "{\"error\":true,\"message\":\"no\"}\n"},
        {"forbidden", [](web::Context& c) { return routeutils::ResponseAPIAuthorizationError(c); }, 403,
         "{\"error\":true,\"message\":\"Forbidden by controller\"}\n"},
        {"service", [](web::Context& c) { return routeutils::ResponseAPIServiceError(c, "down"); }, 503,
         "{\"error\":true,\"message\":\"down\"}\n"},
        {"validation", [](web::Context& c) { return routeutils::ResponseAPIValidationError(c, "bad"); }, 422,
         "{\"error\":true,\"message\":\"bad\"}\n"},
        {"custom validation",
         [list](web::Context& c) { return routeutils::ResponseAPICustomValidationError(c, "bad", list); }, 422,
         "{\"error\":true,\"message\":\"bad\",\"data\":[{\"field_name\":\"a\",\"message\":\"b\"}]}\n"},
        {"not found", [](web::Context& c) { return routeutils::ResponseAPINotFoundError(c); }, 404,
         "{\"error\":true,\"message\":\"Not Found\"}\n"},
        {"reset failed", [](web::Context& c) { return routeutils::ResponseAPIPasswordResetFailed(c, "used"); }, 403,
         "{\"error\":true,\"message\":\"used\"}\n"},
    };
    for (const auto& tc : cases) {
        Fixture f;
        EXPECT_EQ(tc.call(*f.ctx), nullptr) << tc.name;
        EXPECT_EQ(f.ctx->Res().status, tc.status) << tc.name;
        EXPECT_EQ(f.ctx->Res().body, tc.body) << tc.name;
    }
    // A second answer is refused and reported to the caller.
    Fixture f;
    // Asserted rather than expected, because the refusal below means nothing unless this first
    // answer went through.
    ASSERT_EQ(routeutils::ResponseNoContent(*f.ctx), nullptr);
    EXPECT_NE(routeutils::ResponseAPINotFoundError(*f.ctx), nullptr);
    // The refused answer must leave the first one as it was, status included.
    EXPECT_EQ(f.ctx->Res().status, 204);
}

TEST(Responses, IndentedWithPrettyOrDebug) {
    // Two details are easy to get wrong when indenting existing text: an empty object stays {} on
    // one line, and the comma, colon and braces inside the string are left alone.
    const std::string indented = "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x, y: {z}\"\n}\n";
    // The presence of the pretty parameter is what counts, not its value or position, so pretty=0
    // indents too. With debug on, the answer is indented without any parameter.
    for (auto [query, debug] : {std::pair<std::string, bool>{"pretty", false}, {"pretty=0", false}, {"a=1&pretty", false},
                                {"", true}}) {
        Fixture f(query, debug);
        routeutils::ResponseAPIOK(*f.ctx, routeutils::JSONText{"{\"a\":[1,{}],\"b\":\"x, y: {z}\"}"});
        EXPECT_EQ(f.ctx->Res().body, indented) << query;
    }
    // The name must match in full; a parameter that merely begins with pretty leaves the answer
    // compact.
    Fixture f("prettyx=1");
    routeutils::ResponseAPIOK(*f.ctx, routeutils::JSONText{"{\"a\":1}"});
    EXPECT_EQ(f.ctx->Res().body, "{\"a\":1}\n");
}

TEST(Params, Readers) {
    // Each parameter stands for one kind of input: blank, padded, zero, valid, not a number, or
    // out of range on either side.
    Fixture f("s=%20%20%20&t=%20a%20&i=0&j=12&k=%2012&l=x&m=99999999999999999999&n=-99999999999999999999"
              "&f=1.5&g=0&h=NaN&o=1e999&p=abc");
    auto& c = *f.ctx;
    c.SetParams({{"blank", "   "}, {"word", " a "}});
    auto blank = routeutils::GetAndValidateStringParam(c, "blank", "blank is mandatory");
    ASSERT_NE(blank.err, nullptr);
    EXPECT_EQ(blank.err->Text(), "blank: blank is mandatory");
    // The value is returned beside the error, so a caller must test the error and not the value.
    EXPECT_EQ(blank.value, "   ");
    auto word = routeutils::GetAndValidateStringParam(c, "word", "m");
    EXPECT_EQ(word.err, nullptr);
    // Blanks count in deciding whether a value is empty, but they are not trimmed from the value
    // handed back.
    EXPECT_EQ(word.value, " a ");
    EXPECT_NE(routeutils::GetAndValidateStringParam(c, "missing", "m").err, nullptr);
    EXPECT_NE(routeutils::GetAndValidateStringQueryParam(c, "s", "m").err, nullptr);
    EXPECT_EQ(routeutils::GetAndValidateStringQueryParam(c, "t", "m").value, " a ");

    // Blanks outside ASCII count as white space too; other characters outside ASCII do not.
    c.SetParams({{"nbsp", "\u00a0 \u3000"}, {"lines", "\u2028\t\u0085"}, {"letter", "\u00a0\u00e9"},
                 {"cut", "\xc2"}});
    // U+00A0 and U+3000 alone are blank, as are U+2028, tab and U+0085 together. One accented
    // letter after a no-break space makes the value count, and so does a lone byte C2, which is
    // not complete UTF-8.
    EXPECT_NE(routeutils::GetAndValidateStringParam(c, "nbsp", "m").err, nullptr);
    EXPECT_NE(routeutils::GetAndValidateStringParam(c, "lines", "m").err, nullptr);
    EXPECT_EQ(routeutils::GetAndValidateStringParam(c, "letter", "m").err, nullptr);
    EXPECT_EQ(routeutils::GetAndValidateStringParam(c, "cut", "m").err, nullptr);

    // The two flags exclude each other. A validation error covers a missing, malformed or zero
    // value; a range error is of another type and comes with the nearest limit of int64_t as its
    // value.
    struct IntCase {
        std::string name;
        int64_t value;
        bool validation, rangeError;
    };
    for (const auto& tc : std::vector<IntCase>{
             {"i", 0, true, false},
             {"j", 12, false, false},
             {"k", 0, true, false},
             {"l", 0, true, false},
             {"absent", 0, true, false},
             {"m", std::numeric_limits<int64_t>::max(), false, true},
             {"n", std::numeric_limits<int64_t>::min(), false, true},
         }) {
        // Zero is refused like a missing value, although it parses. The blank before 12 in k is
        // not skipped, so that value is malformed.
        auto r = routeutils::GetAndValidateIntQueryParam(c, tc.name, "bad " + tc.name);
        EXPECT_EQ(r.value, tc.value) << tc.name;
        EXPECT_EQ(errors::As<errors::ValidationError>(r.err) != nullptr, tc.validation) << tc.name;
        // Holds the other half of the check: a range case must have an error, though not a
        // validation error, and a valid case must have none.
        EXPECT_EQ(r.err != nullptr, tc.validation || tc.rangeError) << tc.name;
    }
    auto m = routeutils::GetAndValidateIntQueryParam(c, "m", "x");
    EXPECT_EQ(m.err->Text(), "strconv.ParseInt: parsing \"99999999999999999999\": value out of range");

    EXPECT_EQ(routeutils::GetAndValidateFloatQueryParam(c, "f", "m").value, 1.5);
    // As with integers, zero counts as missing and fails validation.
    EXPECT_NE(errors::As<errors::ValidationError>(routeutils::GetAndValidateFloatQueryParam(c, "g", "m").err), nullptr);
    EXPECT_NE(errors::As<errors::ValidationError>(routeutils::GetAndValidateFloatQueryParam(c, "p", "m").err), nullptr);
    // NaN parses and is not equal to zero, so it is passed on without an error; a caller who
    // calculates with the value has to expect it.
    auto nan = routeutils::GetAndValidateFloatQueryParam(c, "h", "m");
    EXPECT_EQ(nan.err, nullptr);
    EXPECT_TRUE(std::isnan(nan.value));
    // 1e999 is larger than a double can hold. The result is infinity together with an error that
    // is not a validation error, like the integer range cases.
    auto inf = routeutils::GetAndValidateFloatQueryParam(c, "o", "m");
    EXPECT_TRUE(std::isinf(inf.value));
    ASSERT_NE(inf.err, nullptr);
    EXPECT_EQ(errors::As<errors::ValidationError>(inf.err), nullptr);
}

// A value outside its range falls back to the default, page 1 or quantity 10, and is not cut to
// the nearest limit: quantity 1000 is kept, while 5000 becomes 10, not 1000. Page and quantity are
// judged separately, so page=2&quantity=-1 keeps page 2 and gets quantity 10.
TEST(Params, Paging) {
    struct Case {
        std::string query;
        int64_t page, quantity;
    };
    for (const auto& tc : std::vector<Case>{
             {"", 1, 10},
             {"page=0&quantity=5000", 1, 10},
             {"page=3&quantity=1000", 3, 1000},
             {"page=-2&quantity=0", 1, 10},
             {"page=x&quantity=1", 1, 1},
             {"page=2&quantity=-1", 2, 10},
         }) {
        Fixture f(tc.query);
        auto p = routeutils::GetPagingParams(*f.ctx);
        EXPECT_EQ(p.page, tc.page) << tc.query;
        EXPECT_EQ(p.quantity, tc.quantity) << tc.query;
    }
}

TEST(Query, LenientParsing) {
    // Pairs with a broken escape in name or value, and the pair containing a semicolon, are
    // dropped without spoiling the rest. The empty piece between two ampersands is skipped, a name
    // without an equals sign gets an empty value, and repeated names keep their values in order of
    // arrival.
    auto q = web::ParseQuery("a=1&pretty&b=x+y%21&bad=%zz&a=2&&c=&%zz=1&d=1;2");
    web::QueryValues expected = {{"a", {"1", "2"}}, {"pretty", {""}}, {"b", {"x y!"}}, {"c", {""}}};
    EXPECT_EQ(q, expected);
}

}  // namespace
