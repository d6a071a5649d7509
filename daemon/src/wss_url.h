#pragma once
// The stealth relay's server address: a "wss://" URL that names a host and optionally a port, nothing else.

#include <cstdint>
#include <string>
#include <string_view>

struct WssEndpoint {
    std::string host;       // 1 to 253 bytes of ASCII letters, digits, '-' and '.', no '.' at either end
    std::int32_t port = 0;  // 1 to 65,535; 443 when the URL names none
};

// True, with the endpoint filled, when the URL is "wss://" (exactly, lower case) followed by
// host[:port], 7 to 2,048 bytes in all. A path (even a lone "/"), query, fragment, user information
// or bracketed IPv6 address is refused.
bool ParseWssUrl(std::string_view url, WssEndpoint& endpoint);
