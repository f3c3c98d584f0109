// Errors of the domain layer.
#pragma once

#include "infra/errors/errors.h"

namespace domain {

// The one cache-miss value: callers test a cache error by comparing it with ErrCacheMiss().
const errors::Err& ErrCacheMiss();

}  // namespace domain
