// The account API's fixed settings: where it lives, how the client talks to it, and the size limits of
// a request and an answer. The host is a build setting (ORVELVPN_API_HOST); everything else is fixed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#ifndef ORVELVPN_API_HOST
#error "ORVELVPN_API_HOST names the account API's host; the build defines it"
#endif

namespace orvel {

inline constexpr std::string_view API_HOST = ORVELVPN_API_HOST;
inline constexpr std::string_view API_BASE_URL = "https://" ORVELVPN_API_HOST "/api/v1";
// What API_BASE_URL must be, tested on every call.
inline constexpr std::string_view kPinnedScheme = "https";
inline constexpr unsigned kPinnedPort = 443;
inline constexpr std::string_view kPinnedPath = "/api/v1";

inline constexpr std::string_view API_USER_AGENT = "OrvelVPN-Desktop/1";
inline constexpr std::chrono::seconds API_CONNECT_TIMEOUT{5};
inline constexpr std::chrono::seconds API_TOTAL_TIMEOUT{50};
inline constexpr std::chrono::seconds kIdleConnectionLifetime{90};
inline constexpr std::chrono::seconds kKeepAliveIdle{15};
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
inline constexpr int kKeepAliveProbes = 3;

inline constexpr std::size_t MAX_API_PATH_BYTES = 2048;
inline constexpr std::size_t MAX_API_REQUEST_BYTES = 65536;
inline constexpr std::size_t MAX_API_RESPONSE_BYTES = 1048576;

}  // namespace orvel
