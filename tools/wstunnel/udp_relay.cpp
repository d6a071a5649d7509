/*
 * Relays UDP datagrams between the clients of a listening socket and a single target. Each new
 * client address gets its own upstream socket connected to the target, so whatever the target
 * answers on that socket can be sent back from the listener to that client. One poll loop watches
 * the listener and every upstream socket, and it rebuilds its watch list every round because the
 * client list can grow. Clients are never removed. An optional deadline is the only thing that
 * ends the loop.
 */
#include "udp_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Pairs a client's source address with the upstream socket opened for it; -1 means no socket yet.
struct Client {
    sockaddr_in address{};
    int upstream = -1;
};

// Only the port and the IPv4 address are compared, so sin_family and the padding bytes of
// sockaddr_in play no part.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Connecting a UDP socket fixes its peer, so send and recv need no address and recv only takes
// datagrams from the target. If connect fails, the socket is closed and -1 is returned; if socket
// itself fails, its negative result is returned.
int OpenUpstream(const sockaddr_in& target) {
    const int upstream = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (upstream >= 0 && ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(upstream);
        return -1;
    }
    return upstream;
}

// -1 tells poll to wait for ever. Otherwise the time left is rounded up to whole milliseconds and
// clamped at 0: with 0.2 ms left this gives 1, and once the deadline has passed it gives 0.
int PollTimeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

void RunUdpRelay(int listener, const sockaddr_in& target,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::vector<Client> clients;
    // 65536 bytes is enough for any UDP payload, so recv and recvfrom never cut a datagram short.
    std::array<char, 65536> datagram{};
    for (;;) {
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const Client& client : clients) watched.push_back({client.upstream, POLLIN, 0});
        const int timeout = PollTimeout(deadline);
        // The timeout is 0 only once the deadline has passed, so the relay returns before polling
        // again.
        if (deadline && timeout == 0) return;
        // A failed poll, for instance one interrupted by a signal, just starts the next round.
        if (::poll(watched.data(), watched.size(), timeout) < 0) continue;

        if ((watched[0].revents & POLLIN) != 0) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = ::recvfrom(listener, datagram.data(), datagram.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size >= 0) {
                auto client = std::find_if(clients.begin(), clients.end(),
                                           [&from](const Client& c) { return SameAddress(c.address, from); });
                if (client == clients.end()) {
                    const int upstream = OpenUpstream(target);
                    // If no upstream socket can be opened, the datagram is dropped and the client
                    // is not recorded, so its next datagram tries again.
                    if (upstream >= 0) client = clients.insert(clients.end(), Client{from, upstream});
                }
                if (client != clients.end()) ::send(client->upstream, datagram.data(), static_cast<size_t>(size), 0);
            }
        }
        // Only the clients that were watched; one added just now is watched from the next round.
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLIN | POLLERR)) == 0) continue;
            // The offset is 1 because watched[0] is the listener. A client appended earlier in
            // this round sits past the watched entries, so the indices still line up.
            const Client& client = clients[i - 1];
            // An error here is the target's "port unreachable"; the client simply hears nothing.
            const ssize_t size = ::recv(client.upstream, datagram.data(), datagram.size(), 0);
            if (size >= 0) {
                ::sendto(listener, datagram.data(), static_cast<size_t>(size), 0,
                         reinterpret_cast<const sockaddr*>(&client.address), sizeof client.address);
            }
        }
    }
}
