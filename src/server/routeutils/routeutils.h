// The route controllers' toolkit: parameter readers, paging, the response functions and the one
// error mapping of the API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/web/http.h"

namespace routeutils {

// JSON text already encoded by a codec, written as it is.
struct JSONText {
    std::string text;
};

// The error body {"error", "message", "redirect", "data"}, each key left out when empty.
struct resultWrapper {
    bool Error = false;
    std::string Message;
    bool Redirect = false;
    std::string Data;  // JSON text of the extra data; empty for none
    std::string ToJSON() const;
};

// Whether the text holds nothing but white space (the ASCII blanks and Unicode's others).
bool IsBlank(std::string_view s);

// Parameter readers: the value as read, and a ValidationError {name, message} when it is bad.
errors::Res<std::string> GetAndValidateStringParam(web::Context& c, const std::string& name, const std::string& message);
errors::Res<std::string> GetAndValidateStringQueryParam(web::Context& c, const std::string& name, const std::string& message);
errors::Res<int64_t> GetAndValidateIntQueryParam(web::Context& c, const std::string& name, const std::string& message);
errors::Res<double> GetAndValidateFloatQueryParam(web::Context& c, const std::string& name, const std::string& message);

struct Paging {
    int64_t page = 1;
    int64_t quantity = 10;
};
// "page" (below 1 becomes 1) and "quantity" (outside 1..1000 becomes 10); bad values read as 0.
Paging GetPagingParams(web::Context& c);

// Base-10 signed 64-bit conversion as the readers do it: a range error gives the largest value
// of the sign and an error; a syntax error gives 0 and an error.
errors::Res<int64_t> ParseInt(std::string_view s);
errors::Res<double> ParseFloat(std::string_view s);

// Response functions; each returns the error of writing the answer.
errors::Err ResponseAPIOK(web::Context& c, const nlohmann::json& data);
errors::Err ResponseAPIOK(web::Context& c, const JSONText& data);
errors::Err ResponseNoContent(web::Context& c);
errors::Err ResponseAPIError(web::Context& c, int status, const std::string& message, bool redirect);
errors::Err ResponseAPIErrorWithData(web::Context& c, int status, const std::string& message, bool redirect,
                                     const JSONText& data);
errors::Err ResponseAPIAuthError(web::Context& c, const std::string& message, bool redirect);
errors::Err ResponseAPIAuthorizationError(web::Context& c);
errors::Err ResponseAPIServiceError(web::Context& c, const std::string& message);
errors::Err ResponseAPIValidationError(web::Context& c, const std::string& message);
errors::Err ResponseAPICustomValidationError(web::Context& c, const std::string& message, const JSONText& data);
errors::Err ResponseAPINotFoundError(web::Context& c);
// 403 "Forbidden": a route that the signed-in user may not use at all (a member on a staff route).
errors::Err ResponseAPIForbidden(web::Context& c);
errors::Err ResponseAPIPasswordResetFailed(web::Context& c, const std::string& message);

// Writes the one answer for any error value and logs it as the error table says.
errors::Err HandleAPIError(web::Context& c, const errors::Err& err);

// 200 with the value in the codec's JSON; an encoding failure is answered as any error.
template <class T>
errors::Err ResponseAPIOKValue(web::Context& c, const T& value) {
    auto json = jsoncodec::Marshal(value);
    if (json.err) return HandleAPIError(c, json.err);
    return ResponseAPIOK(c, JSONText{std::move(json.value)});
}

// The unwrapping step of HandleAPIError: logs the inner error unless it is an answer of its own
// kind, then hands it to handler.
errors::Err ignoreDefaultWrappedErrors(web::Context& c, const errors::Err& err,
                                       errors::Err (*handler)(web::Context&, const errors::Err&));

// Network errors: the database layer's connection failures, the transport failures of the
// outbound HTTP client, and errors of the kind names "net.OpError", "net.DNSError", "url.Error"
// (with or without a leading "*").
bool IsNetworkError(const errors::Err& err);

}  // namespace routeutils
