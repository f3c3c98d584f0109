/*
 * Stores routes in a tree with one level per path segment and finds the handler for a method and a
 * raw path. Add creates the nodes and puts an entry per method on the last one; Find walks the
 * tree with backtracking and then names and decodes the captured values. Matching is done on the
 * escaped path, so an encoded slash never splits a segment. Routes without parameters that are
 * marked non-blocking are also kept in a flat set, which answers NonBlockingLiteral without a
 * walk.
 */
#include "server/web/router.h"

#include <algorithm>
#include <array>
#include <map>

namespace web {

namespace {

// The segments are views into path, so its characters must outlive them. Just one leading slash is
// dropped, and a trailing slash yields an empty last segment, which makes "/a" and "/a/" different
// routes.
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

// A node with no handlers is only a step on the way to longer routes and doesn't count as a match.
struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;      // ":name" at this position
    std::string paramName;
    std::unique_ptr<Node> wildcard;   // "*" at this position (always the last segment)
    struct Entry {
        HandlerFunc handler;
        std::string routePath;
        // Kept per entry because routes can share a parameter node: GET "/u/:id" and POST
        // "/u/:name" end at the same node, yet each handler gets its own name.
        std::vector<std::string> paramNames;  // in order; "*" for the wildcard
        bool nonBlocking = false;
    };
    std::map<std::string, Entry, std::less<>> handlers;  // by method
};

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

Router::Router() : root_(std::make_unique<Node>()) {}
// Defined here, where Node is a complete type, as the unique_ptr to it needs for deletion.
Router::~Router() = default;

void Router::Add(std::string method, const std::string& path, HandlerFunc handler, bool nonBlocking) {
    std::string p = path.empty() ? "/" : path;
    Node* node = root_.get();
    for (std::string_view seg : SplitSegments(p)) {
        if (seg == "*") {
            if (!node->wildcard) node->wildcard = std::make_unique<Node>();
            node = node->wildcard.get();
            // A wildcard takes the whole rest of the path, so no deeper nodes are built below it.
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
    // Adding the same method and path again replaces the entry, while routes_ still gains another
    // record.
    Node::Entry& entry = node->handlers[method];
    entry.handler = std::move(handler);
    entry.routePath = p;
    entry.paramNames = ParamNames(p);
    entry.nonBlocking = nonBlocking;
    // The key has the form "GET /health", the same that NonBlockingLiteral puts together. This
    // must come before method is moved away below.
    if (nonBlocking && entry.paramNames.empty()) nonBlockingLiterals_.insert(method + " " + p);
    routes_.push_back({std::move(method), p});
}


// Compares the raw path exactly, so an escaped spelling of a registered path gives false.
bool Router::NonBlockingLiteral(std::string_view method, std::string_view rawPath) const {
    if (nonBlockingLiterals_.empty()) return false;
    // Asked for every request on an I/O thread: the key is put together on the stack.
    std::array<char, 256> buf;
    // The 1 is for the blank between the two parts. Longer keys don't fit the buffer and are built
    // as a string on the heap.
    if (method.size() + 1 + rawPath.size() > buf.size()) {
        return nonBlockingLiterals_.count(std::string(method) + " " + std::string(rawPath)) > 0;
    }
    char* end = std::copy(method.begin(), method.end(), buf.data());
    *end++ = ' ';
    end = std::copy(rawPath.begin(), rawPath.end(), end);
    return nonBlockingLiterals_.count(std::string_view(buf.data(), static_cast<size_t>(end - buf.data()))) > 0;
}

// Replaces each stored handler with its wrapped form, so a second call would wrap them all twice.
// The engine calls it under a once flag.
void Router::WrapAll(const std::function<HandlerFunc(HandlerFunc)>& wrap) {
    std::function<void(Node*)> visit = [&](Node* n) {
        for (auto& [method, e] : n->handlers) e.handler = wrap(std::move(e.handler));
        for (auto& [seg, child] : n->literals) visit(child.get());
        if (n->param) visit(n->param.get());
        if (n->wildcard) visit(n->wildcard.get());
    };
    visit(root_.get());
}

namespace {

// Depth-first, literal before parameter before wildcard; the first node that serves the method
// wins, the first node that serves any method is remembered for 405.
template <class Node>
struct Walker {
    std::string_view method;
    std::string_view rawPath;
    const std::vector<std::string_view>& segs;
    std::vector<std::string_view> values;  // raw parameter values along the current branch
    const Node* found = nullptr;
    const Node* foundAnyMethod = nullptr;
    std::vector<std::string_view> foundValues;

    bool Serves(const Node* node) {
        if (node->handlers.empty()) return false;
        if (node->handlers.find(method) != node->handlers.end()) {
            found = node;
            // The values belong to the branch that matched and are kept with it for Find.
            foundValues = values;
            return true;
        }
        if (!foundAnyMethod) foundAnyMethod = node;
        // Returning false for a node with other methods lets the search go on: with POST "/a/b"
        // and GET "/a/:x", a GET for "/a/b" still reaches the second route with x = "b".
        return false;
    }

    bool Walk(const Node* node, size_t i) {
        if (i == segs.size()) return Serves(node);
        auto it = node->literals.find(segs[i]);
        if (it != node->literals.end() && Walk(it->second.get(), i + 1)) return true;
        if (node->param) {
            // An empty segment is accepted as well: "/u/" matches "/u/:id" with an empty id.
            values.push_back(segs[i]);
            if (Walk(node->param.get(), i + 1)) return true;
            // Removes the value of the failed branch, so that values keeps matching the parameters
            // on the path from the root.
            values.pop_back();
        }
        if (node->wildcard) {
            // The remainder from this segment on, slashes included.
            const char* begin = segs[i].data();
            values.emplace_back(begin, static_cast<size_t>(rawPath.data() + rawPath.size() - begin));
            if (Serves(node->wildcard.get())) return true;
            values.pop_back();
        }
        return false;
    }
};

}  // namespace

RouteMatch Router::Find(std::string_view method, std::string_view rawPath) const {
    std::vector<std::string_view> segs = SplitSegments(rawPath);
    Walker<Node> w{method, rawPath, segs, {}, nullptr, nullptr, {}};
    w.Walk(root_.get(), 0);
    RouteMatch m;
    if (!w.found) {
        // True when the path fits a route of another method, which the engine answers with 405
        // rather than 404.
        m.methodNotAllowed = w.foundAnyMethod != nullptr;
        return m;
    }
    const Node::Entry& e = w.found->handlers.find(method)->second;
    // Points into the tree, so it's valid only while the router lives and the entry stays in
    // place.
    m.handler = &e.handler;
    m.routePath = e.routePath;
    m.nonBlocking = e.nonBlocking;
    const auto& vals = w.foundValues;
    m.params.reserve(vals.size());
    // Values and names pair up by position, both running from left to right. Decoding happens only
    // now, so "/u/a%2Fb" matches "/u/:id" and gives id = "a/b".
    for (size_t k = 0; k < vals.size() && k < e.paramNames.size(); ++k) {
        std::string decoded;
        if (!UnescapePath(vals[k], decoded)) {
            m.badEscape = true;
            // The raw text stands in for a value that can't be decoded, and badEscape makes the
            // engine answer 400 instead of calling the handler.
            decoded = std::string(vals[k]);
        }
        m.params.emplace_back(e.paramNames[k], std::move(decoded));
    }
    return m;
}

}  // namespace web
