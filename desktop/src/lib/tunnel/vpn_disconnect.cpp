// vpn_disconnect: asks the service to stop the tunnel.

#include "ipc/call_tunnel_service.h"
#include "lib/commands.h"
#include "orvelvpn.pb.h"

namespace orvel {

asio::awaitable<CommandResult> vpn_disconnect(const AppState& state) {
    const Outcome<orvelvpn::DisconnectResponse> reply = co_await call_tunnel_service<orvelvpn::DisconnectResponse>(
        *state.daemonClient, kStopTunnelMethod, orvelvpn::DisconnectRequest(), TUNNEL_CALL_DEADLINE);
    if (!reply) co_return CommandResult::Reject(reply.error().text);
    if (!reply->success()) co_return CommandResult::Reject("Failed to stop tunnel");
    co_return CommandResult::Resolve("Tunnel WireGuard arrêté");
}

}  // namespace orvel
