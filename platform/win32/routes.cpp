// The IP Helper's route calls. mingw-w64 wants the socket headers before iphlpapi.h.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <cstring>

#include "backend_hooks.h"
#include "platform/routes.h"

namespace platform {
namespace {

SOCKADDR_INET ToNative(const Ipv4SocketAddress& address) {
    SOCKADDR_INET native{};
    native.Ipv4.sin_family = AF_INET;
    native.Ipv4.sin_port = htons(address.port);
    std::memcpy(&native.Ipv4.sin_addr, address.address.data(), address.address.size());
    return native;
}

Ipv4SocketAddress FromNative(const SOCKADDR_INET& native) {
    Ipv4SocketAddress address;
    std::memcpy(address.address.data(), &native.Ipv4.sin_addr, address.address.size());
    address.port = ntohs(native.Ipv4.sin_port);
    return address;
}

// The members the record does not carry keep what InitializeIpForwardEntry gives them.
MIB_IPFORWARD_ROW2 ToNative(const RouteRow& row) {
    MIB_IPFORWARD_ROW2 native;
    ::InitializeIpForwardEntry(&native);
    native.InterfaceLuid.Value = row.interfaceLuid;
    native.InterfaceIndex = row.interfaceIndex;
    native.DestinationPrefix.Prefix = ToNative(row.destinationPrefix.prefix);
    native.DestinationPrefix.PrefixLength = row.destinationPrefix.prefixLength;
    native.NextHop = ToNative(row.nextHop);
    native.SitePrefixLength = row.sitePrefixLength;
    native.ValidLifetime = row.validLifetime;
    native.PreferredLifetime = row.preferredLifetime;
    native.Metric = row.metric;
    native.Protocol = static_cast<NL_ROUTE_PROTOCOL>(row.protocol);
    return native;
}

RouteRow FromNative(const MIB_IPFORWARD_ROW2& native) {
    RouteRow row;
    row.interfaceLuid = native.InterfaceLuid.Value;
    row.interfaceIndex = native.InterfaceIndex;
    row.destinationPrefix.prefix = FromNative(native.DestinationPrefix.Prefix);
    row.destinationPrefix.prefixLength = native.DestinationPrefix.PrefixLength;
    row.nextHop = FromNative(native.NextHop);
    row.sitePrefixLength = native.SitePrefixLength;
    row.validLifetime = native.ValidLifetime;
    row.preferredLifetime = native.PreferredLifetime;
    row.metric = native.Metric;
    row.protocol = static_cast<std::uint32_t>(native.Protocol);
    return row;
}

Win32Error Report(DWORD status) {
    if (status != NO_ERROR) detail::SetLastErrorValue(status);
    return status;
}

}  // namespace

void InitializeRouteRow(RouteRow& row) {
    MIB_IPFORWARD_ROW2 native;
    ::InitializeIpForwardEntry(&native);
    row = FromNative(native);
}

Win32Error FindBestRoute(const Ipv4SocketAddress& destination, RouteRow& bestRoute) {
    if (detail::FailIfInjected("GetBestRoute2")) return LastError();
    const SOCKADDR_INET target = ToNative(destination);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET source{};
    const DWORD status = ::GetBestRoute2(nullptr, 0, nullptr, &target, 0, &route, &source);
    if (status == NO_ERROR) bestRoute = FromNative(route);
    return Report(status);
}

Win32Error AddRoute(const RouteRow& row) {
    if (detail::FailIfInjected("CreateIpForwardEntry2")) return LastError();
    const MIB_IPFORWARD_ROW2 native = ToNative(row);
    return Report(::CreateIpForwardEntry2(&native));
}

Win32Error DeleteRoute(const RouteRow& row) {
    if (detail::FailIfInjected("DeleteIpForwardEntry2")) return LastError();
    const MIB_IPFORWARD_ROW2 native = ToNative(row);
    return Report(::DeleteIpForwardEntry2(&native));
}

}  // namespace platform
