#include <windows.h>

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
        case WAIT_OBJECT_0: return WaitResult::kSignaled;
        case WAIT_TIMEOUT: return WaitResult::kTimeout;
        default: return WaitResult::kFailed;
    }
}

}  // namespace platform
