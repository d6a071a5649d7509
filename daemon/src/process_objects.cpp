#include "process_objects.h"

IpcToken gIpcToken;
std::string gActiveProfileId;
KillSwitch gKillSwitch;
StealthTransport gStealthTransport;
