// GetStatus reports the tunnel, and is the one place where a lost tunnel or relay is noticed: nothing
// watches in the background, so a loss is handled when a client next asks.

#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "daemon_control_service.h"
#include "engine_control.h"
#include "ipc_credentials.h"
#include "platform/files.h"
#include "process_objects.h"
#include "protected_storage.h"
#include "tunnel_state.h"

namespace {

bool StealthMarkerExists() {
    const auto kind = platform::QueryPathKind(StealthMarkerPath());
    // Guessing either way could hide a loss or stop a healthy tunnel: let the call fail instead.
    if (!kind) throw std::runtime_error("stealth marker status unavailable");
    return *kind != platform::PathKind::kMissing;
}

void EngageFailClosed(const char* complaint) {
    gKillSwitch.OpenSession();
    if (!gKillSwitch.Enable()) std::cerr << complaint << std::endl;
}

// The engine tunnel runs but its relay has died: traffic would leave outside the relay's route.
void HandleStealthLoss() {
    EngageFailClosed("Kill switch: fail-closed policy could not be enabled after stealth transport loss");
    if (StopTunnelService()) DeleteTunnelFiles();
    gActiveProfileId.clear();
    gTunnelState = orvelvpn::ERROR;
}

void HandleEngineNotRunning(bool markerPresent) {
    const bool wasConnected = gTunnelState == orvelvpn::CONNECTED;
    if (markerPresent || wasConnected) StopStealthRelay();
    if (wasConnected) {
        EngageFailClosed("Kill switch: fail-closed policy could not be enabled after tunnel loss");
        gActiveProfileId.clear();
        gTunnelState = orvelvpn::ERROR;
    }
}

}  // namespace

grpc::Status DaemonControlServiceImpl::GetStatus(grpc::ServerContextBase* context, const orvelvpn::StatusRequest*,
                                                 orvelvpn::StatusResponse* response) {
    if (!ValidateIpcCredentials(context)) return InvalidIpcCredentials();
    std::lock_guard lock(gTunnelMutex);

    // The process serves to check the counters' pipe without asking the service manager twice.
    const std::optional<std::uint32_t> engineProcess = RunningTunnelServiceProcess();
    const bool running = engineProcess.has_value();
    const bool markerPresent = StealthMarkerExists();

    if (running && markerPresent && !gStealthTransport.IsRunning()) {
        HandleStealthLoss();
    } else if (running) {
        // Adoption: after a service restart the engine tunnel may still be up.
        if (gTunnelState == orvelvpn::DISCONNECTED) {
            gTunnelState = orvelvpn::CONNECTED;
            if (gActiveProfileId.empty()) gActiveProfileId = ReadActiveProfile();
        }
    } else {
        HandleEngineNotRunning(markerPresent);
    }

    response->set_current_state(gTunnelState);
    response->set_active_profile_id(gActiveProfileId);
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    if (gTunnelState == orvelvpn::CONNECTED && engineProcess &&
        QueryTunnelStatsServedBy(*engineProcess, received, sent)) {
        response->mutable_stats()->set_bytes_in(received);
        response->mutable_stats()->set_bytes_out(sent);
    }
    return grpc::Status::OK;
}
