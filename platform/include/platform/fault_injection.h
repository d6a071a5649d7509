#pragma once
// Test support: makes chosen seam operations fail so that the clean-up paths of the service can be
// exercised. The host stand-in always honours it; the Windows backend only in builds that define
// ORVELVPN_FAULT_INJECTION (the test builds).
//
// Operations are named after the Win32 call they stand for ("CreateFileA", "WriteFile", ...).
// Besides calls from within the process, the host stand-in reads "<host root>/faults/<operation>"
// (a decimal count, or "*" for every call), so a test can make a daemon it started fail from outside.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/win32_error.h"

namespace platform {

// The next `count` calls of `operation` fail with `error`; a negative count means every call.
void InjectFault(std::string_view operation, int count = 1, Win32Error error = kErrorGenFailure);
// The same after the next `skip` calls have run normally ("the fourth filter add fails": skip 3).
void InjectFaultAfter(std::string_view operation, int skip, int count = 1, Win32Error error = kErrorGenFailure);
// Every call of `operation` first waits `delay`, as on a slow system, until the faults are cleared.
void InjectDelay(std::string_view operation, std::chrono::milliseconds delay);
// Clears the injected failures and delays.
void ClearInjectedFaults();

// Called by the backends at the start of an operation: the error to fail with, consuming one fault.
std::optional<Win32Error> TakeInjectedFault(std::string_view operation);

}  // namespace platform
