/*
 * Answers a fixed 200 without consulting a service or stored data.
 */
#include "server/router/healthroute/healthroute.h"

namespace healthroute {

errors::Err handle(web::Context& c) { return c.String(200, "OK"); }

void Register(const web::Group& g) { g.GET("/", handle); }

}  // namespace healthroute
