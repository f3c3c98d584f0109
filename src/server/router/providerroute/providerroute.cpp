/*
 * Serves two provider searches and the storing of directory records. handleList turns the query
 * into directory search parameters and passes on the reply of the dirx client, while
 * handleParticipating and handle work through svc->Provider on behalf of the signed-in user. The
 * helpers at the top settle defaults and sort order for both searches. Register builds the single
 * controller, directory client included, and binds its methods to their route names.
 */
#include "server/router/providerroute/providerroute.h"

#include <string>
#include <vector>

#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/web/binder.h"

namespace providerroute {

namespace {

// An integer query parameter, or the default when it is absent, 0 or does not convert.
int64_t IntOr(web::Context& c, const std::string& name, int64_t fallback) {
    // The error is dropped on purpose: an optional number never fails the request. In handleList,
    // "distance=abc" gives 10, and so does "distance=0".
    auto v = routeutils::GetAndValidateIntQueryParam(c, name, name + " is invalid");
    return v.err ? fallback : v.value;
}

// "distance" or "name" as given; anything else sorts by distance.
std::string SortOrder(const std::string& value) { return value == "name" ? "name" : "distance"; }

// The live search's starting point: every facet asked for, from the first result on.
dirxmodel::ProviderSearchParams SearchTemplate() {
    // Built anew on each call, so handleList can fill in its own copy without touching a later
    // search.
    dirxmodel::ProviderSearchParams p;
    p.FacetAcceptNewPatients = "Y";
    p.FacetGender = "Y";
    p.FacetExtendedOfficeHours = "Y";
    p.FacetProviderEntityName = "Y";
    p.FacetSummaryScore = "Y";
    p.FacetLanguage = "Y";
    p.FacetOfficeLanguages = "Y";
    p.FacetHospitalAffiliations = "Y";
    p.FacetProviderAffiliations = "Y";
    // No request parameter changes the offset: a caller widens the result through "limit" only.
    p.Offset = 0;
    return p;
}

}  // namespace

errors::Err controller::handleList(web::Context& c) const {
    const std::string name = c.QueryParam("name");
    const std::string searchBy = c.QueryParam("searchBy");
    // A refused coordinate goes back to the frame, whose error stage answers it.
    auto lat = routeutils::GetAndValidateFloatQueryParam(c, "lat", "latitude is required");
    if (lat.err) return lat.err;
    auto lng = routeutils::GetAndValidateFloatQueryParam(c, "long", "longitude is required");
    if (lng.err) return lng.err;

    dirxmodel::ProviderSearchParams params = SearchTemplate();
    params.Name = name;
    params.SearchBy = searchBy;
    params.Latitude = lat.value;
    params.Longitude = lng.value;
    params.Distance = IntOr(c, "distance", 10);
    params.Limit = IntOr(c, "limit", 50);
    // "sortby=rating" becomes "distance"; only the exact text "name" sorts by name.
    params.SortBy = SortOrder(c.QueryParam("sortby"));

    auto reply = dirx->Provider->GetProviders(params);
    if (reply.err) return routeutils::HandleAPIError(c, reply.err);
    return routeutils::ResponseAPIOKValue(c, reply.value);
}

errors::Err controller::handleParticipating(web::Context& c) const {
    // query and providerID are not const because a directory key empties them below.
    std::string query = c.QueryParam("query");
    const std::string planCode = c.QueryParam("plan_code");
    const std::string productID = c.QueryParam("product_id");
    std::string providerID = c.QueryParam("provider_id");
    const std::string mukID = c.QueryParam("muk_id");
    // A radius of 1000000 miles exceeds any distance on earth, so without the parameter distance
    // leaves no provider out.
    const int64_t distance = IntOr(c, "distance", 1000000);
    const std::string sort = SortOrder(c.QueryParam("sort"));

    // The user is needed before the search because Get takes it as an argument; without one the
    // request ends here.
    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return routeutils::HandleAPIError(c, user.err);
    // A directory key names one provider: the text and the NPI do not narrow it further.
    if (!mukID.empty()) {
        query.clear();
        providerID.clear();
    }
    auto providers = svc->Provider->Get(query, kParticipatingLatitude, kParticipatingLongitude, distance, planCode,
                                        productID, mukID, providerID, sort, user.value);
    if (providers.err) return routeutils::HandleAPIError(c, providers.err);
    return routeutils::ResponseAPIOKValue(c, providers.value);
}

errors::Err controller::handle(web::Context& c) const {
    std::vector<dirxmodel::ProviderResponse> records;
    // The body is read before the user, so a body that does not bind is answered first and nothing
    // is stored.
    if (auto err = web::Bind(c, records)) return routeutils::HandleAPIError(c, err);
    auto user = routeutils::GetUserDetail(c, *cfg);
    if (user.err) return routeutils::HandleAPIError(c, user.err);
    auto stored = svc->Provider->Save(records, user.value);
    if (stored.err) return routeutils::HandleAPIError(c, stored.err);
    return routeutils::ResponseAPIOKValue(c, stored.value);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    // The lambda runs once, for the first call, and borrows that call's parameters. The directory
    // client must be made before cfg is moved into the controller, or dirx::New would get an empty
    // pointer.
    static const std::shared_ptr<const controller> instance = [&] {
        auto directory = dirx::New(cfg);
        return std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(directory));
    }();
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    // The handler keeps a share of the controller, so the caller may let its own pointer go.
    handlers["providerroute.handleList"] = [ctl](web::Context& c) { return ctl->handleList(c); };
    handlers["providerroute.handleParticipating"] = [ctl](web::Context& c) { return ctl->handleParticipating(c); };
    handlers["providerroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace providerroute
