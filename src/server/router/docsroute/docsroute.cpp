/*
 * Maps the wildcard part of a URL to a file below a configured folder and answers with its bytes
 * and a content type taken from the extension. The path is cleaned as text before it is joined to
 * the folder, and whatever can't be opened as a regular file ends in the same 404.
 */
#include "server/router/docsroute/docsroute.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace docsroute {

namespace fs = std::filesystem;

std::string CleanPath(const std::string& p) {
    std::vector<std::string> parts;
    std::stringstream in(p);
    std::string seg;
    while (std::getline(in, seg, '/')) {
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // At the top there is nothing to remove, so extra ".." segments vanish: "/a/../../b"
            // becomes "/b".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    for (const auto& s : parts) out += "/" + s;
    return out.empty() ? "/" : out;
}

namespace {

std::string ContentType(const fs::path& file) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".yaml", "application/yaml"},
        {".yml", "application/yaml"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".xml", "text/xml; charset=utf-8"},
    };
    // The match is case-sensitive: ".png" gives image/png, but ".PNG" falls back to
    // application/octet-stream.
    auto it = kTypes.find(file.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

errors::Err NotFound() { return web::NewFrameworkError(404, "Not Found"); }

}  // namespace

web::HandlerFunc Static(std::string root) {
    return [root = std::move(root)](web::Context& c) -> errors::Err {
        // No folder configured: nothing is served (never the working directory).
        if (root.empty()) return NotFound();
        std::string rest = c.Param("*");
        if (rest.find('\0') != std::string::npos) return NotFound();
        // The leading slash must go, because joining an absolute path with operator/ would discard
        // root. With root "docs", a remainder of "../a.css" cleans to "/a.css" and gives
        // "docs/a.css"; an empty remainder gives the folder itself.
        fs::path file = fs::path(root) / CleanPath("/" + rest).substr(1);
        // The error_code overloads report failure as false instead of throwing, so a path that
        // can't be examined also ends as 404.
        std::error_code ec;
        if (fs::is_directory(file, ec)) file /= "index.html";
        if (!fs::is_regular_file(file, ec)) return NotFound();
        std::ifstream f(file, std::ios::binary);
        if (!f) return NotFound();
        // The file is read whole on each request, so edits on disk show at once and memory use
        // follows file size.
        std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return c.Blob(200, ContentType(file), std::move(body));
    };
}

void Register(const web::Group& g, const config::Config& cfg) {
    auto yaml = Static(cfg.App.Docs.YAMLPath);
    auto swagger = Static(cfg.App.Docs.SwaggerPath);
    g.GET("/yaml", yaml);
    g.GET("/yaml/*", yaml);
    g.GET("/", swagger);
    g.GET("/*", swagger);
}

}  // namespace docsroute
