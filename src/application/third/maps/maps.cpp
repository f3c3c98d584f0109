/*
 * Sends signed GET requests to the map services and turns their JSON answers into records. Geocode
 * and PlaceAutocomplete build the parameters, fetch has SignedPathAndQuery sign them and performs
 * the request, and read parses the body and judges the status in it. Errors pass up through the
 * same chain, so each public call returns either a result or one error. A Client is made only
 * through New, which checks and decodes the key first, and is const afterwards.
 */
#include "application/third/maps/maps.h"

#include "infra/crypto/crypto.h"
#include "infra/httpclient/httpclient.h"

namespace maps {

namespace {

// Besides reading geocoding answers, this serves fetch as a probe for a status in any failed
// answer.
struct geocodeAnswer {
    std::vector<GeocodingResult> Results;
    std::string Status;
    std::string ErrorMessage;
};
JSONCODEC_RECORD(geocodeAnswer,
    JSONCODEC_FIELD(Results, "results", Empty),
    JSONCODEC_FIELD(Status, "status", Empty),
    JSONCODEC_FIELD(ErrorMessage, "error_message", Empty));

struct autocompleteAnswer {
    // Optional so that a missing list stays distinct from an empty one; PlaceAutocomplete passes
    // that difference on.
    std::optional<std::vector<AutocompletePrediction>> Predictions;
    std::string Status;
    std::string ErrorMessage;
};
JSONCODEC_RECORD(autocompleteAnswer,
    JSONCODEC_FIELD(Predictions, "predictions", Never),
    JSONCODEC_FIELD(Status, "status", Empty),
    JSONCODEC_FIELD(ErrorMessage, "error_message", Empty));

// Reads the answer's body into out and judges its status.
template <class Answer>
errors::Err read(const errors::Res<std::string>& body, Answer& out) {
    // Takes the result of fetch directly, so a failed request comes out unchanged and the body is
    // not parsed.
    if (body.err) return body.err;
    if (auto err = jsoncodec::Unmarshal(body.value, out)) {
        return errors::New("maps: the answer is not the expected JSON: " + err->Text());
    }
    // "ZERO_RESULTS" is a normal answer with nothing found. Any other status is refused even if
    // the body parsed well; out may then be partly filled, and both callers discard it.
    if (out.Status == "OK" || out.Status == "ZERO_RESULTS") return nullptr;
    std::string text = "maps: " + (out.Status.empty() ? std::string("no status") : out.Status);
    if (!out.ErrorMessage.empty()) text += " - " + out.ErrorMessage;
    return errors::New(text);
}

}  // namespace

errors::Res<std::shared_ptr<const Client>> Client::New(std::string clientID, std::string_view signingKey,
                                                      std::string baseURL) {
    if (clientID.empty() || signingKey.empty()) {
        return {nullptr, errors::New("maps: a client id and a URL-signing key are required")};
    }
    auto key = crypto::DecodeBase64URL(signingKey, crypto::Padding::Required);
    if (key.err) return {nullptr, errors::New("maps: URL-signing key: " + key.err->Text())};
    if (baseURL.empty()) baseURL = kDefaultBaseURL;
    while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
    // The constructor is private, which std::make_shared could not call, hence the plain new.
    return {std::shared_ptr<const Client>(new Client(std::move(clientID), std::move(key.value), std::move(baseURL))),
            nullptr};
}

errors::Res<std::shared_ptr<const Client>> Client::FromConfig(const config::Config& cfg) {
    return New(cfg.Maps.ClientID, cfg.Maps.SigningKey, cfg.Maps.APIURL);
}

errors::Res<std::string> Client::SignedPathAndQuery(std::string_view path, Params params) const {
    // params is a copy, so the caller's map is untouched. An entry "client" already in it is
    // replaced by this client's id.
    params["client"] = {clientID_};
    // The signature covers this exact text, so it must be sent byte for byte as signed. fetch only
    // puts the base URL in front, which is not part of the signed text.
    std::string unsigned_ = std::string(path) + "?" + httpclient::Encode(params);
    auto mac = crypto::HMACSHA1(key_, unsigned_);
    if (mac.err) return {{}, mac.err};
    return {unsigned_ + "&signature=" + crypto::EncodeBase64URL(mac.value, true), nullptr};
}

errors::Res<std::string> Client::fetch(std::string_view path, Params params) const {
    auto target = SignedPathAndQuery(path, std::move(params));
    if (target.err) return target;
    httpclient::Request req{.Method = "GET", .URL = baseURL_ + target.value};
    req.Add("Accept", "application/json");
    auto res = httpclient::Do(req);
    if (res.err) {
        // The URL carries the client id, the signature and the searched text: name the path only.
        if (auto net = errors::As<httpclient::NetworkError>(res.err)) {
            // Rebuilt as the same error type, so a caller can still tell a network failure from
            // other errors.
            return {{}, std::make_shared<httpclient::NetworkError>("GET", baseURL_ + std::string(path), net->Detail)};
        }
        return {{}, errors::New("maps: the request failed")};
    }
    if (res.value.StatusCode < 200 || res.value.StatusCode > 299) {
        // The service answers its own errors with a JSON status; anything else is the HTTP status.
        geocodeAnswer probe;
        // A failed answer that carries a status is passed on as a body, for read to turn into an
        // error with the service's own message. A 403 with status "REQUEST_DENIED" thus becomes
        // "maps: REQUEST_DENIED", while an HTML error page ends here with its HTTP status.
        if (jsoncodec::Unmarshal(res.value.Body, probe) != nullptr || probe.Status.empty()) {
            return {{}, errors::New("maps: HTTP " + res.value.Status)};
        }
    }
    return {std::move(res.value.Body), nullptr};
}

errors::Res<std::vector<GeocodingResult>> Client::Geocode(const std::string& address) const {
    geocodeAnswer answer;
    if (auto err = read(fetch(kGeocodePath, {{"address", {address}}}), answer)) return {{}, err};
    return {std::move(answer.Results), nullptr};
}

errors::Res<AutocompleteResponse> Client::PlaceAutocomplete(const std::string& input,
                                                            const std::string& language) const {
    Params params{{"input", {input}}};
    // Without a language the parameter is left out entirely, not sent empty.
    if (!language.empty()) params["language"] = {language};
    autocompleteAnswer answer;
    if (auto err = read(fetch(kAutocompletePath, std::move(params)), answer)) return {{}, err};
    return {AutocompleteResponse{std::move(answer.Predictions)}, nullptr};
}

}  // namespace maps
