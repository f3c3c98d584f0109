/*
 * Checks an eligibility exchange end to end: a member record becomes a SOAP envelope, is signed
 * and posted, and the answer is read back together with the 271 document carried inside it as
 * escaped text. Envelope, signature, date and unescaping rules are first tested on their own
 * against exact strings. The fixture tests then run the service against a fake server with a fixed
 * clock, which makes signatures, sent times and log lines predictable. The closing tests feed
 * malformed and randomly altered text to the readers, where returning at all is the main
 * requirement.
 */
#include "application/third/eligibility/qarni/qarni.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "infra/diag/diag.h"
#include "infra/httpclient/httpclient.h"
#include "support/fakeserver.h"

namespace {

using qarnimodel::MarshalEnvelope;
using qarnimodel::GetEnvelope;
using support::FakeReply;
using support::FakeRequest;
using viewmodel::Eligibility;

// Offset in seconds east of UTC, here -21600. Dates and times are written in the offset a time
// carries, so the expected texts below depend on it.
constexpr int32_t kChicago = -6 * 3600;
// 2026-12-21T09:05:07-06:00
const instant::Time kNow = instant::Time::Unix(1797865507, 0, kChicago);

// A complete member without dependents, matching kGolden field by field; a change here needs the
// same change there. Tests that need another shape alter their own copy.
Eligibility Member() {
    Eligibility e;
    e.TrackingID = "T-1001";
    e.Payer = {.PayerID = "621", .PayerName = "plov_alliance_il"};
    e.Provider.ProviderID = "P1";
    e.Provider.ProviderNPI = "1234567893";
    e.Provider.ProviderName = "Lakeside Clinic";
    e.Provider.Name = {.First = "Ann", .Last = "Lee", .Middle = ""};
    e.Subscriber.PatientType = "S";
    e.Subscriber.SubscriberID = "QRN123456";
    e.Subscriber.Name = {.First = "John", .Last = "Doe", .Middle = "Q"};
    e.Subscriber.DemographicInfo.DateOfBirth = instant::Time::Unix(320630400);  // 1980-02-29T00:00:00Z
    e.Subscriber.DemographicInfo.Gender = "M";
    e.ServiceInfo.DateOfService = instant::Time::Unix(1797832800, 0, kChicago);  // 2026-12-21T00:00:00-06:00
    e.ServiceInfo.ServiceTypeCodes = {"30"};
    return e;
}

// Adjacent raw literals join without any whitespace between them, so the comparison is byte for
// byte. Some elements carry the elig prefix and others, such as version, tracking-id and
// organization, do not. The time sent is the local clock time of kNow, without its offset.
const char* const kGolden =
    R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
    R"(<elig:MemberEligibilityRequest xmlns:elig="http://zrq.com/eligibility-ext">)"
    R"(<version><majorVersion>3</majorVersion><minorVersion>0</minorVersion></version>)"
    R"(<elig:eligibility-benefits-query-header><tracking-id>T-1001</tracking-id><time-sent>2026-12-21T09:05:07</time-sent></elig:eligibility-benefits-query-header>)"
    R"(<elig:eligibility-benefits-query>)"
    R"(<elig:payer-info><elig:payer-name>plov_alliance_il</elig:payer-name><elig:payer-id>621</elig:payer-id></elig:payer-info>)"
    R"(<elig:provider-info><elig:provider-id>P1</elig:provider-id><elig:provider-npi>1234567893</elig:provider-npi>)"
    R"(<elig:provider-name><organization>Lakeside Clinic</organization>)"
    R"(<elig:name><elig:first>Ann</elig:first><elig:last>Lee</elig:last><elig:middle></elig:middle></elig:name></elig:provider-name></elig:provider-info>)"
    R"(<elig:subscriber-info><elig:patient-type>S</elig:patient-type><elig:subscriber-id>QRN123456</elig:subscriber-id>)"
    R"(<elig:name><elig:first>John</elig:first><elig:last>Doe</elig:last><elig:middle>Q</elig:middle></elig:name>)"
    R"(<elig:demographic-info><elig:date-of-birth>19800229</elig:date-of-birth><elig:gender-code>M</elig:gender-code></elig:demographic-info>)"
    R"(<elig:dependent-info><elig:dependent><elig:patient-account-number></elig:patient-account-number>)"
    R"(<elig:name><elig:first></elig:first><elig:last></elig:last><elig:middle></elig:middle></elig:name>)"
    R"(<elig:demographic-info><elig:date-of-birth></elig:date-of-birth><elig:gender-code></elig:gender-code></elig:demographic-info>)"
    R"(</elig:dependent></elig:dependent-info></elig:subscriber-info>)"
    R"(<elig:service-info><elig:date-of-service>20261221</elig:date-of-service>)"
    R"(<elig:service-type-codes><elig:service-type-code>30</elig:service-type-code></elig:service-type-codes></elig:service-info>)"
    R"(</elig:eligibility-benefits-query></elig:MemberEligibilityRequest></soap:Body></soap:Envelope>)";

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. After a
// marshalling error the test therefore goes on with whatever value came back.
std::string Envelope(const Eligibility& e, const instant::Time& now = kNow) {
    auto xml = MarshalEnvelope(GetEnvelope(e, now));
    EXPECT_EQ(xml.err, nullptr);
    return xml.value;
}

// With no dependents the envelope still holds one dependent whose elements are empty, including
// its date of birth. A real dependent with an unset date is written differently, as the next test
// shows.
TEST(Envelope, MemberWithoutDependentsCarriesOneEmptyDependent) { EXPECT_EQ(Envelope(Member()), kGolden); }

TEST(Envelope, DependentsInOrderEscapesAndNoServiceCodes) {
    auto e = Member();
    e.TrackingID = "a\"b'c";
    e.Provider.ProviderNPI = "";
    e.Provider.ProviderName = "Smith & Sons <East>";
    // Whitespace controls in text must survive as character references: tab becomes &#x9;,
    // carriage return &#xD; and line feed &#xA;. Written raw, a carriage return would be
    // normalised to a line feed by an XML parser.
    e.Subscriber.Name.Last = "O'Neil\tJr\r\n";
    // The é is valid UTF-8 and passes unchanged. Byte 01 is not a legal XML character and byte FF
    // is not valid UTF-8, so each is replaced by U+FFFD, the bytes EF BF BD expected below.
    e.Subscriber.Name.First = std::string("Jos\xC3\xA9") + "\x01" + "\xFF";
    e.ServiceInfo.ServiceTypeCodes.clear();
    viewmodel::Dependent kid;
    kid.PatientAccountNumber = "D1";
    kid.Name = {.First = "Amy", .Last = "Doe", .Middle = ""};
    kid.DemographicInfo = {.DateOfBirth = instant::Time::Unix(1262304000), .Gender = "F"};  // 2010-01-01Z
    e.Subscriber.Dependents.push_back(kid);
    // push_back stored a copy, so the same object can be changed into the second dependent. The
    // last name is not reassigned, which is why both are expected as Doe.
    kid.PatientAccountNumber = "D2";
    kid.Name.First = "Ben";
    // A default time is a real value, the first day of year 1, and is written as 00010101 and not
    // as an empty element.
    kid.DemographicInfo = {.DateOfBirth = instant::Time{}, .Gender = "M"};
    e.Subscriber.Dependents.push_back(kid);
    auto xml = Envelope(e);
    EXPECT_NE(xml.find("<tracking-id>a&#34;b&#39;c</tracking-id>"), std::string::npos);
    EXPECT_NE(xml.find("<elig:provider-npi></elig:provider-npi>"), std::string::npos);
    EXPECT_NE(xml.find("<organization>Smith &amp; Sons &lt;East&gt;</organization>"), std::string::npos);
    EXPECT_NE(xml.find("<elig:first>Jos\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD</elig:first>"
                       "<elig:last>O&#39;Neil&#x9;Jr&#xD;&#xA;</elig:last>"),
              std::string::npos);
    EXPECT_NE(xml.find("<elig:dependent-info>"
                       "<elig:dependent><elig:patient-account-number>D1</elig:patient-account-number>"
                       "<elig:name><elig:first>Amy</elig:first><elig:last>Doe</elig:last><elig:middle></elig:middle></elig:name>"
                       "<elig:demographic-info><elig:date-of-birth>20100101</elig:date-of-birth><elig:gender-code>F</elig:gender-code></elig:demographic-info></elig:dependent>"
                       "<elig:dependent><elig:patient-account-number>D2</elig:patient-account-number>"
                       "<elig:name><elig:first>Ben</elig:first><elig:last>Doe</elig:last><elig:middle></elig:middle></elig:name>"
                       "<elig:demographic-info><elig:date-of-birth>00010101</elig:date-of-birth><elig:gender-code>M</elig:gender-code></elig:demographic-info></elig:dependent>"
                       "</elig:dependent-info>"),
              std::string::npos);
    // An empty code list keeps its wrapper element and just has no children.
    EXPECT_NE(xml.find("<elig:service-type-codes></elig:service-type-codes>"), std::string::npos);
}

// The calendar day comes from the offset stored in the time, not from UTC or the machine's zone.
// 173401200 is 23:00 UTC on 30 June 1975; at +01:00 the same instant is midnight, so the text
// moves on to 19750701.
TEST(Envelope, DatesInTheOffsetEachTimeCarries) {
    struct Case {
        instant::Time t;
        const char* want;
    } cases[] = {
        {instant::Time::Unix(173401200), "19750630"},                     // 1975-06-30T23:00:00Z
        {instant::Time::Unix(173401200, 0, 3600), "19750701"},            // the same instant at +01:00
        {instant::Time::Unix(1797917400, 0, kChicago), "20261221"},       // 23:30 in Chicago, next day in UTC
        {instant::Time{}, "00010101"},
    };
    for (const auto& c : cases) EXPECT_EQ(qarnimodel::DateText(c.t), c.want);
}

TEST(Signature, Md5OfKeySecretAndSeconds) {
    // Signing works from its arguments and the injected clock, so a null configuration is enough
    // here.
    qarni::zrqService svc(nullptr, [] { return kNow; });
    auto sig = svc.getSignature("key", "secret");
    // Key, secret and Unix seconds are joined in that order without separators before hashing. For
    // kNow the input is "keysecret1797865507".
    EXPECT_EQ(sig, qarni::MD5Hex("keysecret1797865507"));
    EXPECT_EQ(qarni::MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(qarni::MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // An MD5 digest has 16 bytes, so its hexadecimal form has 32 digits, all expected in lower
    // case.
    EXPECT_EQ(sig.size(), 32u);
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The clock stands still, so equal arguments must give an equal signature. With a running
    // clock the result would change from one second to the next.
    EXPECT_EQ(svc.getSignature("key", "secret"), sig);
    EXPECT_NE(svc.getSignature("key", "other"), sig);
}

TEST(CallTime, TwentyFourHourClockWithMarker) {
    EXPECT_EQ(qarni::CallTimeText(kNow), "2026-12-21 09:05:07 AM");
    // Six hours after 09:05:07 the hour is written as 15 and still followed by PM. The marker is
    // added to a 24-hour time and does not turn it into a 12-hour one.
    EXPECT_EQ(qarni::CallTimeText(instant::Time::Unix(1797865507 + 6 * 3600, 0, kChicago)), "2026-12-21 15:05:07 PM");
}

// A member eligibility response with the given prefixes and contents.
std::string Answer(const std::string& env, const std::string& ns, const std::string& found, const std::string& t271) {
    // The two prefixes are passed differently: env comes without its colon, which is added here,
    // while ns must bring its own. "soapenv" and "ns2:" give soapenv:Envelope and
    // ns2:MemberEligibilityResponse; two empty strings give bare names.
    std::string e = env.empty() ? "Envelope" : env + ":Envelope";
    std::string b = env.empty() ? "Body" : env + ":Body";
    // The namespace declarations stay the same whatever prefixes are asked for. With env set to
    // "S" the prefix is therefore undeclared, and the answer can be read only by local names. The
    // found and t271 texts go in as they are, so the caller does any escaping.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + e +
           " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><" + b + "><" + ns +
           "MemberEligibilityResponse xmlns:ns2=\"http://zrq.com/eligibility-ext\"><" + ns + "version><" + ns +
           "majorVersion>3</" + ns + "majorVersion><" + ns + "minorVersion>0</" + ns + "minorVersion></" + ns +
           "version><" + ns + "eligibility-benefits-query-results><" + ns + "vcml-271><" + ns + "t271>" + t271 +
           "</" + ns + "t271></" + ns + "vcml-271><" + ns + "query-result-summary><" + ns + "benefits-found>" +
           found + "</" + ns + "benefits-found><" + ns + "processing-info><" + ns + "message>OK</" + ns +
           "message></" + ns + "processing-info></" + ns + "query-result-summary></" + ns +
           "eligibility-benefits-query-results></" + ns + "MemberEligibilityResponse></" + b + "></" + e + ">";
}

// A 271 with the subscriber's address; data holds "&amp;" as XML text.
const std::string k271 =
    "<Interchange><ISA><ISA01>00</ISA01><ISA06>ZRQ</ISA06><ISA16>:</ISA16></ISA>"
    "<Division><GS><GS01>HB</GS01><GS08>005010X279A1</GS08></GS>"
    "<Health_Care_Eligibility_Benefit_Response><ST_0010><ST01>271</ST01></ST_0010>"
    "<BHT_0020><BHT01>0022</BHT01></BHT_0020>"
    "<Loop_HL_0030><HL_0030><HL01>1</HL01></HL_0030>"
    "<Loop_NM1_0060><NM1_0060><NM101>PR</NM101></NM1_0060></Loop_NM1_0060>"
    "<Loop_HL_0460><HL_0460><HL01>2</HL01></HL_0460>"
    "<Loop_NM1_0490><NM1_0490><NM101>1P</NM101></NM1_0490></Loop_NM1_0490>"
    "<Loop_HL_0890><HL_0890><HL01>3</HL01></HL_0890><TRN_0900><TRN02>T-1001</TRN02></TRN_0900>"
    "<Loop_NM1_0920><NM1_0920><NM103>DOE</NM103><NM104>JOHN</NM104></NM1_0920>"
    "<REF_0930><REF01>6P</REF01></REF_0930><REF_0930><REF01>18</REF01></REF_0930>"
    "<N3_0950><N301>12 A &amp; B Street</N301><N302>Apt 4</N302></N3_0950>"
    "<N4_0960><N401>Chicago</N401><N402>IL</N402><N403>60601</N403></N4_0960>"
    "<DMG_1000><DMG02>19800229</DMG02></DMG_1000><EB_1130><EB01>1</EB01></EB_1130>"
    "</Loop_NM1_0920></Loop_HL_0890></Loop_HL_0460></Loop_HL_0030>"
    "</Health_Care_Eligibility_Benefit_Response><GE><GE01>1</GE01><GE02>7</GE02></GE></Division>"
    "<IEA><IEA01>1</IEA01><IEA02>000000007</IEA02></IEA></Interchange>";

// The 271 put into the reply's t271 once or twice escaped.
std::string Escape(const std::string& s) {
    std::string out;
    // Appends to out. Applied once, "<" becomes "&lt;"; applied to that result, it becomes
    // "&amp;lt;", which is how the tests build a doubly escaped document.
    qarnimodel::EscapeXMLText(out, s);
    return out;
}

// Shared check that a document read by any route holds the values of k271. At takes the element's
// number within its segment, so At(6) on the ISA record is ISA06. A failed ASSERT leaves only this
// helper, and the calling test carries on.
void Expect271(const qarnimodel::Interchange271& ic) {
    EXPECT_EQ(ic.Isa.At(6), "ZRQ");
    EXPECT_EQ(ic.Division.GS.At(8), "005010X279A1");
    EXPECT_EQ(ic.IEA.At(2), "000000007");
    const auto& r = ic.Division.HealthCareEligibilityResponse;
    EXPECT_EQ(r.ST0010.At(1), "271");
    // The size checks come before the indexing with [0], which would be undefined on an empty
    // vector. The deeper levels use at(0), which throws instead.
    ASSERT_EQ(r.LoopHL0030.size(), 1u);
    ASSERT_EQ(r.LoopHL0030[0].HL_0460.size(), 1u);
    EXPECT_EQ(r.LoopHL0030[0].NM1_0060.at(0).NM10060.At(1), "PR");
    const auto& sub = r.LoopHL0030[0].HL_0460[0].HL_0890.at(0);
    EXPECT_EQ(sub.TRN_0900.At(2), "T-1001");
    const auto& nm = sub.NM1_0920.at(0);
    EXPECT_EQ(nm.NM1_0920.At(3), "DOE");
    // Both REF segments must be kept, since a segment may repeat within its loop.
    EXPECT_EQ(nm.REF_0930.size(), 2u);
    // The source holds "&amp;", so a plain "&" shows that the text was decoded exactly once more
    // after the markup became readable.
    EXPECT_EQ(nm.N3_0950.At(1), "12 A & B Street");
    EXPECT_EQ(nm.N3_0950.At(2), "Apt 4");
    EXPECT_EQ(nm.N4_0960.At(1), "Chicago");
    EXPECT_EQ(nm.N4_0960.At(3), "60601");
    // A position the segment does not have gives an empty string and not a failure.
    EXPECT_EQ(nm.N4_0960.At(17), "");
}

TEST(T271, ReadEscapedOnceOrTwice) {
    // As the reply's reader hands it on: escaped once means the markup is already plain.
    auto once = qarnimodel::Read271(k271);
    // Plain markup must not be unescaped again before parsing. That would turn the "&amp;" in the
    // street into a bare "&", which is not well-formed XML.
    ASSERT_EQ(once.err, nullptr) << once.err->Text();
    Expect271(once.value);
    // Here the markup itself still starts with "&lt;", so one round of unescaping has to come
    // before parsing. The street's "&amp;amp;" becomes "&amp;" in that round and "&" in the
    // parser.
    auto twice = qarnimodel::Read271(Escape(k271));
    ASSERT_EQ(twice.err, nullptr) << twice.err->Text();
    Expect271(twice.value);
    // Leading whitespace must not hide the fact that the text is already plain markup.
    auto spaced = qarnimodel::Read271("\n  " + k271);
    ASSERT_EQ(spaced.err, nullptr);
    Expect271(spaced.value);
}

// The recorded answer as view records: every element at its position and name, empty texts and
// lists left out, nested records always written, benefit segments skipped.
TEST(T271, ViewRecordsAsJSON) {
    auto ic = qarnimodel::Unmarshal271(k271);
    ASSERT_EQ(ic.err, nullptr) << ic.err->Text();
    auto json = jsoncodec::Marshal(qarnimodel::ToViewModel(ic.value));
    ASSERT_EQ(json.err, nullptr);
    EXPECT_EQ(json.value,
              R"({"isa":{"isa01":"00","isa06":"ZRQ","isa16":":"},)"
              R"("division":{"gs":{"gs01":"HB","gs08":"005010X279A1"},"eligibility_response":{)"
              R"("st0010":{"st01":"271"},"bht0020":{"bht01":"0022"},"hl0030":[{"hl_0030":{"hl01":"1"},)"
              R"("nm1_0060":[{"nm1_0060":{"nm101":"PR"}}],"hl_0460":[{"hl_0460":{"hl01":"2"},)"
              R"("nm1_0490":[{"nm1_0490":{"nm101":"1P"}}],"hl_0890":[{"hl_0890":{"hl01":"3"},)"
              R"("trn_0900":{"trn02":"T-1001"},"nm1_0920":[{"nm1_0920":{"nm103":"DOE","nm104":"JOHN"},)"
              R"("ref_0930":[{"ref01":"6P"},{"ref01":"18"}],"n3_0950":{"n301":"12 A \u0026 B Street","n302":"Apt 4"},)"
              R"("n4_0960":{"n401":"Chicago","n402":"IL","n403":"60601"},"dmg_1000":{"dmg02":"19800229"},)"
              R"("ins_1010":{}}]}]}]}]},"ge":{"ge01":"1","ge02":"7"}},"iea":{"iea01":"1","iea02":"000000007"}})");

    // An answer without loops writes its records and no lists.
    auto bare = qarnimodel::Unmarshal271("<Interchange/>");
    ASSERT_EQ(bare.err, nullptr);
    EXPECT_EQ(jsoncodec::Marshal(qarnimodel::ToViewModel(bare.value)).value,
              R"({"isa":{},"division":{"gs":{},"eligibility_response":{"st0010":{},"bht0020":{}},"ge":{}},"iea":{}})");
}

// A wrong root gives an error that names both elements, by local name: p:Other is reported as
// Other.
TEST(T271, RootMustBeInterchange) {
    auto res = qarnimodel::Unmarshal271("<Other><ISA/></Other>");
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.err->Text(), "expected element type <Interchange> but have <Other>");
    // The root is judged before any later break in the text.
    struct Case {
        // The first input hides ">" inside an entity value and an attribute value and leaves a br
        // element open, yet the root's name is what gets reported. The second has the right root,
        // so there the mismatched tag is the error.
        std::string in;
        std::string want;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!-- x --><!DOCTYPE p [<!ENTITY e \">\">]><p:Other a=\">\"><br></p:Other>",
         "expected element type <Interchange> but have <Other>"},
        {"<Interchange><ISA><br></ISA></Interchange>", "XML syntax error on line 1: Start-end tags mismatch"},
    };
    for (const auto& c : cases) EXPECT_EQ(errors::Text(qarnimodel::Unmarshal271(c.in).err), c.want) << c.in;
}

// Decoding makes a single pass, so "&amp;lt;" gives "&lt;" and not "<". Numeric references 80 to
// 9F (hex) follow HTML's Windows-1252 mapping, which makes &#x80; the euro sign. Zero, surrogates
// and numbers too large for a code point become U+FFFD, while unknown or incomplete references
// stay as they were.
TEST(UnescapeHTML, ReferencesTable) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;", "<a> & \"b\" 'c'"},
        {"x&nbsp;y", "x\xC2\xA0y"},
        {"&#65;&#x42;&#X43;&#68", "ABCD"},
        {"&#x80;&#150;", "\xE2\x82\xAC\xE2\x80\x93"},
        {"&#0;&#xD800;&#99999999999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&amp &lt", "& <"},
        {"& &# &#x &#; &unknown; &apos", "& &# &#x &#; &unknown; &apos"},
        {"&amp;lt;", "&lt;"},
        {"", ""},
        {"&", "&"},
        // Every name of HTML's table, the longest that matches.
        {"Caf&eacute; Ni&ntilde;o &copy; &Eacute;", "Caf\xC3\xA9 Ni\xC3\xB1o \xC2\xA9 \xC3\x89"},
        {"&notin; &notit; &not;", "\xE2\x88\x89 \xC2\xACit; \xC2\xAC"},
        {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},  // two code points
        {"&zwnj;&hellip;&euro;", "\xE2\x80\x8C\xE2\x80\xA6\xE2\x82\xAC"},
        // Without ";" only the legacy names that HTML reads so.
        {"&copy 2024 &eacuteb &hellip &euro", "\xC2\xA9 2024 \xC3\xA9" "b &hellip &euro"},
        {"&Eacute &EACUTE;", "\xC3\x89 &EACUTE;"},
    };
    for (const auto& c : cases) EXPECT_EQ(qarnimodel::UnescapeHTML(c.in), c.want) << c.in;
}

// An exchange that escapes the 271 as HTML, letters by name: the member's name, street and city
// come out as letters.
TEST(T271, NamedLettersOfAnHTMLEscaped271AreDecoded) {
    std::string xml = k271;
    // Replaces the first occurrence of a piece of k271. The assertion catches a piece that is no
    // longer in the fixture, which would otherwise leave the document silently unchanged.
    auto put = [&xml](const std::string& from, const std::string& to) {
        auto at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
    };
    put("<NM104>JOHN</NM104>", "<NM104>Ni\xC3\xB1o</NM104>");
    put("<N301>12 A &amp; B Street</N301>", "<N301>1 Caf\xC3\xA9 Street \xC2\xA9</N301>");
    // The literal is split after \xB1 because a hexadecimal escape takes every hex digit that
    // follows, and the "a" would become part of it.
    put("<N401>Chicago</N401>", "<N401>Pe\xC3\xB1" "a Blanca</N401>");
    std::string escaped;
    // The loop header has no step because the body advances i, by the length of a matched sequence
    // or by one byte. Matching is done on UTF-8 bytes, so a two-byte letter is consumed whole and
    // becomes one named reference.
    for (size_t i = 0; i < xml.size();) {
        struct Name {
            const char* utf8;
            const char* reference;
        } names[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\xC3\xA9", "&eacute;"},
                     {"\xC3\xB1", "&ntilde;"}, {"\xC2\xA9", "&copy;"}};
        bool named = false;
        for (const auto& n : names) {
            if (xml.compare(i, std::strlen(n.utf8), n.utf8) == 0) {
                escaped += n.reference;
                i += std::strlen(n.utf8);
                named = true;
                break;
            }
        }
        if (!named) escaped += xml[i++];
    }
    // C3 is the lead byte of both é and ñ here. Its absence proves that the letters reach the
    // reader only as names, so the values checked below must come from decoding.
    ASSERT_EQ(escaped.find('\xC3'), std::string::npos);
    auto ic = qarnimodel::Read271(escaped);
    ASSERT_EQ(ic.err, nullptr) << ic.err->Text();
    const auto& nm = ic.value.Division.HealthCareEligibilityResponse.LoopHL0030.at(0).HL_0460.at(0).HL_0890.at(0)
                         .NM1_0920.at(0);
    EXPECT_EQ(nm.NM1_0920.At(4), "Ni\xC3\xB1o");
    EXPECT_EQ(nm.N3_0950.At(1), "1 Caf\xC3\xA9 Street \xC2\xA9");
    EXPECT_EQ(nm.N4_0960.At(1), "Pe\xC3\xB1" "a Blanca");
}

class ExchangeTest : public ::testing::Test {
protected:
    // Both back ends live on the same fake server under different paths and with different keys,
    // so a request that mixes them up shows in its target or headers. The clock always returns
    // kNow.
    void SetUp() override {
        auto c = std::make_shared<config::Config>();
        c->ZRQ.URL = peer.URL() + "/eligibility/ws";
        c->ZRQ.APIKey = "zkey";
        c->ZRQ.Secret = "zsecret";
        c->Tanzo.URL = peer.URL() + "/tanzo";
        c->Tanzo.APIKey = "tkey";
        c->Tanzo.Secret = "tsecret";
        cfg = c;
        svc = std::make_unique<qarni::zrqService>(cfg, [] { return kNow; });
    }
    // Calling it again changes the answer for later posts; several tests rely on that to run more
    // than one exchange with the same service.
    void Reply(FakeReply r) { peer.On("POST", "/eligibility/ws", std::move(r)); }

    support::FakeServer peer;
    std::shared_ptr<const config::Config> cfg;
    std::unique_ptr<qarni::zrqService> svc;
};

TEST_F(ExchangeTest, PostsSignedEnvelopeAndReadsPrefixedAnswer) {
    // The 271 is escaped once to sit inside the answer as text. Reading the answer undoes that, so
    // T271 must equal k271 exactly, with its own "&amp;" still in place.
    Reply({.body = Answer("soapenv", "ns2:", "true", Escape(k271))});
    diag::Capture out;
    auto res = svc->CheckEligibility(Member());
    ASSERT_EQ(res.err, nullptr) << res.err->Text();
    EXPECT_TRUE(res.value.QueryResult.QueryResultSummary.BenefitsFound);
    EXPECT_EQ(res.value.QueryResult.QueryResultSummary.ProcessingInfo.Message, "OK");
    EXPECT_EQ(res.value.Version.MajorVersion, 3);
    EXPECT_EQ(res.value.QueryResult.HIPPA271.T271, k271);

    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, kGolden);
    EXPECT_EQ(reqs[0].Header("Soapaction"), "CheckEligibility");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml");
    // Header names are case-insensitive, so they are brought to one spelling before counting. This
    // finds a second Content-Type sent under another spelling, which a lookup by name could miss.
    int contentTypes = 0;
    for (const auto& [name, value] : reqs[0].headers) contentTypes += httpclient::CanonicalHeaderKey(name) == "Content-Type";
    EXPECT_EQ(contentTypes, 1);
    EXPECT_EQ(reqs[0].Header("X-Api-Key"), "zkey");
    // The signed text is key, secret and the seconds of kNow. The secret takes part only through
    // this hash, and the next check makes sure it does not turn up in the body.
    EXPECT_EQ(reqs[0].Header("X-Signature"), qarni::MD5Hex("zkeyzsecret1797865507"));
    EXPECT_EQ(reqs[0].body.find("zsecret"), std::string::npos);
    // The duration is zero because the start and end times both come from the fixed clock.
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "Start eligibility call T-1001 at 2026-12-21 09:05:07 AM",
                               "Getting Response from eligibility call T-1001 at 2026-12-21 09:05:07 AM, duration 0.000000 seconds",
                           }));
}

// Identifier and name are replaced as a pair: an identifier of 123 without a name is discarded
// too, so a default name is not sent with a foreign identifier. Only when both are given do they
// reach the envelope.
TEST_F(ExchangeTest, DefaultPayerWhenEitherPartIsMissing) {
    Reply({.body = Answer("", "", "false", "")});
    struct Case {
        const char* id;
        const char* name;
        const char* wantID;
        const char* wantName;
    } cases[] = {
        {"123", "", "621", "plov_alliance_il"},
        {"", "Other Plan", "621", "plov_alliance_il"},
        {"", "", "621", "plov_alliance_il"},
        {"777", "Other Plan", "777", "Other Plan"},
    };
    for (const auto& c : cases) {
        // Empties the request log so that at(0) below is this round's request. The reply
        // registered above stays in force for all rounds.
        peer.ClearLog();
        auto e = Member();
        e.Payer = {.PayerID = c.id, .PayerName = c.name};
        diag::Capture out;
        ASSERT_EQ(svc->CheckEligibility(e).err, nullptr);
        auto body = peer.Requests().at(0).body;
        std::string want = std::string("<elig:payer-info><elig:payer-name>") + c.wantName +
                           "</elig:payer-name><elig:payer-id>" + c.wantID + "</elig:payer-id></elig:payer-info>";
        EXPECT_NE(body.find(want), std::string::npos) << c.id << "/" << c.name;
    }
}

// The answer's content decides and the status does not: a 500 with a readable answer succeeds, and
// a SOAP fault reads as an answer without benefits. The flag accepts " True ", "1" and "t", but
// "yes" is an error. A page with the wrong root is reported by its root name even if its later
// markup is broken, unless the root's own start tag cannot be read, as with the unquoted lang
// attribute. The truncated case is cut after 120 characters, inside the response element's start
// tag.
TEST_F(ExchangeTest, AnswerFixtures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string wantErr;  // empty: no error
        bool found;
        std::string t271;
    } cases[] = {
        {"unprefixed, not found", {.body = Answer("", "", "false", "")}, "", false, ""},
        {"prefixed, found, 271 escaped once", {.body = Answer("soapenv", "ns2:", " True ", k271.substr(0, 0) + "x")}, "", true, "x"},
        {"other prefixes read by local name", {.body = Answer("S", "", "1", "")}, "", true, ""},
        {"error status with an answer", {.status = 500, .body = Answer("", "", "t", "")}, "", true, ""},
        {"SOAP fault",
         {.status = 500,
          .body = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                  "<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>Bad member</faultstring>"
                  "</soapenv:Fault></soapenv:Body></soapenv:Envelope>"},
         "", false, ""},
        {"empty body", {.body = ""}, "EOF", false, ""},
        {"not XML", {.body = "Service Unavailable"}, "EOF", false, ""},
        {"HTML page", {.status = 503, .body = "<html><body>down</body></html>"},
         "expected element type <Envelope> but have <html>", false, ""},
        {"gateway page that is not well-formed XML",
         {.status = 502,
          .body = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                  "Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n"},
         "expected element type <Envelope> but have <html>", false, ""},
        {"page with a doctype and a broken start tag", {.status = 503, .body = "<!DOCTYPE html><html lang=en><br></html>"},
         "XML syntax error on line 1: Error parsing element attribute", false, ""},
        {"truncated", {.body = Answer("", "", "true", "").substr(0, 120)}, "XML syntax error on line 1: unexpected EOF", false, ""},
        {"flag not a boolean", {.body = Answer("", "", "yes", "")},
         "strconv.ParseBool: parsing \"yes\": invalid syntax", false, ""},
        {"version not an integer",
         {.body = "<Envelope><Body><MemberEligibilityResponse><version><majorVersion>3.0</majorVersion></version>"
                  "</MemberEligibilityResponse></Body></Envelope>"},
         "strconv.ParseInt: parsing \"3.0\": invalid syntax", false, ""},
    };
    for (auto& c : cases) {
        Reply(c.reply);
        diag::Capture out;
        auto res = svc->CheckEligibility(Member());
        if (c.wantErr.empty()) {
            ASSERT_EQ(res.err, nullptr) << c.name << ": " << res.err->Text();
            EXPECT_EQ(res.value.QueryResult.QueryResultSummary.BenefitsFound, c.found) << c.name;
            EXPECT_EQ(res.value.QueryResult.HIPPA271.T271, c.t271) << c.name;
            // A successful exchange logs just the start line and the response line.
            EXPECT_EQ(out.Lines().size(), 2u) << c.name;
        } else {
            ASSERT_NE(res.err, nullptr) << c.name;
            EXPECT_EQ(res.err->Text(), c.wantErr) << c.name;
            // An error must come with a negative flag, so a caller that looks at the value alone
            // does not see benefits.
            EXPECT_FALSE(res.value.QueryResult.QueryResultSummary.BenefitsFound);
            auto lines = out.Lines();
            // The reply did arrive, so the two usual lines come first and the reading error is the
            // third.
            ASSERT_EQ(lines.size(), 3u) << c.name;
            EXPECT_EQ(lines[2], "Error WebService getting object:  " + c.wantErr) << c.name;
        }
    }
}

// No reply arrives, so the transport error takes the second log line, where a completed exchange
// would report its response. The returned error is the same one that is logged and can still be
// found by its type.
TEST_F(ExchangeTest, DroppedConnectionIsTheTransportError) {
    Reply({.drop = true});
    diag::Capture out;
    auto res = svc->CheckEligibility(Member());
    ASSERT_NE(res.err, nullptr);
    ASSERT_NE(errors::As<httpclient::NetworkError>(res.err), nullptr);
    EXPECT_EQ(res.err->Text().rfind("Post \"" + cfg->ZRQ.URL + "\": ", 0), 0u) << res.err->Text();
    auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Error WebService Request:  " + res.err->Text());
}

TEST_F(ExchangeTest, Get271ReadsTheAnswersInterchange) {
    diag::Capture out;
    // Two layers have to come off: reading the answer removes one, and reading the 271 removes the
    // other. With the single escaping further down, the first step already yields plain markup.
    Reply({.body = Answer("soapenv", "ns2:", "true", Escape(Escape(k271)))});
    auto twice = svc->Get271(Member());
    ASSERT_EQ(twice.err, nullptr) << twice.err->Text();
    Expect271(twice.value);
    Reply({.body = Answer("soapenv", "ns2:", "true", Escape(k271))});
    auto once = svc->Get271(Member());
    ASSERT_EQ(once.err, nullptr) << once.err->Text();
    Expect271(once.value);

    // A well-formed answer with an empty 271 passes the first reader, so Get271 itself has to
    // report the missing document.
    Reply({.body = Answer("", "", "true", "")});
    auto none = svc->Get271(Member());
    ASSERT_NE(none.err, nullptr);
    EXPECT_EQ(none.err->Text(), "No 271 response");

    // After the answer is read the text is "<Interchange><ISA>", which has the right root but
    // never closes. The failure therefore comes from the 271 reader and is logged as the last
    // line.
    Reply({.body = Answer("", "", "true", "&lt;Interchange&gt;&lt;ISA&gt;")});
    diag::Capture bad;
    auto broken = svc->Get271(Member());
    ASSERT_NE(broken.err, nullptr);
    EXPECT_EQ(bad.Lines().back(), "Error to unmarshal:  " + broken.err->Text());
}

TEST_F(ExchangeTest, PayerDetailsByPlanPrefix) {
    // The fallback replies to any path, so a wrong target shows up in the recorded request and not
    // as a missing route.
    peer.Fallback([](const FakeRequest&) {
        return FakeReply{.body = R"([{"entity_id":7,"id":"QRN","name":"Plan Q","status":true}])"};
    });
    auto res = svc->GetPayerDetails("QRN123456");
    ASSERT_EQ(res.err, nullptr) << res.err->Text();
    ASSERT_EQ(res.value.size(), 1u);
    EXPECT_EQ(res.value[0].EntityID, 7);
    EXPECT_TRUE(res.value[0].Status);
    auto r = peer.Requests().at(0);
    EXPECT_EQ(r.method, "GET");
    // The first three characters of the subscriber identifier form the last path segment:
    // QRN123456 asks for QRN.
    EXPECT_EQ(r.target, "/tanzo/QRN");
    EXPECT_EQ(r.Header("X-Api-Key"), "tkey");
    EXPECT_EQ(r.Header("X-Signature"), qarni::MD5Hex("tkeytsecret1797865507"));

    // An identifier shorter than three characters is used whole.
    ASSERT_EQ(svc->GetPayerDetails("A").err, nullptr);
    EXPECT_EQ(peer.Requests().at(1).target, "/tanzo/A");
    // The prefix is cut first and escaped afterwards. From "a/?b" the three characters "a/?"
    // remain and become a%2F%3F, so the slash adds no path level and the question mark starts no
    // query.
    ASSERT_EQ(svc->GetPayerDetails("a/?b").err, nullptr);
    EXPECT_EQ(peer.Requests().at(2).target, "/tanzo/a%2F%3F");

    // A body that is not JSON must give an error and exactly one log line. The capture begins
    // after the earlier calls, so it holds only what this one writes.
    peer.Fallback([](const FakeRequest&) { return FakeReply{.body = "<html/>"}; });
    diag::Capture out;
    auto bad = svc->GetPayerDetails("QRN1");
    ASSERT_NE(bad.err, nullptr);
    EXPECT_EQ(out.Lines(), std::vector<std::string>{"Error Tanzo:  " + bad.err->Text()});
}

// The second call passes a null configuration and still gets the first call's instance, with its
// service set.
TEST(ExchangeNew, SameInstanceWhateverTheConfiguration) {
    auto a = qarni::New(std::make_shared<config::Config>());
    auto b = qarni::New(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a->ZRQ, nullptr);
}

// The raw text and the benefits flag are written even when empty or false, so a consumer can count
// on both keys. The version and the processing message do not appear in this output.
TEST(ResponseJSON, KeysNeverLeftOut) {
    qarnimodel::MemberEligibilityResponse r;
    auto text = jsoncodec::Marshal(r);
    ASSERT_EQ(text.err, nullptr);
    EXPECT_EQ(text.value, R"({"results":{"raw":{"t271":""},"summary":{"benefits_found":false}}})");
}

TEST(EligibilityJSON, ReadsTheRouteBody) {
    Eligibility e;
    auto err = jsoncodec::Unmarshal(
        R"({"tracking_id":"T9","payer":{"payer_id":"1"},"subscriber":{"subscriber_id":"S1",)"
        R"("demographic_info":{"date_of_birth":"1980-02-29T00:00:00Z"},"dependents":[{"patient_account_number":"D1"}]},)"
        R"("service_info":{"date_of_service":"2026-12-21T00:00:00-06:00","service_type_codes":["30","47"]}})",
        e);
    ASSERT_EQ(err, nullptr) << err->Text();
    EXPECT_EQ(e.TrackingID, "T9");
    EXPECT_EQ(e.Subscriber.Dependents.at(0).PatientAccountNumber, "D1");
    EXPECT_EQ(qarnimodel::DateText(e.ServiceInfo.DateOfService), "20261221");
    EXPECT_EQ(e.ServiceInfo.ServiceTypeCodes.size(), 2u);
    // Within ServiceInfo the date is written even when unset, as the first instant of year 1,
    // while an empty list of codes is left out.
    auto out = jsoncodec::Marshal(viewmodel::ServiceInfo{});
    ASSERT_EQ(out.err, nullptr);
    EXPECT_EQ(out.value, R"({"date_of_service":"0001-01-01T00:00:00Z"})");
}

// Broken and hostile texts for the readers: each gives a value or an error, never a crash.
TEST(Readers, MalformedInputTable) {
    // 200000 open tags that never close. A reader that recursed once per level could run out of
    // stack here. Both the bare run and the one inside Envelope are used, because the bare one can
    // already be turned away for its root.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    // Covers cut-off tags, undefined and oversized references, nested and external entity
    // declarations, invalid UTF-8, a zero byte, duplicate attributes and element numbers outside a
    // segment's range. The string with the zero byte is built with an explicit length, since a
    // plain literal would end at that byte.
    std::vector<std::string> inputs = {
        "",
        "<",
        "<Envelope",
        "<Envelope><Body><MemberEligibilityResponse>",
        "</Envelope>",
        "<Envelope><Body></Wrong></Envelope>",
        "<Envelope>&undefined;</Envelope>",
        "<Envelope>&#xFFFFFFFF;&#0;</Envelope>",
        "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><Envelope>&b;</Envelope>",
        "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><Envelope>&xxe;</Envelope>",
        std::string("<Envelope>\0<Body/></Envelope>", 28),
        "<Envelope>\xFF\xFE<Body>\xC0\x80</Body></Envelope>",
        "<Envelope><![CDATA[unterminated</Envelope>",
        "<Envelope><!-- unterminated</Envelope>",
        "<Envelope a=\"1\" a=\"2\"><Body/></Envelope>",
        "<Interchange><Division><Health_Care_Eligibility_Benefit_Response><Loop_HL_0030><Loop_HL_0460>"
        "<Loop_HL_0890><Loop_NM1_0920><N3_0950><N3999>x</N3999><N300>y</N300><N317>z</N317><N3>w</N3>",
        "<Interchange><ISA><ISA01><ISA02>nested</ISA02>own</ISA01></ISA></Interchange>",
        deep,
        "<Envelope>" + deep,
        std::string(100000, '&'),
        "&lt;Interchange&gt;&lt;ISA&gt;&lt;ISA01&gt;&amp;#99999999;",
    };
    // Each text goes through every reader, including those it was not written for. Either outcome
    // is accepted; an error just has to carry a message.
    for (const auto& in : inputs) {
        auto env = qarnimodel::UnmarshalEnvelopeResponse(in);
        auto ic = qarnimodel::Read271(in);
        auto raw = qarnimodel::Unmarshal271(in);
        (void)qarnimodel::UnescapeHTML(in);
        if (env.err) {
            EXPECT_FALSE(env.err->Text().empty());
        }
        if (ic.err) {
            EXPECT_FALSE(ic.err->Text().empty());
        }
        if (raw.err) {
            EXPECT_FALSE(raw.err->Text().empty());
        }
    }
    // Text belongs to the element that directly holds it. The ISA02 nested inside ISA01 neither
    // adds to ISA01's value nor fills position 2.
    auto own = qarnimodel::Unmarshal271("<Interchange><ISA><ISA01><ISA02>nested</ISA02>own</ISA01></ISA></Interchange>");
    ASSERT_EQ(own.err, nullptr);
    EXPECT_EQ(own.value.Isa.At(1), "own");
    EXPECT_EQ(own.value.Isa.At(2), "");
}

TEST(Readers, RandomMutationsOfValidAnswers) {
    // The fixed seed gives the same sequence of mutations on each run, so a failing input can be
    // produced again.
    std::mt19937 rng(20261221);
    const std::string seeds[] = {Answer("soapenv", "ns2:", "true", Escape(k271)), k271, Escape(k271)};
    // Made of markup characters, a zero byte and bytes that break UTF-8. The explicit length keeps
    // the zero byte from ending the string, and the split before "abc01" keeps those characters
    // out of the \xC3 escape.
    const std::string alphabet("<>&;#x/:=\"' \0\xFF\xC3" "abc01", 19);
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[i % 3];
        int edits = 1 + static_cast<int>(rng() % 8);
        // A truncation at position 0 can leave nothing, and the empty check then stops the loop
        // before the modulo by size would divide by zero.
        for (int k = 0; k < edits && !s.empty(); ++k) {
            size_t pos = rng() % s.size();
            switch (rng() % 4) {
                case 0: s[pos] = alphabet[rng() % alphabet.size()]; break;
                // Removes 1 to 16 bytes; erase stops at the end of the string if fewer are left.
                case 1: s.erase(pos, 1 + rng() % 16); break;
                case 2: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
                case 3: s.resize(pos); break;
            }
        }
        (void)qarnimodel::UnmarshalEnvelopeResponse(s);
        (void)qarnimodel::Read271(s);
        (void)qarnimodel::T271Text(s);
    }
    // Results are ignored on purpose in the loop: getting here without a crash or an exception is
    // what the test asks for.
    SUCCEED();
}

}  // namespace
