#pragma once
// Wide (UTF-16) text for starting the stealth relay: its folder, its arguments and their conversion.

#include <string>
#include <string_view>

// The folder of the running executable without a trailing separator (a drive root keeps its "\");
// empty when the module file name is unavailable or 32,768 characters or longer.
std::wstring ExecutableDirectoryW();

// The argument in double quotes, escaped so that a Windows program splitting its command line
// (CommandLineToArgvW, the C runtime) gets it back unchanged. An empty argument becomes "".
std::wstring QuoteCommandArgument(std::wstring_view argument);

// The UTF-16 form of UTF-8 text; empty when the text is empty, longer than 2,147,483,647 bytes or
// not valid UTF-8.
std::wstring Utf8ToWide(std::string_view text);
