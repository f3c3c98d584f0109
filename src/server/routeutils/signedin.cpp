/*
 * Helps route handlers act for the signed-in user and answer validation failures. A ride
 * cancellation first picks an account by the user's test flag and then interprets the service's
 * reply for that account. The answering functions narrow step by step: an error is unwrapped, its
 * entries become a JSON list, and that list goes out as the data of one response. No state is kept
 * between calls.
 */
#include "server/routeutils/signedin.h"

#include "domain/domain.h"
#include "infra/auth/auth.h"
#include "infra/diag/diag.h"

namespace routeutils {

errors::Res<viewmodel::User> GetUserDetail(const web::Context& c, const config::Config& cfg) {
    // The temporary header adapter lives until this full expression ends, so it outlasts the call
    // that reads it.
    return auth::GetUserDetail(ContextHeaders(c), cfg);
}

std::vector<std::string> NameWords(std::string_view name) {
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        size_t blank = name.find(' ', start);
        if (blank == std::string_view::npos) {
            // When the name ends in a blank, start equals its size here; substr accepts that and
            // yields an empty last word, so "Ann " gives "Ann" and "".
            words.emplace_back(name.substr(start));
            return words;
        }
        words.emplace_back(name.substr(start, blank - start));
        start = blank + 1;
    }
}

std::shared_ptr<tncservice::lyftService> RideAccount(const tncservice::Service& tnc, const viewmodel::User& user) {
    if (user.Test) return tnc.Lyft;
    diag::Println("In Production");
    return tnc.LyftProd;
}

errors::Err CancelDispatch(const tncservice::Service& tnc, const viewmodel::User& user,
                           const std::string& status, viewmodel::RideRequest req) {
    // The prefix is looked for anywhere in the id, so "s_12" stays as it is while "12" becomes
    // "s_12". req is a copy, so the caller's ride keeps its id.
    if (status == "scheduled" && req.RideID.find("s_") == std::string::npos) req.RideID = "s_" + req.RideID;
    errors::Err err = RideAccount(tnc, user)->CancelRide(req);
    if (user.Test && err && err->Text() == "ride_not_found") return nullptr;
    return err;
}

JSONText ValidationListJSON(const std::vector<errors::ValidationError>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        out += list[i].ToJSON();
    }
    out += ']';
    return JSONText{std::move(out)};
}

errors::Err ResponseValidationList(web::Context& c, const std::string& message,
                                   const std::vector<errors::ValidationError>& list) {
    return ResponseAPICustomValidationError(c, message, ValidationListJSON(list));
}

errors::Err HandleIntakeError(web::Context& c, const errors::Err& err) {
    // The wrapping is stripped first, because the concrete type decides between the two validation
    // answers and the general one.
    if (const auto* v = errors::As<viewmodel::ValidationError>(errors::GetOriginalError(err))) {
        if (!v->Errors.empty()) return ResponseValidationList(c, v->Message, v->Errors);
        return ResponseAPIServiceError(c, v->Message);
    }
    return HandleAPIError(c, err);
}

bool AnswerEmailInUse(web::Context& c, const errors::Err& err, const std::string& message, errors::Err& answer) {
    // answer is left untouched on this path, so a caller may read it only after true.
    if (!domain::IsEmailInUse(err)) return false;
    const auto* entry = errors::As<errors::ValidationError>(domain::ErrEmailInUse());
    answer = ResponseValidationList(c, message, {*entry});
    return true;
}

}  // namespace routeutils
