// The frame's server instance: the middleware lists, the router, route groups, the debug flag,
// the frame's logger and its default error handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/web/http.h"
#include "server/web/router.h"

namespace web {

enum class Level { Debug, Info, Warn, Error };

// The frame's logger; the server installs one that writes through the program logger.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void Log(Level level, const std::string& message, const nlohmann::ordered_json& fields) = 0;
    void Log(Level level, const std::string& message) { Log(level, message, nlohmann::ordered_json::object()); }
};

// Writes nothing.
class NullLogger : public Logger {
public:
    using Logger::Log;
    void Log(Level, const std::string&, const nlohmann::ordered_json&) override {}
};

class Group;

class Engine {
public:
    Engine();

    // Stages run before routing, in the order added, each around the rest of the chain.
    void Pre(MiddlewareFunc mw) { pre_.push_back(std::move(mw)); }
    // Stages run after routing around the handler, in the order added.
    void Use(MiddlewareFunc mw) { use_.push_back(std::move(mw)); }

    // Routes belong before the first request; one added later gets the stages at once.
    void Add(const std::string& method, const std::string& path, HandlerFunc h, bool nonBlocking = false) {
        if (frozen_) h = WrapUse(std::move(h));
        router_.Add(method, path, std::move(h), nonBlocking);
    }
    Group MakeGroup(std::string prefix);
    Router& GetRouter() { return router_; }

    bool debug = false;
    std::shared_ptr<Logger> logger = std::make_shared<NullLogger>();
    // Answers an error that left the whole chain. The default answers a framework HTTPError with
    // its status and {"message": text}, anything else 500 "Internal Server Error" (the error's
    // own text in debug mode), and logs the error at error level.
    std::function<void(const errors::Err&, Context&)> errorHandler;
    void DefaultErrorHandler(const errors::Err& err, Context& c);

    // Runs the whole chain for one request; the answer is left in c.Res().
    void Serve(Context& c);
    // True when the request's whole chain never waits: cross-origin preflights, which the chain
    // answers before routing, and the routes without parameters registered as non-blocking.
    bool NonBlocking(std::string_view method, std::string_view rawPath) const;

private:
    HandlerFunc Route();
    const HandlerFunc& Chain();
    HandlerFunc WrapUse(HandlerFunc h) const;
    std::once_flag chainOnce_;
    std::atomic<bool> frozen_{false};
    HandlerFunc chain_;
    HandlerFunc notFound_, notAllowed_, badRequest_;
    std::vector<MiddlewareFunc> pre_;
    std::vector<MiddlewareFunc> use_;
    Router router_;
};

// A route group: a path prefix on the engine, with no stages of its own.
class Group {
public:
    Group(Engine& e, std::string prefix) : engine_(&e), prefix_(std::move(prefix)) {}
    Group MakeGroup(const std::string& prefix) const { return Group(*engine_, prefix_ + prefix); }
    void GET(const std::string& path, HandlerFunc h) const { Add("GET", path, std::move(h)); }
    void POST(const std::string& path, HandlerFunc h) const { Add("POST", path, std::move(h)); }
    void PUT(const std::string& path, HandlerFunc h) const { Add("PUT", path, std::move(h)); }
    void DELETE(const std::string& path, HandlerFunc h) const { Add("DELETE", path, std::move(h)); }
    void Add(const std::string& method, const std::string& path, HandlerFunc h, bool nonBlocking = false) const {
        engine_->Add(method, prefix_ + path, std::move(h), nonBlocking);
    }
    const std::string& Prefix() const { return prefix_; }
    Engine& GetEngine() const { return *engine_; }

private:
    Engine* engine_;
    std::string prefix_;
};

// The framework's own errors (routing, binding, body limit, token check): an HTTPError kind of
// its own so that the error mapping can tell them from the project's HTTPError.
class FrameworkError : public errors::Error {
public:
    FrameworkError(int status, std::string message, errors::Err internal = nullptr)
        : Status(status), Message(std::move(message)), Internal(std::move(internal)) {}
    std::string Text() const override;
    std::string TypeName() const override { return "web.HTTPError"; }
    int Status;
    std::string Message;
    errors::Err Internal;  // carried along, never shown
};

errors::Err NewFrameworkError(int status, std::string message, errors::Err internal = nullptr);
// The standard text of a status ("Not Found").
std::string StatusText(int status);

}  // namespace web
