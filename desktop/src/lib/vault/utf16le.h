// The text of a credential blob: UTF-16 code units, little-endian, without a terminator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::vault {

// The UTF-16LE bytes of UTF-8 `text`; none when `text` is not well-formed UTF-8. The output is
// allocated once, so no stray copy of a secret is left behind by a growing buffer.
std::optional<std::string> EncodeUtf16Le(std::string_view text);

// The UTF-8 text of UTF-16LE `bytes`; none for an odd number of bytes or an unpaired surrogate.
// No bytes are the empty text. Allocated once, as above.
std::optional<std::string> DecodeUtf16Le(std::string_view bytes);

}  // namespace orvel::vault
