#pragma once
// The service manager stand-in's records: one folder per service under "<root>/state/services/".
//
//   command   the service's command line; the service exists while this file does
//   status    the last status the service reported: state, accepted controls, both exit codes, pid
//   pid       the process the service was last started in
//   lock      write-locked (an open file description lock) by the process that runs the service, so
//             the lock ends with that process however it ends
//   control   the Unix socket on which that process takes control requests
//   deleted   the service is marked for deletion; the folder goes once the service is stopped
//   output    standard output and error of the service's process
//
// A service counts as running only while its lock is held: a status left behind by a process that
// died reads as stopped.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_control.h"

namespace platform::host {

// The folder of a service; empty (ERROR_INVALID_NAME) for a name that is no single path component,
// or without a host root.
std::optional<std::filesystem::path> ServiceFolder(std::string_view name);

bool ServiceExists(const std::filesystem::path& folder);
bool IsMarkedForDeletion(const std::filesystem::path& folder);

// Whether a live process holds the service's lock.
bool IsServiceProcessAlive(const std::filesystem::path& folder);

// What QueryServiceStatusEx reports: the recorded status while the process lives, else stopped.
ServiceStatusProcess ReadServiceStatus(const std::filesystem::path& folder);

// Replaces the status file at once (written aside, then renamed over it).
bool WriteServiceStatus(const std::filesystem::path& folder, const ServiceStatus& status, pid_t processId);

// Removes a service marked for deletion once it is stopped; true when it is gone.
bool RemoveIfDeletedAndStopped(const std::filesystem::path& folder);

// Takes the service's lock on a new open file description; -1 (ERROR_SERVICE_ALREADY_RUNNING) when a
// live process holds it already.
int AcquireServiceLock(const std::filesystem::path& folder);

}  // namespace platform::host
