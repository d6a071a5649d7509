#pragma once
// The one tunnel's state. StartTunnel, StopTunnel and GetStatus hold gTunnelMutex for their whole body
// after the credential check; the kill switch's own mutex is only ever taken inside it.

#include <mutex>

#include "active_profile_id.h"
#include "orvelvpn.pb.h"

extern orvelvpn::TunnelState gTunnelState;
extern std::mutex gTunnelMutex;

// The service's quiesce step: takes gTunnelMutex and never gives it back. The RPC library's threads
// outlive main, so from its return no handler reaches the tunnel objects while they are destroyed.
void HoldTunnelMutexUntilExit();
