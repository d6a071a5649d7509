// IPv4 hosts: the standard's "ends in a number" test, its lenient parser and dotted decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::url::detail {

// True when the last label (ignoring one final ".") is all digits or an IPv4 number such as
// "0x1F": such a host must then be an IPv4 address.
bool EndsInNumber(std::string_view domain) noexcept;

// Up to four parts, each decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); the last part
// fills the remaining bytes ("127.1" is 127.0.0.1). Nothing when any part is not such a number
// or a value does not fit.
std::optional<std::uint32_t> ParseIpv4(std::string_view host) noexcept;

std::string SerializeIpv4(std::uint32_t address);

}  // namespace orvel::url::detail
