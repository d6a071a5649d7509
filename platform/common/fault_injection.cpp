#include "platform/fault_injection.h"

#include <map>
#include <mutex>
#include <string>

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

}  // namespace

void InjectFault(std::string_view operation, int count, Win32Error error) {
    InjectFaultAfter(operation, 0, count, error);
}

void InjectFaultAfter(std::string_view operation, int skip, int count, Win32Error error) {
    std::lock_guard lock(FaultMutex());
    Faults()[std::string(operation)] = Fault{skip, count, error};
}

void ClearInjectedFaults() {
    std::lock_guard lock(FaultMutex());
    Faults().clear();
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
