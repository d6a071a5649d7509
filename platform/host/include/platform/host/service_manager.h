#pragma once
// The parts of the service manager stand-in that only the doubles of outside programs use: creating
// and starting a service (as the engine's installer does). A started service's process is told its
// name through the environment and runs its dispatcher against the stand-in, not a notify socket.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::host {

// Environment of a service process started by StartServiceEntry.
inline constexpr const char* kServiceNameVariable = "ORVELVPN_SERVICE_NAME";
inline constexpr const char* kServiceLockVariable = "ORVELVPN_SERVICE_LOCK_FD";

// CreateServiceA for an own-process service: the Windows command line it is started with.
// ERROR_SERVICE_EXISTS when it exists, ERROR_SERVICE_MARKED_FOR_DELETE while it is being deleted.
bool CreateServiceEntry(std::string_view name, std::string_view commandLine);

// StartServiceA: starts the service's process detached (its own session, standard input from
// /dev/null, output into the service's record) in the state start-pending. ERROR_SERVICE_DOES_NOT_EXIST,
// ERROR_SERVICE_ALREADY_RUNNING or ERROR_SERVICE_MARKED_FOR_DELETE otherwise.
bool StartServiceEntry(std::string_view name);

// Test support: ends (SIGKILL) the process of every service under a host root that still runs, as a
// machine that is switched off would.
void KillAllServiceProcesses(const std::filesystem::path& hostRoot);

}  // namespace platform::host
