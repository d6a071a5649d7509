#pragma once
// Winsock as the service uses it: the library's start-up and clean-up around each use, IPv4 name
// resolution, and UDP sockets on the loopback address. Errors are Winsock error numbers
// (WSAGetLastError), reported through LastError.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_handle.h"

namespace platform {

// An IPv4 address in network order (in_addr).
using Ipv4Address = std::array<std::uint8_t, 4>;

// SOCKADDR_IN: an IPv4 address and a port (in host order here).
struct Ipv4SocketAddress {
    Ipv4Address address{};
    std::uint16_t port = 0;

    friend bool operator==(const Ipv4SocketAddress&, const Ipv4SocketAddress&) = default;
};

inline constexpr Ipv4Address kLoopbackAddress = {127, 0, 0, 1};

// WSAStartup(MAKEWORD(2, 2)): 0, or the error it answered.
int StartSockets();

// WSACleanup, once for every successful StartSockets.
void CleanupSockets();

// The first answer of getaddrinfo(host, service, {AF_INET, SOCK_STREAM, IPPROTO_TCP}).
struct AddressInfo {
    std::size_t addressLength = 0;  // ai_addrlen
    Ipv4SocketAddress address;
};
// Empty when the lookup failed or answered nothing (LastError tells why).
std::optional<AddressInfo> ResolveIpv4Tcp(const std::string& host, const std::string& service);

// A SOCKET, closed with closesocket on destruction.
struct SocketTraits {
    using NativeType = std::uintptr_t;
    static constexpr NativeType kInvalid = ~std::uintptr_t{0};  // INVALID_SOCKET
    static constexpr bool kNothingOpen = false;
    // closesocket; false when the close failed.
    static bool Release(NativeType native);
};
using Socket = UniqueHandle<SocketTraits>;

// socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP).
Socket OpenUdpSocket();

// bind to 127.0.0.1 at the port (0: one the system chooses): 0, or the error (WSAEADDRINUSE while
// another socket holds the port).
int BindToLoopback(Socket& socket, std::uint16_t port);

// The port getsockname reports; empty on failure.
std::optional<std::uint16_t> LocalPort(const Socket& socket);

// inet_ntop(AF_INET): dotted decimal; empty on failure.
std::optional<std::string> FormatIpv4Address(const Ipv4Address& address);

}  // namespace platform
