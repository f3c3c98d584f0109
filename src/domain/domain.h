// Errors of the domain layer.
#pragma once

#include "infra/errors/errors.h"

namespace domain {

// The one cache-miss value: callers test a cache error by comparing it with ErrCacheMiss().
const errors::Err& ErrCacheMiss();

// The one error of a single-record lookup that found nothing: "sql: no rows in result set". The
// storage layer hands out this value (datamysql::ErrNoRows), the use cases and the HTTP edge test
// for it with IsNoRows.
const errors::Err& ErrNoRows();

// True when the innermost error of err (under any wrapping) is the no-rows error, or an error
// of that same text.
bool IsNoRows(const errors::Err& err);

// The one refusal of a login e-mail address that another login already holds: a ValidationError
// on "email", "Email is already in use". The user repository hands out this value; IsEmailInUse
// finds it under any wrapping.
const errors::Err& ErrEmailInUse();
bool IsEmailInUse(const errors::Err& err);

}  // namespace domain
