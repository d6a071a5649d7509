#include "lib/vault/profile_id.h"

namespace orvel::vault {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_valid_profile_id(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool allowed = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-'
                             : i == 14                                 ? c >= '1' && c <= '5'
                             : i == 19                                 ? c == '8' || c == '9' || c == 'a' || c == 'b'
                                                                       : IsHexDigit(c);
        if (!allowed) return false;
    }
    return true;
}

}  // namespace orvel::vault
