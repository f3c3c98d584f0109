// The health route: GET /health/ answers "OK".
#pragma once

#include "infra/errors/errors.h"
#include "server/web/engine.h"

namespace healthroute {

errors::Err handle(web::Context& c);
void Register(const web::Group& g);

}  // namespace healthroute
