// The service's process-wide objects, defined in one place so that they are constructed in this
// order before main and destroyed in the reverse order after it.

#include "ipc_token.h"

IpcToken gIpcToken;
