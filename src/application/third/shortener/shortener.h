// The client of the URL-shortener service: one insert request that turns a long link into a
// short one.
//
// The API key goes in a request header, never in the address, so no error text (the transport's
// quotes the address) can carry it.
#pragma once

#include <memory>
#include <string>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace shortener {

// The address used when the setting google-shortener.api-url is empty.
inline constexpr const char* kDefaultAPIURL = "https://www.googleapis.com";
// The insert request, on the service's address.
inline constexpr const char* kInsertPath = "/urlshortener/v1/url";
inline constexpr const char* kURLKind = "urlshortener#url";
inline constexpr const char* kAPIKeyHeader = "X-Goog-Api-Key";

// A URL resource: the long link sent and the short link ("id") read back.
struct URL {
    std::string Kind;
    std::string ID;
    std::string LongURL;
};
JSONCODEC_RECORD(URL,
    JSONCODEC_FIELD(Kind, "kind", Never),
    JSONCODEC_FIELD(ID, "id", Empty),
    JSONCODEC_FIELD(LongURL, "longUrl", Never));

class urlService {
public:
    explicit urlService(std::shared_ptr<const config::Config> cfg);

    // The short link of longURL. A transport failure, a status outside 2xx, an answer that is not
    // a URL resource and an answer without a short link are errors (with an empty text).
    errors::Res<std::string> Insert(const std::string& longURL) const;

    // The insert address (base address and kInsertPath).
    const std::string& InsertURL() const { return insertURL; }

private:
    std::shared_ptr<const config::Config> cfg;
    std::string insertURL;
};

struct Service {
    std::shared_ptr<urlService> URL;
};

// The process-wide Service: built on the first call, the same on every later one.
std::shared_ptr<Service> New(std::shared_ptr<const config::Config> cfg);

}  // namespace shortener
