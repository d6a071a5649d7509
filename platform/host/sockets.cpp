// Winsock on Linux: the real socket calls, their failures reported with the Winsock error numbers.

#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "resolve_ipv4_tcp.h"
#include "backend_hooks.h"

namespace platform {
namespace {

Win32Error WsaErrorFromErrno(int error) {
    switch (error) {
        case EADDRINUSE:
            return kWsaErrorAddressInUse;
        case EADDRNOTAVAIL:
            return 10049;  // WSAEADDRNOTAVAIL
        case EACCES:
        case EPERM:
            return 10013;  // WSAEACCES
        case EBADF:
        case ENOTSOCK:
            return 10038;  // WSAENOTSOCK
        case EMFILE:
        case ENFILE:
            return 10024;  // WSAEMFILE
        case ENOBUFS:
        case ENOMEM:
            return 10055;  // WSAENOBUFS
        case EAFNOSUPPORT:
            return 10047;  // WSAEAFNOSUPPORT
        default:
            return 10022;  // WSAEINVAL
    }
}

Win32Error WsaErrorFromGaiError(int error) {
    switch (error) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return 11001;  // WSAHOST_NOT_FOUND
        case EAI_AGAIN:
            return 11002;  // WSATRY_AGAIN
        case EAI_MEMORY:
            return kErrorNotEnoughMemory;  // WSA_NOT_ENOUGH_MEMORY
        case EAI_SERVICE:
            return 10109;  // WSATYPE_NOT_FOUND
        case EAI_FAMILY:
            return 10047;  // WSAEAFNOSUPPORT
        case EAI_SYSTEM:
            return WsaErrorFromErrno(errno);
        default:
            return 11003;  // WSANO_RECOVERY
    }
}

Win32Error SetLastErrorFromErrno() {
    const Win32Error error = WsaErrorFromErrno(errno);
    detail::SetLastErrorValue(error);
    return error;
}

int Descriptor(const Socket& socket) { return static_cast<int>(socket.Native()); }

}  // namespace

int StartSockets() {
    if (detail::FailIfInjected("WSAStartup")) return static_cast<int>(LastError());
    return 0;
}

void CleanupSockets() {}

std::optional<AddressInfo> ResolveIpv4Tcp(const std::string& host, const std::string& service) {
    if (detail::FailIfInjected("getaddrinfo")) return std::nullopt;
    return detail::ResolveFirstIpv4Tcp(host, service, WsaErrorFromGaiError);
}

bool SocketTraits::Release(NativeType native) {
    if (::close(static_cast<int>(native)) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

Socket OpenUdpSocket() {
    if (detail::FailIfInjected("socket")) return Socket();
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (descriptor < 0) {
        SetLastErrorFromErrno();
        return Socket();
    }
    return Socket(static_cast<std::uintptr_t>(descriptor));
}

int BindToLoopback(Socket& socket, std::uint16_t port) {
    if (detail::FailIfInjected("bind")) return static_cast<int>(LastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, kLoopbackAddress.data(), kLoopbackAddress.size());
    if (::bind(Descriptor(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return static_cast<int>(SetLastErrorFromErrno());
    }
    return 0;
}

std::optional<std::uint16_t> LocalPort(const Socket& socket) {
    if (detail::FailIfInjected("getsockname")) return std::nullopt;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(Descriptor(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    return ntohs(address.sin_port);
}

std::optional<std::string> FormatIpv4Address(const Ipv4Address& address) {
    if (detail::FailIfInjected("inet_ntop")) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, address.data(), text, sizeof text) == nullptr) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace platform
