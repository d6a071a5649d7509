// The service's process-wide objects, defined in one place so that they are constructed in this
// order before main and destroyed in the reverse order after it.

#include "active_profile_id.h"
#include "ipc_token.h"
#include "kill_switch.h"
#include "stealth_transport.h"

IpcToken gIpcToken;
std::string gActiveProfileId;
KillSwitch gKillSwitch;
// Last, so that at exit the relay is stopped and its routes deleted before anything else goes.
StealthTransport gStealthTransport;
