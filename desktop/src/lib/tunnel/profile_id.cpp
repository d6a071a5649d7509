#include "lib/tunnel/profile_id.h"

#include <cstddef>

#include "base/hex_digits.h"

namespace orvel {
namespace {

constexpr bool IsAllowedAt(std::size_t position, char c) {
    switch (position) {
        case 8:
        case 13:
        case 18:
        case 23:
            return c == '-';
        case 14:
            return c >= '1' && c <= '5';  // version
        case 19:
            return c == '8' || c == '9' || c == 'a' || c == 'b';  // variant
        default:
            return IsLowerHexDigit(c);
    }
}

}  // namespace

bool is_valid_profile_id(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t position = 0; position < text.size(); ++position) {
        if (!IsAllowedAt(position, text[position])) return false;
    }
    return true;
}

}  // namespace orvel
