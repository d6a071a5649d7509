#pragma once
// Text conversion. Wide text holds UTF-16 code units, one per wchar_t (also where wchar_t is wider).

#include <cstddef>

namespace platform {

// MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, output, capacity).
// With capacity 0 the number of UTF-16 units the text converts to; otherwise the number written.
// 0 on failure, the last error telling why: invalid UTF-8 (ERROR_NO_UNICODE_TRANSLATION), an output
// smaller than the text needs (ERROR_INSUFFICIENT_BUFFER), or a size of 0 or less (ERROR_INVALID_PARAMETER).
int ConvertUtf8ToUtf16(const char* text, int size, wchar_t* output, int capacity);

}  // namespace platform
