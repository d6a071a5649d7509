#include <exception>
#include <iostream>
#include <string_view>

#include "ipc_server.h"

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
    std::cerr << "OrvelVPNDaemon must be started by the Service Control Manager; use --console only for explicit "
                 "local diagnostics."
              << std::endl;
    return 1;
}
