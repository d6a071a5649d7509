// The few Unicode rules the desktop program applies to UTF-8 text (the token file, the stealth path
// prefix, status texts, credential blobs).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// Decodes the code point that starts at `position` and moves past it. For a malformed sequence,
// moves past its longest well-formed beginning (at least one byte) and gives nothing.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& position) noexcept;

// Appends the UTF-8 form of `c`, which must be a Unicode scalar value (not a surrogate).
void AppendUtf8(std::string& out, char32_t c);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

// The text with every malformed sequence replaced by U+FFFD, for texts from outside that must
// become JSON strings.
std::string ToValidUtf8(std::string_view text);

// Characters with the White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsUnicodeWhiteSpace(char32_t c) noexcept;

// The text without White_Space characters at either end. A malformed sequence ends the trimming.
std::string_view TrimUnicodeWhiteSpace(std::string_view text) noexcept;

}  // namespace orvel
