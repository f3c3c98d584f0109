/*
 * Reads and checks request parameters and writes the API's JSON answers. The parameter helpers
 * return a value together with an error, and a route passes that error to HandleAPIError, which
 * picks the status, the text shown and the log entry. The error answers go through resultWrapper,
 * so they share one shape. Wrapped errors take a detour through ignoreDefaultWrappedErrors, which
 * hands the original error back to the handler.
 */
#include "server/routeutils/routeutils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "data/datamysql/sqlerrors.h"
#include "domain/domain.h"
#include "infra/httpclient/httpclient.h"
#include "infra/textfmt/textfmt.h"
#include "server/web/engine.h"

namespace routeutils {

namespace {

// The length of the white-space character that s begins with (as UTF-8), 0 when it begins with
// anything else: the ASCII blanks and the other characters Unicode counts as white space.
size_t WhiteSpaceAt(std::string_view s) {
    // These take two or three bytes in UTF-8 (U+00A0 is C2 A0), so they are compared as prefixes
    // and not as single characters.
    static constexpr std::string_view kWide[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    // front() needs a non-empty view, which the loop in IsBlank ensures.
    char ch = s.front();
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f') return 1;
    for (std::string_view w : kWide) {
        // substr stops at the end of s, so a character cut off at the end compares unequal and is
        // not read past.
        if (s.substr(0, w.size()) == w) return w.size();
    }
    return 0;
}

errors::Err Invalid(const std::string& name, const std::string& message) {
    return errors::NewValidationError(name, message);
}

void LogAt(web::Context& c, web::Level level, const std::string& message) {
    c.GetEngine().logger->Log(level, message);
}

}  // namespace

// Strips one white-space character per round by its byte length. An empty text counts as blank,
// and " a" ends with false at the "a".
bool IsBlank(std::string_view s) {
    while (!s.empty()) {
        size_t n = WhiteSpaceAt(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

// Fields that are false or empty are left out, so a wrapper with nothing set gives "{}".
std::string resultWrapper::ToJSON() const {
    std::string out = "{";
    bool first = true;
    // Writes the comma before each key but the first, so it must be called once per field, just
    // before the value is appended.
    auto key = [&](const char* k) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += k;
        out += "\":";
    };
    if (Error) {
        key("error");
        out += "true";
    }
    if (!Message.empty()) {
        key("message");
        textfmt::AppendJSONString(out, Message);
    }
    if (Redirect) {
        key("redirect");
        out += "true";
    }
    // Data is appended as it stands, without the escaping that Message gets, so it has to be
    // complete JSON already. The text "null" counts as no data.
    if (!Data.empty() && Data != "null") {
        key("data");
        out += Data;
    }
    out += '}';
    return out;
}

// The value comes back untrimmed, and also beside the error.
errors::Res<std::string> GetAndValidateStringParam(web::Context& c, const std::string& name, const std::string& message) {
    std::string v = c.Param(name);
    if (IsBlank(v)) return {v, Invalid(name, message)};
    return {v, nullptr};
}

errors::Res<std::string> GetAndValidateStringQueryParam(web::Context& c, const std::string& name,
                                                        const std::string& message) {
    std::string v = c.QueryParam(name);
    if (IsBlank(v)) return {v, Invalid(name, message)};
    return {v, nullptr};
}

// The value tells the two kinds of error apart: 0 for text that is no number, the nearest int64
// limit for a number out of range. GetAndValidateIntQueryParam relies on this.
errors::Res<int64_t> ParseInt(std::string_view s) {
    const std::string quoted = textfmt::Quote(s);
    auto syntax = [&] {
        return errors::Res<int64_t>{0, std::make_shared<errors::TextError>(
                                           "strconv.ParseInt: parsing " + quoted + ": invalid syntax", "strconv.NumError")};
    };
    if (s.empty()) return syntax();
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    // A sign without digits is no number.
    if (i == s.size()) return syntax();
    unsigned __int128 acc = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return syntax();
        acc = acc * 10 + static_cast<unsigned>(s[i] - '0');
        // Holding the sum at 2^64 keeps a long run of digits from wrapping the 128-bit value. The
        // loop goes on, so a bad character after the overflow still gives the syntax error.
        if (acc > (static_cast<unsigned __int128>(1) << 64)) overflow = true, acc = static_cast<unsigned __int128>(1) << 64;
    }
    // The negative side reaches one further: -9223372036854775808 passes, while
    // 9223372036854775808 is out of range.
    const unsigned __int128 limit = neg ? (static_cast<unsigned __int128>(1) << 63) : ((static_cast<unsigned __int128>(1) << 63) - 1);
    if (overflow || acc > limit) {
        return {neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(),
                std::make_shared<errors::TextError>("strconv.ParseInt: parsing " + quoted + ": value out of range",
                                                    "strconv.NumError")};
    }
    // The negation is done in 128 bits because 2^63, the magnitude of the smallest value, does not
    // fit into int64_t.
    int64_t v = neg ? static_cast<int64_t>(-static_cast<__int128>(acc)) : static_cast<int64_t>(acc);
    return {v, nullptr};
}

errors::Res<double> ParseFloat(std::string_view s) {
    const std::string quoted = textfmt::Quote(s);
    auto syntax = [&] {
        return errors::Res<double>{0, std::make_shared<errors::TextError>(
                                          "strconv.ParseFloat: parsing " + quoted + ": invalid syntax", "strconv.NumError")};
    };
    if (s.empty()) return syntax();
    char first = s[0];
    // strtod would skip leading white space, so " 1.5" has to be refused by its first character.
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '+' || first == '-' || first == '.' ||
          first == 'n' || first == 'N' || first == 'i' || first == 'I')) {
        return syntax();
    }
    std::string text(s);
    // Only the spellings of not-a-number and infinity that the API's callers use pass.
    std::string lower;
    for (char ch : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string body = lower;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.erase(0, 1);
    // strtod also accepts "nan" followed by a text in brackets. Of the words that begin with
    // "nan", only the bare one passes, in either case and with or without a sign.
    if (body.rfind("nan", 0) == 0 && body != "nan") return syntax();
    if (body.find('(') != std::string::npos) return syntax();
    // strtod sets errno but does not clear it, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use: for "1.5x" end points at the "x", and the
    // text is refused.
    if (end != text.c_str() + text.size()) return syntax();
    // ERANGE can also mean a value too close to zero. Only overflow is an error here: "1e999"
    // fails, while "1e-999" passes with the tiny or zero result. A written "inf" does not set
    // ERANGE and passes.
    if (errno == ERANGE && std::isinf(v)) {
        return {v, std::make_shared<errors::TextError>("strconv.ParseFloat: parsing " + quoted + ": value out of range",
                                                       "strconv.NumError")};
    }
    return {v, nullptr};
}

errors::Res<int64_t> GetAndValidateIntQueryParam(web::Context& c, const std::string& name, const std::string& message) {
    auto r = ParseInt(c.QueryParam(name));
    if (r.err) {
        if (r.value != 0) return r;  // out of range: the conversion's own error
        return {0, Invalid(name, message)};
    }
    // Zero is refused with the same message as a missing parameter, while negative numbers pass.
    if (r.value == 0) return {0, Invalid(name, message)};
    return r;
}

errors::Res<double> GetAndValidateFloatQueryParam(web::Context& c, const std::string& name, const std::string& message) {
    auto r = ParseFloat(c.QueryParam(name));
    if (r.err) {
        // Infinity marks the out-of-range error, as the other failures of ParseFloat carry 0. That
        // error is returned as it is, without the caller's message.
        if (std::isinf(r.value)) return r;
        return {0.0, Invalid(name, message)};
    }
    if (r.value == 0.0) return {0.0, Invalid(name, message)};
    return r;
}

// Bad paging input is not an error: text that is missing, malformed or out of range becomes 0 and
// then falls to the defaults below.
Paging GetPagingParams(web::Context& c) {
    Paging p;
    auto page = ParseInt(c.QueryParam("page"));
    auto quantity = ParseInt(c.QueryParam("quantity"));
    p.page = page.err ? 0 : page.value;
    p.quantity = quantity.err ? 0 : quantity.value;
    if (p.page < 1) p.page = 1;
    // A quantity that is too large falls back to 10 and is not cut to the limit: 1000 stays 1000,
    // 1001 becomes 10.
    if (p.quantity < 1 || p.quantity > 1000) p.quantity = 10;
    return p;
}

errors::Err ResponseAPIOK(web::Context& c, const nlohmann::json& data) { return c.JSON(200, data); }
errors::Err ResponseAPIOK(web::Context& c, const JSONText& data) { return c.JSONText(200, data.text); }
errors::Err ResponseNoContent(web::Context& c) { return c.NoContent(204); }

errors::Err ResponseAPIError(web::Context& c, int status, const std::string& message, bool redirect) {
    return c.JSONText(status, resultWrapper{true, message, redirect, ""}.ToJSON());
}

errors::Err ResponseAPIErrorWithData(web::Context& c, int status, const std::string& message, bool redirect,
                                     const JSONText& data) {
    return c.JSONText(status, resultWrapper{true, message, redirect, data.text}.ToJSON());
}

errors::Err ResponseAPIAuthError(web::Context& c, const std::string& message, bool redirect) {
    return ResponseAPIError(c, 401, message, redirect);
}
errors::Err ResponseAPIAuthorizationError(web::Context& c) {
    return ResponseAPIError(c, 403, "Forbidden by controller", false);
}
errors::Err ResponseAPIServiceError(web::Context& c, const std::string& message) {
    return ResponseAPIError(c, 503, message, false);
}
errors::Err ResponseAPIValidationError(web::Context& c, const std::string& message) {
    return ResponseAPIError(c, 422, message, false);
}
errors::Err ResponseAPICustomValidationError(web::Context& c, const std::string& message, const JSONText& data) {
    return ResponseAPIErrorWithData(c, 422, message, false, data);
}
errors::Err ResponseAPINotFoundError(web::Context& c) { return ResponseAPIError(c, 404, "Not Found", false); }
errors::Err ResponseAPIForbidden(web::Context& c) { return ResponseAPIError(c, 403, "Forbidden", false); }
errors::Err ResponseAPIPasswordResetFailed(web::Context& c, const std::string& message) {
    return ResponseAPIError(c, 403, message, false);
}

namespace {

// Drops one leading star, so "*net.OpError" and "net.OpError" compare equal.
std::string_view TrimStar(std::string_view name) {
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    return name;
}

}  // namespace

// The known network error types are tested first, then the type name, for errors that carry only a
// name. The name is kept in a local because n is just a view into it.
bool IsNetworkError(const errors::Err& err) {
    if (!err) return false;
    if (errors::As<datamysql::NetworkError>(err) || errors::As<httpclient::NetworkError>(err)) return true;
    const std::string name = err->TypeName();
    std::string_view n = TrimStar(name);
    return n == "net.OpError" || n == "net.DNSError" || n == "url.Error";
}

// The order of the tests decides the answer. Wrappers are opened first, so the later tests see the
// original error. Validation, authorization, HTTP and framework errors show their own text to the
// caller, while database, application and network errors are logged in detail and answered with a
// general 503.
errors::Err HandleAPIError(web::Context& c, const errors::Err& err) {
    if (!err) return ResponseAPIError(c, 503, "Service Unavailable", false);
    const std::string text = err->Text();
    if (errors::As<errors::ErrorWrapper>(err)) return ignoreDefaultWrappedErrors(c, err, &HandleAPIError);
    if (errors::As<errors::ValidationError>(err)) return ResponseAPIError(c, 422, text, false);
    if (errors::As<errors::NotAuthorizedError>(err)) return ResponseAPIError(c, 401, text, false);
    if (auto* my = errors::As<datamysql::MySQLError>(err)) {
        LogAt(c, web::Level::Error, "MySQL Error: " + std::to_string(my->Number) + " - " + my->Message);
        return ResponseAPIError(c, 503, "Service temporarily unavailable", false);
    }
    if (auto* he = errors::As<errors::HTTPError>(err)) return ResponseAPIError(c, he->Status, he->Message, false);
    if (auto* ae = errors::As<errors::ApplicationError>(err)) {
        LogAt(c, web::Level::Error, "Application Error: " + ae->Path + " - " + ae->Message);
        return ResponseAPIError(c, 503, "Service Unavailable", false);
    }
    if (IsNetworkError(err)) {
        LogAt(c, web::Level::Error, "Network/Connection error: " + text);
        return ResponseAPIError(c, 503, "Service temporarily unavailable", false);
    }
    if (auto* fe = errors::As<web::FrameworkError>(err)) return ResponseAPIError(c, fe->Status, fe->Message, false);
    // Tested before the "sql: " prefix below, so that a missing row gives 404 even when its text
    // begins that way. It is logged at debug level only.
    if (domain::IsNoRows(err)) {
        LogAt(c, web::Level::Debug, "SQL Error: " + text);
        return ResponseAPINotFoundError(c);
    }
    if (err == datamysql::ErrTxDone() || text.rfind("sql: ", 0) == 0) {
        LogAt(c, web::Level::Error, "SQL Error: " + text);
        return ResponseAPIServiceError(c, "Service temporarily unavailable");
    }
    // For an error of no known kind the type name goes into the log, and the caller learns only
    // the 503.
    LogAt(c, web::Level::Error, err->TypeName() + ": " + text);
    return ResponseAPIError(c, 503, "Service Unavailable", false);
}

// Logs the original error unless it is of a kind that the caller is told about anyway: HTTP,
// validation, authorization or a missing row.
errors::Err ignoreDefaultWrappedErrors(web::Context& c, const errors::Err& err,
                                       errors::Err (*handler)(web::Context&, const errors::Err&)) {
    errors::Err inner = errors::GetOriginalError(err);
    if (!errors::As<errors::HTTPError>(inner) && !errors::As<errors::ValidationError>(inner) &&
        !errors::As<errors::NotAuthorizedError>(inner) && !domain::IsNoRows(inner)) {
        LogAt(c, web::Level::Error, errors::Text(inner));
    }
    // The handler must get inner and not err: HandleAPIError sends a wrapper back here, so passing
    // err on would not end.
    return handler(c, inner);
}

}  // namespace routeutils
