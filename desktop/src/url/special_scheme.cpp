#include "url/special_scheme.h"

namespace orvel::url::detail {

std::optional<std::uint16_t> DefaultPort(std::string_view scheme) noexcept {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace orvel::url::detail
