#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <utility>

#include "resolve_ipv4_tcp.h"
#include "backend_hooks.h"
#include "platform/sockets.h"

namespace platform {
namespace {

SOCKET NativeSocket(const Socket& socket) { return static_cast<SOCKET>(socket.Native()); }

}  // namespace

int StartSockets() {
    if (detail::FailIfInjected("WSAStartup")) return static_cast<int>(LastError());
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
}

void CleanupSockets() { ::WSACleanup(); }

std::optional<AddressInfo> ResolveIpv4Tcp(const std::string& host, const std::string& service) {
    if (detail::FailIfInjected("getaddrinfo")) return std::nullopt;
    return detail::ResolveFirstIpv4Tcp(host, service, [](int error) { return static_cast<Win32Error>(error); });
}

bool SocketTraits::Release(NativeType native) { return ::closesocket(static_cast<SOCKET>(native)) == 0; }

Socket OpenUdpSocket() {
    if (detail::FailIfInjected("socket")) return Socket();
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return socket == INVALID_SOCKET ? Socket() : Socket(static_cast<std::uintptr_t>(socket));
}

int BindToLoopback(Socket& socket, std::uint16_t port) {
    if (detail::FailIfInjected("bind")) return static_cast<int>(LastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(NativeSocket(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return ::WSAGetLastError();
    }
    return 0;
}

std::optional<std::uint16_t> LocalPort(const Socket& socket) {
    if (detail::FailIfInjected("getsockname")) return std::nullopt;
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(NativeSocket(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin_port);
}

std::optional<std::string> FormatIpv4Address(const Ipv4Address& address) {
    if (detail::FailIfInjected("inet_ntop")) return std::nullopt;
    in_addr native{};
    std::memcpy(&native, address.data(), address.size());
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &native, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace platform
