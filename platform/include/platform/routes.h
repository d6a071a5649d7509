#pragma once
// IPv4 route rows of the IP Helper: the best route to an address, adding a route and deleting it.
// Results are the NETIO_STATUS the calls answer (0 on success), also set as the last error.

#include <cstdint>

#include "platform/sockets.h"
#include "platform/win32_error.h"

namespace platform {

// IP_ADDRESS_PREFIX.
struct Ipv4Prefix {
    Ipv4SocketAddress prefix;
    std::uint8_t prefixLength = 0;

    friend bool operator==(const Ipv4Prefix&, const Ipv4Prefix&) = default;
};

// MIB_IPFORWARD_ROW2 for IPv4, with the members the service sets or reads; every other member keeps
// the value InitializeIpForwardEntry gives it.
struct RouteRow {
    std::uint64_t interfaceLuid = 0;
    std::uint32_t interfaceIndex = 0;
    Ipv4Prefix destinationPrefix;
    Ipv4SocketAddress nextHop;
    std::uint8_t sitePrefixLength = 0;
    std::uint32_t validLifetime = 0;
    std::uint32_t preferredLifetime = 0;
    std::uint32_t metric = 0;
    std::uint32_t protocol = 0;

    friend bool operator==(const RouteRow&, const RouteRow&) = default;
};

inline constexpr std::uint32_t kInfiniteLifetime = 0xFFFFFFFFu;
inline constexpr std::uint32_t kRouteProtocolNetMgmt = 3;  // MIB_IPPROTO_NETMGMT

// InitializeIpForwardEntry: lifetimes infinite; site prefix length, metric and protocol at their
// "not set" values (all bits set); everything else zero.
void InitializeRouteRow(RouteRow& row);

// GetBestRoute2(no interface, no source address, destination, no sort options): the best route's row.
// ERROR_NETWORK_UNREACHABLE when no route leads there.
Win32Error FindBestRoute(const Ipv4SocketAddress& destination, RouteRow& bestRoute);

// CreateIpForwardEntry2: ERROR_OBJECT_ALREADY_EXISTS when a route with the same destination prefix,
// next hop and interface is already in the table.
Win32Error AddRoute(const RouteRow& row);

// DeleteIpForwardEntry2 of the route with the row's destination prefix, next hop and interface:
// ERROR_NOT_FOUND when there is none.
Win32Error DeleteRoute(const RouteRow& row);

}  // namespace platform
