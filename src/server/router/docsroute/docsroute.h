// Static files of the API documentation (debug builds of the configuration only).
#pragma once

#include <string>

#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/web/engine.h"

namespace docsroute {

// "/yaml" and "/yaml/*" from app.docs.yaml-path; "/" and "/*" from app.docs.swagger-path.
void Register(const web::Group& g, const config::Config& cfg);

// A handler serving the files below root; the file is the route's "*" remainder, cleaned as an
// absolute path so that it cannot leave root. An empty root serves nothing (404).
web::HandlerFunc Static(std::string root);

// The lexical cleaning of an absolute slash-separated path ("/a/../b/./c" -> "/b/c").
std::string CleanPath(const std::string& p);

}  // namespace docsroute
