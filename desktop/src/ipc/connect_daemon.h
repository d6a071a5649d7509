// The channel to the tunnel service: a new one for every tunnel command, connected at once, its client
// parked in the daemon slot the command passes.
#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "ipc/outcome.h"

namespace orvel {

class DaemonSlot;     // ipc/daemon_slot.h
struct DaemonClient;  // ipc/daemon_client.h

inline constexpr const char* DAEMON_ENDPOINT = "http://127.0.0.1:50051";
// Limit for establishing the connection of a new channel.
inline constexpr std::chrono::seconds DAEMON_CONNECT_TIMEOUT{3};
// Request limit of the channel; longer than every per-call deadline, which is the one that takes effect.
inline constexpr std::chrono::seconds DAEMON_REQUEST_TIMEOUT{70};

// Opens a new channel to DAEMON_ENDPOINT and, once it is connected, puts its client in the slot in
// place of the previous one, which it hands back (empty after the first connect) for the caller to let
// go, with its connection, once its own call is over: closing a connection costs the service and this
// program more than a status call, and would slow the call it overlapped. A service that is not
// listening, a refused connection or one not established within DAEMON_CONNECT_TIMEOUT answers
// "Connection failed: transport error" and leaves the slot as it was. Takes the slot's mutex only
// for the store.
asio::awaitable<Outcome<std::unique_ptr<DaemonClient>>> connect_daemon(DaemonSlot& slot);

}  // namespace orvel
