#include "infra/jsoncodec/jsoncodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jsoncodec {
namespace {

struct Inner {
    std::string Key;
    std::string Value;
};
JSONCODEC_RECORD(Inner,
    JSONCODEC_FIELD(Key, "key", Empty),
    JSONCODEC_FIELD(Value, "value", Empty));

struct Sample {
    int64_t ID = 0;
    std::string Name;
    int64_t Count = 0;
    double Amount = 0;
    bool Active = false;
    instant::Time When;
    std::optional<std::string> Note;
    std::optional<instant::Time> At;
    std::optional<int64_t> Ms;
    std::optional<double> Bearing;
    Inner In;
    Box<Sample> Parent;
    std::vector<Inner> Items;
    std::optional<std::vector<Inner>> Always;
    std::vector<Sample> Children;
    std::map<std::string, std::string> Tags;
    Any Extra;
};
JSONCODEC_RECORD(Sample,
    JSONCODEC_SKIP(ID),
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(Count, "count", Empty),
    JSONCODEC_FIELD(Amount, "amount", Empty),
    JSONCODEC_FIELD(Active, "active", Empty),
    JSONCODEC_FIELD(When, "when", Empty),
    JSONCODEC_FIELD(Note, "note", Empty),
    JSONCODEC_FIELD(At, "at", Empty),
    JSONCODEC_FIELD(Ms, "ms", Empty),
    JSONCODEC_FIELD(Bearing, "bearing", Empty),
    JSONCODEC_FIELD(In, "in", Empty),
    JSONCODEC_FIELD(Parent, "parent", Empty),
    JSONCODEC_FIELD(Items, "items", Empty),
    JSONCODEC_FIELD(Always, "always", Never),
    JSONCODEC_FIELD(Children, "children", Empty),
    JSONCODEC_FIELD(Tags, "tags", Empty),
    JSONCODEC_FIELD(Extra, "extra", Empty));

// The same members, none left out.
struct Plain {
    std::string Name;
    int64_t Count = 0;
    std::optional<std::string> Note;
    Box<Inner> In;
    std::vector<Inner> Items;
    Any Extra;
};
JSONCODEC_RECORD(Plain,
    JSONCODEC_FIELD(Name, "name", Never),
    JSONCODEC_FIELD(Count, "count", Never),
    JSONCODEC_FIELD(Note, "note", Never),
    JSONCODEC_FIELD(In, "in", Never),
    JSONCODEC_FIELD(Items, "items", Never),
    JSONCODEC_FIELD(Extra, "extra", Never));

// Keys that differ only in case, and a member named after a skipped field.
struct Cased {
    std::string Lower;
    std::string Upper;
    std::string Hidden;
};
JSONCODEC_RECORD(Cased,
    JSONCODEC_FIELD(Lower, "name", Never),
    JSONCODEC_FIELD(Upper, "Name", Never),
    JSONCODEC_SKIP(Hidden));

struct Numbers {
    int64_t I64 = 0;
    int32_t I32 = 0;
    uint64_t U64 = 0;
    double F = 0;
    bool B = false;
};
JSONCODEC_RECORD(Numbers,
    JSONCODEC_FIELD(I64, "i64", Never),
    JSONCODEC_FIELD(I32, "i32", Never),
    JSONCODEC_FIELD(U64, "u64", Never),
    JSONCODEC_FIELD(F, "f", Never),
    JSONCODEC_FIELD(B, "b", Never));

std::string Text(const auto& v) {
    auto [text, err] = Marshal(v);
    EXPECT_EQ(err, nullptr) << errors::Text(err);
    return text;
}

constexpr const char* kEmptySample = R"({"when":"0001-01-01T00:00:00Z","in":{},"always":null})";

TEST(JsonCodecWrite, OmissionRules) {
    struct Row {
        const char* name;
        void (*fill)(Sample&);
        const char* want;
    } rows[] = {
        {"nothing set", [](Sample&) {}, kEmptySample},
        {"skipped member never written", [](Sample& s) { s.ID = 7; }, kEmptySample},
        {"present empty optionals are written",
         [](Sample& s) {
             s.Note = "";
             s.At = instant::Time{};
             s.Ms = 0;
             s.Bearing = 0.0;
         },
         R"({"when":"0001-01-01T00:00:00Z","note":"","at":"0001-01-01T00:00:00Z","ms":0,"bearing":0,"in":{},"always":null})"},
        {"present empty never-omitted list is []", [](Sample& s) { s.Always.emplace(); },
         R"({"when":"0001-01-01T00:00:00Z","in":{},"always":[]})"},
        {"empty lists, maps and any left out",
         [](Sample& s) {
             s.Items.clear();
             s.Tags.clear();
             s.Extra = nullptr;
         },
         kEmptySample},
        {"an any holding an empty object is written", [](Sample& s) { s.Extra = Any::object(); },
         R"({"when":"0001-01-01T00:00:00Z","in":{},"always":null,"extra":{}})"},
        {"set values in declaration order",
         [](Sample& s) {
             s.Extra = "x";
             s.Name = "n";
             s.Count = -3;
             s.Amount = 41.5;
             s.Active = true;
             s.Items = {Inner{"k", ""}};
             s.Parent.emplace().Name = "p";
             s.Tags = {{"b", "2"}, {"a", "1"}};
         },
         R"({"name":"n","count":-3,"amount":41.5,"active":true,"when":"0001-01-01T00:00:00Z","in":{},)"
         R"("parent":{"name":"p","when":"0001-01-01T00:00:00Z","in":{},"always":null},"items":[{"key":"k"}],)"
         R"("always":null,"tags":{"a":"1","b":"2"},"extra":"x"})"},
    };
    for (const auto& r : rows) {
        Sample s;
        r.fill(s);
        EXPECT_EQ(Text(s), r.want) << r.name;
    }
}

TEST(JsonCodecWrite, NeverOmittedAbsentValuesAreNull) {
    EXPECT_EQ(Text(Plain{}), R"({"name":"","count":0,"note":null,"in":null,"items":[],"extra":null})");
}

TEST(JsonCodecWrite, Times) {
    struct Row {
        instant::Time t;
        const char* want;
    } rows[] = {
        {instant::Time{}, R"("0001-01-01T00:00:00Z")"},
        {instant::Time::FromCivil(2021, 3, 4, 5, 6, 7, 0, 0), R"("2021-03-04T05:06:07Z")"},
        {instant::Time::FromCivil(2021, 3, 4, 5, 6, 7, 500000000, -6 * 3600), R"("2021-03-04T05:06:07.5-06:00")"},
        {instant::Time::FromCivil(2021, 3, 4, 5, 6, 7, 123456789, 5 * 3600 + 1800),
         R"("2021-03-04T05:06:07.123456789+05:30")"},
        {instant::Time::FromCivil(2021, 3, 4, 5, 6, 7, 1000, 0), R"("2021-03-04T05:06:07.000001Z")"},
    };
    for (const auto& r : rows) EXPECT_EQ(Text(r.t), r.want);
}

// A time that RFC 3339 cannot express (a year outside 0 to 9999) fails the writing instead of
// giving a text that no reader takes back.
TEST(JsonCodecWrite, TimesOutsideFourDigitYearsFail) {
    for (int year : {0, 9999}) {
        auto [text, err] = Marshal(instant::Time::FromCivil(year, 6, 1, 0, 0, 0));
        EXPECT_EQ(err, nullptr) << year << ": " << errors::Text(err);
        instant::Time back;
        EXPECT_EQ(Unmarshal(text, back), nullptr) << text;
    }
    Sample s;
    for (int year : {-5, 10000}) {
        s.When = instant::Time::FromCivil(year, 6, 1, 0, 0, 0);
        auto [text, err] = Marshal(s);
        EXPECT_EQ(errors::Text(err), "Time.MarshalJSON: year outside of range [0,9999]") << year << ": " << text;
        EXPECT_EQ(text, "");
    }
}

TEST(JsonCodecWrite, NumbersAndStrings) {
    EXPECT_EQ(Text(3.0), "3");
    EXPECT_EQ(Text(0.0), "0");
    EXPECT_EQ(Text(41.5), "41.5");
    EXPECT_EQ(Text(1e21), "1e+21");
    EXPECT_EQ(Text(1e-7), "1e-7");
    EXPECT_EQ(Text(0.1), "0.1");
    EXPECT_EQ(Text(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
    EXPECT_EQ(Text(std::string("<a href=\"x\">&amp;</a>")), R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")");
    EXPECT_EQ(Text(std::string("a\nb\x01\xe2\x80\xa8")), R"("a\nb\u0001\u2028")");
    EXPECT_EQ(Text(std::string("bad \xff byte")), R"("bad \ufffd byte")");
    Sample s;
    s.Name = "\xc3";
    EXPECT_EQ(Text(s).substr(0, 17), R"({"name":"\ufffd",)");
}

TEST(JsonCodecWrite, NaNAndInfinityFail) {
    struct Row {
        double v;
        const char* text;
    } rows[] = {
        {std::nan(""), "json: unsupported value: NaN"},
        {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
        {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
    };
    for (const auto& r : rows) {
        Sample s;
        s.Amount = r.v;
        auto [text, err] = Marshal(s);
        ASSERT_NE(err, nullptr);
        EXPECT_NE(errors::As<UnsupportedValueError>(err), nullptr);
        EXPECT_EQ(err->Text(), r.text);
        EXPECT_EQ(text, "");
        Any a = {{"x", r.v}};
        EXPECT_NE(Marshal(a).err, nullptr);
    }
}

TEST(JsonCodecWrite, AnyValuesSortKeysAndWriteNumbersAsDecimals) {
    Any a = Any::parse(R"({"z":1,"a":[true,null,2.50,"<"],"M":{"b":1e21,"a":-0.0000001}})");
    EXPECT_EQ(Text(a), R"({"M":{"a":-1e-7,"b":1e+21},"a":[true,null,2.5,"\u003c"],"z":1})");
}

TEST(JsonCodecRead, FillsEveryKindOfMember) {
    Sample s;
    ASSERT_EQ(Unmarshal(R"({"name":"n","count":12,"amount":-2.25,"active":true,
        "when":"2020-02-29T23:59:59.999999999+01:00","note":"","at":"2021-01-01T00:00:00Z","ms":5,
        "bearing":90,"in":{"key":"k","value":"v"},"parent":{"name":"p","parent":{"count":1}},
        "items":[{"key":"a"},{"value":"b"}],"always":[],"children":[{"name":"c"}],
        "tags":{"x":"1","y":null},"extra":{"n":3,"l":[1,"two"]}})", s),
              nullptr);
    EXPECT_EQ(s.Name, "n");
    EXPECT_EQ(s.Count, 12);
    EXPECT_EQ(s.Amount, -2.25);
    EXPECT_TRUE(s.Active);
    EXPECT_EQ(s.When, instant::Time::FromCivil(2020, 2, 29, 23, 59, 59, 999999999, 3600));
    EXPECT_EQ(s.When.Offset(), 3600);
    ASSERT_TRUE(s.Note.has_value());
    EXPECT_EQ(*s.Note, "");
    ASSERT_TRUE(s.At.has_value());
    EXPECT_EQ(s.At->UnixSeconds(), 1609459200);
    EXPECT_EQ(s.Ms, 5);
    EXPECT_EQ(s.Bearing, 90.0);
    EXPECT_EQ(s.In.Key, "k");
    EXPECT_EQ(s.In.Value, "v");
    ASSERT_TRUE(s.Parent.has_value());
    EXPECT_EQ(s.Parent->Name, "p");
    ASSERT_TRUE(s.Parent->Parent.has_value());
    EXPECT_EQ(s.Parent->Parent->Count, 1);
    ASSERT_EQ(s.Items.size(), 2u);
    EXPECT_EQ(s.Items[1].Value, "b");
    ASSERT_TRUE(s.Always.has_value());
    EXPECT_TRUE(s.Always->empty());
    ASSERT_EQ(s.Children.size(), 1u);
    EXPECT_EQ(s.Children[0].Name, "c");
    EXPECT_EQ(s.Tags, (std::map<std::string, std::string>{{"x", "1"}, {"y", ""}}));
    EXPECT_EQ(s.Extra["n"].get<double>(), 3.0);
    EXPECT_TRUE(s.Extra["n"].is_number_float());
    EXPECT_EQ(s.Extra["l"][1], "two");
    // Written again, the record gives the same text as a fresh read of it.
    Sample again;
    ASSERT_EQ(Unmarshal(Text(s), again), nullptr);
    EXPECT_EQ(Text(again), Text(s));
}

TEST(JsonCodecRead, NullAndAbsence) {
    Sample s;
    s.Name = "keep";
    s.Count = 4;
    s.Active = true;
    s.When = instant::Time::Unix(100);
    s.In.Key = "keep";
    s.Note = "drop";
    s.At = instant::Time::Unix(1);
    s.Ms = 1;
    s.Bearing = 1;
    s.Parent.emplace();
    s.Items = {Inner{}};
    s.Always.emplace();
    s.Tags = {{"a", "b"}};
    s.Extra = 1;
    ASSERT_EQ(Unmarshal(R"({"name":null,"count":null,"active":null,"when":null,"in":null,"note":null,
        "at":null,"ms":null,"bearing":null,"parent":null,"items":null,"always":null,"tags":null,
        "extra":null})", s),
              nullptr);
    // Plain values, times and nested records stay as they were.
    EXPECT_EQ(s.Name, "keep");
    EXPECT_EQ(s.Count, 4);
    EXPECT_TRUE(s.Active);
    EXPECT_EQ(s.When, instant::Time::Unix(100));
    EXPECT_EQ(s.In.Key, "keep");
    // Optionals become absent, lists unset.
    EXPECT_FALSE(s.Note.has_value());
    EXPECT_FALSE(s.At.has_value());
    EXPECT_FALSE(s.Ms.has_value());
    EXPECT_FALSE(s.Bearing.has_value());
    EXPECT_FALSE(s.Parent.has_value());
    EXPECT_TRUE(s.Items.empty());
    EXPECT_FALSE(s.Always.has_value());
    EXPECT_TRUE(s.Tags.empty());
    EXPECT_TRUE(s.Extra.is_null());
}

TEST(JsonCodecRead, MergesOverWhatIsThere) {
    Sample s;
    s.Name = "old";
    s.Count = 9;
    s.Parent.emplace().Name = "parent";
    ASSERT_EQ(Unmarshal(R"({"count":1,"parent":{"count":2}})", s), nullptr);
    EXPECT_EQ(s.Name, "old");
    EXPECT_EQ(s.Count, 1);
    EXPECT_EQ(s.Parent->Name, "parent");
    EXPECT_EQ(s.Parent->Count, 2);
}

TEST(JsonCodecRead, KeysExactFirstThenWithoutCase) {
    struct Row {
        const char* json;
        const char* lower;
        const char* upper;
    } rows[] = {
        {R"({"name":"a","Name":"b"})", "a", "b"},
        {R"({"NAME":"a"})", "a", ""},
        {R"({"nAmE":"a","Name":"b"})", "a", "b"},
        {R"({"hidden":"x","Hidden":"y","unknown":{"deep":[1,2]}})", "", ""},
    };
    for (const auto& r : rows) {
        Cased c;
        ASSERT_EQ(Unmarshal(r.json, c), nullptr) << r.json;
        EXPECT_EQ(c.Lower, r.lower) << r.json;
        EXPECT_EQ(c.Upper, r.upper) << r.json;
        EXPECT_EQ(c.Hidden, "") << r.json;
    }
}

TEST(JsonCodecRead, RepeatedMembers) {
    Sample s;
    ASSERT_EQ(Unmarshal(R"({"name":"a","NAME":"b","in":{"key":"k"},"in":{"value":"v"},"extra":{"x":1,"x":2}})", s),
              nullptr);
    EXPECT_EQ(s.Name, "b");       // the later one wins
    EXPECT_EQ(s.In.Key, "k");     // a repeated object merges into the first
    EXPECT_EQ(s.In.Value, "v");
    EXPECT_EQ(s.Extra["x"].get<double>(), 2.0);
}

TEST(JsonCodecRead, Numbers) {
    struct Row {
        const char* json;
        bool ok;
        const char* value;  // UnmarshalTypeError.Value on failure
    } rows[] = {
        {R"({"i64":-9223372036854775808,"i32":-2147483648,"u64":18446744073709551615,"f":1e308,"b":false})", true, ""},
        {R"({"i64":1.5})", false, "number 1.5"},
        {R"({"i64":1e3})", false, "number 1e3"},
        {R"({"i64":1.0})", false, "number 1.0"},
        {R"({"i64":9223372036854775808})", false, "number 9223372036854775808"},
        {R"({"i64":99999999999999999999})", false, "number 99999999999999999999"},
        {R"({"i32":2147483648})", false, "number 2147483648"},
        {R"({"u64":-1})", false, "number -1"},
        {R"({"i64":"1"})", false, "string"},
        {R"({"f":"1"})", false, "string"},
        {R"({"b":1})", false, "number"},
        {R"({"b":"true"})", false, "string"},
    };
    for (const auto& r : rows) {
        Numbers n;
        auto err = Unmarshal(r.json, n);
        if (r.ok) {
            EXPECT_EQ(err, nullptr) << r.json << ": " << errors::Text(err);
            continue;
        }
        auto* te = errors::As<UnmarshalTypeError>(err);
        ASSERT_NE(te, nullptr) << r.json << ": " << errors::Text(err) << " " << (err ? err->TypeName() : "");
        EXPECT_EQ(te->Value, r.value) << r.json;
    }
    Numbers big;
    EXPECT_NE(Unmarshal(R"({"f":1e400})", big), nullptr);  // out of range for a decimal
    Numbers n;
    ASSERT_EQ(Unmarshal(R"({"i64":42,"f":3,"u64":7})", n), nullptr);
    EXPECT_EQ(n.I64, 42);
    EXPECT_EQ(n.F, 3.0);
    EXPECT_EQ(n.U64, 7u);
}

TEST(JsonCodecRead, TypeErrorDetails) {
    Sample s;
    auto err = Unmarshal(R"({"count":1,"parent":{"items":[{"key":5}]},"name":"still read"})", s);
    auto* te = errors::As<UnmarshalTypeError>(err);
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Value, "number");
    EXPECT_EQ(te->Type, "string");
    EXPECT_EQ(te->Struct, "Inner");
    EXPECT_EQ(te->Field, "parent.items.key");
    EXPECT_EQ(te->Offset, 38);  // just after the 5
    EXPECT_EQ(te->Text(), "json: cannot unmarshal number into struct field Inner.parent.items.key of type string");
    EXPECT_EQ(s.Name, "still read");

    struct Row {
        const char* json;
        const char* value;
        const char* type;
        int64_t offset;
    } rows[] = {
        {R"({"in":"x"})", "string", "jsoncodec.Inner", 9},
        {R"({"items":{}})", "object", "[]jsoncodec.Inner", 10},
        {R"({"in":[1]})", "array", "jsoncodec.Inner", 7},
        {R"({"tags":{"a":1}})", "number", "string", 14},
        {R"({"note":true})", "bool", "string", 12},
        {R"({"count": 12 })", "string", "", 0},  // no error: placeholder row
    };
    for (const auto& r : rows) {
        Sample x;
        auto e = Unmarshal(r.json, x);
        if (std::string(r.type).empty()) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        auto* t = errors::As<UnmarshalTypeError>(e);
        ASSERT_NE(t, nullptr) << r.json;
        EXPECT_EQ(t->Value, r.value) << r.json;
        EXPECT_EQ(t->Type, r.type) << r.json;
        EXPECT_EQ(t->Offset, r.offset) << r.json;
    }
    std::vector<Inner> list;
    auto topErr = Unmarshal(R"("x")", list);
    auto* top = errors::As<UnmarshalTypeError>(topErr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Text(), "json: cannot unmarshal string into value of type []jsoncodec.Inner");
}

TEST(JsonCodecRead, Times) {
    struct Row {
        const char* json;
        bool ok;
    } rows[] = {
        {R"({"when":"2021-03-04T05:06:07Z"})", true},
        {R"({"when":"2021-03-04T05:06:07.1+02:00"})", true},
        {R"({"when":"2021-03-04T05:06:07.123456789-11:30"})", true},
        {R"({"when":"2021-03-04t05:06:07Z"})", false},
        {R"({"when":"2021-03-04T05:06:07z"})", false},
        {R"({"when":"2021-03-04 05:06:07Z"})", false},
        {R"({"when":"2021-03-04T05:06:07"})", false},
        {R"({"when":"2021-03-04"})", false},
        {R"({"when":"2021-02-30T05:06:07Z"})", false},
        {R"({"when":"2021-03-04T05:06:07.1234567891Z"})", false},
        {R"({"when":""})", false},
        {R"({"when":1614834367})", false},
        {R"({"at":""})", false},
        {R"({"at":"2021-03-04T05:06:07Z"})", true},
    };
    for (const auto& r : rows) {
        Sample s;
        auto err = Unmarshal(r.json, s);
        EXPECT_EQ(err == nullptr, r.ok) << r.json << ": " << errors::Text(err);
    }
    Sample s;
    ASSERT_EQ(Unmarshal(R"({"when":"2021-03-04T05:06:07.120-06:00"})", s), nullptr);
    EXPECT_EQ(Text(s.When), R"("2021-03-04T05:06:07.12-06:00")");
    EXPECT_EQ(s.When.UnixSeconds(), instant::Time::FromCivil(2021, 3, 4, 11, 6, 7).UnixSeconds());
}

TEST(JsonCodecRead, SyntaxErrors) {
    struct Row {
        const char* json;
        int64_t offset;
    } rows[] = {
        {"", 0},
        {"{", 1},
        {R"({"name":})", 9},
        {R"({"name":"a",})", 13},
        {R"({"name":"a"} x)", 14},
        {R"({'name':1})", 2},
        {"{\"name\":\"a\x01\"}", 11},
    };
    for (const auto& r : rows) {
        Sample s;
        auto err = Unmarshal(r.json, s);
        auto* se = errors::As<SyntaxError>(err);
        ASSERT_NE(se, nullptr) << r.json << ": " << errors::Text(err);
        EXPECT_EQ(se->Offset, r.offset) << r.json << ": " << se->Msg;
        EXPECT_FALSE(se->Msg.empty());
        EXPECT_EQ(se->Msg.find("[json.exception"), std::string::npos) << se->Msg;
    }
}

TEST(JsonCodecRead, DeepNestingIsRefused) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "{\"parent\":";
        s += "{}";
        for (int i = 0; i < depth; ++i) s += "}";
        return s;
    };
    Sample ok;
    EXPECT_EQ(Unmarshal(nested(kMaxDepth - 1), ok), nullptr);
    for (int depth : {kMaxDepth, 200000}) {
        Sample s;
        auto err = Unmarshal(nested(depth), s);
        auto* se = errors::As<SyntaxError>(err);
        ASSERT_NE(se, nullptr) << depth;
        EXPECT_EQ(se->Msg, "exceeded max depth");
    }
    std::string arrays(200000, '[');
    Any a;
    auto err = Unmarshal(arrays, a);
    EXPECT_NE(errors::As<SyntaxError>(err), nullptr);
}

TEST(JsonCodecRead, InvalidUTF8BecomesReplacementCharacter) {
    Sample s;
    ASSERT_EQ(Unmarshal("{\"name\":\"a\xff" "b\xc3\"}", s), nullptr);
    EXPECT_EQ(s.Name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    ASSERT_EQ(Unmarshal(R"({"name":"\u003c\u00e9\ud83d\ude00"})", s), nullptr);
    EXPECT_EQ(s.Name, "<\xC3\xA9\xF0\x9F\x98\x80");
    // Escapes of lone surrogates stand for U+FFFD.
    struct Row {
        const char* json;
        const char* name;
    } rows[] = {
        {R"({"name":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
        {R"({"name":"\udc00\ud83d"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"({"name":"\\ud800"})", "\\ud800"},
        {R"({"name":"\ud83d\ude00\ud83d"})", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
    };
    for (const auto& r : rows) {
        Sample x;
        ASSERT_EQ(Unmarshal(r.json, x), nullptr) << r.json;
        EXPECT_EQ(x.Name, r.name) << r.json;
    }
    Sample bad;
    auto err = Unmarshal(R"({"name":"\ud800","count":"x"})", bad);
    auto* te = errors::As<UnmarshalTypeError>(err);
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->Offset, 28);  // after "x": the replacement keeps the offsets
}

// Offsets of errors count the bytes of the text as received, also where invalid bytes were
// replaced: each row gives the same offset as the text with a plain "a" for every invalid byte.
TEST(JsonCodecRead, OffsetsCountInvalidBytesAsReceived) {
    const char* rows[] = {
        "{\"name\":\"\xff\",\"count\":\"x\"}",
        "{\"name\":\"\xff\xfe\xc3\",\"count\":true}",
        "{\"name\":\"\xff\",}",
        "{\"name\":\"\xff\xff\"} x",
        "{\"name\":\"\xff\"}\xff",
        "{\"name\":\xff}",
    };
    auto offset = [](const std::string& json) -> int64_t {
        Sample s;
        auto err = Unmarshal(json, s);
        if (auto* te = errors::As<UnmarshalTypeError>(err)) return te->Offset;
        if (auto* se = errors::As<SyntaxError>(err)) return se->Offset;
        return -1;
    };
    for (std::string json : rows) {
        std::string plain = json;
        for (char& c : plain) {
            if (static_cast<unsigned char>(c) >= 0x80) c = 'a';
        }
        if (json.find("\":\xff}") != std::string::npos) plain = json.substr(0, 8) + "x}";
        int64_t want = offset(plain);
        ASSERT_GE(want, 0) << plain;
        EXPECT_EQ(offset(json), want) << plain;
    }
}

TEST(JsonCodecAny, RoundTripThroughPlainValues) {
    Sample s;
    s.Name = "n";
    s.Count = 3;
    s.Items = {Inner{"k", "v"}};
    auto [any, err] = ToAny(s);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(Text(any), R"({"always":null,"count":3,"in":{},"items":[{"key":"k","value":"v"}],"name":"n","when":"0001-01-01T00:00:00Z"})");
    Sample back;
    ASSERT_EQ(FromAny(any, back), nullptr);
    EXPECT_EQ(Text(back), Text(s));
}

TEST(JsonCodecBox, CopiesDeeply) {
    Box<Inner> a(Inner{"k", "v"});
    Box<Inner> b = a;
    b->Key = "changed";
    EXPECT_EQ(a->Key, "k");
    Box<Inner> c;
    c = a;
    a.reset();
    EXPECT_FALSE(a.has_value());
    EXPECT_EQ(c->Value, "v");
}

}  // namespace
}  // namespace jsoncodec
