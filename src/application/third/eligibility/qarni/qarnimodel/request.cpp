/*
 * Maps a view record to an eligibility request and writes it as SOAP text. GetEnvelope calls
 * GetEligibilityRequest, which formats dates and copies names and codes into string fields, then
 * adds the namespaces; MarshalEnvelope walks the finished record in a fixed element order through
 * Writer. Values are escaped on the way out by EscapeXMLText, which relies on DecodeRune and
 * IsXMLChar, so the records hold unescaped text. The overloads without a time take the current one
 * and forward.
 */
#include "application/third/eligibility/qarni/qarnimodel/request.h"

#include <cstdio>

namespace qarnimodel {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& r) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. i must lie
    // inside s, because the first byte is read before any length check.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        r = c;
        return 1;
    }
    size_t n;
    uint32_t min;
    // The lead byte fixes the length and the first bits. 0xC0 and 0xC1 are left out because they
    // could only begin overlong forms of ASCII; 0x80 to 0xBF are continuation bytes and cannot
    // start a sequence.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, r = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, r = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, r = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to n bytes without checking the end.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for C3 A9, r starts at 3 and becomes 3 * 64 + 41 =
        // 233, which is U+00E9.
        r = (r << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and surrogates: E0 80 80 decodes to 0,
    // below the minimum 0x800, and ED A0 80 to the surrogate 0xD800.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return n;
}

bool IsXMLChar(uint32_t r) {
    // The characters XML 1.0 allows. Control characters other than tab, line feed and carriage
    // return are out, as are U+FFFE and U+FFFF.
    return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// Appends markup to one string. It keeps no stack of open elements, so the caller has to pair Open
// and Close in the right order. Names are written as given; values are escaped.
class Writer {
public:
    // <name attr="value">
    void Open(const char* name, const char* attr = nullptr, std::string_view value = {}) {
        out += '<';
        out += name;
        // A null attr means no attribute; an empty value with a name still writes attr="".
        if (attr) {
            out += ' ';
            out += attr;
            out += "=\"";
            EscapeXMLText(out, value);
            out += '"';
        }
        out += '>';
    }
    void Close(const char* name) {
        out += "</";
        out += name;
        out += '>';
    }
    void Text(const char* name, std::string_view value) {
        Open(name);
        EscapeXMLText(out, value);
        Close(name);
    }
    void Int(const char* name, int64_t v) { Text(name, std::to_string(v)); }
    void WriteName(const Name& n) {
        Open("elig:name");
        Text("elig:first", n.First);
        Text("elig:last", n.Last);
        Text("elig:middle", n.Middle);
        Close("elig:name");
    }
    void WriteDemographic(const DemographicInfo& d) {
        Open("elig:demographic-info");
        Text("elig:date-of-birth", d.DateOfBirth);
        Text("elig:gender-code", d.GenderCode);
        Close("elig:demographic-info");
    }
    std::string out;
};

Name FromView(const viewmodel::Name& n) { return Name{.First = n.First, .Last = n.Last, .Middle = n.Middle}; }

}  // namespace

void EscapeXMLText(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t r = 0;
        size_t n = DecodeRune(s, i, r);
        // n is tested first because r has no meaning when decoding failed.
        if (n == 0 || !IsXMLChar(r)) {
            out += "\xEF\xBF\xBD";
            // A bad sequence advances by one byte so that decoding can pick up again at the next:
            // E2 82 41 gives two replacements and then "A". A well-formed character that XML
            // forbids is skipped whole and gives one.
            i += n == 0 ? 1 : n;
            continue;
        }
        // Tab and line breaks go out as references because an XML parser turns a literal carriage
        // return into a line feed, and literal whitespace in an attribute into spaces.
        switch (r) {
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default: out.append(s.data() + i, n);
        }
        i += n;
    }
}

std::string DateText(const instant::Time& t) {
    auto c = t.ToCivil();
    char buf[32];
    // Zero padding keeps the text at eight digits for four-digit years: 5 March 1980 gives
    // "19800305".
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
    return buf;
}

std::string TimeSentText(const instant::Time& t) {
    auto c = t.ToCivil();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

MemberEligibilityRequest GetEligibilityRequest(const viewmodel::Eligibility& e) {
    return GetEligibilityRequest(e, instant::Time::Now());
}

// Leaves Namespace empty; GetEnvelope sets it.
MemberEligibilityRequest GetEligibilityRequest(const viewmodel::Eligibility& e, const instant::Time& now) {
    MemberEligibilityRequest r;
    r.Version = Version{.MajorVersion = 3, .MinorVersion = 0};
    r.QueryHeader.TimeSent = TimeSentText(now);
    r.QueryHeader.TrackingID = e.TrackingID;
    r.Query.PayerInfo = PayerInfo{.PayerName = e.Payer.PayerName, .PayerID = e.Payer.PayerID};
    auto& pi = r.Query.ProviderInfo;
    pi.ProviderID = e.Provider.ProviderID;
    pi.ProviderNPI = e.Provider.ProviderNPI;
    pi.Provider.Organization = e.Provider.ProviderName;
    pi.Provider.Name = FromView(e.Provider.Name);
    auto& si = r.Query.SubscriberInfo;
    si.SubscriberID = e.Subscriber.SubscriberID;
    si.PatientType = e.Subscriber.PatientType;
    si.Name = FromView(e.Subscriber.Name);
    si.DemographicInfo.DateOfBirth = DateText(e.Subscriber.DemographicInfo.DateOfBirth);
    si.DemographicInfo.GenderCode = e.Subscriber.DemographicInfo.Gender;
    // Dependents keep their order. The blank one added when there are none has an empty date of
    // birth, not the "00010101" that DateText gives for a zero time.
    for (const auto& d : e.Subscriber.Dependents) {
        si.DependentInfo.Dependents.push_back(Dependent{
            .PatientAccountNumber = d.PatientAccountNumber,
            .Name = FromView(d.Name),
            .DemographicInfo = {.DateOfBirth = DateText(d.DemographicInfo.DateOfBirth), .GenderCode = d.DemographicInfo.Gender},
        });
    }
    // The exchange expects one dependent element at least.
    if (si.DependentInfo.Dependents.empty()) si.DependentInfo.Dependents.push_back(Dependent{});
    r.Query.ServiceInfo.DateOfService = DateText(e.ServiceInfo.DateOfService);
    // Codes are copied unchanged; with an empty list the enclosing element is still written,
    // without children.
    r.Query.ServiceInfo.ServiceTypeCodes.ServiceTypeCode = e.ServiceInfo.ServiceTypeCodes;
    return r;
}

Envelope GetEnvelope(const viewmodel::Eligibility& e) { return GetEnvelope(e, instant::Time::Now()); }

Envelope GetEnvelope(const viewmodel::Eligibility& e, const instant::Time& now) {
    Envelope env;
    env.Namespace = kSoapNamespace;
    env.Body.MemberEligibilityRequest = GetEligibilityRequest(e, now);
    // Has to follow the assignment above, which replaces the whole request, Namespace included.
    env.Body.MemberEligibilityRequest.Namespace = kEligibilityNamespace;
    return env;
}

// The order of the calls is the order of the elements in the text, so moving a line changes the
// message. The returned error is null on every path.
errors::Res<std::string> MarshalEnvelope(const Envelope& env) {
    Writer w;
    const auto& req = env.Body.MemberEligibilityRequest;
    w.Open("soap:Envelope", "xmlns:soap", env.Namespace);
    w.Open("soap:Body");
    w.Open("elig:MemberEligibilityRequest", "xmlns:elig", req.Namespace);

    // Written without a prefix, like tracking-id, time-sent and organization. No default namespace
    // is declared, so these elements belong to none, unlike those under elig.
    w.Open("version");
    w.Int("majorVersion", req.Version.MajorVersion);
    w.Int("minorVersion", req.Version.MinorVersion);
    w.Close("version");

    w.Open("elig:eligibility-benefits-query-header");
    w.Text("tracking-id", req.QueryHeader.TrackingID);
    w.Text("time-sent", req.QueryHeader.TimeSent);
    w.Close("elig:eligibility-benefits-query-header");

    const auto& q = req.Query;
    w.Open("elig:eligibility-benefits-query");
    w.Open("elig:payer-info");
    w.Text("elig:payer-name", q.PayerInfo.PayerName);
    w.Text("elig:payer-id", q.PayerInfo.PayerID);
    w.Close("elig:payer-info");

    w.Open("elig:provider-info");
    w.Text("elig:provider-id", q.ProviderInfo.ProviderID);
    w.Text("elig:provider-npi", q.ProviderInfo.ProviderNPI);
    w.Open("elig:provider-name");
    w.Text("organization", q.ProviderInfo.Provider.Organization);
    w.WriteName(q.ProviderInfo.Provider.Name);
    w.Close("elig:provider-name");
    w.Close("elig:provider-info");

    const auto& s = q.SubscriberInfo;
    w.Open("elig:subscriber-info");
    w.Text("elig:patient-type", s.PatientType);
    w.Text("elig:subscriber-id", s.SubscriberID);
    w.WriteName(s.Name);
    w.WriteDemographic(s.DemographicInfo);
    w.Open("elig:dependent-info");
    // A request from GetEligibilityRequest brings at least one entry here; one built by hand with
    // an empty list gives an empty elig:dependent-info.
    for (const auto& d : s.DependentInfo.Dependents) {
        w.Open("elig:dependent");
        w.Text("elig:patient-account-number", d.PatientAccountNumber);
        w.WriteName(d.Name);
        w.WriteDemographic(d.DemographicInfo);
        w.Close("elig:dependent");
    }
    w.Close("elig:dependent-info");
    w.Close("elig:subscriber-info");

    w.Open("elig:service-info");
    w.Text("elig:date-of-service", q.ServiceInfo.DateOfService);
    w.Open("elig:service-type-codes");
    // One element per code, in list order.
    for (const auto& c : q.ServiceInfo.ServiceTypeCodes.ServiceTypeCode) w.Text("elig:service-type-code", c);
    w.Close("elig:service-type-codes");
    w.Close("elig:service-info");
    w.Close("elig:eligibility-benefits-query");

    w.Close("elig:MemberEligibilityRequest");
    w.Close("soap:Body");
    w.Close("soap:Envelope");
    return {std::move(w.out), nullptr};
}

}  // namespace qarnimodel
