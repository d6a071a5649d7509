#include <windows.h>

#include "backend_hooks.h"
#include "platform/win32_error.h"

namespace platform {

Win32Error LastError() { return ::GetLastError(); }

void detail::SetLastErrorValue(Win32Error error) { ::SetLastError(error); }

std::optional<Win32Error> detail::TakeExternalFault(std::string_view) { return std::nullopt; }

}  // namespace platform
