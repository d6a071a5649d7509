#pragma once
// The relay itself: datagrams from each client of the local socket go to the target through a socket
// of that client's own, and what the target answers goes back to that client.

#include <netinet/in.h>

#include <chrono>
#include <optional>

// Runs until the deadline, or for ever without one.
void RunUdpRelay(int listener, const sockaddr_in& target,
                 std::optional<std::chrono::steady_clock::time_point> deadline);
