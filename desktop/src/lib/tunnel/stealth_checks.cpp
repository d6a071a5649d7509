#include "lib/tunnel/stealth_checks.h"

#include <algorithm>

namespace orvel {
namespace {

constexpr bool IsAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsValidStealthHost(std::string_view host) {
    if (host.size() > MAX_STEALTH_HOST_BYTES) return false;
    if (host.empty()) return true;
    if (host.front() == '.' || host.back() == '.') return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return IsAsciiAlphanumeric(c) || c == '-' || c == '.'; });
}

}  // namespace

bool is_valid_stealth_url(const url::Url& url) noexcept {
    // A URL of a special scheme always has a host; the parser refuses one without.
    return url.scheme == "wss" && IsValidStealthHost(url.host) && url.username.empty() && url.password.empty() &&
           !url.query && !url.fragment && (url.path.empty() || url.path == "/");
}

bool has_invalid_route_char(std::string_view prefix) noexcept {
    return std::any_of(prefix.begin(), prefix.end(),
                       [](char c) { return !IsAsciiAlphanumeric(c) && c != '_' && c != '-'; });
}

}  // namespace orvel
