// Hexadecimal digits as the desktop's text rules read them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace orvel {

// The value of an ASCII hexadecimal digit of either case; -1 for any other character, an end mark
// outside the byte range included.
constexpr int HexDigitValue(int c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool IsLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Exactly 64 characters, each "0"-"9" or "a"-"f": the form of the IPC token and of the device
// credential (32 bytes, written in lower-case hexadecimal). Nothing is trimmed or folded.
constexpr bool IsLowerHex64(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), IsLowerHexDigit);
}

}  // namespace orvel
