#pragma once
// Processes, threads and job objects, and the running program's own file name.
// Command lines are Windows command lines: the host stand-in splits them by the Windows rules
// before it starts the program. Wide text holds UTF-16 code units, one per wchar_t.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32_error.h"
#include "platform/unique_handle.h"

namespace platform {

// A kernel object handle (process, thread or job), closed on destruction.
struct KernelHandleTraits {
    using NativeType = std::intptr_t;
    static constexpr NativeType kInvalid = 0;
    static constexpr bool kNothingOpen = false;
    // CloseHandle; false when the close failed.
    static bool Release(NativeType native);
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// What CreateProcess hands back.
struct ProcessInformation {
    KernelHandle process;
    KernelHandle thread;
    std::uint32_t processId = 0;
};

// CreateProcessA(nullptr, commandLine, no inheritance, CREATE_NO_WINDOW, own environment and current
// directory, STARTUPINFOA all zero but its size). The buffer must be writable, as CreateProcess wants.
// A program that is not found answers ERROR_FILE_NOT_FOUND, whichever part of its path is missing.
std::optional<ProcessInformation> CreateProcessNoWindow(std::string& commandLine);

// CreateProcessW(applicationName, commandLine, no inheritance, CREATE_NO_WINDOW | CREATE_SUSPENDED,
// own environment, currentDirectory, STARTUPINFOW with STARTF_USESHOWWINDOW and SW_HIDE).
std::optional<ProcessInformation> CreateProcessHiddenSuspended(const std::wstring& applicationName,
                                                               std::wstring& commandLine,
                                                               const std::wstring& currentDirectory);

enum class WaitResult { kSignaled, kTimeout, kFailed };

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// WaitForSingleObject on a process (signalled once it has ended).
WaitResult WaitForProcess(const KernelHandle& process, std::uint32_t milliseconds);

// GetExitCodeProcess; 259 (STILL_ACTIVE) while the process runs; empty when the query failed.
std::optional<std::uint32_t> GetProcessExitCode(const KernelHandle& process);

// TerminateProcess(process, exitCode).
bool TerminateProcessWithCode(const KernelHandle& process, std::uint32_t exitCode);

// ResumeThread on the main thread of a suspended process; false when it returned (DWORD)-1.
bool ResumeProcessThread(const KernelHandle& thread);

// CreateJobObjectW(nullptr, nullptr): an unnamed job with default security.
KernelHandle CreateUnnamedJob();

// SetInformationJobObject with JOBOBJECT_EXTENDED_LIMIT_INFORMATION whose only limit flag is
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: closing the last job handle (also by the process's death) ends
// every process in the job.
bool SetKillOnJobClose(const KernelHandle& job);

// AssignProcessToJobObject.
bool AssignProcessToJob(const KernelHandle& job, const KernelHandle& process);

// GetModuleFileNameA / GetModuleFileNameW for the running executable into a buffer of `capacity`
// units. The text as the call leaves it in the buffer: empty on failure, cut to capacity - 1 units
// (and the call's returned length equals the capacity) when the buffer was too small.
struct ModuleFileName {
    std::string path;
    std::uint32_t returnedLength = 0;
};
struct ModuleFileNameW {
    std::wstring path;
    std::uint32_t returnedLength = 0;
};
ModuleFileName GetOwnModuleFileName(std::uint32_t capacity);
ModuleFileNameW GetOwnModuleFileNameW(std::uint32_t capacity);

}  // namespace platform
