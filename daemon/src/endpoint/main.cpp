#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "ipc_server.h"
#include "platform/service_control.h"
#include "service_host.h"
#include "tunnel_state.h"

namespace {

// The service's serve step: the endpoint is the service's reason to be, so without it the process
// ends at once, with the reason on standard error as in the foreground mode.
void ServeControlEndpoint() noexcept {
    try {
        RunIpcServer(kIpcListenAddress);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--console") {
        try {
            RunIpcServer(kIpcListenAddress);
        } catch (const std::exception& failure) {
            std::cerr << failure.what() << std::endl;
            return 1;
        }
        return 0;
    }

    if (RunAsService({ServeControlEndpoint, HoldTunnelMutexUntilExit})) return 0;
    const platform::Win32Error error = platform::LastError();
    if (error == platform::kErrorFailedServiceControllerConnect) {
        std::cerr << "OrvelVPNDaemon must be started by the Service Control Manager; use --console only for explicit "
                     "local diagnostics."
                  << std::endl;
    } else {
        std::cerr << "Unable to register OrvelVPNDaemon with the Service Control Manager: " << error << std::endl;
    }
    return 1;
}
