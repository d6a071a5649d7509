// What the connect command asks of the stealth relay's URL and path prefix before anything is sent.
#pragma once

#include <cstddef>
#include <string_view>

#include "url/url.h"

namespace orvel {

inline constexpr std::size_t MAX_STEALTH_URL_BYTES = 2048;
inline constexpr std::size_t MAX_STEALTH_HOST_BYTES = 253;
inline constexpr std::size_t MAX_STEALTH_PATH_PREFIX_BYTES = 64;

// A "wss" URL naming a host of at most 253 bytes of ASCII letters, digits, "-" and "." that neither
// begins nor ends with "." (so no IPv6 literal), with no user name or password, no query and no
// fragment (not even empty ones) and no path beyond "/". The port is not examined.
bool is_valid_stealth_url(const url::Url& url) noexcept;

// True when the (trimmed) prefix holds a byte other than an ASCII letter, digit, "_" or "-".
bool has_invalid_route_char(std::string_view prefix) noexcept;

}  // namespace orvel
