// IPv6 hosts: the standard's parser (with "::" and a trailing dotted IPv4) and compressed form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// `text` is what stands between the brackets.
std::optional<Ipv6Address> ParseIpv6(std::string_view text) noexcept;

// Lower-case hexadecimal, the first longest run of two or more zero pieces written "::", in
// brackets: "[2001:db8::1]".
std::string SerializeIpv6(const Ipv6Address& address);

}  // namespace orvel::url::detail
