#include "domain/entity/entity.h"

#include <cstddef>

namespace entity {
namespace {

// Whether the code point is white space in the Unicode sense (the separators and the control
// characters tab, line feed, vertical tab, form feed, carriage return and next line).
bool IsSpace(char32_t c) {
    switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Whether the text holds nothing but white space. Bytes that are not valid UTF-8 count as text.
bool IsBlank(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else {
            return false;  // four-byte sequences hold no white space; anything else is invalid
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return false;  // overlong form
        if (!IsSpace(c)) return false;
        i += len;
    }
    return true;
}

}  // namespace

errors::Err User::Validate() const {
    if (IsBlank(Name)) {
        return errors::NewValidationError("name", "Nome do usuário é obrigatório");
    }
    return nullptr;
}

}  // namespace entity
