/*
 * Turns a provider search into one signed-by-key GET and its JSON reply into a typed record.
 * GetProviders joins the configured address, the search path and the text of SearchQuery, which in
 * turn uses FormatNumber for the coordinates. Transport and decoding failures come back in the
 * result beside an empty record. New shares one Service across the process.
 */
#include "application/third/dirx/dirx.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <string_view>

#include "infra/httpclient/httpclient.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace dirx {

std::string FormatNumber(double v) {
    // Handled before to_chars, which would spell these values "nan" and "inf".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Plain notation for 0 and every magnitude from 0.0001 up (the largest double has 309 digits),
    // exponent notation with at least two exponent digits below that; both the shortest text that
    // reads back to the same value.
    char buf[400];
    // fabs lets negative longitudes follow the same rule: -87.65 stays "-87.65", while 0.00005
    // becomes "5e-05".
    const auto format = (v == 0 || std::fabs(v) >= 0.0001) ? std::chars_format::fixed : std::chars_format::scientific;
    auto res = std::to_chars(buf, buf + sizeof buf, v, format);
    // to_chars writes no terminating zero, so the length comes from res.ptr.
    return std::string(buf, res.ptr - buf);
}

std::string SearchQuery(const dirxmodel::ProviderSearchParams& p) {
    using httpclient::QueryEscape;
    std::string q;
    // The name carries the "?", so it must stay first. Parameters with empty fields are still
    // sent.
    q += "?name=" + QueryEscape(p.Name);
    q += "&alphaPrefix=QRN";
    q += "&lat=" + FormatNumber(p.Latitude);
    q += "&long=" + FormatNumber(p.Longitude);
    q += "&distance=" + std::to_string(p.Distance);
    q += "&offset=" + std::to_string(p.Offset);
    q += "&limit=" + std::to_string(p.Limit);
    q += "&sortBy=" + QueryEscape(p.SortBy);
    q += "&facetAcceptNewPatients=" + QueryEscape(p.FacetAcceptNewPatients);
    q += "&facetGender=" + QueryEscape(p.FacetGender);
    q += "&facetExtendedOfficeHours=" + QueryEscape(p.FacetExtendedOfficeHours);
    q += "&facetProviderEntityName=" + QueryEscape(p.FacetProviderEntityName);
    q += "&facetSummaryScore=" + QueryEscape(p.FacetSummaryScore);
    q += "&facetlanguage=" + QueryEscape(p.FacetLanguage);
    q += "&facetOfficelanguages=" + QueryEscape(p.FacetOfficeLanguages);
    q += "&facetHospitalAffiliations=" + QueryEscape(p.FacetHospitalAffiliations);
    q += "&facetProviderAffiliations=" + QueryEscape(p.FacetProviderAffiliations);
    return q;
}

providerService::providerService(std::shared_ptr<const config::Config> cfg) : cfg(std::move(cfg)) {}

errors::Res<dirxmodel::ProviderHeaderResponse> providerService::GetProviders(
    const dirxmodel::ProviderSearchParams& params) const {
    // A null config leaves address and key empty instead of being dereferenced; the request is
    // still tried.
    std::string base = cfg ? cfg->ProviderDirectory.URL : std::string{};
    std::string key = cfg ? cfg->ProviderDirectory.APIKey : std::string{};
    httpclient::Request req{.Method = "GET", .URL = base + kSearchPath + SearchQuery(params)};
    req.Add("X-Api-Key", key);
    auto res = httpclient::Do(req);
    if (res.err) return {dirxmodel::ProviderHeaderResponse{}, res.err};
    dirxmodel::ProviderHeaderResponse reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return {dirxmodel::ProviderHeaderResponse{}, err};
    return {std::move(reply), nullptr};
}

std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    // Only the config of the call that builds the instance is used; a later caller's cfg is
    // ignored.
    std::call_once(once, [&] {
        instance = std::make_shared<Service>();
        instance->Provider = std::make_shared<providerService>(cfg);
    });
    return instance;
}

}  // namespace dirx
