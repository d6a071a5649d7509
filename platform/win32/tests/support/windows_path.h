#pragma once
// Test support: the Windows path under which Wine shows a Linux path of the build tree ("Z:\...").

#include <string>

inline std::string WindowsPathOf(std::string unixPath) {
    for (char& c : unixPath) {
        if (c == '/') c = '\\';
    }
    return "Z:" + unixPath;
}
