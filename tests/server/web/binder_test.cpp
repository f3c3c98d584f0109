/*
 * Builds HTTP requests in memory, passes them to web::Bind and checks what arrives in a plain
 * record, or which status and message a refusal carries. The helper Bind makes a fresh engine,
 * request and context per call, so the cases share no state and can run in any order. The tests
 * cover refusals, JSON, forms, XML, queries, the limits on depth and field count, and binding into
 * a list. web::ParseQuery is also tested directly, for the order and number of its pairs.
 */
#include "server/web/binder.h"

#include <gtest/gtest.h>

namespace bindtest {

// Sits inside Person so the tests can reach a nested record: JSON and XML nest it under home,
// while a form names its fields flat.
struct Address {
    std::string Street;
    int64_t Number = 0;
};
JSONCODEC_RECORD(Address, JSONCODEC_FIELD(Street, "street", Empty), JSONCODEC_FIELD(Number, "number", Empty));

// Has one field for each kind of conversion under test: text, integer, floating point, boolean,
// list and nested record. The initializers give fields absent from the input a known value.
struct Person {
    std::string Name;
    int64_t Age = 0;
    double Score = 0;
    bool Active = false;
    std::vector<std::string> Tags;
    Address Home;
};
JSONCODEC_RECORD(Person, JSONCODEC_FIELD(Name, "name", Empty), JSONCODEC_FIELD(Age, "age", Empty),
                 JSONCODEC_FIELD(Score, "score", Empty), JSONCODEC_FIELD(Active, "active", Empty),
                 JSONCODEC_FIELD(Tags, "tags", Empty), JSONCODEC_FIELD(Home, "home", Never));

}  // namespace bindtest

namespace {

using bindtest::Person;

// Carries the result of one bind. A refusal sets status and message from the framework error; p is
// returned either way, so check status before trusting its fields.
struct Outcome {
    int status = 0;  // 0: bound
    std::string message;
    Person p;
};

// Runs one request through web::Bind. With declareLength false, contentLength keeps its default
// and a chunked Transfer-Encoding header is set instead, as for a streamed body.
Outcome Bind(std::string method, std::string contentType, std::string body, std::string query = "",
             bool declareLength = true) {
    web::Engine e;
    web::Request r;
    r.method = std::move(method);
    r.rawPath = r.path = "/x";
    r.rawQuery = std::move(query);
    if (!contentType.empty()) r.headers.Add("Content-Type", contentType);
    // The size must be read before the body is moved into the request below, or the declared
    // length would no longer match it.
    if (declareLength) r.contentLength = body.size();
    else r.headers.Add("Transfer-Encoding", "chunked");
    r.body = std::move(body);
    web::Context c(e, r);
    Outcome o;
    errors::Err err = web::Bind(c, o.p);
    if (err) {
        // An error of another type would leave status at 0 and look like a successful bind, so the
        // expectation reports it as a failure here.
        auto* fe = errors::As<web::FrameworkError>(err);
        EXPECT_NE(fe, nullptr) << err->Text();
        if (fe) {
            o.status = fe->Status;
            o.message = fe->Message;
        }
    }
    return o;
}

TEST(Binder, Answers) {
    // An empty message means that only the status is compared, for rows whose full text is not
    // pinned.
    struct Case {
        std::string name, method, ctype, body;
        int status;
        std::string message;
    };
    const std::string json = "application/json; charset=UTF-8";
    // Offsets count bytes through the end of the offending value: in {"name":1} the 1 is the ninth
    // byte, and in {"home":{"number":"x"}} the closing quote of "x" is the twenty-first. The
    // emptiness check comes before the content type check, so a PUT with neither body nor type
    // gives 400 and not 415. A blank body of three bytes passes that check and fails in the JSON
    // decoder with EOF.
    const std::vector<Case> cases = {
        {"empty body", "POST", json, "", 400, "Request body can't be empty"},
        {"empty put", "PUT", "", "", 400, "Request body can't be empty"},
        {"blank json", "POST", json, "  \n", 400, "EOF"},
        {"type mismatch", "POST", json, "{\"name\":1}", 400, "Unmarshal type error: expected=string, got=number, offset=9"},
        {"nested type mismatch", "POST", json, "{\"home\":{\"number\":\"x\"}}", 400,
         "Unmarshal type error: expected=int64, got=string, offset=21"},
        {"syntax", "POST", json, "{\"name\":}", 400, ""},
        {"truncated", "POST", json, "{\"name\":\"a\"", 400, "unexpected EOF"},
        {"other type", "POST", "text/plain", "name=a", 415, "Unsupported Media Type"},
        {"no type", "POST", "", "{}", 415, "Unsupported Media Type"},
        {"bad xml", "POST", "application/xml", "<Person>\n<Name>a</Nam>", 400, ""},
        {"bad form number", "POST", "application/x-www-form-urlencoded", "Age=x", 400,
         "strconv.ParseInt: parsing \"x\": invalid syntax"},
        {"bad form escape", "POST", "application/x-www-form-urlencoded", "Name=%zz", 400, "invalid URL escape \"%zz\""},
        {"multipart without boundary", "POST", "multipart/form-data", "x", 400,
         "no multipart boundary param in Content-Type"},
    };
    for (const auto& tc : cases) {
        Outcome o = Bind(tc.method, tc.ctype, tc.body);
        EXPECT_EQ(o.status, tc.status) << tc.name;
        if (!tc.message.empty()) {
            EXPECT_EQ(o.message, tc.message) << tc.name;
        }
    }
    Outcome syntax = Bind("POST", json, "{\"name\":}");
    // rfind with position 0 can match only at the start, so this pins the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(syntax.message.rfind("Syntax error: offset=9, error=", 0), 0u) << syntax.message;
    Outcome xml = Bind("POST", "text/xml", "<Person>\n<Name>a</Nam>");
    EXPECT_EQ(xml.message.rfind("Syntax error: line=2, error=XML syntax error on line 2: ", 0), 0u) << xml.message;
}

TEST(Binder, JSONBodies) {
    // Keys match whatever their case, and the unknown key extra is skipped, even with an array as
    // its value.
    Outcome o = Bind("POST", "application/json", "{\"NAME\":\"Ann\",\"age\":41,\"Score\":1.5,\"active\":true,"
                                                 "\"tags\":[\"a\",\"b\"],\"home\":{\"street\":\"Main\"},\"extra\":[1]}");
    ASSERT_EQ(o.status, 0) << o.message;
    EXPECT_EQ(o.p.Name, "Ann");
    EXPECT_EQ(o.p.Age, 41);
    EXPECT_EQ(o.p.Score, 1.5);
    EXPECT_TRUE(o.p.Active);
    EXPECT_EQ(o.p.Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.p.Home.Street, "Main");
    // Only the first value is read.
    Outcome trailing = Bind("POST", "application/json", " {\"name\":\"a\"} {\"name\":\"b\"} junk");
    EXPECT_EQ(trailing.status, 0) << trailing.message;
    EXPECT_EQ(trailing.p.Name, "a");
    // A streamed body without a declared length is read too.
    Outcome chunked = Bind("POST", "application/json", "{\"name\":\"c\"}", "", false);
    EXPECT_EQ(chunked.p.Name, "c");
}

TEST(Binder, FormXMLAndQuery) {
    // Score comes from the query while the rest comes from the body, so a POST form bind has to
    // merge both. The plus sign decodes to a space, repeated Tags collect in order, and Street
    // reaches the nested Home without a prefix.
    Outcome form = Bind("POST", "application/x-www-form-urlencoded", "name=Ann+B&AGE=7&Active=true&Tags=a&Tags=b&Street=S",
                        "Score=2.5");
    ASSERT_EQ(form.status, 0) << form.message;
    EXPECT_EQ(form.p.Name, "Ann B");
    EXPECT_EQ(form.p.Age, 7);
    EXPECT_EQ(form.p.Score, 2.5);
    EXPECT_TRUE(form.p.Active);
    EXPECT_EQ(form.p.Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(form.p.Home.Street, "S");

    // The first Age part has a filename and so counts as a file, not a value. If it were bound,
    // Age would be 99 instead of 3.
    std::string mp = "--XX\r\nContent-Disposition: form-data; name=\"Name\"\r\n\r\nAnn\r\n"
                     "--XX\r\nContent-Disposition: form-data; name=\"Age\"; filename=\"a.txt\"\r\n\r\n99\r\n"
                     "--XX\r\nContent-Disposition: form-data; name=\"Age\"\r\n\r\n3\r\n--XX--\r\n";
    Outcome multi = Bind("POST", "multipart/form-data; boundary=XX", mp);
    ASSERT_EQ(multi.status, 0) << multi.message;
    EXPECT_EQ(multi.p.Name, "Ann");
    EXPECT_EQ(multi.p.Age, 3);

    Outcome xml = Bind("POST", "application/xml",
                       "<Person><Name>Ann</Name><Age>5</Age><Tags>a</Tags><Tags>b</Tags><Home><Number>9</Number></Home>"
                       "</Person>");
    ASSERT_EQ(xml.status, 0) << xml.message;
    EXPECT_EQ(xml.p.Name, "Ann");
    EXPECT_EQ(xml.p.Age, 5);
    EXPECT_EQ(xml.p.Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(xml.p.Home.Number, 9);
    Outcome badXMLNumber = Bind("POST", "application/xml", "<Person><Age>x</Age></Person>");
    EXPECT_EQ(badXMLNumber.status, 400);

    // With GET and DELETE the values come from the query, and the empty body is no error here,
    // unlike for POST.
    Outcome get = Bind("GET", "", "", "name=Q&age=4");
    ASSERT_EQ(get.status, 0) << get.message;
    EXPECT_EQ(get.p.Name, "Q");
    EXPECT_EQ(get.p.Age, 4);
    EXPECT_EQ(Bind("DELETE", "", "", "age=x").status, 400);
}

TEST(Binder, NestingAndFieldCountsAreBounded) {
    // Deeply nested XML is refused before any conversion; the limit itself still binds.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return "<Person>" + open + close + "<Name>Ann</Name></Person>";
    };
    Outcome deep = Bind("POST", "application/xml", nested(80000));
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(deep.message, "Syntax error: line=1, error=XML syntax error on line 1: exceeded max depth");
    // Person takes one level itself, so kMaxXMLDepth - 1 inner elements land exactly on the limit.
    Outcome atLimit = Bind("POST", "application/xml", nested(web::binder::kMaxXMLDepth - 1));
    ASSERT_EQ(atLimit.status, 0) << atLimit.message;
    EXPECT_EQ(atLimit.p.Name, "Ann");
    // The deep branch need not be the first one.
    Outcome laterBranch = Bind("POST", "application/xml", "<Person><Name>x</Name>" + nested(2000) + "</Person>");
    EXPECT_EQ(laterBranch.status, 400);

    // Form values beyond the cap are refused; the values up to it bind.
    auto form = [](size_t n) {
        std::string body = "name=Ann";
        for (size_t i = 1; i < n; ++i) body += "&f" + std::to_string(i) + "=1";
        return body;
    };
    Outcome full = Bind("POST", "application/x-www-form-urlencoded", form(web::binder::kMaxFormFields));
    ASSERT_EQ(full.status, 0) << full.message;
    EXPECT_EQ(full.p.Name, "Ann");
    Outcome over = Bind("POST", "application/x-www-form-urlencoded", form(web::binder::kMaxFormFields + 1));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.message, "form: more than 10000 fields");
}

TEST(Query, RepeatedNamesKeepTheirFirstPlaceAndTheCountIsBounded) {
    // The empty piece between the two ampersands adds no entry, and c without an equals sign gets
    // one empty value. Names stay in order of first appearance, so b comes before a.
    auto q = web::ParseQuery("b=1&a=2&b=3&&c&a=4");
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], (std::pair<std::string, std::vector<std::string>>{"b", {"1", "3"}}));
    EXPECT_EQ(q[1], (std::pair<std::string, std::vector<std::string>>{"a", {"2", "4"}}));
    EXPECT_EQ(q[2], (std::pair<std::string, std::vector<std::string>>{"c", {""}}));
    std::string many;
    // Offers five distinct names more than the cap. Parsing stops adding there without an error,
    // so the last name kept is numbered kMaxQueryPairs - 1, counting from k0.
    for (size_t i = 0; i < web::kMaxQueryPairs + 5; ++i) many += "k" + std::to_string(i) + "=v&";
    auto capped = web::ParseQuery(many);
    EXPECT_EQ(capped.size(), web::kMaxQueryPairs);
    EXPECT_EQ(capped.back().first, "k" + std::to_string(web::kMaxQueryPairs - 1));
}

}  // namespace

namespace {

// A list is read from a JSON body; form fields, XML and a query have no list to bind to.
TEST(Binder, Lists) {
    // Does the same as the helper Bind but targets a vector of Person. It returns 0 for success,
    // the framework status for a refusal, and -1 for an error of any other type, which no
    // expectation below accepts.
    auto bind = [](std::string method, std::string ctype, std::string body) {
        web::Engine e;
        web::Request r;
        r.method = std::move(method);
        r.rawPath = r.path = "/x";
        if (!ctype.empty()) r.headers.Add("Content-Type", ctype);
        r.contentLength = body.size();
        r.body = std::move(body);
        web::Context c(e, r);
        std::vector<Person> people;
        errors::Err err = web::Bind(c, people);
        auto* fe = errors::As<web::FrameworkError>(err);
        return std::make_pair(fe ? fe->Status : (err ? -1 : 0), people);
    };
    auto [status, people] = bind("POST", "application/json", R"([{"name":"Ann"},{"name":"Bo","age":3}])");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[1].Name, "Bo");
    EXPECT_EQ(people[1].Age, 3);
    // A single JSON object is not taken as a list of one.
    EXPECT_EQ(bind("POST", "application/json", R"({"name":"Ann"})").first, 400);
    EXPECT_EQ(bind("POST", "application/x-www-form-urlencoded", "name=Ann").first, 400);
    EXPECT_EQ(bind("POST", "application/xml", "<Person><Name>Ann</Name></Person>").first, 400);
    // A list target is refused even when the query is empty and there is nothing to bind.
    EXPECT_EQ(bind("GET", "", "").first, 400);
}

}  // namespace
