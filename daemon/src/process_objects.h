#pragma once
// The service's process-wide objects, in the order process_objects.cpp defines them: constructed in
// this order before main, destroyed in the reverse order after it.
//
// The tunnel's state and its mutex (tunnel_state.h) live apart: they are constant-initialised, so
// they exist before any of these is constructed, and the state's type belongs to the endpoint's schema.

#include <string>

#include "ipc_token.h"
#include "kill_switch.h"
#include "stealth_transport.h"

extern IpcToken gIpcToken;
// The profile identifier of the tunnel the service brought up (or adopted after a restart); empty when
// there is none. Written only under gTunnelMutex.
extern std::string gActiveProfileId;
extern KillSwitch gKillSwitch;
// Last, so that at exit the relay is stopped and its routes deleted before anything else goes.
extern StealthTransport gStealthTransport;
