#pragma once
// The engine double's install and uninstall commands, as the tunnel service runs them.

#include <string>

namespace engine_double {

// "/installtunnelservice <configuration path>": the exit code.
int InstallTunnelService(const std::string& configurationPath);

// "/uninstalltunnelservice <tunnel name>": the exit code.
int UninstallTunnelService(const std::string& tunnel);

}  // namespace engine_double
