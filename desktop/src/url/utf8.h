// Well-formedness of UTF-8 text.
#pragma once

#include <string_view>

namespace orvel::url::detail {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace orvel::url::detail
