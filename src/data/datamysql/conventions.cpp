/*
 * Small helpers for SQL text and arguments, mapping blank values to NULL.
 */
#include "data/datamysql/conventions.h"

#include "infra/uuid/uuid.h"

namespace datamysql {

std::string NewUUID() { return uuid::New(); }

std::string Placeholders(size_t n) {
    // An empty IN () is a syntax error in MySQL, while IN (NULL) matches no row.
    if (n == 0) return "NULL";
    std::string out = "?";
    for (size_t i = 1; i < n; ++i) out += ", ?";
    return out;
}

Value NullIfEmpty(const std::string& s) { return s.empty() ? Value() : Value(s); }
Value NullIfNotPositive(int64_t v) { return v <= 0 ? Value() : Value(v); }
Value NullIfZero(const instant::Time& t) { return t.IsZero() ? Value() : Value(t); }

}  // namespace datamysql
