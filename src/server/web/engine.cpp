/*
 * Builds the handler chain of the web server and runs requests through it. The first request
 * assembles the chain once: Pre stages on the outside, then routing, then the Use stages around
 * each route's handler and around the 404, 405 and 400 fallbacks. Failures come back as returned
 * errors or as exceptions, and Serve passes both to errorHandler. Pre stages added after that
 * first request have no effect.
 */
#include "server/web/engine.h"

#include <boost/beast/http/status.hpp>

namespace web {

std::string FrameworkError::Text() const {
    std::string out = "code=" + std::to_string(Status) + ", message=" + Message;
    if (Internal) out += ", internal=" + Internal->Text();
    return out;
}

errors::Err NewFrameworkError(int status, std::string message, errors::Err internal) {
    return std::make_shared<FrameworkError>(status, std::move(message), std::move(internal));
}

std::string StatusText(int status) {
    return std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

Engine::Engine() {
    errorHandler = [this](const errors::Err& err, Context& c) { DefaultErrorHandler(err, c); };
}

Group Engine::MakeGroup(std::string prefix) { return Group(*this, std::move(prefix)); }

void Engine::DefaultErrorHandler(const errors::Err& err, Context& c) {
    logger->Log(Level::Error, errors::Text(err));
    // A committed answer can't be replaced, so the error is then only logged.
    if (c.Res().committed) return;
    int status = 500;
    std::string message = "Internal Server Error";
    // The client gets Message alone, even in debug mode; the Internal text reaches only the log
    // line above.
    if (auto* fe = errors::As<FrameworkError>(err)) {
        status = fe->Status;
        message = fe->Message;
    } else if (debug && err) {
        message = err->Text();
    }
    if (c.Req().method == "HEAD") {
        c.NoContent(status);
        return;
    }
    c.JSON(status, nlohmann::json{{"message", message}});
}

HandlerFunc Engine::WrapUse(HandlerFunc h) const {
    // Wrapping from last to first leaves the first stage outermost: with A and B added in that
    // order, the result is A(B(h)).
    for (auto it = use_.rbegin(); it != use_.rend(); ++it) h = (*it)(std::move(h));
    return h;
}

HandlerFunc Engine::Route() {
    return [this](Context& c) -> errors::Err {
        RouteMatch m = router_.Find(c.Req().method, c.Req().rawPath);
        if (m.handler) {
            // Set before the badEscape check, so the stages around badRequest_ can also read the
            // parameters and the route path.
            c.SetParams(std::move(m.params));
            c.SetRoutePath(std::move(m.routePath));
            if (m.badEscape) return badRequest_(c);
            return (*m.handler)(c);
        }
        if (m.methodNotAllowed) return notAllowed_(c);
        return notFound_(c);
    };
}

const HandlerFunc& Engine::Chain() {
    // Stages and routes are all in place before the first request: the stages after routing are
    // put around every route's handler once.
    std::call_once(chainOnce_, [this] {
        router_.WrapAll([this](HandlerFunc h) { return WrapUse(std::move(h)); });
        notFound_ = WrapUse([](Context&) -> errors::Err { return NewFrameworkError(404, "Not Found"); });
        notAllowed_ = WrapUse([](Context&) -> errors::Err { return NewFrameworkError(405, "Method Not Allowed"); });
        badRequest_ = WrapUse([](Context&) -> errors::Err { return NewFrameworkError(400, "Bad Request"); });
        HandlerFunc h = Route();
        for (auto it = pre_.rbegin(); it != pre_.rend(); ++it) h = (*it)(std::move(h));
        chain_ = std::move(h);
        // WrapAll won't run again, so from here on Add wraps new routes itself.
        frozen_ = true;
    });
    return chain_;
}

bool Engine::NonBlocking(std::string_view method, std::string_view rawPath) const {
    if (method == "OPTIONS") return true;
    return router_.NonBlockingLiteral(method, rawPath);
}

void Engine::Serve(Context& c) {
    const HandlerFunc& h = Chain();
    errors::Err err;
    // A thrown exception becomes an ordinary error without a status, which the default handler
    // answers with 500.
    try {
        err = h(c);
    } catch (const std::exception& e) {
        err = errors::New(e.what());
    } catch (...) {
        err = errors::New("unknown failure");
    }
    if (err) errorHandler(err, c);
}

}  // namespace web
