// Processes, threads and jobs on Linux: real children behind entries of the stand-in's handle table.

#include "platform/process.h"
#include "platform/threads.h"

#include <unistd.h>

#include <climits>
#include <utility>
#include <vector>

#include "child_process.h"
#include "errno_mapping.h"
#include "kernel_objects.h"
#include "platform/fault_injection.h"
#include "platform/host/host_root.h"
#include "utf16_text.h"
#include "windows_command_line.h"

namespace platform {
namespace {

using host::ChildProcess;

struct ProcessObject : host::WaitableObject {
    explicit ProcessObject(std::shared_ptr<ChildProcess> c) : child(std::move(c)) {}
    WaitResult Wait(std::uint32_t milliseconds) override { return child->Wait(milliseconds); }
    std::shared_ptr<ChildProcess> child;
};

// The main thread of a child; it stands for the whole process here.
struct ThreadObject : host::WaitableObject {
    explicit ThreadObject(std::shared_ptr<ChildProcess> c) : child(std::move(c)) {}
    WaitResult Wait(std::uint32_t milliseconds) override { return child->Wait(milliseconds); }
    std::shared_ptr<ChildProcess> child;
};

struct JobObject : host::KernelObject {
    JobObject() : killOnClose(std::make_shared<std::atomic<bool>>(false)) {}
    ~JobObject() override {
        if (!killOnClose->load()) return;
        std::lock_guard lock(mutex);
        for (const auto& member : members) {
            if (auto child = member.lock()) child->Kill();
        }
    }
    std::shared_ptr<std::atomic<bool>> killOnClose;
    std::mutex mutex;
    std::vector<std::weak_ptr<ChildProcess>> members;
};

// The program a command line names: a Windows path on a drive the stand-in maps.
std::optional<std::filesystem::path> MapProgram(const std::string& windowsPath) {
    auto mapped = host::MapWindowsPath(windowsPath);
    if (!mapped) detail::SetLastErrorValue(kErrorPathNotFound);
    return mapped;
}

std::optional<ProcessInformation> Start(host::LaunchRequest request) {
    auto child = ChildProcess::Launch(request);
    if (!child) return std::nullopt;
    ProcessInformation information;
    information.processId = static_cast<std::uint32_t>(child->Pid());
    information.thread = KernelHandle(host::InsertHandle(std::make_shared<ThreadObject>(child)));
    information.process = KernelHandle(host::InsertHandle(std::make_shared<ProcessObject>(std::move(child))));
    return information;
}

// The running executable as Windows code sees it ("Z:\\...").
std::optional<std::string> OwnExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length < 0) {
        host::SetLastErrorFromErrno();
        return std::nullopt;
    }
    return host::ToWindowsPath(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

// What GetModuleFileName leaves in a buffer of `capacity` units: a path that does not fit with its
// terminator is cut to capacity - 1 units, the call returns the capacity and ERROR_INSUFFICIENT_BUFFER.
template <class Result, class Text>
Result ModuleFileNameFor(std::optional<Text> path, std::uint32_t capacity) {
    Result result;
    if (!path) return result;
    result.returnedLength = static_cast<std::uint32_t>(path->size());
    if (path->size() >= capacity) {
        path->resize(capacity == 0 ? 0 : capacity - 1);
        detail::SetLastErrorValue(kErrorInsufficientBuffer);
        result.returnedLength = capacity;
    }
    result.path = std::move(*path);
    return result;
}

}  // namespace

bool KernelHandleTraits::Release(NativeType native) { return host::RemoveHandle(native); }

// Without an application name, CreateProcess searches for the program its command line names, and a
// search that finds nothing answers ERROR_FILE_NOT_FOUND, whichever part of the path is missing.
std::optional<ProcessInformation> CreateProcessNoWindow(std::string& commandLine) {
    if (detail::FailIfInjected("CreateProcessA")) return std::nullopt;
    host::LaunchRequest request;
    request.arguments = host::SplitWindowsCommandLine(commandLine.c_str());
    auto program = MapProgram(request.arguments.front());
    if (program) {
        request.program = std::move(*program);
        if (auto started = Start(std::move(request))) return started;
    }
    if (LastError() == kErrorPathNotFound) detail::SetLastErrorValue(kErrorFileNotFound);
    return std::nullopt;
}

std::optional<ProcessInformation> CreateProcessHiddenSuspended(const std::wstring& applicationName,
                                                               std::wstring& commandLine,
                                                               const std::wstring& currentDirectory) {
    if (detail::FailIfInjected("CreateProcessW")) return std::nullopt;
    host::LaunchRequest request;
    auto program = MapProgram(host::Utf8FromUtf16(applicationName));
    if (!program) return std::nullopt;
    request.program = std::move(*program);
    request.arguments = host::SplitWindowsCommandLine(host::Utf8FromUtf16(commandLine.c_str()));
    if (!currentDirectory.empty()) {
        request.directory = host::MapWindowsPath(host::Utf8FromUtf16(currentDirectory));
        if (!request.directory) {
            detail::SetLastErrorValue(kErrorDirectory);
            return std::nullopt;
        }
    }
    request.suspended = true;
    return Start(std::move(request));
}

WaitResult WaitForProcess(const KernelHandle& process, std::uint32_t milliseconds) {
    return WaitForObject(process, milliseconds);
}

std::optional<std::uint32_t> GetProcessExitCode(const KernelHandle& process) {
    if (detail::FailIfInjected("GetExitCodeProcess")) return std::nullopt;
    auto object = host::LookUpHandleAs<ProcessObject>(process.Native());
    if (!object) return std::nullopt;
    return object->child->ExitCode();
}

bool TerminateProcessWithCode(const KernelHandle& process, std::uint32_t exitCode) {
    if (detail::FailIfInjected("TerminateProcess")) return false;
    auto object = host::LookUpHandleAs<ProcessObject>(process.Native());
    return object && object->child->Terminate(exitCode);
}

bool ResumeProcessThread(const KernelHandle& thread) {
    if (detail::FailIfInjected("ResumeThread")) return false;
    auto object = host::LookUpHandleAs<ThreadObject>(thread.Native());
    return object && object->child->Resume();
}

KernelHandle CreateUnnamedJob() {
    if (detail::FailIfInjected("CreateJobObjectW")) return KernelHandle();
    return KernelHandle(host::InsertHandle(std::make_shared<JobObject>()));
}

bool SetKillOnJobClose(const KernelHandle& job) {
    if (detail::FailIfInjected("SetInformationJobObject")) return false;
    auto object = host::LookUpHandleAs<JobObject>(job.Native());
    if (!object) return false;
    object->killOnClose->store(true);
    return true;
}

bool AssignProcessToJob(const KernelHandle& job, const KernelHandle& process) {
    if (detail::FailIfInjected("AssignProcessToJobObject")) return false;
    auto jobObject = host::LookUpHandleAs<JobObject>(job.Native());
    if (!jobObject) return false;
    auto processObject = host::LookUpHandleAs<ProcessObject>(process.Native());
    if (!processObject || !processObject->child->JoinJob(jobObject->killOnClose)) return false;
    std::lock_guard lock(jobObject->mutex);
    std::erase_if(jobObject->members,
                  [&](const auto& member) { return member.expired() || member.lock() == processObject->child; });
    jobObject->members.push_back(processObject->child);
    return true;
}

ModuleFileName GetOwnModuleFileName(std::uint32_t capacity) {
    if (detail::FailIfInjected("GetModuleFileNameA")) return {};
    return ModuleFileNameFor<ModuleFileName>(OwnExecutablePath(), capacity);
}

ModuleFileNameW GetOwnModuleFileNameW(std::uint32_t capacity) {
    if (detail::FailIfInjected("GetModuleFileNameW")) return {};
    auto path = OwnExecutablePath();
    return ModuleFileNameFor<ModuleFileNameW>(path ? std::optional(host::Utf16FromUtf8(*path)) : std::nullopt,
                                              capacity);
}

}  // namespace platform
