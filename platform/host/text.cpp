#include "platform/text.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "backend_hooks.h"
#include "utf16_text.h"

namespace platform {

int ConvertUtf8ToUtf16(const char* text, int size, wchar_t* output, int capacity) {
    if (detail::FailIfInjected("MultiByteToWideChar")) return 0;
    if (text == nullptr || size <= 0 || capacity < 0 || (capacity > 0 && output == nullptr)) {
        detail::SetLastErrorValue(kErrorInvalidParameter);
        return 0;
    }
    const std::string_view utf8(text, static_cast<std::size_t>(size));
    const std::wstring wide = host::Utf16FromUtf8(utf8);
    // The lenient decoder turns every malformed byte into U+FFFD, three bytes long, so only valid text
    // comes back unchanged from the round trip.
    if (host::Utf8FromUtf16(wide) != utf8) {
        detail::SetLastErrorValue(kErrorNoUnicodeTranslation);
        return 0;
    }
    const int length = static_cast<int>(wide.size());  // never more units than bytes
    if (capacity == 0) return length;
    if (capacity < length) {
        detail::SetLastErrorValue(kErrorInsufficientBuffer);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), output);
    return length;
}

}  // namespace platform
