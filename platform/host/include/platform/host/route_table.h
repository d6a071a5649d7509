#pragma once
// The stand-in's IPv4 route table, kept in "<host root>/state/routes/table", one route per line:
//   destination=0.0.0.0/0 next-hop=192.0.2.1 interface-index=7 interface-luid=1688849977704448
//   metric=0 protocol=3 site-prefix-length=255 valid-lifetime=4294967295 preferred-lifetime=4294967295
// (one line; members left out take the value InitializeIpForwardEntry gives them). A fresh host root
// has no routes, so GetBestRoute2 finds nothing until a test gives the machine a default route.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/routes.h"

namespace platform::host {

// The rows in table order; empty when there is no table yet, no value when it cannot be read.
std::optional<std::vector<RouteRow>> ReadRouteTable();

// Adds 0.0.0.0/0 through the next hop on the interface, as a machine with one network connection has
// it. The status AddRoute answers.
Win32Error AddDefaultRoute(const Ipv4Address& nextHop, std::uint32_t interfaceIndex, std::uint64_t interfaceLuid);

}  // namespace platform::host
