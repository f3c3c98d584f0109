#include "server/web/router.h"

#include <map>

namespace web {

namespace {

std::vector<std::string_view> SplitSegments(std::string_view path) {
    // "/a/b/" -> ["a", "b", ""]; "/" -> [""]; "" -> [""].
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(path.substr(start));
            break;
        }
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;      // ":name" at this position
    std::string paramName;
    std::unique_ptr<Node> wildcard;   // "*" at this position (always the last segment)
    std::map<std::string, HandlerFunc, std::less<>> handlers;  // by method
    std::map<std::string, std::string, std::less<>> routePaths;
    std::map<std::string, bool, std::less<>> nonBlocking;
};

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Add(std::string method, const std::string& path, HandlerFunc handler, bool nonBlocking) {
    std::string p = path.empty() ? "/" : path;
    Node* node = root_.get();
    for (std::string_view seg : SplitSegments(p)) {
        if (seg == "*") {
            if (!node->wildcard) node->wildcard = std::make_unique<Node>();
            node = node->wildcard.get();
            break;
        }
        if (!seg.empty() && seg.front() == ':') {
            if (!node->param) node->param = std::make_unique<Node>();
            // Routes sharing a position share the parameter; the name of the latest wins for
            // its own handler through routePaths below.
            node->paramName = std::string(seg.substr(1));
            node = node->param.get();
            continue;
        }
        auto it = node->literals.find(seg);
        if (it == node->literals.end()) {
            it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
        }
        node = it->second.get();
    }
    node->handlers[method] = std::move(handler);
    node->routePaths[method] = p;
    node->nonBlocking[method] = nonBlocking;
    routes_.push_back({std::move(method), p});
}

namespace {

// Names of the parameters of a route path in order ("*" for the wildcard).
std::vector<std::string> ParamNames(std::string_view routePath) {
    std::vector<std::string> names;
    for (std::string_view seg : SplitSegments(routePath)) {
        if (seg == "*") names.emplace_back("*");
        else if (!seg.empty() && seg.front() == ':') names.emplace_back(seg.substr(1));
    }
    return names;
}

}  // namespace

RouteMatch Router::Find(std::string_view method, std::string_view rawPath) const {
    std::vector<std::string_view> segs = SplitSegments(rawPath);
    std::vector<std::string_view> values;  // raw parameter values along the current branch
    const Node* found = nullptr;
    const Node* foundAnyMethod = nullptr;
    std::vector<std::string_view> foundValues, anyValues;

    // Depth-first, literal before parameter before wildcard; the first node that serves the
    // method wins, the first node that serves any method is remembered for 405.
    std::function<bool(const Node*, size_t)> walk = [&](const Node* node, size_t i) -> bool {
        if (i == segs.size()) {
            if (node->handlers.empty()) return false;
            if (node->handlers.count(method)) {
                found = node;
                foundValues = values;
                return true;
            }
            if (!foundAnyMethod) {
                foundAnyMethod = node;
                anyValues = values;
            }
            return false;
        }
        auto it = node->literals.find(segs[i]);
        if (it != node->literals.end() && walk(it->second.get(), i + 1)) return true;
        if (node->param) {
            values.push_back(segs[i]);
            if (walk(node->param.get(), i + 1)) return true;
            values.pop_back();
        }
        if (node->wildcard && !node->wildcard->handlers.empty()) {
            // The remainder from this segment on, slashes included.
            const char* begin = segs[i].data();
            std::string_view rest(begin, static_cast<size_t>(rawPath.data() + rawPath.size() - begin));
            values.push_back(rest);
            if (node->wildcard->handlers.count(method)) {
                found = node->wildcard.get();
                foundValues = values;
                return true;
            }
            if (!foundAnyMethod) {
                foundAnyMethod = node->wildcard.get();
                anyValues = values;
            }
            values.pop_back();
        }
        return false;
    };
    walk(root_.get(), 0);

    RouteMatch m;
    const Node* node = found;
    const std::vector<std::string_view>* vals = &foundValues;
    if (!node) {
        if (foundAnyMethod) m.methodNotAllowed = true;
        return m;
    }
    auto h = node->handlers.find(method);
    m.handler = h->second;
    m.routePath = node->routePaths.find(method)->second;
    m.nonBlocking = node->nonBlocking.find(method)->second;
    std::vector<std::string> names = ParamNames(m.routePath);
    for (size_t k = 0; k < vals->size() && k < names.size(); ++k) {
        std::string decoded;
        if (!UnescapePath((*vals)[k], decoded)) {
            m.badEscape = true;
            decoded = std::string((*vals)[k]);
        }
        m.params.emplace_back(names[k], std::move(decoded));
    }
    return m;
}

}  // namespace web
