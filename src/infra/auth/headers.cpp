/*
 * Finds a header by scanning the fields in order, folding only ASCII letters, so the match does
 * not depend on the locale and other bytes must be identical.
 */
#include "infra/auth/headers.h"

namespace auth {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string HeaderList::Get(std::string_view name) const {
    for (const auto& [n, v] : fields_) {
        if (equalFold(n, name)) return v;
    }
    // A caller cannot tell an absent header from an empty one.
    return {};
}

}  // namespace auth
