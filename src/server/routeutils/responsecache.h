// The response cache of the lookup routes: a GET handler answers from the cache when it can and
// stores what its service gave otherwise. A failing cache never fails the request.
#pragma once

#include <string>

#include "domain/contract/cachemanager.h"
#include "domain/domain.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"
#include "server/web/engine.h"

namespace routeutils {

// The path in escaped form: the path as sent when it is a valid escaping of the path, else the
// default escaping.
std::string EscapedPath(const web::Request& r);
// The path as sent when it differs from the default escaping of the path, else "".
std::string RawPathIfDifferent(const web::Request& r);
// Default escaping of a path (every byte outside the path's own characters as %XX).
std::string EscapePath(std::string_view path);

// Method, escaped path and raw query, joined with nothing between them.
std::string StandardCacheKey(const web::Context& c);
// Method, the raw path (see RawPathIfDifferent), the raw query and the user's UUID.
std::string NameSearchCacheKey(const web::Context& c, const std::string& userUUID);

// Answers 200 with the entry under key when there is one; otherwise asks fetch (a callable
// giving errors::Res<T>), answers its error with HandleAPIError, or stores the result (a store
// error is ignored) and answers 200 with it. A read error other than a miss is logged.
template <class T, class Fetch>
errors::Err AnswerThroughCache(web::Context& c, contract::CacheManager* cache, const std::string& key, Fetch&& fetch) {
    T cached{};
    errors::Err err = cache ? cache->GetStruct(key, cached) : domain::ErrCacheMiss();
    if (!err) {
        auto text = jsoncodec::Marshal(cached);
        if (text.err) return text.err;
        return ResponseAPIOK(c, JSONText{std::move(text.value)});
    }
    if (errors::GetOriginalError(err) != domain::ErrCacheMiss()) {
        c.GetEngine().logger->Log(web::Level::Error, "Getting from cache is not working correctly: " + err->Text());
    }
    errors::Res<T> result = fetch();
    if (result.err) return HandleAPIError(c, result.err);
    if (cache) (void)cache->SetStruct(key, result.value);
    auto text = jsoncodec::Marshal(result.value);
    if (text.err) return text.err;
    return ResponseAPIOK(c, JSONText{std::move(text.value)});
}

}  // namespace routeutils
