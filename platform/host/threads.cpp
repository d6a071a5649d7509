// Threads and events on Linux: std::thread and a condition variable behind handle-table entries.

#include "platform/threads.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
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

KernelHandle CreateRunningThreadWithStack(ThreadFunction function, void* parameter, std::size_t stackReservation,
                                          const char* name) {
    if (detail::FailIfInjected("CreateThread")) return KernelHandle();
    struct Start {
        ThreadFunction function;
        void* parameter;
        std::shared_ptr<ThreadEnded> ended;
        char name[16];  // the most a Linux thread name holds, with its terminator
    };
    auto start = std::make_unique<Start>(Start{function, parameter, std::make_shared<ThreadEnded>(), {}});
    std::strncpy(start->name, name, sizeof start->name - 1);
    auto ended = start->ended;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        detail::SetLastErrorValue(kErrorNotEnoughMemory);
        return KernelHandle();
    }
    // Linux commits stack pages on first touch, so the size is a reservation as on Windows.
    int error = pthread_attr_setstacksize(&attributes, stackReservation);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (error == 0) {
        error = pthread_create(
            &thread, &attributes,
            [](void* raw) -> void* {
                std::unique_ptr<Start> start(static_cast<Start*>(raw));
                pthread_setname_np(pthread_self(), start->name);
                start->function(start->parameter);
                start->ended->Set();
                return nullptr;
            },
            start.get());
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        detail::SetLastErrorValue(error == EINVAL ? kErrorInvalidParameter : kErrorNotEnoughMemory);
        return KernelHandle();
    }
    start.release();  // the thread owns it now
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
