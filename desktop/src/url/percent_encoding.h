// The standard's percent-encode sets, percent-encoding and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace orvel::url::detail {

// Each set holds the C0 controls and every byte above 0x7E (so all of UTF-8's non-ASCII bytes),
// plus the ASCII characters noted.
enum class EncodeSet {
    kFragment,      // space " < > `
    kSpecialQuery,  // space " # < > '
    kPath,          // space " # < > ? ^ ` { }  ("^" since 2025, as browsers encode it)
    kUserinfo,      // the path set and / : ; = @ [ \ ] |
};

// Appends `bytes` to `out`, writing each byte of `set` as "%XX" (upper-case hexadecimal).
void AppendPercentEncoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces each "%XX" with the byte it names; a "%" without two hexadecimal digits stays.
std::string PercentDecode(std::string_view text);

}  // namespace orvel::url::detail
