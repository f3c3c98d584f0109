/*
 * Turns a provider-directory record into a stored provider. DirectoryNPI gives the number to
 * search by, MissingNPIEntry the answer for a record without one, and FindOrImportProvider looks
 * the provider up and creates its organisation only when the search finds nothing.
 */
#include "server/routeutils/providerimport.h"

#include "domain/entity/entity.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace routeutils {

// The result points into the record, so it is valid only while the record lives and its key groups
// stay unchanged. Later groups are not looked at.
const std::string* DirectoryNPI(const viewmodel::ProviderResponse& record) {
    if (!record.FivePartKeyGroups || record.FivePartKeyGroups->empty()) return nullptr;
    return &record.FivePartKeyGroups->front().ProviderNum;
}

errors::ValidationError MissingNPIEntry(const std::string& recordKey) {
    return errors::ValidationError(recordKey + ".fivePartKeyGroups", "provider NPI is required");
}

errors::Res<viewmodel::ProviderResp> FindOrImportProvider(const applicationservice::Service& svc,
                                                          const std::string& npi,
                                                          const viewmodel::ProviderResponse& record,
                                                          const viewmodel::User& user) {
    auto found = svc.Provider->GetByNPI(npi, user);
    if (found.err) return {{}, WRAP(found.err)};
    // A provider that is not there shows as an empty UUID without an error, so the error alone
    // does not tell whether to import.
    if (!found.value.ProviderUUID.empty()) return found;

    viewmodel::Organization org;
    org.Type.Name = "Provider";
    org.Type.Key = "provider";
    org.Name = record.OrgName;
    org.Description = record.OrgName;
    org.Author = user;
    org.LastEditor = user;
    auto reference = jsoncodec::ToAny(record);
    if (reference.err) return {{}, WRAP(reference.err)};
    org.Reference = std::move(reference.value);
    auto created = svc.Organization->AddOrganization(org, user);
    if (created.err) return {{}, WRAP(created.err)};
    auto provider = svc.Provider->GetByOrganization(created.value.UUID, user);
    if (provider.err) return {{}, WRAP(provider.err)};
    return provider;
}

// The empty test protects front(). A reporter profile in second place does not count.
bool IsVisitReporter(const viewmodel::User& user) {
    return !user.Profiles.empty() && user.Profiles.front().Key == entity::kProfileVIRPT;
}

}  // namespace routeutils
