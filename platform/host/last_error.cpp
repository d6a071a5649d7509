#include "platform/win32_error.h"

#include "backend_hooks.h"

namespace platform {
namespace {
thread_local Win32Error tLastError = kErrorSuccess;
}

Win32Error LastError() { return tLastError; }

void detail::SetLastErrorValue(Win32Error error) { tLastError = error; }

}  // namespace platform
