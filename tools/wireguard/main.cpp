// wireguard.exe for the host: a test double of the WireGuard for Windows engine. It obeys
//   wireguard.exe /installtunnelservice <protected configuration path>
//   wireguard.exe /uninstalltunnelservice <tunnel name>
// and runs the tunnel service itself (/tunnelservice, started by the service manager stand-in).
// engine_switches.h lists how tests steer it and what it records.

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "engine_commands.h"
#include "engine_switches.h"
#include "tunnel_service.h"

int main(int argc, char** argv) {
    // A command of the real engine that goes away before it has read its input fails on its own.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    engine_double::RecordCall(arguments);
    if (arguments.size() != 2) return 2;
    const std::string_view command = arguments[0];
    if (command == "/installtunnelservice") return engine_double::InstallTunnelService(arguments[1]);
    if (command == "/uninstalltunnelservice") return engine_double::UninstallTunnelService(arguments[1]);
    if (command == "/tunnelservice") return engine_double::RunTunnelService(arguments[1]);
    return 2;
}
