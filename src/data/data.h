// The storage entry point of the start-up.
#pragma once

#include <memory>

#include "infra/config/config.h"
#include "domain/contract/datamanager.h"
#include "infra/errors/errors.h"

namespace data {

// Returns what datamysql::Instance returns: the process-wide DataManager and the kept error of
// opening it.
errors::Res<std::shared_ptr<contract::DataManager>> Connect(const config::Config& cfg);

}  // namespace data
