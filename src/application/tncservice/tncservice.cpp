/*
 * Orders, reads and cancels rides and answers the public queries, using two kinds of token.
 * RequestRide, GetRideDetails and CancelRide call setTokenHeader, which trades the refresh token
 * for an access token before each request. GetRideStatus and the public queries go through
 * httpClient, which keeps a client-credentials token between calls. The public queries build their
 * parameters, fetch the body through PublicClient and finish in Decode. NewService builds one
 * lyftService for each of two accounts, and New shares that pair across the process.
 */
#include "application/tncservice/tncservice.h"

#include <cctype>
#include <mutex>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/textfmt/textfmt.h"

namespace tncservice {

namespace {

constexpr const char* kUserAgent = "zelk";

// The Authorization scheme of a token type.
std::string AuthScheme(const std::string& type) {
    std::string lower;
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char c : type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "bearer", "BEARER" and an empty type all give "Bearer". A type outside the three known ones
    // is returned in its original spelling, not in lower case.
    if (lower.empty() || lower == "bearer") return "Bearer";
    if (lower == "mac") return "MAC";
    if (lower == "basic") return "Basic";
    return type;
}

std::string Coordinate(double v) { return textfmt::FormatFloatPlain(v); }

// Adds an option to the query under key when the caller gave it as a number or a text.
void AddOption(std::map<std::string, std::vector<std::string>>& query, const Options& options,
               const std::string& name, const std::string& key) {
    auto it = options.find(name);
    if (it == options.end()) return;
    const auto& v = it->second;
    // A number is written as a double in plain notation, like the coordinates. Booleans, null,
    // empty texts, arrays and objects add nothing, so the parameter is simply missing from the
    // query.
    if (v.is_number()) {
        query[key] = {Coordinate(v.get<double>())};
    } else if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
        query[key] = {v.get<std::string>()};
    }
}

// Passes a failed fetch on unchanged, and otherwise decodes the body into T and clears its empty
// values. The ClearEmpty overload for T must exist, or the template does not compile.
template <class T>
errors::Res<T> Decode(const errors::Res<std::string>& body) {
    if (body.err) return {T{}, body.err};
    T out;
    if (auto err = jsoncodec::Unmarshal(body.value, out)) return {T{}, err};
    ClearEmpty(out);
    return {std::move(out), nullptr};
}

}  // namespace

const std::vector<std::string>& Scopes() {
    // Fetch sends these joined by spaces in this order, as one "scope" value.
    static const std::vector<std::string> scopes{"public", "privileged.rides.dispatch", "rides.read",
                                                 "rides.request", "profile", "offline"};
    return scopes;
}

lyftService::lyftService(std::shared_ptr<service::Service> domainSvc,
                         std::shared_ptr<const entitymapping::Mapper> mapper, const config::LyftConfig& account,
                         const std::string& apiURL, std::shared_ptr<const config::Config> config,
                         std::shared_ptr<notificationservice::Service> notificationSvc)
    : svc(std::move(domainSvc)),
      mapEntity(std::move(mapper)),
      apiURL_(apiURL.empty() ? std::string(kDefaultAPIURL) : apiURL),
      cfg(std::move(config)),
      notification(std::move(notificationSvc)),
      refreshToken(account.RefreshToken) {
    while (!apiURL_.empty() && apiURL_.back() == '/') apiURL_.pop_back();
    lyftConfig = ClientCredentialsConfig{account.Client, account.Secret, apiURL_ + "/oauth/token", Scopes()};
    // Takes a copy of the settings; lyftConfig itself stays in use for the refresh exchange in
    // setTokenHeader.
    httpClient = std::make_unique<ClientCredentialsClient>(lyftConfig);
    // This pointer stays good only while httpClient is neither reset nor replaced.
    client = std::make_unique<PublicClient>(httpClient.get(), apiURL_, kUserAgent);
}

std::string lyftService::url(const std::string& path) const { return apiURL_ + path; }

// Exchanges the refresh token for an access token and puts it on the given request. It costs one
// extra round trip per call, as nothing is cached. When the exchange fails, the request is left
// without an Authorization header and the caller, which gets no result to test, sends it as it is.
void lyftService::setTokenHeader(httpclient::Request& request) {
    auto body = jsoncodec::Marshal(Token{"refresh_token", refreshToken});
    if (body.err) return;
    httpclient::Request req{.Method = "POST", .URL = lyftConfig.TokenURL};
    req.Body = body.value;
    req.Set("Content-Type", "application/json");
    // HTTP Basic credentials: the id "id" with the secret "pw" is joined to "id:pw" and sent as
    // "aWQ6cHc=".
    req.Set("Authorization", "Basic " + httpclient::Base64(textfmt::Sprintf(
                                            "%s:%s", lyftConfig.ClientID.c_str(), lyftConfig.ClientSecret.c_str())));
    req.Add("cache-control", "no-cache");
    auto res = httpclient::Do(req);
    if (res.err) {
        diag::Println("Error to refresh token: ", res.err);
        return;
    }
    TokenReply token;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, token)) {
        diag::Println("Error to parse token: ", err);
        return;
    }
    request.Set("Authorization", AuthScheme(token.TokenType) + " " + token.AccessToken);
}

// Creates the dispatch, then reads it back for the full record. An error returned from here means
// that no usable creation answer was received; once an id is known, the result is a success even
// if the reading back fails.
errors::Res<viewmodel::RideRequest> lyftService::RequestRide(const viewmodel::RideRequest& ride) {
    auto body = jsoncodec::Marshal(ride);
    if (body.err) return {viewmodel::RideRequest{}, body.err};
    httpclient::Request req{.Method = "POST", .URL = url("/v1/dispatches")};
    req.Body = body.value;
    setTokenHeader(req);
    req.Set("Content-Type", "application/json");
    auto res = httpclient::Do(req);
    if (res.err) return {viewmodel::RideRequest{}, res.err};
    viewmodel::RideRequest reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return {viewmodel::RideRequest{}, err};
    // The verdict comes from the body's error member and not from the HTTP status, which is not
    // examined here.
    if (!reply.Error.empty()) {
        diag::Println("Error to call Lyft: ", reply.Error + " - " + reply.ErrorDescription);
        diag::Println("Full body error: ", res.value.Body);
        return {viewmodel::RideRequest{}, errors::New("Lyft Error: " + reply.Error + " - " + reply.ErrorDescription)};
    }
    // Without its id a dispatch can be neither followed nor cancelled.
    if (reply.RideID.empty()) {
        diag::Println("Full body without ride id: ", res.value.Body);
        return {viewmodel::RideRequest{}, errors::New("Lyft Error: the dispatch was answered without a ride_id")};
    }
    auto details = GetRideDetails(reply);
    // GetRideDetails can succeed and still carry the service's error inside the record, so both
    // places are tested, and the id as well.
    if (!details.err && details.value.Error.empty() && !details.value.RideID.empty()) return details;
    // The car is ordered all the same: its record is what was asked for, under the id and status
    // that the creation answered, so that the ride is stored with it and its events find it.
    diag::Println("Error to read the new dispatch back:", reply.RideID,
                  details.err ? errors::Text(details.err) : details.value.Error + " - " + details.value.ErrorDescription);
    // Starts from the caller's record to keep what was asked for. The error members are cleared
    // because the caller's copy might hold old ones, which would make a created ride look failed.
    viewmodel::RideRequest created = ride;
    created.RideID = reply.RideID;
    created.Status = reply.Status;
    created.Error.clear();
    created.ErrorDescription.clear();
    return {std::move(created), nullptr};
}

// Only the RideID of the argument is used. A service error in the answer comes back as a filled
// Error member with no err set, so callers have to look at both.
errors::Res<viewmodel::RideRequest> lyftService::GetRideDetails(const viewmodel::RideRequest& ride) {
    // The ride id may come from an outside event: it is always one escaped path segment.
    httpclient::Request req{.Method = "GET", .URL = url("/v1/dispatches/" + httpclient::PathEscape(ride.RideID))};
    setTokenHeader(req);
    req.Set("Content-Type", "application/json");
    auto res = httpclient::Do(req);
    if (res.err) return {viewmodel::RideRequest{}, res.err};
    viewmodel::RideRequest reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return {viewmodel::RideRequest{}, err};
    return {std::move(reply), nullptr};
}

errors::Err lyftService::CancelRide(const viewmodel::RideRequest& ride) {
    httpclient::Request req{.Method = "POST",
                            .URL = url("/v1/dispatches/" + httpclient::PathEscape(ride.RideID) + "/cancel")};
    setTokenHeader(req);
    auto res = httpclient::Do(req);
    if (res.err) return res.err;
    // 404 counts as done, so cancelling a dispatch that the service does not know, or no longer
    // knows, succeeds. Every other status, 200 included, ends in an error below.
    if (res.value.StatusCode == 204 || res.value.StatusCode == 404) return nullptr;
    diag::Println("Response Body: ", res.value.Body);
    // Decoded as a free value first, so that a body of the wrong shape can be reported by its
    // kind.
    jsoncodec::Any reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return err;
    if (!reply.is_object()) {
        // Only an object carries the service's error; anything else does not fit.
        auto err = std::make_shared<jsoncodec::UnmarshalTypeError>();
        // A body of [] is reported as "array" and a body of 5 as "number". A null body also falls
        // through to "number", but the next test discards that error and answers with the status
        // text.
        err->Value = reply.is_array() ? "array" : reply.is_string() ? "string" : reply.is_boolean() ? "bool" : "number";
        err->Type = "object";
        if (!reply.is_null()) return err;
        return errors::New(res.value.Status);
    }
    auto it = reply.find("error_description");
    // The service's own description is preferred; without a text there, the status line is the
    // error.
    if (it != reply.end() && it->is_string()) return errors::New(it->get<std::string>());
    return errors::New(res.value.Status);
}

// Sets the status of a sandbox dispatch and returns the dispatch as read afterwards. A param of
// "accepted" is sent as {"status":"accepted"}.
errors::Res<viewmodel::RideRequest> lyftService::GetRideStatus(const viewmodel::RideRequest& ride,
                                                              const std::string& param) {
    std::map<std::string, std::string> status{{"status", param}};
    auto body = jsoncodec::Marshal(status);
    if (body.err) return {viewmodel::RideRequest{}, body.err};
    diag::Println("STATUS CHANGE REQUEST ON LYFT");
    diag::Println("Ride ID: ", ride.RideID);
    diag::Println("Status: ", param);
    httpclient::Request req{.Method = "PUT",
                            .URL = url("/v1/sandbox/dispatches/" + httpclient::PathEscape(ride.RideID))};
    req.Body = body.value;
    req.Set("Content-Type", "application/json");
    // Goes through the client-credentials client, so no setTokenHeader call is needed, and a
    // failed token fetch arrives here as a transport error.
    auto res = httpClient->Do(req);
    if (res.err) return {viewmodel::RideRequest{}, res.err};
    diag::Println("STATUS CHANGE RESPONSE ON LYFT");
    diag::Println(res.value.Body);
    // Decoded only as a check: an answer that does not fit the record ends the call before the
    // dispatch is read again. The decoded contents are not used.
    viewmodel::RideRequest reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return {viewmodel::RideRequest{}, err};
    return GetRideDetails(ride);
}

// The start point is always sent, even when it is 0, while each option is added on its own if
// present. The option names differ from the query keys: an "endLat" of 37.5 becomes end_lat=37.5.
errors::Res<CostEstimates> lyftService::GetCost(double lat, double lng, const Options& options) {
    std::map<std::string, std::vector<std::string>> q{{"start_lat", {Coordinate(lat)}}, {"start_lng", {Coordinate(lng)}}};
    AddOption(q, options, "endLat", "end_lat");
    AddOption(q, options, "endLng", "end_lng");
    AddOption(q, options, "rideType", "ride_type");
    return Decode<CostEstimates>(client->Get("/v1/cost", q));
}

errors::Res<NearbyDrivers> lyftService::GetDrivers(double lat, double lng) {
    return Decode<NearbyDrivers>(client->Get("/v1/drivers", {{"lat", {Coordinate(lat)}}, {"lng", {Coordinate(lng)}}}));
}

errors::Res<RideTypes> lyftService::GetTypes(double lat, double lng, const Options& options) {
    std::map<std::string, std::vector<std::string>> q{{"lat", {Coordinate(lat)}}, {"lng", {Coordinate(lng)}}};
    AddOption(q, options, "rideType", "ride_type");
    return Decode<RideTypes>(client->Get("/v1/ridetypes", q));
}

// The destination's two halves are independent here: giving only "destinationLat" sends only that
// half.
errors::Res<EtaEstimates> lyftService::GetETA(double lat, double lng, const Options& options) {
    std::map<std::string, std::vector<std::string>> q{{"lat", {Coordinate(lat)}}, {"lng", {Coordinate(lng)}}};
    AddOption(q, options, "destinationLat", "destination_lat");
    AddOption(q, options, "destinationLng", "destination_lng");
    AddOption(q, options, "rideType", "ride_type");
    return Decode<EtaEstimates>(client->Get("/v1/eta", q));
}

// The two services differ in their account, meaning the client id, secret and refresh token; both
// use the address in cfg->Lyft.APIURL. cfg is dereferenced at once and must not be null.
std::shared_ptr<Service> NewService(std::shared_ptr<service::Service> svc,
                                    std::shared_ptr<const entitymapping::Mapper> mapper,
                                    std::shared_ptr<const config::Config> cfg,
                                    std::shared_ptr<notificationservice::Service> notificationService) {
    auto out = std::make_shared<Service>();
    out->Lyft = std::make_shared<lyftService>(svc, mapper, cfg->Lyft, cfg->Lyft.APIURL, cfg, notificationService);
    out->LyftProd =
        std::make_shared<lyftService>(svc, mapper, cfg->LyftProd.Lyft, cfg->Lyft.APIURL, cfg, notificationService);
    return out;
}

std::shared_ptr<Service> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                             std::shared_ptr<const config::Config> cfg,
                             std::shared_ptr<notificationservice::Service> notificationService) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    // The arguments of the first call fix the instance for the life of the process; those of later
    // calls are ignored. Concurrent first calls wait here until it is built.
    std::call_once(once, [&] { instance = NewService(svc, mapper, cfg, notificationService); });
    return instance;
}

}  // namespace tncservice
