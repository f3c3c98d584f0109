/*
 * Takes a member in for a visit: binds the body, identifies the acting user, settles the provider
 * by NPI and then hands all three to member intake. Each step needs the result of those before it,
 * and the first error ends the request. The handler is registered by name and bound to a single
 * shared controller.
 */
#include "server/router/eligibilityroute/eligibilityroute.h"

#include "application/viewmodel/eligibility.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/providerimport.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/web/binder.h"

namespace eligibilityroute {

using routeutils::HandleAPIError;

errors::Err controller::handleEligibility(web::Context& c) const {
    viewmodel::Eligibility body;
    if (auto err = web::Bind(c, body)) return HandleAPIError(c, err);

    auto acting = routeutils::GetUserDetail(c, *cfg);
    if (acting.err) return HandleAPIError(c, acting.err);

    // Without a key group there is no NPI to look the provider up by.
    const std::string* npi = routeutils::DirectoryNPI(body.RawProvider);
    // Refused before any service call, so a body without an NPI neither imports a provider nor
    // creates a member. The entry names raw_provider as the field at fault.
    if (!npi) {
        return routeutils::ResponseAPICustomValidationError(
            c, "Eligibility validation failed", routeutils::ValidationListJSON({routeutils::MissingNPIEntry("raw_provider")}));
    }

    // Runs ahead of intake, which takes the resulting provider as an argument.
    auto provider = routeutils::FindOrImportProvider(*svc, *npi, body.RawProvider, acting.value);
    if (provider.err) return HandleAPIError(c, provider.err);

    auto member = svc->Users->CheckAndCreateMember(body.User, provider.value, acting.value);
    // Intake errors go through their own handler, unlike the HandleAPIError used for the earlier
    // steps.
    if (member.err) return routeutils::HandleIntakeError(c, member.err);

    // Tested only after intake has succeeded: a visit reporter's request does the same work, and
    // just the answer leaves the member out.
    if (routeutils::IsVisitReporter(acting.value)) return routeutils::ResponseNoContent(c);
    return routeutils::ResponseAPIOKValue(c, member.value);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    // Built once; the arguments of later calls have no effect.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["eligibilityroute.handleEligibility"] = [ctl](web::Context& c) { return ctl->handleEligibility(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace eligibilityroute
