#pragma once
// Driving the WireGuard engine (wireguard.exe beside the service executable): running programs
// hidden with a time-out, the engine's tunnel service, and the counters on its configuration pipe.
// Every operation reports failure through its result only and keeps no state between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kTunnelName = "wg0";
inline constexpr const char* kEngineServiceName = "WireGuardTunnel$wg0";
inline constexpr const char* kEnginePipePath = "\\\\.\\pipe\\WireGuard\\wg0";
// Appended to ExecutableDirectory.
inline constexpr const char* kEngineProgramFile = "\\wireguard.exe";

// The exit code a child is given when it outlives its time-out (ERROR_TIMEOUT).
inline constexpr std::uint32_t kForcedEndExitCode = 1460;

// How long QueryTunnelStats waits for the whole answer once the request is written. A sound engine
// answers within milliseconds; one that takes the request and never answers must not hold the caller
// (and the tunnel mutex it holds) for ever.
inline constexpr std::uint32_t kTunnelStatsAnswerMilliseconds = 1'000;

// Runs the command line (program first, quoted when it holds spaces) without a window. True only when
// the program ran to its end within the time-out with exit code 0; a program still running then is
// ended with kForcedEndExitCode.
bool RunProcessHidden(const std::string& commandLine, std::uint32_t timeoutMilliseconds);

// The engine's two command lines, side by side: install its tunnel service from the protected
// configuration (TunnelConfigPath), and uninstall the tunnel by its name.
std::string EngineInstallCommand(std::string_view enginePath);
std::string EngineUninstallCommand(std::string_view enginePath);

// Whether the engine's tunnel service exists and reports the state running.
bool IsTunnelServiceRunning();

// The same query, with the process the running service reports: none when the service is missing,
// not running, or cannot be asked.
std::optional<std::uint32_t> RunningTunnelServiceProcess();

// Uninstalls the engine's tunnel service, stopping and deleting it when the uninstall command did not;
// true when it no longer runs afterwards (a missing service counts as stopped).
bool StopTunnelService();

// Runs the engine's uninstall command and nothing else.
void UninstallTunnelService();

// Asks the engine's configuration pipe for the tunnel's counters: received and sent bytes summed over
// the peers, and the latest handshake time in seconds when `lastHandshake` is given (0: none yet).
// False when the pipe could not be opened, is served by any process but the engine's tunnel service,
// or the request could not be written; the outputs are then untouched.
bool QueryTunnelStats(std::uint64_t& receivedBytes, std::uint64_t& sentBytes, std::uint64_t* lastHandshake = nullptr);

// The same, for a caller that has just read the engine's tunnel service process
// (RunningTunnelServiceProcess): the pipe's server is checked against `engineProcess` rather than
// by asking the service manager once more.
bool QueryTunnelStatsServedBy(std::uint32_t engineProcess, std::uint64_t& receivedBytes, std::uint64_t& sentBytes);
