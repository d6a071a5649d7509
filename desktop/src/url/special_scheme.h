// The special schemes this parser handles and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel::url::detail {

// The default port of a handled scheme (lower-case), or nothing for any other scheme. "file" is
// special too but has no port and is not handled.
std::optional<std::uint16_t> DefaultPort(std::string_view scheme) noexcept;

}  // namespace orvel::url::detail
