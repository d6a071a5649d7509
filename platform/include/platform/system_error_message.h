#pragma once
// The system's own text for a Win32 error number, in the system's language, for messages shown to
// the user beside the number itself.

#include <string>

#include "platform/win32_error.h"

namespace platform {

// FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
//                no source, error, language 0 (the system's choice), ...), as UTF-8 and as the system
// writes it (Windows ends its messages with a line end). "Unknown error <error>" when the system has
// no text for the number. Never fails.
std::string SystemErrorMessage(Win32Error error);

}  // namespace platform
