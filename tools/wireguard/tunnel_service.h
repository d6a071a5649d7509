#pragma once
// The engine double's tunnel service "WireGuardTunnel$<name>", run by the service manager stand-in:
// it reads the protected configuration, serves the configuration pipe while it runs, and stops on
// the stop control (unless the test's switches say otherwise). In the real mode it runs a real
// engine for the tunnel (real_engine.h), relays the pipe to it and stops when the engine ends.

#include <string>

namespace engine_double {

std::string TunnelServiceName(const std::string& tunnel);
std::string TunnelPipeName(const std::string& tunnel);
// "wg0" for "...\wg0.conf.dpapi".
std::string TunnelNameOfConfiguration(const std::string& configurationPath);

// The body of "/tunnelservice <configuration path>": the exit code.
int RunTunnelService(const std::string& configurationPath);

}  // namespace engine_double
