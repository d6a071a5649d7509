#include <windows.h>

#include <cstddef>
#include <iterator>

#include "backend_hooks.h"
#include "platform/threads.h"

namespace platform {
namespace {

HANDLE Native(const KernelHandle& handle) { return reinterpret_cast<HANDLE>(handle.Native()); }

struct ThreadStart {
    ThreadFunction function;
    void* parameter;
};

DWORD WINAPI RunThread(LPVOID start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    return copy.function(copy.parameter);
}

}  // namespace

KernelHandle CreateRunningThread(ThreadFunction function, void* parameter) {
    if (detail::FailIfInjected("CreateThread")) return KernelHandle();
    auto* start = new ThreadStart{function, parameter};
    HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
    if (thread == nullptr) delete start;
    return KernelHandle(reinterpret_cast<std::intptr_t>(thread));
}

KernelHandle CreateRunningThreadWithStack(ThreadFunction function, void* parameter, std::size_t stackReservation,
                                          const char* name) {
    if (detail::FailIfInjected("CreateThread")) return KernelHandle();
    auto* start = new ThreadStart{function, parameter};
    HANDLE thread =
        ::CreateThread(nullptr, stackReservation, RunThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete start;
        return KernelHandle();
    }
    // SetThreadDescription (Windows 10, version 1607) is absent from mingw-w64 10's headers.
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (auto describe = reinterpret_cast<SetThreadDescriptionFunction>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")))) {
        wchar_t wide[64] = {};
        for (std::size_t i = 0; i + 1 < std::size(wide) && name[i] != '\0'; ++i)
            wide[i] = static_cast<unsigned char>(name[i]);
        describe(thread, wide);
    }
    return KernelHandle(reinterpret_cast<std::intptr_t>(thread));
}

KernelHandle CreateManualResetEvent() {
    if (detail::FailIfInjected("CreateEventA")) return KernelHandle();
    return KernelHandle(reinterpret_cast<std::intptr_t>(::CreateEventA(nullptr, TRUE, FALSE, nullptr)));
}

bool SignalEvent(const KernelHandle& event) {
    if (detail::FailIfInjected("SetEvent")) return false;
    return ::SetEvent(Native(event)) != FALSE;
}

WaitResult WaitForObject(const KernelHandle& object, std::uint32_t milliseconds) {
    if (detail::FailIfInjected("WaitForSingleObject")) return WaitResult::kFailed;
    switch (::WaitForSingleObject(Native(object), milliseconds)) {
        case WAIT_OBJECT_0:
            return WaitResult::kSignaled;
        case WAIT_TIMEOUT:
            return WaitResult::kTimeout;
        default:
            return WaitResult::kFailed;
    }
}

}  // namespace platform
