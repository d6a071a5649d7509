#include "tunnel_state.h"

// Both are constant-initialised, so they exist before any constructor of the process runs.
orvelvpn::TunnelState gTunnelState = orvelvpn::DISCONNECTED;
std::mutex gTunnelMutex;

void HoldTunnelMutexUntilExit() { gTunnelMutex.lock(); }
