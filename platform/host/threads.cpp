// Threads and events on Linux: std::thread and a condition variable behind handle-table entries.

#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kernel_objects.h"

namespace platform {
namespace {

// A condition that, once true, stays true: a manual-reset event, or a thread that has ended.
class Latch : public host::WaitableObject {
public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }

    WaitResult Wait(std::uint32_t milliseconds) override {
        std::unique_lock lock(mutex_);
        if (milliseconds == kInfinite) {
            changed_.wait(lock, [&] { return set_; });
            return WaitResult::kSignaled;
        }
        return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return set_; })
                   ? WaitResult::kSignaled
                   : WaitResult::kTimeout;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

struct EventObject : Latch {};
struct ThreadEnded : Latch {};

}  // namespace

KernelHandle CreateRunningThread(ThreadFunction function, void* parameter) {
    if (detail::FailIfInjected("CreateThread")) return KernelHandle();
    auto ended = std::make_shared<ThreadEnded>();
    try {
        // Detached as a Windows thread is: closing its handle does not end it.
        std::thread([function, parameter, ended] {
            function(parameter);
            ended->Set();
        }).detach();
    } catch (const std::system_error&) {
        detail::SetLastErrorValue(kErrorNotEnoughMemory);
        return KernelHandle();
    }
    return KernelHandle(host::InsertHandle(std::move(ended)));
}

KernelHandle CreateManualResetEvent() {
    if (detail::FailIfInjected("CreateEventA")) return KernelHandle();
    return KernelHandle(host::InsertHandle(std::make_shared<EventObject>()));
}

bool SignalEvent(const KernelHandle& event) {
    if (detail::FailIfInjected("SetEvent")) return false;
    auto object = host::LookUpHandleAs<EventObject>(event.Native());
    if (!object) return false;
    object->Set();
    return true;
}

WaitResult WaitForObject(const KernelHandle& object, std::uint32_t milliseconds) {
    if (detail::FailIfInjected("WaitForSingleObject")) return WaitResult::kFailed;
    auto waitable = host::LookUpHandleAs<host::WaitableObject>(object.Native());
    return waitable ? waitable->Wait(milliseconds) : WaitResult::kFailed;
}

}  // namespace platform
