#include <windows.h>

#include "backend_hooks.h"
#include "platform/text.h"

namespace platform {

int ConvertUtf8ToUtf16(const char* text, int size, wchar_t* output, int capacity) {
    if (detail::FailIfInjected("MultiByteToWideChar")) return 0;
    // A size of -1 would make the call read up to a terminator; the seam always names the length.
    if (size <= 0) {
        detail::SetLastErrorValue(kErrorInvalidParameter);
        return 0;
    }
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, output, capacity);
}

}  // namespace platform
