#include "tunnel_state.h"

#include "platform/files.h"
#include "process_objects.h"
#include "protected_storage.h"

// Both are constant-initialised, so they exist before any constructor of the process runs.
orvelvpn::TunnelState gTunnelState = orvelvpn::DISCONNECTED;
std::mutex gTunnelMutex;

void StopStealthRelay() {
    gStealthTransport.Stop();
    platform::DeleteFileAtPath(StealthMarkerPath());
}

void DeleteTunnelFiles() {
    platform::DeleteFileAtPath(TunnelConfigPath());
    platform::DeleteFileAtPath(ActiveProfilePath());
    platform::DeleteFileAtPath(StealthMarkerPath());
}

void HoldTunnelMutexUntilExit() { gTunnelMutex.lock(); }
