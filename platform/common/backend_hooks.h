#pragma once
// What each backend supplies to the code shared by both.

#include <optional>
#include <string_view>

#include "platform/win32_error.h"

namespace platform::detail {

// Faults requested from outside the process (the host stand-in's fault files); none on Windows.
std::optional<Win32Error> TakeExternalFault(std::string_view operation);

// SetLastError for the calling thread.
void SetLastErrorValue(Win32Error error);

// Fails the operation when a fault is injected for it: sets the last error and returns true.
bool FailIfInjected(std::string_view operation);

}  // namespace platform::detail
