#include <windows.h>

#include <utility>
#include <vector>

#include "backend_hooks.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace platform {
namespace {

HANDLE NativeHandle(const KernelHandle& handle) { return reinterpret_cast<HANDLE>(handle.Native()); }

KernelHandle Wrap(HANDLE handle) { return KernelHandle(reinterpret_cast<std::intptr_t>(handle)); }

ProcessInformation FromNative(const PROCESS_INFORMATION& native) {
    ProcessInformation information;
    information.process = Wrap(native.hProcess);
    information.thread = Wrap(native.hThread);
    information.processId = native.dwProcessId;
    return information;
}

// The text GetModuleFileName leaves in a buffer of `capacity` units, cut to capacity - 1 when it
// did not fit.
template <class Result, class Char, class Call>
Result ReadModuleFileName(Call call, std::uint32_t capacity) {
    Result result;
    std::vector<Char> buffer(capacity);
    result.returnedLength = call(nullptr, buffer.data(), capacity);
    if (result.returnedLength != 0) {
        result.path.assign(buffer.data(), result.returnedLength < capacity ? result.returnedLength : capacity - 1);
    }
    return result;
}

}  // namespace

bool KernelHandleTraits::Release(NativeType native) { return ::CloseHandle(reinterpret_cast<HANDLE>(native)) != FALSE; }

std::optional<ProcessInformation> CreateProcessNoWindow(std::string& commandLine) {
    if (detail::FailIfInjected("CreateProcessA")) return std::nullopt;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION native{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &native)) {
        return std::nullopt;
    }
    return FromNative(native);
}

std::optional<ProcessInformation> CreateProcessHiddenSuspended(const std::wstring& applicationName,
                                                               std::wstring& commandLine,
                                                               const std::wstring& currentDirectory) {
    if (detail::FailIfInjected("CreateProcessW")) return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION native{};
    if (!::CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                          currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup, &native)) {
        return std::nullopt;
    }
    return FromNative(native);
}

WaitResult WaitForProcess(const KernelHandle& process, std::uint32_t milliseconds) {
    return WaitForObject(process, milliseconds);
}

std::optional<std::uint32_t> GetProcessExitCode(const KernelHandle& process) {
    if (detail::FailIfInjected("GetExitCodeProcess")) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(NativeHandle(process), &code)) return std::nullopt;
    return code;
}

bool TerminateProcessWithCode(const KernelHandle& process, std::uint32_t exitCode) {
    if (detail::FailIfInjected("TerminateProcess")) return false;
    return ::TerminateProcess(NativeHandle(process), exitCode) != FALSE;
}

bool ResumeProcessThread(const KernelHandle& thread) {
    if (detail::FailIfInjected("ResumeThread")) return false;
    return ::ResumeThread(NativeHandle(thread)) != static_cast<DWORD>(-1);
}

KernelHandle CreateUnnamedJob() {
    if (detail::FailIfInjected("CreateJobObjectW")) return KernelHandle();
    return Wrap(::CreateJobObjectW(nullptr, nullptr));
}

bool SetKillOnJobClose(const KernelHandle& job) {
    if (detail::FailIfInjected("SetInformationJobObject")) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return ::SetInformationJobObject(NativeHandle(job), JobObjectExtendedLimitInformation, &limits, sizeof limits) !=
           FALSE;
}

bool AssignProcessToJob(const KernelHandle& job, const KernelHandle& process) {
    if (detail::FailIfInjected("AssignProcessToJobObject")) return false;
    return ::AssignProcessToJobObject(NativeHandle(job), NativeHandle(process)) != FALSE;
}

ModuleFileName GetOwnModuleFileName(std::uint32_t capacity) {
    if (detail::FailIfInjected("GetModuleFileNameA")) return {};
    return ReadModuleFileName<ModuleFileName, char>(::GetModuleFileNameA, capacity);
}

ModuleFileNameW GetOwnModuleFileNameW(std::uint32_t capacity) {
    if (detail::FailIfInjected("GetModuleFileNameW")) return {};
    return ReadModuleFileName<ModuleFileNameW, wchar_t>(::GetModuleFileNameW, capacity);
}

}  // namespace platform
