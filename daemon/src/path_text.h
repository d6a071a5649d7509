#pragma once
// Windows path text, narrow or wide alike: the one separator rule, the folder part of a path, and
// the folder of the running executable.

#include <string>
#include <string_view>

// "\" and "/" both separate the components of a Windows path.
template <typename Char>
constexpr bool IsSeparator(Char c) {
    return c == Char('\\') || c == Char('/');
}

// The path without its last component and the separators before it; a root keeps its separator
// ("\" of the current drive, "C:\" of a drive, also behind a "\\?\" prefix). Empty when the path
// holds no separator.
std::string DirectoryOfPath(std::string_view path);
std::wstring DirectoryOfPath(std::wstring_view path);

// The folder of the running executable as DirectoryOfPath gives it, from its module file name in
// narrow (system code page) or wide text; empty when the name is unavailable or 32,768 units or
// longer.
std::string ExecutableDirectory();
std::wstring ExecutableDirectoryW();
