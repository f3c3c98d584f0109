// The provider directory's records: the search input and the reply with its provider records.
// They are the view records of the same shape.
#pragma once

#include "application/viewmodel/viewmodel.h"

namespace dirxmodel {

using ProviderSearchParams = viewmodel::ProviderSearchParams;
using ProviderHeaderResponse = viewmodel::ProviderHeaderResponse;
using ProviderResponse = viewmodel::ProviderResponse;
using CountResponse = viewmodel::CountResponse;
using FacetField = viewmodel::FacetField;

}  // namespace dirxmodel
