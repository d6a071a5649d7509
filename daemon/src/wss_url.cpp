#include "wss_url.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view kScheme = "wss://";
constexpr std::size_t kMinUrlBytes = 7;
constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::int32_t kDefaultPort = 443;
constexpr std::string_view kForbiddenInAuthority = "/?#@\\\r\n\t";

bool IsHostCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsValidHost(std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostBytes && host.front() != '.' && host.back() != '.' &&
           std::all_of(host.begin(), host.end(), IsHostCharacter);
}

// All ASCII digits and within 32 bits.
bool ParsePortText(std::string_view text, std::uint32_t& port) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseWssUrl(std::string_view url, WssEndpoint& endpoint) {
    if (!url.starts_with(kScheme)) return false;
    if (url.size() < kMinUrlBytes || url.size() > kMaxUrlBytes) return false;

    const std::string_view authority = url.substr(kScheme.size());
    if (authority.find_first_of(kForbiddenInAuthority) != std::string_view::npos) return false;

    std::string_view host = authority;
    std::uint32_t port = kDefaultPort;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (!ParsePortText(authority.substr(colon + 1), port)) return false;
    }
    if (!IsValidHost(host) || port < 1 || port > 65535) return false;

    endpoint.host = std::string(host);
    endpoint.port = static_cast<std::int32_t>(port);
    return true;
}
