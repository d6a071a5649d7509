#include "service_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "backend_hooks.h"
#include "errno_mapping.h"
#include "platform/host/host_root.h"

namespace platform::host {
namespace {

flock WholeFileWriteLock() {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

std::optional<std::filesystem::path> ServiceFolder(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        detail::SetLastErrorValue(kErrorInvalidName);
        return std::nullopt;
    }
    auto services = StateDirectory("services");
    if (!services) {
        detail::SetLastErrorValue(kErrorPathNotFound);
        return std::nullopt;
    }
    return *services / std::string(name);
}

bool ServiceExists(const std::filesystem::path& folder) { return ::access((folder / "command").c_str(), F_OK) == 0; }

bool IsMarkedForDeletion(const std::filesystem::path& folder) {
    return ::access((folder / "deleted").c_str(), F_OK) == 0;
}

bool IsServiceProcessAlive(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    flock probe = WholeFileWriteLock();
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

ServiceStatusProcess ReadServiceStatus(const std::filesystem::path& folder) {
    ServiceStatusProcess result;
    result.status.serviceType = kServiceWin32OwnProcess;
    result.status.currentState = kServiceStopped;
    // Read the status before the lock: a process that reports and ends in between reads as stopped.
    std::ifstream in(folder / "status");
    ServiceStatus recorded = result.status;
    unsigned long pid = 0;
    const bool haveStatus = static_cast<bool>(in >> recorded.currentState >> recorded.controlsAccepted >>
                                              recorded.win32ExitCode >> recorded.serviceSpecificExitCode >> pid);
    if (!IsServiceProcessAlive(folder)) {
        // What the process last said, but stopped, as the manager reports a service whose process died.
        if (haveStatus) {
            result.status.win32ExitCode = recorded.win32ExitCode;
            result.status.serviceSpecificExitCode = recorded.serviceSpecificExitCode;
        }
        return result;
    }
    if (!haveStatus) {
        result.status.currentState = kServiceStartPending;
        std::ifstream(folder / "pid") >> pid;
        result.processId = static_cast<std::uint32_t>(pid);
        return result;
    }
    recorded.serviceType = kServiceWin32OwnProcess;
    result.status = recorded;
    if (pid == 0) std::ifstream(folder / "pid") >> pid;
    result.processId = static_cast<std::uint32_t>(pid);
    return result;
}

bool WriteServiceStatus(const std::filesystem::path& folder, const ServiceStatus& status, pid_t processId) {
    const std::filesystem::path written = folder / ("status." + std::to_string(::getpid()));
    {
        std::ofstream out(written, std::ios::trunc);
        out << status.currentState << ' ' << status.controlsAccepted << ' ' << status.win32ExitCode << ' '
            << status.serviceSpecificExitCode << ' ' << processId << '\n';
        if (!out.flush()) {
            detail::SetLastErrorValue(kErrorWriteFault);
            return false;
        }
    }
    if (::rename(written.c_str(), (folder / "status").c_str()) != 0) {
        SetLastErrorFromErrno();
        ::unlink(written.c_str());
        return false;
    }
    return true;
}

bool RemoveIfDeletedAndStopped(const std::filesystem::path& folder) {
    // Stopped as the manager sees it: reported stopped, or its process gone. A process that reported
    // stopped may still be on its way out; the folder can go all the same.
    if (!IsMarkedForDeletion(folder) || ReadServiceStatus(folder).status.currentState != kServiceStopped) return false;
    // Out of the way first, so that nobody sees a service half removed.
    std::random_device random;
    const std::filesystem::path removed =
        folder.parent_path() / (".removed-" + std::to_string(random()) + "-" + std::to_string(::getpid()));
    if (::rename(folder.c_str(), removed.c_str()) != 0) return !ServiceExists(folder);
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
    return true;
}

int AcquireServiceLock(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    flock lock = WholeFileWriteLock();
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        detail::SetLastErrorValue(errno == EAGAIN || errno == EACCES ? kErrorServiceAlreadyRunning
                                                                     : Win32ErrorFromErrno(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform::host
