#include "data/datamysql/conventions.h"

#include <uuid/uuid.h>

namespace datamysql {

std::string NewUUID() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text);
}

Value NullIfEmpty(const std::string& s) { return s.empty() ? Value() : Value(s); }
Value NullIfNotPositive(int64_t v) { return v <= 0 ? Value() : Value(v); }
Value NullIfZero(const instant::Time& t) { return t.IsZero() ? Value() : Value(t); }

}  // namespace datamysql
