// The one skeleton of the three tunnel commands: a new channel, the daemon slot's mutex, the token
// file read and checked, the bearer credential, the per-call deadline, one unary call.
#pragma once

#include <chrono>
#include <string>

#include <google/protobuf/message_lite.h>
#include <asio/awaitable.hpp>

#include "ipc/outcome.h"

namespace orvel {

class DaemonSlot;  // ipc/daemon_slot.h

inline constexpr std::chrono::seconds STATUS_CALL_DEADLINE{5};
inline constexpr std::chrono::seconds TUNNEL_CALL_DEADLINE{65};

// Method paths of the service.
inline constexpr const char* kGetStatusMethod = "/orvelvpn.DaemonControl/GetStatus";
inline constexpr const char* kStartTunnelMethod = "/orvelvpn.DaemonControl/StartTunnel";
inline constexpr const char* kStopTunnelMethod = "/orvelvpn.DaemonControl/StopTunnel";

// Calls `method` with `request` and fills `reply` through the daemon `slot`, holding its mutex from before the token
// read until the reply or the failure is in hand. Failure texts, in the order of their checks: "Connection failed:
// transport error", "Failed to read IPC token: <error>", "Invalid daemon credential file", "gRPC error: <status>"
// (RenderGrpcStatus).
asio::awaitable<Outcome<>> call_tunnel_service(DaemonSlot& slot, const char* method,
                                               const google::protobuf::MessageLite& request,
                                               google::protobuf::MessageLite& reply, std::chrono::seconds deadline);

// The same, for a reply of type `Reply`.
template <class Reply>
asio::awaitable<Outcome<Reply>> call_tunnel_service(DaemonSlot& slot, const char* method,
                                                    const google::protobuf::MessageLite& request,
                                                    std::chrono::seconds deadline) {
    Reply reply;
    Outcome<> called = co_await call_tunnel_service(slot, method, request, reply, deadline);
    if (!called) co_return called.error();
    co_return reply;
}

}  // namespace orvel
