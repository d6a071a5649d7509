// The one check applied wherever a remote profile identifier enters a command: the canonical
// lower-case text of a UUID of versions 1 to 5 with the standard variant.
#pragma once

#include <string_view>

namespace orvel {

// True for exactly 36 bytes: "-" at 8, 13, 18 and 23, "1"-"5" at 14, "8", "9", "a" or "b" at 19,
// and "0"-"9" or "a"-"f" everywhere else. No trimming, no case folding.
bool is_valid_profile_id(std::string_view text) noexcept;

}  // namespace orvel
