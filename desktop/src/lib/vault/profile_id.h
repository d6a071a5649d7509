// The desktop program's form of a remote VPN profile identifier: the canonical lower-case UUID text.
#pragma once

#include <string_view>

namespace orvel::vault {

// 36 bytes: "-" at 8, 13, 18 and 23, a version "1"-"5" at 14, a variant "8", "9", "a" or "b" at 19,
// "0"-"9" or "a"-"f" elsewhere. Nothing is trimmed or folded.
bool is_valid_profile_id(std::string_view text) noexcept;

}  // namespace orvel::vault
