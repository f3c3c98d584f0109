// What the routes that take a member in from a provider-directory record share: the signed-in
// user of the request, the provider import, the answer to a failed member intake and the JSON
// list of validation entries.
#pragma once

#include <string>
#include <vector>

#include "application/applicationservice/service.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/config/config.h"
#include "infra/errors/errors.h"
#include "server/routeutils/routeutils.h"
#include "server/web/http.h"

namespace routeutils {

// The signed-in user carried by the request's "Token" header.
errors::Res<viewmodel::User> ActingUser(const web::Context& c, const config::Config& cfg);

// The entries as a JSON list, each in its own JSON form.
JSONText ValidationListJSON(const std::vector<errors::ValidationError>& list);

// The NPI of a directory record: "providerNum" of its first "fivePartKeyGroups" entry; nullptr
// when the record has no entry.
const std::string* DirectoryNPI(const viewmodel::ProviderResponse& record);

// The validation entry of a directory record without key groups, under the record's key.
errors::ValidationError MissingNPIEntry(const std::string& recordKey);

// The provider with the NPI that the user may see. When there is none, the record is imported: an
// organisation of type "provider" named after "orgName", authored and last edited by the user,
// with the whole record as its reference, and the provider read through it (an organisation that
// could not be made gives "invalid organization"). The import stays when the caller fails later.
errors::Res<viewmodel::ProviderResp> FindOrImportProvider(const applicationservice::Service& svc,
                                                          const std::string& npi,
                                                          const viewmodel::ProviderResponse& record,
                                                          const viewmodel::User& user);

// Answers a failed member intake: its validation error with entries 422 with its message and the
// entries as "data", without entries 503 with its message; any other error HandleAPIError.
errors::Err AnswerIntakeError(web::Context& c, const errors::Err& err);

// True when the user's first profile is the visit reporter's ("VIRPT"); false for a user
// without profiles.
bool IsVisitReporter(const viewmodel::User& user);

}  // namespace routeutils
