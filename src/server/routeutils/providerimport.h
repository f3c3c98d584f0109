// What the routes that take a member in from a provider-directory record share besides
// signedin.h: the NPI of the record and the provider import.
#pragma once

#include <string>

#include "application/applicationservice/service.h"
#include "application/viewmodel/viewmodel.h"
#include "infra/errors/errors.h"

namespace routeutils {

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

// True when the user's first profile is the visit reporter's ("VIRPT"); false for a user
// without profiles.
bool IsVisitReporter(const viewmodel::User& user);

}  // namespace routeutils
