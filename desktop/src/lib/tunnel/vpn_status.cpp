// vpn_status: the tunnel state as the service reports it, for the page.

#include <array>

#include "ipc/call_tunnel_service.h"
#include "lib/commands.h"
#include "orvelvpn.pb.h"

namespace orvel {
namespace {

// The page's names of the service's TunnelState values 0 to 4.
constexpr std::array<const char*, 5> TUNNEL_STATE_NAMES = {"disconnected", "connecting", "connected", "disconnecting",
                                                           "error"};

const char* TunnelStateName(int state) {
    if (state < 0 || state >= static_cast<int>(TUNNEL_STATE_NAMES.size())) return "error";
    return TUNNEL_STATE_NAMES[static_cast<std::size_t>(state)];
}

// DaemonStatus: exactly these two keys, in this order. The traffic counters stay behind.
CommandResult::Value DaemonStatus(const orvelvpn::StatusResponse& reply) {
    CommandResult::Value status = CommandResult::Value::object();
    status["state"] = TunnelStateName(reply.current_state());
    status["active_profile_id"] = reply.active_profile_id();
    return status;
}

}  // namespace

asio::awaitable<CommandResult> vpn_status(const AppState& state) {
    const Outcome<orvelvpn::StatusResponse> reply = co_await call_tunnel_service<orvelvpn::StatusResponse>(
        *state.daemonClient, kGetStatusMethod, orvelvpn::StatusRequest(), STATUS_CALL_DEADLINE);
    if (!reply) co_return CommandResult::Reject(reply.error().text);
    co_return CommandResult::Resolve(DaemonStatus(*reply));
}

}  // namespace orvel
