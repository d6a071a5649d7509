#pragma once
// A Windows command line as the program it starts sees it: split into arguments by the rules of
// CommandLineToArgvW and the C runtime, before the stand-in hands them to execve.

#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// The first argument is the program name: up to the closing double quote when it starts with one
// (backslashes are plain there, and the next argument may follow the quote at once), else up to the
// first blank. The others follow the escaping rules:
// 2n backslashes and a quote give n backslashes and open or close a quoted part, 2n+1 give n and a
// literal quote, backslashes before anything else stay as they are, and "" inside a quoted part is
// one literal quote. An unclosed quoted part runs to the end.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

}  // namespace platform::host
