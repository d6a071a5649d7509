#include "daemon_control_service.h"
#include "engine_control.h"
#include "ipc_credentials.h"
#include "process_objects.h"
#include "tunnel_state.h"

namespace {

// Nothing of the tunnel is left: no relay, no tunnel files, no fail-closed filters, no profile.
void ClearStoppedTunnel() {
    gStealthTransport.Stop();
    DeleteTunnelFiles();
    gKillSwitch.Disable();
    gActiveProfileId.clear();
}

}  // namespace

// `force` is never read: a stop always tries the same thing.
grpc::Status DaemonControlServiceImpl::StopTunnel(grpc::ServerContextBase* context, const orvelvpn::DisconnectRequest*,
                                                  orvelvpn::DisconnectResponse* response) {
    if (!ValidateIpcCredentials(context)) return InvalidIpcCredentials();
    std::lock_guard lock(gTunnelMutex);

    if (IsTunnelServiceRunning()) {
        gTunnelState = orvelvpn::DISCONNECTING;
        if (!StopTunnelService()) {
            // The tunnel still runs: keep everything that describes and protects it.
            gTunnelState = orvelvpn::ERROR;
            response->set_success(false);
            return grpc::Status::OK;
        }
    }
    ClearStoppedTunnel();
    if (gKillSwitch.IsEngaged()) {
        // The tunnel is gone but its fail-closed filters could not be removed: the network stays
        // blocked, so the stop has not succeeded. A later stop or start removes them.
        gTunnelState = orvelvpn::ERROR;
        response->set_success(false);
        return grpc::Status::OK;
    }
    gTunnelState = orvelvpn::DISCONNECTED;
    response->set_success(true);
    return grpc::Status::OK;
}
