#include "platform/fault_injection.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "backend_hooks.h"

namespace platform {
namespace {

struct Fault {
    int skip;       // calls still to run normally before the first failure
    int remaining;  // negative: never runs out
    Win32Error error;
};

std::mutex& FaultMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Fault, std::less<>>& Faults() {
    static std::map<std::string, Fault, std::less<>> faults;
    return faults;
}

std::map<std::string, std::chrono::milliseconds, std::less<>>& Delays() {
    static std::map<std::string, std::chrono::milliseconds, std::less<>> delays;
    return delays;
}

std::chrono::milliseconds DelayOf(std::string_view operation) {
    std::lock_guard lock(FaultMutex());
    auto found = Delays().find(operation);
    return found == Delays().end() ? std::chrono::milliseconds(0) : found->second;
}

}  // namespace

void InjectFault(std::string_view operation, int count, Win32Error error) {
    InjectFaultAfter(operation, 0, count, error);
}

void InjectFaultAfter(std::string_view operation, int skip, int count, Win32Error error) {
    std::lock_guard lock(FaultMutex());
    Faults()[std::string(operation)] = Fault{skip, count, error};
}

void InjectDelay(std::string_view operation, std::chrono::milliseconds delay) {
    std::lock_guard lock(FaultMutex());
    Delays()[std::string(operation)] = delay;
}

void ClearInjectedFaults() {
    std::lock_guard lock(FaultMutex());
    Faults().clear();
    Delays().clear();
}

std::optional<Win32Error> TakeInjectedFault(std::string_view operation) {
    {
        std::lock_guard lock(FaultMutex());
        auto found = Faults().find(operation);
        if (found != Faults().end() && found->second.skip > 0) {
            --found->second.skip;
        } else if (found != Faults().end() && found->second.remaining != 0) {
            if (found->second.remaining > 0) --found->second.remaining;
            return found->second.error;
        }
    }
    return detail::TakeExternalFault(operation);
}

bool detail::FailIfInjected(std::string_view operation) {
#ifdef ORVELVPN_FAULT_INJECTION
    std::this_thread::sleep_for(DelayOf(operation));
    if (auto error = TakeInjectedFault(operation)) {
        SetLastErrorValue(*error);
        return true;
    }
#else
    (void)operation;
#endif
    return false;
}

}  // namespace platform
