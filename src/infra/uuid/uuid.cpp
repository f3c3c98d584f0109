/*
 * Makes random identifiers with libuuid and returns them as 36-character text.
 */
#include "infra/uuid/uuid.h"

#include <uuid/uuid.h>

namespace uuid {

std::string New() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text);
}

}  // namespace uuid
