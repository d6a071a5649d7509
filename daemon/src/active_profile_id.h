#pragma once

#include <string>

// The profile identifier of the tunnel the service brought up (or adopted after a restart); empty when
// there is none. Written only under gTunnelMutex.
extern std::string gActiveProfileId;
