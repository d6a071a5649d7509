#pragma once
// Real child processes standing for Windows processes: started from one long-lived launcher thread,
// watched through a pidfd, reaped exactly once, with the exit code Windows would report. Each ended
// process is published for tests as a line "<pid> <exit code> <program>" in
// "<root>/state/processes/ended" (its exit code is otherwise known only to the process that started it).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::host {

inline constexpr std::uint32_t kStillActive = 259;

struct LaunchRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // argv, the program name first
    std::optional<std::filesystem::path> directory;
    bool suspended = false;  // the child waits before execve until Resume
};

class ChildProcess {
public:
    // Null on failure, with the last error as CreateProcess reports it.
    static std::shared_ptr<ChildProcess> Launch(const LaunchRequest& request);

    ChildProcess(pid_t pid, int pidfd, int resumeFd, std::string program);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is handed to the launcher thread, which reaps it when it ends.
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    WaitResult Wait(std::uint32_t milliseconds);
    // kStillActive while the process runs.
    std::uint32_t ExitCode();
    // SIGKILL, reporting `exitCode` afterwards; false (ERROR_ACCESS_DENIED) once it has ended.
    bool Terminate(std::uint32_t exitCode);
    // Lets a suspended child go on to execve; a child already running is left alone.
    bool Resume();
    // SIGKILL without an exit code of our choosing (a job that ends its processes).
    void Kill();

    // Ties the child to the lifetime of a job: `killOnClose` is read when the child is resumed, and a
    // child resumed while it is set also dies with this process (PR_SET_PDEATHSIG).
    bool JoinJob(std::shared_ptr<const std::atomic<bool>> killOnClose);

private:
    bool ReapIfEndedLocked();

    void PublishEnd() const;

    const pid_t pid_;
    const int pidfd_;
    const std::string program_;
    std::mutex mutex_;
    int resumeFd_;
    bool reaped_ = false;
    std::uint32_t exitCode_ = kStillActive;
    std::optional<std::uint32_t> forcedExitCode_;
    std::shared_ptr<const std::atomic<bool>> jobKillsOnClose_;
};

}  // namespace platform::host
