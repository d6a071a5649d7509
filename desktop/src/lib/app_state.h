// The program's one managed state, lent to every command that asks for it. Neither field is ever
// replaced; only the content of the daemon slot changes.
#pragma once

#include <memory>

namespace orvel {

class DaemonSlot;  // desktop/src/ipc/daemon_slot.h
class ApiClient;   // desktop/src/lib/api/api_client.h

struct AppState {
    std::shared_ptr<DaemonSlot> daemonClient;
    std::shared_ptr<ApiClient> apiClient;
};

}  // namespace orvel
