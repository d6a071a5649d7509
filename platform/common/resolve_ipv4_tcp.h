#pragma once
// getaddrinfo as both backends call it. Included after the backend's own socket headers, which
// declare getaddrinfo, addrinfo, sockaddr_in, AF_INET and ntohs alike.

#include <cstring>
#include <optional>
#include <string>

#include "backend_hooks.h"
#include "platform/sockets.h"

namespace platform::detail {

// getaddrinfo(host, service, {AF_INET, SOCK_STREAM, IPPROTO_TCP}) and its first answer; a failure
// sets the last error to what `winsockError` makes of getaddrinfo's result.
template <class WinsockError>
std::optional<AddressInfo> ResolveFirstIpv4Tcp(const std::string& host, const std::string& service,
                                               WinsockError winsockError) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* answers = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &answers); error != 0) {
        SetLastErrorValue(winsockError(error));
        return std::nullopt;
    }
    AddressInfo first;
    first.addressLength = answers->ai_addrlen;
    if (answers->ai_family == AF_INET && answers->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, answers->ai_addr, sizeof address);
        std::memcpy(first.address.address.data(), &address.sin_addr, first.address.address.size());
        first.address.port = ntohs(address.sin_port);
    }
    ::freeaddrinfo(answers);
    return first;
}

}  // namespace platform::detail
