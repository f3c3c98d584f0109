#include "server/router/providerroute/providerroute.h"

#include <string>

#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"

namespace providerroute {

namespace {

// An integer query parameter, or the default when it is absent, 0 or does not convert.
int64_t IntOr(web::Context& c, const std::string& name, int64_t fallback) {
    auto v = routeutils::GetAndValidateIntQueryParam(c, name, name + " is invalid");
    return v.err ? fallback : v.value;
}

// "distance" or "name" as given; anything else sorts by distance.
std::string SortOrder(const std::string& value) { return value == "name" ? "name" : "distance"; }

// The live search's starting point: every facet asked for, from the first result on.
dirxmodel::ProviderSearchParams SearchTemplate() {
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
    params.SortBy = SortOrder(c.QueryParam("sortby"));

    auto reply = dirx->Provider->GetProviders(params);
    if (reply.err) return routeutils::HandleAPIError(c, reply.err);
    auto json = jsoncodec::Marshal(reply.value);
    if (json.err) return routeutils::HandleAPIError(c, json.err);
    return routeutils::ResponseAPIOK(c, routeutils::JSONText{std::move(json.value)});
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    static const std::shared_ptr<const controller> instance = [&] {
        auto directory = dirx::New(cfg);
        return std::make_shared<const controller>(std::move(cfg), std::move(svc), std::move(directory));
    }();
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["providerroute.handleList"] = [ctl](web::Context& c) { return ctl->handleList(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace providerroute
