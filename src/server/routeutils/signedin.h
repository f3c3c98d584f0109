// What every route controller needs around the signed-in user: the request's headers as the
// access-token reader takes them, the user read from the "Token" header, the words of a name,
// the ride-hailing account that a user's test flag chooses, and the answers of validation lists
// and of member intake's failures.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/tncservice/tncservice.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/auth/headers.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/routeutils/routeutils.h"
#include "server/web/http.h"

namespace routeutils {

// The request's headers as the credential checks read them; lives no longer than the context.
class ContextHeaders : public auth::RequestHeaders {
public:
    explicit ContextHeaders(const web::Context& c) : c_(c) {}
    std::string Get(std::string_view name) const override { return c_.Req().headers.Get(name); }

private:
    const web::Context& c_;
};

// The signed-in user of the request, from its verified "Token" header (auth::GetUserDetail).
errors::Res<viewmodel::User> GetUserDetail(const web::Context& c, const config::Config& cfg);

// The words of a name split at every single blank: "Mary  Ann" gives "Mary", "" and "Ann"; a
// name without blank is one word, and "" is one empty word. Never empty.
std::vector<std::string> NameWords(std::string_view name);

// The ride-hailing account of a user: the sandbox when the user's test flag is set; otherwise
// prints "In Production" and gives the production account.
std::shared_ptr<tncservice::lyftService> RideAccount(const tncservice::Service& tnc, const viewmodel::User& user);

// Cancels the ride's dispatch on the user's account (see RideAccount). A "scheduled" ride is known
// to the service under its "s_" id; the sandbox forgets its rides, so there "ride_not_found"
// counts as cancelled.
errors::Err CancelDispatch(const tncservice::Service& tnc, const viewmodel::User& user,
                           const std::string& status, viewmodel::RideRequest req);

// The JSON list of validation entries, for the "data" of a 422 answer.
JSONText ValidationListJSON(const std::vector<errors::ValidationError>& list);

// Answers a validation list: 422 with message and the list as "data".
errors::Err ResponseValidationList(web::Context& c, const std::string& message,
                                   const std::vector<errors::ValidationError>& list);

// Answers a failure of member intake (any wrapping): a viewmodel::ValidationError with entries
// gives 422 with its message and the entries as "data", one without entries 503 with its
// message; any other error goes to HandleAPIError.
errors::Err HandleIntakeError(web::Context& c, const errors::Err& err);

// A creation refused for an e-mail address that another login holds (domain::IsEmailInUse,
// under any wrapping): answers 422 with the message and the entry on "email" as "data", and
// gives true; any other error writes nothing and gives false.
bool AnswerEmailInUse(web::Context& c, const errors::Err& err, const std::string& message, errors::Err& answer);

}  // namespace routeutils
