#pragma once
// Test support: the service's control address, and a plain TCP listener on it for the tests that
// stand in for the service below gRPC.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvel::testing {

inline sockaddr_in ControlAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(50051);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on the control address, or -1.
inline int ListenOnControlAddress(int backlog) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = ControlAddress();
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

}  // namespace orvel::testing
