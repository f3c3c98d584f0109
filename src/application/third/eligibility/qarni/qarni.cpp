/*
 * Sends signed requests to two services: a SOAP eligibility check and a JSON payer lookup.
 * CheckEligibility fills in a default payer, builds and posts the envelope, strips known prefixes
 * from the answer and parses it; Get271 runs that call and then reads the 271 text inside the
 * answer. Each request takes its signature from getSignature just before it is sent, so the
 * signature carries the current second. Failures are logged and returned beside an empty result.
 */
#include "application/third/eligibility/qarni/qarni.h"

#include <openssl/evp.h>

#include <cstdio>
#include <mutex>

#include "infra/diag/diag.h"
#include "infra/httpclient/httpclient.h"
#include "infra/textfmt/textfmt.h"

namespace qarni {

namespace {

// from must not be empty, since find would then match at every position and the loop would not
// end. Moving past the inserted text keeps a replacement from being matched again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::string MD5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A digest failure gives an empty string, so callers cannot tell it apart except by its
    // length; a normal result has 32 characters.
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first, and both halves are written, so byte 0x0A gives "0a" and leading zeros
        // are kept.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

std::string CallTimeText(const instant::Time& t) {
    auto c = t.ToCivil();
    char buf[64];
    // The hour is not folded to twelve: midnight prints as 00 with AM, noon as 12 with PM.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %s", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.hour < 12 ? "AM" : "PM");
    return buf;
}

// A null config is replaced by a default one, which is why the methods use cfg without a check.
zrqService::zrqService(std::shared_ptr<const config::Config> cfg, Clock clock)
    : cfg(cfg ? std::move(cfg) : std::make_shared<const config::Config>()), clock(std::move(clock)) {}

// Calling an empty std::function would throw, hence the test.
instant::Time zrqService::now() const { return clock ? clock() : instant::Time::Now(); }

std::string zrqService::getSignature(const std::string& key, const std::string& secret) const {
    // The parts are joined without separators: key "k" and secret "s" at second 1700000000 hash
    // the text "ks1700000000".
    return MD5Hex(key + secret + std::to_string(now().UnixSeconds()));
}

errors::Res<qarnimodel::MemberEligibilityResponse> zrqService::CheckEligibility(viewmodel::Eligibility e) const {
    using Result = qarnimodel::MemberEligibilityResponse;
    // ID and name are replaced as a pair when either is missing, so PayerID "77" without a name
    // goes out as "621". e is a copy, so the caller's record keeps its own values.
    if (e.Payer.PayerID.empty() || e.Payer.PayerName.empty()) {
        e.Payer.PayerID = kDefaultPayerID;
        e.Payer.PayerName = kDefaultPayerName;
    }
    auto xml = qarnimodel::MarshalEnvelope(qarnimodel::GetEnvelope(e, now()));
    if (xml.err) return {Result{}, xml.err};

    httpclient::Request req{.Method = "POST", .URL = cfg->ZRQ.URL, .Body = std::move(xml.value)};
    req.Add("Soapaction", "CheckEligibility");
    req.Add("Content-Type", "text/xml");
    req.Add("X-Api-Key", cfg->ZRQ.APIKey);
    req.Add("X-Signature", getSignature(cfg->ZRQ.APIKey, cfg->ZRQ.Secret));

    // Taken after the envelope is built and signed, so the logged duration leaves that work out.
    auto start = now();
    diag::Println("Start eligibility call " + e.TrackingID + " at " + CallTimeText(start));
    auto res = httpclient::Do(req);
    if (res.err) {
        diag::Println("Error WebService Request: ", res.err->Text());
        return {Result{}, res.err};
    }
    auto end = now();
    double seconds = std::chrono::duration<double>(end.Sub(start)).count();
    diag::Println(textfmt::Sprintf("Getting Response from eligibility call %s at %s, duration %f seconds",
                                   e.TrackingID.c_str(), CallTimeText(end).c_str(), seconds));

    std::string body = std::move(res.value.Body);
    // Matching without the brackets covers start and end tags alike: "</soapenv:Body>" becomes
    // "</Body>". A declaration such as xmlns:ns2= stays, having no colon after ns2.
    ReplaceAll(body, "soapenv:Envelope", "Envelope");
    ReplaceAll(body, "soapenv:Body", "Body");
    ReplaceAll(body, "ns2:", "");
    auto env = qarnimodel::UnmarshalEnvelopeResponse(body);
    if (env.err) {
        diag::Println("Error WebService getting object: ", env.err->Text());
        return {Result{}, env.err};
    }
    return {std::move(env.value.Body.MemberEligibilityResponse), nullptr};
}

errors::Res<qarnimodel::Interchange271> zrqService::Get271(const viewmodel::Eligibility& e) const {
    auto res = CheckEligibility(e);
    if (res.err) return {qarnimodel::Interchange271{}, res.err};
    const auto& t271 = res.value.QueryResult.HIPPA271.T271;
    // An answer without the member response parses without error but leaves this text empty, so it
    // is turned into an error here.
    if (t271.empty()) return {qarnimodel::Interchange271{}, errors::New("No 271 response")};
    auto ic = qarnimodel::Read271(t271);
    if (ic.err) {
        diag::Println("Error to unmarshal: ", ic.err->Text());
        return {qarnimodel::Interchange271{}, ic.err};
    }
    return ic;
}

errors::Res<std::vector<EntityResponse>> zrqService::GetPayerDetails(const std::string& subscriberID) const {
    // The plan prefix; a shorter id is taken whole. It goes out as one escaped path segment.
    std::string prefix = subscriberID.substr(0, std::min<size_t>(3, subscriberID.size()));
    httpclient::Request req{.Method = "GET", .URL = cfg->Tanzo.URL + "/" + httpclient::PathEscape(prefix)};
    req.Add("X-Api-Key", cfg->Tanzo.APIKey);
    // Same scheme as the eligibility call, but with this service's own key and secret.
    req.Add("X-Signature", getSignature(cfg->Tanzo.APIKey, cfg->Tanzo.Secret));
    auto res = httpclient::Do(req);
    if (res.err) {
        diag::Println("Error Tanzo: ", res.err->Text());
        return {{}, res.err};
    }
    std::vector<EntityResponse> list;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, list)) {
        diag::Println("Error Tanzo: ", err->Text());
        return {{}, err};
    }
    return {std::move(list), nullptr};
}

std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    // Built once even when threads race to the first call; the service gets no clock and so reads
    // the machine's time.
    std::call_once(once, [&] {
        instance = std::make_shared<Service>();
        instance->ZRQ = std::make_shared<zrqService>(cfg);
    });
    return instance;
}

}  // namespace qarni
