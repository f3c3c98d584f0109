// The visit handlers: create, list and read one.
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/router/visitsroute/visitsroute.h"
#include "server/routeutils/providerimport.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/validation/validation.h"
#include "server/web/binder.h"

namespace visitsroute {

using routeutils::HandleAPIError;

// The steps run from the least to the most lasting: binding, the signed-in user, the provider,
// validation, the member, and last the visit itself. Each failure answers at once, so a refused
// visit never reaches CheckAndCreateMember or Save.
errors::Err controller::handle(web::Context& c) const {
    viewmodel::Visit visit;
    if (auto err = web::Bind(c, visit)) {
        diag::Println(errors::Text(err));
        return routeutils::ResponseAPIValidationError(c, "invalid parameters");
    }

    auto acting = routeutils::GetUserDetail(c, *cfg);
    if (acting.err) return HandleAPIError(c, acting.err);

    // Without a key group there is no NPI to look the provider up by.
    const std::string* npi = routeutils::DirectoryNPI(visit.RawProvider);
    // This test has to come before *npi is read. The pointer leads into visit.RawProvider, so that
    // record must stay unchanged as long as npi is in use.
    if (!npi) {
        return routeutils::ResponseAPICustomValidationError(
            c, "visit validation failed", routeutils::ValidationListJSON({routeutils::MissingNPIEntry("raw_provider")}));
    }

    // The provider is resolved (and imported) before validation; an import stays when a later
    // step fails.
    auto provider = routeutils::FindOrImportProvider(*svc, *npi, visit.RawProvider, acting.value);
    if (provider.err) return HandleAPIError(c, provider.err);
    visit.Provider = provider.value;

    // Validation sees the visit with its resolved provider already in place, and its entries are
    // answered together in one list.
    auto problems = validation::ValidateVisit(visit, acting.value);
    if (!problems.empty()) {
        return routeutils::ResponseAPICustomValidationError(c, "visit validation failed",
                                                            routeutils::ValidationListJSON(problems));
    }

    auto member = svc->Users->CheckAndCreateMember(visit.User, visit.Provider, acting.value);
    if (member.err) return routeutils::HandleIntakeError(c, member.err);

    // Intake lists the member's new home address last, which makes it the visit's pickup.
    visit.User = std::move(member.value);
    // Set after binding, so a trip type or a creating user sent in the body is overwritten and
    // does not reach Save.
    visit.TripType.Key = "no_trip";
    visit.TripType.Value = "No Trip";
    visit.CreatedUser = acting.value;

    auto saved = svc->Visits->Save(visit);
    if (saved.err) {
        diag::Println("Error saving visit: ", errors::Text(saved.err));
        return HandleAPIError(c, saved.err);
    }

    // The reporter's visit is stored like any other, and only the answer differs: 204 without the
    // saved record.
    if (routeutils::IsVisitReporter(acting.value)) return routeutils::ResponseNoContent(c);
    return routeutils::ResponseAPIOKValue(c, saved.value);
}

// The acting user goes along to the service, which needs it to limit the list, so a failed user
// lookup ends the call before any visit is read.
errors::Err controller::handleGetAll(web::Context& c) const {
    auto acting = routeutils::GetUserDetail(c, *cfg);
    if (acting.err) return HandleAPIError(c, acting.err);
    auto visits = svc->Visits->GetAll(acting.value);
    if (visits.err) return HandleAPIError(c, visits.err);
    return routeutils::ResponseAPIOKValue(c, visits.value);
}

// The path parameter is checked first, so an empty one gives 422 without a user lookup. A lookup
// error that counts as "no rows" becomes a 404 in HandleAPIError.
errors::Err controller::handleGetByID(web::Context& c) const {
    const std::string visitUUID = c.Param("visit_uuid");
    if (visitUUID.empty()) return routeutils::ResponseAPIValidationError(c, "visit_uuid param is mandatory");

    auto acting = routeutils::GetUserDetail(c, *cfg);
    if (acting.err) return HandleAPIError(c, acting.err);

    auto visit = svc->Visits->GetByUUID(visitUUID, acting.value);
    if (visit.err) {
        diag::Println("Error to get Visit: ", errors::Text(visit.err));
        return HandleAPIError(c, visit.err);
    }
    return routeutils::ResponseAPIOKValue(c, visit.value);
}

}  // namespace visitsroute
