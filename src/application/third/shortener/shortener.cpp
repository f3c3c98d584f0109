/*
 * Posts one long link to the URL-shortener service and hands back the short link found in its
 * answer. The constructor settles the insert address once, so Insert only reads the object's state
 * and then builds, sends and checks a single request. New puts one such client in a Service that
 * the whole process shares.
 */
#include "application/third/shortener/shortener.h"

#include <mutex>

#include "infra/httpclient/httpclient.h"

namespace shortener {

namespace {

// The service's own error record: {"error": {"code": 403, "message": "..."}}.
struct APIErrorBody {
    int64_t Code = 0;
    std::string Message;
};
JSONCODEC_RECORD(APIErrorBody,
    JSONCODEC_FIELD(Code, "code", Empty),
    JSONCODEC_FIELD(Message, "message", Empty));

struct APIError {
    APIErrorBody Error;
};
JSONCODEC_RECORD(APIError, JSONCODEC_FIELD(Error, "error", Never));

errors::Err statusError(const httpclient::Response& r) {
    APIError body;
    std::string text = "url shortener: " + r.Status;
    // The service's message is added only when the body decodes and carries one. A body that is
    // not JSON, such as an HTML error page, leaves the status text alone.
    if (!jsoncodec::Unmarshal(r.Body, body) && !body.Error.Message.empty()) text += ": " + body.Error.Message;
    return errors::New(text);
}

}  // namespace

urlService::urlService(std::shared_ptr<const config::Config> config)
    : cfg(config ? std::move(config) : std::make_shared<const config::Config>()) {
    std::string base = cfg->GoogleShortener.APIURL.empty() ? std::string(kDefaultAPIURL) : cfg->GoogleShortener.APIURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    insertURL = base + kInsertPath;
}

errors::Res<std::string> urlService::Insert(const std::string& longURL) const {
    auto body = jsoncodec::Marshal(URL{.Kind = kURLKind, .ID = {}, .LongURL = longURL});
    if (body.err) return {"", body.err};
    httpclient::Request req{.Method = "POST", .URL = insertURL};
    req.JSON(body.value);
    req.Set("Accept", "application/json");
    if (!cfg->GoogleShortener.APIKey.empty()) req.Set(kAPIKeyHeader, cfg->GoogleShortener.APIKey);
    auto res = httpclient::Do(req);
    if (res.err) return {"", res.err};
    if (res.value.StatusCode < 200 || res.value.StatusCode > 299) return {"", statusError(res.value)};
    URL out;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, out)) return {"", err};
    if (out.ID.empty()) return {"", errors::New("url shortener: the answer carries no short link")};
    return {out.ID, nullptr};
}

std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    // Only the first call's cfg counts; later calls get the existing instance whatever they pass.
    std::call_once(once, [&] {
        instance = std::make_shared<Service>();
        instance->URL = std::make_shared<urlService>(cfg);
    });
    return instance;
}

}  // namespace shortener
