#pragma once
// Wide text of the seam (UTF-16 code units, one per wchar_t) to and from the UTF-8 of Linux paths.

#include <string>
#include <string_view>

namespace platform::host {

// Unpaired surrogates become U+FFFD, as Windows' WideCharToMultiByte does for CP_UTF8.
std::string Utf8FromUtf16(std::wstring_view wide);
// Malformed bytes become U+FFFD.
std::wstring Utf16FromUtf8(std::string_view text);

}  // namespace platform::host
